// Three-component vector of doubles: target positions, position sensor vectors and the vector
// member of the ping extension record. A plain value type without locks; copy it freely.
#ifndef OVX4_DUZLOGDATATYPES_CV3_H_
#define OVX4_DUZLOGDATATYPES_CV3_H_

#include <string>

class CV3 {
  public:
    // (0, 0, 0).
    CV3();
    CV3(double x, double y, double z);
    CV3(const CV3& other) = default;
    CV3& operator=(const CV3& other) = default;

    // Sets all three components to 0.0.
    void Zero();

    // Pointer to x; y and z follow it contiguously. Valid as long as this vector lives.
    operator double*() { return m_v; }
    double* V() { return m_v; }
    const double* V() const { return m_v; }

    // Component i (0 = x, 1 = y, 2 = z). Any other index yields x, so a bad index can never
    // reach outside the vector.
    double& operator[](const int& i) { return m_v[(i >= 0 && i < 3) ? i : 0]; }
    double operator[](const int& i) const { return m_v[(i >= 0 && i < 3) ? i : 0]; }

    // Component-wise arithmetic. Compound forms change and return the left operand; plain forms
    // return a new vector.
    CV3& operator+=(const CV3& o);
    CV3& operator-=(const CV3& o);
    CV3& operator*=(const CV3& o);
    CV3& operator/=(const CV3& o);
    CV3& operator*=(const double& s);
    CV3& operator/=(const double& s);
    CV3 operator+(const CV3& o) const;
    CV3 operator-(const CV3& o) const;
    CV3 operator*(const CV3& o) const;
    CV3 operator/(const CV3& o) const;
    CV3 operator*(const double& s) const;
    CV3 operator/(const double& s) const;

    // Cross product.
    CV3 operator%(const CV3& o) const;
    // Dot product, summed as (y*y' + x*x') + z*z'.
    double operator|(const CV3& o) const;

    // Exact component equality; a NaN component makes a vector unequal to everything, itself
    // included.
    bool operator==(const CV3& o) const;
    bool operator!=(const CV3& o) const;
    // Ordering compares lengths only.
    bool operator<(const CV3& o) const;
    bool operator>(const CV3& o) const;
    bool operator<=(const CV3& o) const;
    bool operator>=(const CV3& o) const;

    // sqrt((y^2 + x^2) + z^2).
    double Length() const;
    operator double() const { return Length(); }
    // Divides every component by the length; a zero-length vector is left unchanged.
    void Normalise();

    // Angles in radians.
    // Angle in the x-y plane from +x towards +y: atan2(y, x), or for x == 0 pi/2 when y > 0 and
    // 3*pi/2 otherwise.
    double Angle() const;
    // Bearing clockwise from +y (north) towards +x (east), in [0, 2*pi); for x == 0 it is 0 when
    // y > 0 and pi otherwise (the zero vector included).
    double Brg() const;
    // Elevation above the x-y plane, in [-pi/2, pi/2]; 0 when z is 0 or NaN.
    double Slope() const;

    // True when all three components are finite (neither infinite nor NaN).
    bool Finite() const;

    // "X:1.00 Y:2.00 Z:3.00": each component with two decimals.
    std::string Str() const;

  private:
    double m_v[3];
};

static_assert(sizeof(CV3) == 24, "CV3 is three packed doubles inside the image and targets");

#endif  // OVX4_DUZLOGDATATYPES_CV3_H_
