// runtime/inline_math.h: fmin, fmax, floor and ceil with the results of the maths library,
// inline. Without -ffinite-math-only (fmin, fmax) and SSE4.1 (floor, ceil) the compiler
// keeps these as calls into the library; the versions here give the same result for every
// operand, NaNs, infinities and signed zeros included.
#ifndef ONDRIX_RUNTIME_INLINE_MATH_H
#define ONDRIX_RUNTIME_INLINE_MATH_H

#include <cstdint>

namespace ondrix {

// For ordered operands the first one unless the second is smaller (larger); otherwise the
// operand that is a number, and the first one when both are NaN.
inline double fmin_exact(double a, double b) {
  if (b != b) return a;
  if (a != a) return b;
  return a < b ? a : b;
}

inline double fmax_exact(double a, double b) {
  if (b != b) return a;
  if (a != a) return b;
  return a > b ? a : b;
}

// From 2^52 on every double is a whole number; below, the conversion to an integer cuts
// towards zero exactly.
inline double floor_exact(double x) {
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0) || x == 0) return x;
  const double t = static_cast<double>(static_cast<int64_t>(x));
  return t > x ? t - 1 : t;  // -0.5 gives -1; 0.5 gives +0
}

inline double ceil_exact(double x) {
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0) || x == 0) return x;
  const double t = static_cast<double>(static_cast<int64_t>(x));
  if (t < x) return t + 1;
  return t == 0 ? -0.0 : t;  // only x in (-1, 0) cuts to zero without rounding up
}

}  // namespace ondrix

#endif
