// runtime/minmax.h: std::fmin and std::fmax as the maths library computes them, inline.
// Without -ffinite-math-only the compiler keeps them as calls into the library; these give
// the same result for every pair of operands, NaNs and signed zeros included: for ordered
// operands the first one unless the second is smaller (larger), otherwise the operand
// that is a number, and the first one when both are NaN.
#ifndef ONDRIX_RUNTIME_MINMAX_H
#define ONDRIX_RUNTIME_MINMAX_H

namespace ondrix {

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

}  // namespace ondrix

#endif
