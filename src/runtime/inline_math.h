// runtime/inline_math.h: fmin, fmax, floor and ceil with the results of the maths library,
// inline. Without -ffinite-math-only (fmin, fmax) and SSE4.1 (floor, ceil) the compiler
// keeps these as calls into the library; the versions here give the same result for every
// operand, NaNs, infinities and signed zeros included.
#ifndef ONDRIX_RUNTIME_INLINE_MATH_H
#define ONDRIX_RUNTIME_INLINE_MATH_H

#include <cmath>
#include <cstdint>

namespace ondrix {

// For ordered operands the first one unless the second is smaller (larger); otherwise the
// operand that is a number, and the first one when both are NaN. A NaN first operand
// fails the comparison and gives the second.
inline double fmin_exact(double a, double b) {
  if (b != b) return a;
  return a < b ? a : b;
}

inline double fmax_exact(double a, double b) {
  if (b != b) return a;
  return a > b ? a : b;
}

// From 2^52 on every double is a whole number; below, the conversion to an integer cuts
// towards zero exactly, and the result takes the sign of x (zeros keep theirs).
inline double floor_exact(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<int64_t>(x));
  return t > x ? t - 1 : std::copysign(t, x);  // -0.5 gives -1; 0.5 gives +0
}

inline double ceil_exact(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<int64_t>(x));
  return t < x ? t + 1 : std::copysign(t, x);  // -0.5 gives -0; 0.5 gives 1
}

}  // namespace ondrix

#endif
