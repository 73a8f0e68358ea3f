// runtime/random.h: uniform, Gaussian and triangular draws on the one MT19937 generator,
// and random directions towards a disc or a rectangle with the solid angle they cover.
#ifndef ONDRIX_RUNTIME_RANDOM_H
#define ONDRIX_RUNTIME_RANDOM_H

#include <cmath>

#include "runtime/coords.h"
#include "runtime/mt.h"

using ondrix::runtime::RandomStream;

// Each draw takes from the stream it is given (a ray's own); without one, from the
// process's stream. Each uniform draw consumes exactly one generator output.
// [0, 1): mt_random() * 2^-32.
inline double rand01(RandomStream& s) {
  return ondrix::runtime::mt_next_unit(s.mt);
}
// [-1, 1): mt_random() * 2^-31 - 1 (doubling is exact).
inline double randpm1(RandomStream& s) {
  const double u = ondrix::runtime::mt_next_unit(s.mt);
  return (u + u) - 1.0;
}
// [0, max): mt_random() / (2^32 / max).
inline double rand0max(RandomStream& s, double max) {
  return static_cast<double>(mt_random(s)) / (4294967296.0 / max);
}
// Standard normal, polar method: the first call of a pair draws (at least two uniforms),
// the second returns the saved partner and draws nothing.
double randnorm(RandomStream& s);
// [-1, 1) with density 1 - |x|; one draw.
double randtriangle(RandomStream& s);

// Direction (xo, yo, zo) towards a disc of `radius` seen along the target t = (xi, yi, zi),
// uniform in solid angle inside the cone; the output has the length of t. radius 0: the
// whole sphere (4 pi); radius < 0: the cone opens beyond the hemisphere. The solid angle
// [sr] is written when `solid_angle` is not null. Two draws: theta, then phi.
void randvec_target_circle(RandomStream& s, double* xo, double* yo, double* zo, double* solid_angle,
                           double xi, double yi, double zi, double radius);

// Direction within an angular rectangle `width` x `height` [rad] around the target; A maps
// the rectangle's frame (width horizontal) into the caller's frame. A zero size draws over
// the whole sphere. Two draws: width angle, then height angle.
void randvec_target_rect_angular(RandomStream& s, double* xo, double* yo, double* zo,
                                 double* solid_angle, double xi, double yi, double zi, double width,
                                 double height, const Rotation A);

// Vector to a uniform point of a `width` x `height` [m] rectangle centred on the target
// point t, the rectangle's frame mapped by A. The solid angle is seen from (lx, ly, lz)
// and multiplied `order` times by the cosine to the target. A target along the frame's y
// axis uses the horizontal axis (1, 0, 0). Two draws: width offset, then height offset.
void randvec_target_rect_real(RandomStream& s, double* xo, double* yo, double* zo,
                              double* solid_angle, double xi, double yi, double zi, double width,
                              double height, const Rotation A, double lx, double ly, double lz,
                              int order);

// The same on the process's stream.
inline double rand01() {
  return rand01(ondrix::runtime::process_stream());
}
inline double randpm1() {
  return randpm1(ondrix::runtime::process_stream());
}
inline double rand0max(double max) {
  return rand0max(ondrix::runtime::process_stream(), max);
}
inline double randnorm() {
  return randnorm(ondrix::runtime::process_stream());
}
inline double randtriangle() {
  return randtriangle(ondrix::runtime::process_stream());
}

namespace ondrix::runtime {

// Forgets the saved partner of randnorm (used when the generator is reseeded in tests).
void randnorm_reset();

// The fixed part of randvec_target_rect_real for a target and a frame: the target t, seen
// in the frame (tp), the rectangle's unit axes there (u across, w up) and |t|.
struct RectTarget {
  Coords t, tp, u, w;
  double d;
};
RectTarget rect_target(double xi, double yi, double zi, const Rotation A);

// randvec_target_rect_real with its fixed part (rect_target) computed beforehand: the same
// draws and the same results.
inline void randvec_rect_real(RandomStream& s, double* xo, double* yo, double* zo,
                              double* solid_angle, const RectTarget& f, double width, double height,
                              const Rotation A, double lx, double ly, double lz, int order) {
  if (height == 0 || width == 0) {
    randvec_target_circle(s, xo, yo, zo, solid_angle, f.t.x, f.t.y, f.t.z, 0);
    return;
  }
  const double L = randpm1(s) * width / 2;
  const double M = randpm1(s) * height / 2;
  const Coords &tp = f.tp, &u = f.u, &w = f.w, &t = f.t;
  const Coords pp{tp.x + L * u.x + M * w.x, tp.y + L * u.y + M * w.y, tp.z + L * u.z + M * w.z};
  const Coords p = rot_apply(A, pp);
  *xo = p.x;
  *yo = p.y;
  *zo = p.z;
  if (solid_angle) {
    const Coords e{p.x - lx, p.y - ly, p.z - lz};
    const double S = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    double sa = width * height / (S * S);
    for (int i = 0; i < order; i++) sa *= (e.x * t.x + e.y * t.y + e.z * t.z) / (f.d * S);
    *solid_angle = sa;
  }
}

// v rotated about the axis n by angle [rad]: p + cos * q + sin * (n x q), with p the part
// of v along n and q the rest. n is used as given.
inline Coords rotate_about(Coords v, Coords n, double angle) {
  const double vn = v.x * n.x + v.y * n.y + v.z * n.z;
  const Coords p{vn * n.x, vn * n.y, vn * n.z};
  const Coords q{v.x - p.x, v.y - p.y, v.z - p.z};
  const Coords nq = coords_xp(n, q);
  const double c = std::cos(angle), s = std::sin(angle);
  return Coords{p.x + c * q.x + s * nq.x, p.y + c * q.y + s * nq.y, p.z + c * q.z + s * nq.z};
}

}  // namespace ondrix::runtime

#endif
