// geometry/shapes.h: where a straight path x + v t enters and leaves a box, a cylinder
// (axis y) or a sphere centred on the origin, and where it crosses a plane.
// Times are in the path's units (s for m/s); negative times lie behind. No state, no
// allocation.
#ifndef ONDRIX_GEOMETRY_SHAPES_H
#define ONDRIX_GEOMETRY_SHAPES_H

#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>

#include "runtime/inline_math.h"
#include "runtime/neutron_state.h"

// 1 when strictly inside the rectangle of xwidth x yheight centred on the origin, else 0.
int inside_rectangle(double x, double y, double xwidth, double yheight);

// Box of dx x dy x dz. 1 with t_in <= t_out, or 0 (miss) with the outputs untouched. A
// crossing exactly at time 0 (start on a face) does not count: the other is paired with 0.
int box_intersect(double* t_in, double* t_out, double x, double y, double z, double vx, double vy,
                  double vz, double dx, double dy, double dz);

// Cylinder of `radius` around y, y in [-height/2, height/2]. 0: miss (after a sideways
// miss both outputs are 0, otherwise untouched). Else 1 + 2 (enters through the top)
// or 4 (bottom) + 8 (leaves through the top) or 16 (bottom). A path parallel to the axis
// outside the radius misses.
int cylinder_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                       double vy, double vz, double radius, double height);

// Sphere of `radius`. 1 with both times, or 0 (miss, also for zero velocity) with the
// outputs untouched.
int sphere_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                     double vy, double vz, double radius);

// Plane through (wx, wy, wz) with normal (nx, ny, nz). 0 when the path is parallel (output
// untouched), 1 when t >= 0, -1 when t < 0.
int plane_intersect(double* t, double x, double y, double z, double vx, double vy, double vz,
                    double nx, double ny, double nz, double wx, double wy, double wz);

// The face positions of a box of dx x dy x dz, {-dx/2, dx/2} and so on, and its half
// sizes twice over, {dx/2, dx/2} and so on. Aligned so that each pair is one aligned load
// or operand.
struct alignas(16) BoxFaces {
  double x[2], y[2], z[2];
  double hx[2], hy[2], hz[2];
};
inline BoxFaces box_faces(double dx, double dy, double dz) {
  const double hx = dx / 2, hy = dy / 2, hz = dz / 2;
  return {{-hx, hx}, {-hy, hy}, {-hz, hz}, {hx, hx}, {hy, hy}, {hz, hz}};
}

// The terms of a path's distance from the y axis that hold for every radius: the
// quadratic's A and B, and the squared distance at the start.
struct CylinderPath {
  double A, B, r2;
};
inline CylinderPath cylinder_path(double x, double z, double vx, double vz) {
  return {vx * vx + vz * vz, 2 * vx * x + 2 * vz * z, x * x + z * z};
}

// A cylinder's sizes as its crossing uses them: the radius squared and the half height.
struct CylinderSize {
  double radius2, half;
};
inline CylinderSize cylinder_size(double radius, double height) {
  return {radius * radius, height / 2};
}

// The bodies of box_intersect and cylinder_intersect, here so that a per-ray caller can
// have them inline.
namespace ondrix::geometry::detail {

// Two lanes of doubles; a test gives all bits set in a lane where it holds.
using Pair = double __attribute__((vector_size(16)));

// Either lane of p in both lanes.
inline Pair low(Pair p) {
  return _mm_unpacklo_pd(p, p);
}
inline Pair high(Pair p) {
  return _mm_unpackhi_pd(p, p);
}
// Per lane |p| < half: strictly between -half and +half, false for NaN.
inline Pair within(Pair p, Pair half) {
  // The magnitude: p with its sign bits cleared.
  const __m128d magnitude = _mm_and_pd(p, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff)));
  return _mm_cmplt_pd(magnitude, half);
}
inline Pair both(Pair a, Pair b) {
  return _mm_and_pd(a, b);
}
inline Pair nonzero(Pair t) {
  return _mm_cmpneq_pd(t, _mm_setzero_pd());
}
// Bit 0 for lane 0, bit 1 for lane 1.
inline unsigned lane_bits(Pair m) {
  return static_cast<unsigned>(_mm_movemask_pd(m));
}

// Components k and k + 1 of a state's position and velocity (x, y, z, vx, vy, vz).
inline Pair components(const NeutronState& s, std::size_t k) {
  static_assert(offsetof(NeutronState, vz) - offsetof(NeutronState, x) == 5 * sizeof(double));
  Pair p;
  std::memcpy(&p,
              reinterpret_cast<const char*>(&s) + offsetof(NeutronState, x) + k * sizeof(double),
              sizeof p);
  return p;
}

inline Pair faces(const double (&f)[2]) {  // one aligned load, or an operand
  return _mm_load_pd(f);
}

