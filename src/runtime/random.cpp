// runtime/random.cpp: Gaussian and triangular draws and the random direction routines.
// Every routine consumes generator outputs in a fixed order, documented in random.h.
#include "runtime/random.h"

#include <cmath>

#include "runtime/constants.h"

namespace ondrix::runtime {

namespace {

// Euclidean length. With divided, which does not test for zero, callers check the length first
// wherever it can be zero.
double length(Coords a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

Coords divided(Coords a, double l) {
  return Coords{a.x / l, a.y / l, a.z / l};
}

}  // namespace

// Clears the saved partner so the next randnorm draws a fresh pair instead of returning a value
// left from before a reseed.
void randnorm_reset() {
  RandomStream& s = process_stream();
  s.norm_saved = false;
  s.norm_b = s.norm_s = 0;
}

}  // namespace ondrix::runtime

using ondrix::PI;
using ondrix::TWO_PI;
using ondrix::runtime::divided;
using ondrix::runtime::length;
using ondrix::runtime::rotate_about;

double randnorm(RandomStream& st) {
  if (st.norm_saved) {
    st.norm_saved = false;
    // The partner reuses the saved b and s, so the factor is recomputed rather than stored; with a
    // = 0.6, b = 0.3, s = 0.45 the factor is about 1.884, giving 1.130 now and 0.565 here.
    return st.norm_b * std::sqrt(-2.0 * std::log(st.norm_s) / st.norm_s);
  }
  double a, b, s;
  do {
    a = 2.0 * rand01(st) - 1.0;
    b = 2.0 * rand01(st) - 1.0;
    s = a * a + b * b;
  } while (s >= 1.0 || s == 0.0);
  st.norm_b = b;
  st.norm_s = s;
  st.norm_saved = true;
  return a * std::sqrt(-2.0 * std::log(s) / s);
}

double randtriangle(RandomStream& s) {
  const double u = rand01(s);
  // Each half of u covers one side: u = 0.125 gives -0.5, and the upper half runs down from 1 at u
  // = 0.5 to 0 at u = 1, e.g. u = 0.875 gives about 0.134.
  return u > 0.5 ? 1.0 - std::sqrt(2.0 * (u - 0.5)) : std::sqrt(2.0 * u) - 1.0;
}

void randvec_target_circle(RandomStream& s, double* xo, double* yo, double* zo, double* solid_angle,
                           double xi, double yi, double zi, double radius) {
  Coords t{xi, yi, zi};
  const double l2 = xi * xi + yi * yi + zi * zi;
  double theta, phi;
  Coords n;
  if (radius == 0) {
    // The whole sphere, drawn around the vertical.
    theta = std::acos(1.0 - 2.0 * rand01(s));
    phi = TWO_PI * rand01(s);
    if (solid_angle) *solid_angle = 4 * PI;
    t = Coords{0.0, std::sqrt(l2), 0.0};
    n = Coords{0.0, 0.0, -1.0};
  } else {
    // Example: radius 1 at distance 1 gives k = 0.707, omega = 0.293 and a solid angle of about
    // 1.84 sr; cos(theta) is then uniform in [k, 1].
    double k = std::sqrt(l2 / (radius * radius + l2));  // cosine of the half angle
    // A negative radius makes k negative and omega above 1, so cos(theta) reaches below 0.
    if (radius < 0) k = -k;
    const double omega = 1.0 - k;
    if (solid_angle) *solid_angle = TWO_PI * omega;
    theta = std::acos(1.0 - omega * rand01(s));
    phi = TWO_PI * rand01(s);
    // On the y axis t x (t x y) is zero, so another axis perpendicular to t is taken; with t zero,
    // n stays zero.
    if (xi == 0 && zi == 0)
      n = Coords{0.0, 0.0, -yi};
    else
      n = Coords{xi * yi, -(xi * xi + zi * zi), yi * zi};  // t x (t x y)
    const double nl = length(n);
    if (nl != 0) n = divided(n, nl);
  }
  // Tilts t away by theta about a perpendicular axis, then spins it about t by phi; both rotations
  // keep its length.
  const Coords v = rotate_about(t, n, theta);
  const double tl = length(t);
  const Coords axis = tl != 0 ? divided(t, tl) : t;
  const Coords o = rotate_about(v, axis, phi);
  *xo = o.x;
  *yo = o.y;
  *zo = o.z;
}

void randvec_target_rect_angular(RandomStream& s, double* xo, double* yo, double* zo,
                                 double* solid_angle, double xi, double yi, double zi, double width,
                                 double height, const Rotation A) {
  // Still two draws (theta and phi in the circle routine), now over the whole sphere.
  if (height == 0 || width == 0) {
    randvec_target_circle(s, xo, yo, zo, solid_angle, xi, yi, zi, 0);
    return;
  }
  // For small angles this is close to width x height: 0.1 by 0.1 gives about 0.0099958 sr.
  if (solid_angle) *solid_angle = 2 * std::fabs(width * std::sin(height / 2));
  Rotation At;
  rot_transpose(A, At);
  // The transpose takes the target into the rectangle's frame, where u is horizontal.
  const Coords tp = rot_apply(At, Coords{xi, yi, zi});
  const double aw = randpm1(s) * width / 2;
  const double ah = randpm1(s) * height / 2;
  Coords u, w;
  if (tp.x != 0 || tp.z != 0) {
    u = Coords{-tp.z, 0.0, tp.x};
    // u cannot be zero here, since tp.x or tp.z is non-zero.
    u = divided(u, length(u));
    w = Coords{tp.x * tp.y, -(tp.x * tp.x + tp.z * tp.z), tp.y * tp.z};
  } else {
    u = Coords{1.0, 0.0, 0.0};
    w = Coords{0.0, tp.z, -tp.y};
  }
  const double wl = length(w);
  if (wl != 0) w = divided(w, wl);
  // The height angle turns about u first, then the width angle about w.
  const Coords v = rotate_about(rotate_about(tp, u, ah), w, aw);
  const Coords o = rot_apply(A, v);
  *xo = o.x;
  *yo = o.y;
  *zo = o.z;
}

namespace ondrix::runtime {

// Everything that depends only on target and frame, computed once so that randvec_rect_real does
// only the two draws and the point per call.
RectTarget rect_target(double xi, double yi, double zi, const Rotation A) {
  RectTarget f;
  f.t = Coords{xi, yi, zi};
  f.d = length(f.t);
  Rotation At;
  rot_transpose(A, At);
  f.tp = rot_apply(At, f.t);
  f.u = Coords{1.0, 0.0, 0.0};  // seen along the frame's y axis: fall back to x
  if (f.tp.x != 0 || f.tp.z != 0) {
    f.u = Coords{-f.tp.z, 0.0, f.tp.x};
    f.u = divided(f.u, length(f.u));
  }
  f.w = coords_xp(f.tp, f.u);
  const double wl = length(f.w);
  if (wl != 0) f.w = divided(f.w, wl);
  return f;
}

}  // namespace ondrix::runtime

void randvec_target_rect_real(RandomStream& s, double* xo, double* yo, double* zo,
                              double* solid_angle, double xi, double yi, double zi, double width,
                              double height, const Rotation A, double lx, double ly, double lz,
                              int order) {
  // Builds the fixed part on every call; a caller with a fixed target and frame can call
  // rect_target once and randvec_rect_real per ray.
  ondrix::runtime::randvec_rect_real(s, xo, yo, zo, solid_angle,
                                     ondrix::runtime::rect_target(xi, yi, zi, A), width, height, A,
                                     lx, ly, lz, order);
}
