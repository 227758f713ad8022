/*
 * Does component-wise and geometric arithmetic on three doubles. The compound operators change the
 * vector in place and the plain ones run them on a copy, so a change to a compound form reaches
 * both. Length feeds Normalise and the ordering operators, while the angle methods read the
 * components directly and settle their special cases before calling atan2.
 */
#include "DUZLogDataTypes/CV3.h"

#include <cmath>

#include <boost/format.hpp>

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalvesPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

// Strict on both sides; NaN is not near zero.
bool NearZero(double c) {
    return c > -0.000001 && c < 0.000001;
}

}  // namespace

CV3::CV3() {
    Zero();
}

CV3::CV3(double x, double y, double z) : m_v{x, y, z} {}

void CV3::Zero() {
    m_v[0] = m_v[1] = m_v[2] = 0.0;
}

CV3& CV3::operator+=(const CV3& o) {
    m_v[0] += o.m_v[0];
    m_v[1] += o.m_v[1];
    m_v[2] += o.m_v[2];
    return *this;
}

CV3& CV3::operator-=(const CV3& o) {
    m_v[0] -= o.m_v[0];
    m_v[1] -= o.m_v[1];
    m_v[2] -= o.m_v[2];
    return *this;
}

CV3& CV3::operator*=(const CV3& o) {
    m_v[0] *= o.m_v[0];
    m_v[1] *= o.m_v[1];
    m_v[2] *= o.m_v[2];
    return *this;
}

CV3& CV3::operator/=(const CV3& o) {
    m_v[0] /= o.m_v[0];
    m_v[1] /= o.m_v[1];
    m_v[2] /= o.m_v[2];
    return *this;
}

CV3& CV3::operator*=(const double& s) {
    m_v[0] *= s;
    m_v[1] *= s;
    m_v[2] *= s;
    return *this;
}

CV3& CV3::operator/=(const double& s) {
    m_v[0] /= s;
    m_v[1] /= s;
    m_v[2] /= s;
    return *this;
}

CV3 CV3::operator+(const CV3& o) const {
    return CV3(*this) += o;
}
CV3 CV3::operator-(const CV3& o) const {
    return CV3(*this) -= o;
}
CV3 CV3::operator*(const CV3& o) const {
    return CV3(*this) *= o;
}
CV3 CV3::operator/(const CV3& o) const {
    return CV3(*this) /= o;
}
CV3 CV3::operator*(const double& s) const {
    return CV3(*this) *= s;
}
CV3 CV3::operator/(const double& s) const {
    return CV3(*this) /= s;
}

CV3 CV3::operator%(const CV3& o) const {
    const double x = m_v[0], y = m_v[1], z = m_v[2];
    return CV3(y * o.m_v[2] - o.m_v[1] * z, z * o.m_v[0] - x * o.m_v[2],
               x * o.m_v[1] - o.m_v[0] * y);
}

// Adds in the same order as Length, so v | v is exactly the value whose root Length takes;
// floating-point sums can change with order.
double CV3::operator|(const CV3& o) const {
    return (m_v[1] * o.m_v[1] + m_v[0] * o.m_v[0]) + m_v[2] * o.m_v[2];
}

bool CV3::operator==(const CV3& o) const {
    return m_v[0] == o.m_v[0] && m_v[1] == o.m_v[1] && m_v[2] == o.m_v[2];
}

bool CV3::operator!=(const CV3& o) const {
    return !(*this == o);
}
// Vectors of equal length tie without being equal: (3, 4, 0) and (0, 0, 5) satisfy both <= and >=,
// yet also !=.
bool CV3::operator<(const CV3& o) const {
    return Length() < o.Length();
}
bool CV3::operator>(const CV3& o) const {
    return Length() > o.Length();
}
bool CV3::operator<=(const CV3& o) const {
    return Length() <= o.Length();
}
bool CV3::operator>=(const CV3& o) const {
    return Length() >= o.Length();
}

double CV3::Length() const {
    return std::sqrt((m_v[1] * m_v[1] + m_v[0] * m_v[0]) + m_v[2] * m_v[2]);
}

void CV3::Normalise() {
    const double len = Length();
    // A NaN length passes this test and turns every component into NaN.
    if (len != 0.0) {
        *this /= len;
    }
}

double CV3::Angle() const {
    if (m_v[0] == 0.0) {
        return m_v[1] > 0.0 ? kHalfPi : kThreeHalvesPi;
    }
    return std::atan2(m_v[1], m_v[0]);
}

double CV3::Brg() const {
    if (m_v[0] == 0.0) {
        return m_v[1] > 0.0 ? 0.0 : kPi;
    }
    // Starting from 4*pi keeps the fmod argument positive, and so the bearing too. For (-1, 0),
    // 4*pi - pi + pi/2 = 3.5*pi, which wraps to 1.5*pi, due west.
    const double turned = kFourPi - std::atan2(m_v[1], m_v[0]);
    return std::fmod(turned + kHalfPi, kTwoPi);
}

double CV3::Slope() const {
    const double x = m_v[0], y = m_v[1], z = m_v[2];
    // NaN must leave here: it fails z > 0.0 and would otherwise be handled as a negative z.
    if (z == 0.0 || std::isnan(z)) {
        return 0.0;
    }
    const bool vertical = NearZero(x) && NearZero(y);
    if (z > 0.0) {
        return vertical ? kHalfPi : std::atan2(z, std::hypot(x, y));
    }
    // Mirrors the upward case: (3, 4, -5) gives -atan2(5, 5) = -pi/4.
    return vertical ? -kHalfPi : -std::atan2(-z, std::hypot(x, y));
}

bool CV3::Finite() const {
    return std::isfinite(m_v[0]) && std::isfinite(m_v[1]) && std::isfinite(m_v[2]);
}

std::string CV3::Str() const {
    return (boost::format("X:%1.2lf Y:%1.2lf Z:%1.2lf") % m_v[0] % m_v[1] % m_v[2]).str();
}