// box_crossing with the path's position and velocity components each in both lanes.
[[gnu::always_inline]] inline int box_crossing(double* t_in, double* t_out, Pair x, Pair y, Pair z,
                                               Pair vx, Pair vy, Pair vz, const BoxFaces& f) {
  const Pair hx = faces(f.hx), hy = faces(f.hy), hz = faces(f.hz);
  // Crossing times of the faces -x, +x, -y, +y, -z, +z, in this order; a face not crossed
  // or crossed at time 0 does not count. The first that counts pairs with the last. A zero
  // velocity component gives infinite or NaN times, which place the path outside the other
  // two sizes, so its faces never count. (-h - x is -(h + x) but for the sign of a zero,
  // and a time of zero never counts.)
  const Pair tx = (faces(f.x) - x) / vx;
  const Pair ty = (faces(f.y) - y) / vy;
  const Pair tz = (faces(f.z) - z) / vz;
  const Pair cx = both(both(within(y + vy * tx, hy), within(z + vz * tx, hz)), nonzero(tx));
  const Pair cy = both(both(within(x + vx * ty, hx), within(z + vz * ty, hz)), nonzero(ty));
  const Pair cz = both(both(within(x + vx * tz, hx), within(y + vy * tz, hy)), nonzero(tz));
  const unsigned counted = lane_bits(cx) | lane_bits(cy) << 2 | lane_bits(cz) << 4;
  if (counted == 0) return 0;
  const double t[6] = {tx[0], tx[1], ty[0], ty[1], tz[0], tz[1]};
  // Unsigned indices: no widening of a sign.
  const double first = t[static_cast<unsigned>(__builtin_ctz(counted))];
  const double last =
      (counted & (counted - 1)) != 0 ? t[31u - static_cast<unsigned>(__builtin_clz(counted))] : 0.0;
  // Neither is NaN: a NaN time fails the size tests.
  *t_in = first < last ? first : last;
  *t_out = first > last ? first : last;
  return 1;
}

[[gnu::always_inline]] inline int box_crossing(double* t_in, double* t_out, double x, double y,
                                               double z, double vx, double vy, double vz,
                                               const BoxFaces& f) {
  return box_crossing(t_in, t_out, Pair{x, x}, Pair{y, y}, Pair{z, z}, Pair{vx, vx}, Pair{vy, vy},
                      Pair{vz, vz}, f);
}

[[gnu::always_inline]] inline int cylinder_crossing(double* t_in, double* t_out,
                                                    const CylinderPath& p, double y, double vy,
                                                    const CylinderSize& size) {
  const double A = p.A, B = p.B, r2 = p.r2, radius2 = size.radius2;
  const double D = B * B - 4 * A * (r2 - radius2);
  if (!(D >= 0)) {  // sideways miss, or not a number
    *t_in = *t_out = 0;
    return 0;
  }
  const double h = size.half;
  double tin, tout;
  if (A != 0) {
    const double sq = std::sqrt(D);
    tin = (-B - sq) / (2 * A);
    tout = (-B + sq) / (2 * A);
  } else {
    // Parallel to the axis: only the end planes can be crossed, and only inside the radius.
    if (vy == 0) return 0;
    if (r2 > radius2) return 0;
    const double ta = (-h - y) / vy, tb = (h - y) / vy;
    tin = ondrix::fmin_exact(ta, tb);
    tout = ondrix::fmax_exact(ta, tb);
  }
  const double yin = y + vy * tin, yout = y + vy * tout;
  int code = 1;
  // Most paths cross the side twice: no end to test (false for NaN, which the tests below
  // pass by as well).
  if (std::fabs(yin) <= h && std::fabs(yout) <= h) {
    *t_in = tin;
    *t_out = tout;
    return code;
  }
  if ((yin > h && yout > h) || (yin < -h && yout < -h)) return 0;
  if (yin > h) {
    tin = (h - y) / vy;
    code += 2;
  }
  if (yin < -h) {
    tin = (-h - y) / vy;
    code += 4;
  }
  if (yout > h) {
    tout = (h - y) / vy;
    code += 8;
  }
  if (yout < -h) {
    tout = (-h - y) / vy;
    code += 16;
  }
  *t_in = tin;
  *t_out = tout;
  return code;
}

[[gnu::always_inline]] inline int cylinder_crossing(double* t_in, double* t_out,
                                                    const CylinderPath& p, double y, double vy,
                                                    double radius, double height) {
  return cylinder_crossing(t_in, t_out, p, y, vy, cylinder_size(radius, height));
}

}  // namespace ondrix::geometry::detail

// A ray's position and velocity components, each spread to both lanes: one spreading
// serves a box and its hole.
struct BoxPath {
  ondrix::geometry::detail::Pair x, y, z, vx, vy, vz;
};
[[gnu::always_inline]] inline BoxPath box_path(const NeutronState& s) {
  using namespace ondrix::geometry::detail;
  // Three loads of two neighbouring components, each spread to both lanes.
  const Pair xy = components(s, 0), zvx = components(s, 2), vyvz = components(s, 4);
  return {low(xy), high(xy), low(zvx), high(zvx), low(vyvz), high(vyvz)};
}

// box_intersect and cylinder_intersect for the path of a ray (its position and velocity),
// with the box's faces and the cylinder's sizes computed beforehand, the cylinder's path terms
// computed once for the cylinders of one axis, and t = {t_in, t_out}: the same results,
// inline.
[[gnu::always_inline]] inline int box_intersect_ray(const NeutronState& s, const BoxFaces& f,
                                                    double t[2]) {
  const BoxPath p = box_path(s);
  return ondrix::geometry::detail::box_crossing(&t[0], &t[1], p.x, p.y, p.z, p.vx, p.vy, p.vz, f);
}
// The same from the path's spread components.
[[gnu::always_inline]] inline int box_intersect_path(const BoxPath& p, const BoxFaces& f,
                                                     double t[2]) {
  return ondrix::geometry::detail::box_crossing(&t[0], &t[1], p.x, p.y, p.z, p.vx, p.vy, p.vz, f);
}

[[gnu::always_inline]] inline int cylinder_intersect_ray(const NeutronState& s,
                                                         const CylinderPath& p,
                                                         const CylinderSize& size, double t[2]) {
  return ondrix::geometry::detail::cylinder_crossing(&t[0], &t[1], p, s.y, s.vy, size);
}

#endif
