/*
 * Checks the three-component double vector CV3 from element access and operators up to
 * normalising, angles, finiteness and text. Results that are vectors mostly go through ExpectVec,
 * which compares component by component, while scalars, flags and strings are compared directly.
 * The tests share no state beyond two constants, so each can run alone. The angle test is
 * table-driven and concentrates on axes, the zero vector, NaN and the 1e-6 limit, where the
 * results are least predictable.
 */
#include "DUZLogDataTypes/CV3.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void ExpectVec(const CV3& v, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(v[0], x);
    EXPECT_DOUBLE_EQ(v[1], y);
    EXPECT_DOUBLE_EQ(v[2], z);
}

TEST(CV3, ConstructionAccessAndIndexFallback) {
    CV3 zero;
    ExpectVec(zero, 0, 0, 0);
    CV3 v(1, 2, 3);
    double* p = v;
    EXPECT_EQ(p, v.V());
    EXPECT_EQ(p[2], 3.0);
    // Out-of-range indices fall back to x instead of reaching outside the vector.
    EXPECT_EQ(v[3], 1.0);
    EXPECT_EQ(v[-1], 1.0);
    v[-1] = 7.0;
    ExpectVec(v, 7, 2, 3);
    v.Zero();
    ExpectVec(v, 0, 0, 0);
}

TEST(CV3, ArithmeticLeavesOperandsOfPlainFormsAlone) {
    const CV3 a(1, 2, 3), b(4, 5, 6);
    ExpectVec(a + b, 5, 7, 9);
    ExpectVec(a - b, -3, -3, -3);
    ExpectVec(a * b, 4, 10, 18);
    ExpectVec(b / a, 4, 2.5, 2);
    ExpectVec(a * 2.0, 2, 4, 6);
    ExpectVec(b / 2.0, 2, 2.5, 3);
    ExpectVec(a, 1, 2, 3);
    ExpectVec(b, 4, 5, 6);

    CV3 c(1, 2, 3);
    CV3& r = (c += b);
    EXPECT_EQ(&r, &c);
    ExpectVec(c, 5, 7, 9);
    c -= b;
    c *= b;
    ExpectVec(c, 4, 10, 18);
    c /= b;
    c *= 3.0;
    ExpectVec(c, 3, 6, 9);
    c /= 3.0;
    ExpectVec(c, 1, 2, 3);

    ExpectVec(CV3(1, 0, 0) % CV3(0, 1, 0), 0, 0, 1);
    // Cross product by components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3. Swapping the
    // operands would flip the signs.
    ExpectVec(CV3(1, 2, 3) % CV3(4, 5, 6), -3, 6, -3);
    EXPECT_EQ(CV3(1, 2, 3) | CV3(4, 5, 6), 32.0);
}

TEST(CV3, ComparisonAndLength) {
    EXPECT_EQ(CV3(3, 4, 0).Length(), 5.0);
    EXPECT_EQ(static_cast<double>(CV3(0, 3, 4)), 5.0);
    // Ordering goes by length, not by component: 1 < 2 holds here although the first x is larger.
    // Equal lengths satisfy both <= and >= even for different directions.
    EXPECT_TRUE(CV3(1, 0, 0) < CV3(0, 2, 0));
    EXPECT_FALSE(CV3(1, 0, 0) > CV3(0, 2, 0));
    EXPECT_TRUE(CV3(0, 0, 2) <= CV3(2, 0, 0));
    EXPECT_TRUE(CV3(0, 0, 2) >= CV3(2, 0, 0));
    EXPECT_TRUE(CV3(1, 0, 0) == CV3(1, 0, 0));
    EXPECT_TRUE(CV3(1, 0, 0) != CV3(0, 1, 0));
    const CV3 nan(kNaN, 0, 0);
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);

    CV3 zero;
    // A zero vector has no direction and must stay zero; dividing by its length would give NaN.
    zero.Normalise();
    ExpectVec(zero, 0, 0, 0);
    CV3 v(0, 3, 4);
    v.Normalise();
    ExpectVec(v, 0, 0.6, 0.8);
}

TEST(CV3, Angles) {
    struct Case {
        CV3 v;
        double angle, brg, slope;
    };
    // Radians: angle runs from +x towards +y, brg from +y towards +x. Angle is not wrapped to one
    // range: (0,-1) gives 3*pi/2 but (-1,-1) gives -3*pi/4. Brg is wrapped, so the latter becomes
    // pi/2 + 3*pi/4 = 5*pi/4. With x and y both near zero the slope is exactly vertical; plain
    // atan2(-2, 5e-7) would miss -pi/2 by 2.5e-7, far beyond the tolerance.
    const Case cases[] = {
        {CV3(0, 1, 0), kPi / 2, 0, 0},
        {CV3(1, 0, 0), 0, kPi / 2, 0},
        {CV3(0, -1, 0), 3 * kPi / 2, kPi, 0},
        {CV3(-1, 0, 0), kPi, 3 * kPi / 2, 0},
        {CV3(0, 0, 0), 3 * kPi / 2, kPi, 0},
        {CV3(-1, -1, 0), -3 * kPi / 4, 5 * kPi / 4, 0},
        {CV3(1, 1, 0), kPi / 4, kPi / 4, 0},
        {CV3(5, 5, 0), kPi / 4, kPi / 4, 0},
        {CV3(1, 0, 1), 0, kPi / 2, kPi / 4},
        {CV3(1, 0, -1), 0, kPi / 2, -kPi / 4},
        {CV3(0.0000005, 0, -2), 0, kPi / 2, -kPi / 2},
        {CV3(0, -0.0000005, 2), 3 * kPi / 2, kPi, kPi / 2},
        // Exactly 1e-6 is not near zero.
        {CV3(0.000001, 0, 1), 0, kPi / 2, std::atan2(1.0, 0.000001)},
        {CV3(1, 0, kNaN), 0, kPi / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.Str());
        EXPECT_NEAR(c.v.Angle(), c.angle, 1e-12);
        EXPECT_NEAR(c.v.Brg(), c.brg, 1e-12);
        EXPECT_GE(c.v.Brg(), 0.0);
        EXPECT_LT(c.v.Brg(), 2 * kPi);
        EXPECT_NEAR(c.v.Slope(), c.slope, 1e-12);
    }
    // x == 0 with a NaN y takes the "otherwise" branch.
    EXPECT_NEAR(CV3(0, kNaN, 0).Angle(), 3 * kPi / 2, 1e-12);
}

TEST(CV3, FiniteAndText) {
    EXPECT_TRUE(CV3(1, 2, 3).Finite());
    EXPECT_FALSE(CV3(kNaN, 0, 0).Finite());
    EXPECT_FALSE(CV3(0, 0, std::numeric_limits<double>::infinity()).Finite());
    EXPECT_EQ(CV3(1, 2, 3).Str(), "X:1.00 Y:2.00 Z:3.00");
    // -0.125 is exact in binary, so two decimals is a tie, which rounds to the even digit: -0.12.
    EXPECT_EQ(CV3(-0.125, 1234.5678, 0).Str(), "X:-0.12 Y:1234.57 Z:0.00");
}

}  // namespace
