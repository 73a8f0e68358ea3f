// The inline fmin, fmax, floor and ceil against the maths library, bit for bit.
#include "runtime/inline_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Called through pointers, so that the library computes them and not the compiler.
double (*volatile lib_fmin)(double, double) = std::fmin;
double (*volatile lib_fmax)(double, double) = std::fmax;
double (*volatile lib_floor)(double) = std::floor;
double (*volatile lib_ceil)(double) = std::ceil;

// Compares doubles by bit pattern, so that -0.0 differs from 0.0 and a NaN equals itself;
// comparing the doubles directly would let signed zeros pass and fail on every NaN.
uint64_t bits(double x) {
  return std::bit_cast<uint64_t>(x);
}

const double INF = std::numeric_limits<double>::infinity();
const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
// The values come in signed pairs: zeros, values just under 1, halves, the 2^52 edge above which
// every double is whole, magnitudes past the int64 range (9.3e18 > 2^63), infinities and NaNs of
// both signs.
const double VALUES[] = {0.0,
                         -0.0,
                         0.5,
                         -0.5,
                         0.9999999999999999,
                         -0.9999999999999999,
                         1.0,
                         -1.0,
                         2.5,
                         -2.5,
                         3.0,
                         -7.25,
                         1e-300,
                         -1e-300,
                         4503599627370495.5,  // below 2^52: still has a fraction
                         -4503599627370495.5,
                         4503599627370496.0,
                         -4503599627370497.0,
                         9.3e18,
                         -9.3e18,
                         1e300,
                         -1e300,
                         INF,
                         -INF,
                         QUIET_NAN,
                         -QUIET_NAN};

}  // namespace

TEST(InlineMath, FloorAndCeilMatchTheLibrary) {
  for (const double x : VALUES) {
    EXPECT_EQ(bits(ondrix::floor_exact(x)), bits(lib_floor(x))) << x;
    EXPECT_EQ(bits(ondrix::ceil_exact(x)), bits(lib_ceil(x))) << x;
  }
}

TEST(InlineMath, MinAndMaxMatchTheLibrary) {
  // Setting the lowest mantissa bit keeps the NaN quiet but gives it a different payload, so the
  // checks after the inner loop can tell which NaN each function returns.
  const double nan_b = std::bit_cast<double>(bits(QUIET_NAN) | 1);  // a second quiet NaN
  for (const double a : VALUES) {
    for (const double b : VALUES) {
      EXPECT_EQ(bits(ondrix::fmin_exact(a, b)), bits(lib_fmin(a, b))) << a << " " << b;
      EXPECT_EQ(bits(ondrix::fmax_exact(a, b)), bits(lib_fmax(a, b))) << a << " " << b;
    }
    EXPECT_EQ(bits(ondrix::fmin_exact(a, nan_b)), bits(lib_fmin(a, nan_b))) << a;
    // Here the NaN is the first argument, while in the fmin check it is the second, so both
    // argument positions meet it.
    EXPECT_EQ(bits(ondrix::fmax_exact(nan_b, a)), bits(lib_fmax(nan_b, a))) << a;
  }
}
