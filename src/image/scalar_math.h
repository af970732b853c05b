// Sine and cosine of a float that are the same on every x86-64.
//
// The C library picks its sinf and cosf at run time by processor, with or without fused
// multiply-add, and the two give different last bits for some arguments, so a planner that used
// them would write different parameter words on different machines. These evaluate in double
// precision with plain (unfused) operations only: the argument is brought into [-pi/4, pi/4] around
// the nearest multiple of pi/2 with a three-part pi/2, then a polynomial of degree 13 (sine) or
// 14 (cosine) gives the value, rounded once to float. The result is the correctly rounded sine or
// cosine for all but a vanishing share of arguments, and for huge arguments (beyond 2^20) it is
// still a value in [-1, 1], computed the same way everywhere. Infinities and NaN give NaN.
#pragma once

#include <cmath>
#include <cstdint>

namespace velnorath {

namespace scalar_math_detail {

// pi/2 in three parts: the first two hold 33 bits each, so k x part is exact for |k| < 2^20.
inline constexpr double kHalfPi1 = 1.57079632673412561417e+00;
inline constexpr double kHalfPi2 = 6.07710050650619224932e-11;
inline constexpr double kHalfPi3 = 2.02226624879595063154e-21;
inline constexpr double kTwoOverPi = 6.36619772367581382433e-01;
inline constexpr double kTwoPi = 6.28318530717958647693e+00;
inline constexpr double kLargeArgument = 1048576.0;  // 2^20

// sin(r) and cos(r) for |r| <= pi/4 + a little.
inline double sinKernel(double r) {
    const double z = r * r;
    const double p = -1.66666666666666324348e-01 +
                     z * (8.33333333332248946124e-03 +
                          z * (-1.98412698298579493134e-04 +
                               z * (2.75573137070700676789e-06 +
                                    z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10))));
    return r + (r * z) * p;
}

inline double cosKernel(double r) {
    const double z = r * r;
    const double p = 4.16666666666666019037e-02 +
                     z * (-1.38888888888741095749e-03 +
                          z * (2.48015872894767294178e-05 +
                               z * (-2.75573143513906633035e-07 +
                                    z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11))));
    return (1.0 - 0.5 * z) + (z * z) * p;
}

// x = k pi/2 + r with |r| <= pi/4; quadrant = k mod 4. Arguments beyond 2^20 are first reduced
// modulo the double nearest 2 pi (fmod is exact), which keeps the result bounded and the same on
// every machine, if no longer accurate.
inline double reduce(double x, uint32_t* quadrant) {
    if (std::fabs(x) > kLargeArgument) x = std::fmod(x, kTwoPi);
    // floor(v + 0.5) picks the same multiple whatever rounding mode the host left set.
    const double k = std::floor(x * kTwoOverPi + 0.5);
    const double r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
    *quadrant = uint32_t(int32_t(k)) & 3;
    return r;
}

}  // namespace scalar_math_detail

inline float sinFloat(float x) {
    using namespace scalar_math_detail;
    if (!std::isfinite(x)) return x - x;  // NaN
    if (x == 0.0f) return x;              // keeps the sign of zero
    uint32_t quadrant = 0;
    const double r = reduce(double(x), &quadrant);
    switch (quadrant) {
        case 0: return float(sinKernel(r));
        case 1: return float(cosKernel(r));
        case 2: return float(-sinKernel(r));
        default: return float(-cosKernel(r));
    }
}

inline float cosFloat(float x) {
    using namespace scalar_math_detail;
    if (!std::isfinite(x)) return x - x;  // NaN
    uint32_t quadrant = 0;
    const double r = reduce(double(x), &quadrant);
    switch (quadrant) {
        case 0: return float(cosKernel(r));
        case 1: return float(-sinKernel(r));
        case 2: return float(-cosKernel(r));
        default: return float(sinKernel(r));
    }
}

}  // namespace velnorath
