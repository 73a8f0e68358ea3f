// geometry/shapes.cpp: analytic intersections of a straight path with simple shapes.
#include "geometry/shapes.h"

#include <cmath>

#include "runtime/inline_math.h"

int inside_rectangle(double x, double y, double xwidth, double yheight) {
  return (x > -xwidth / 2 && x < xwidth / 2 && y > -yheight / 2 && y < yheight / 2) ? 1 : 0;
}

namespace {

// Strictly between -half and +half.
inline bool within(double v, double half) {
  return v > -half && v < half;
}

}  // namespace

int box_intersect(double* t_in, double* t_out, double x, double y, double z, double vx, double vy,
                  double vz, double dx, double dy, double dz) {
  const double hx = dx / 2, hy = dy / 2, hz = dz / 2;
  // Crossing times of the faces -x, +x, -y, +y, -z, +z, in this order; a face not crossed
  // or crossed at time 0 does not count. The first that counts pairs with the last.
  double first = 0, last = 0;
  auto take = [&](double t) {
    if (t == 0) return;
    if (first == 0)
      first = t;
    else
      last = t;
  };
  if (vx != 0) {
    double t = -(hx + x) / vx;
    if (within(y + vy * t, hy) && within(z + vz * t, hz)) take(t);
    t = (hx - x) / vx;
    if (within(y + vy * t, hy) && within(z + vz * t, hz)) take(t);
  }
  if (vy != 0) {
    double t = -(hy + y) / vy;
    if (within(x + vx * t, hx) && within(z + vz * t, hz)) take(t);
    t = (hy - y) / vy;
    if (within(x + vx * t, hx) && within(z + vz * t, hz)) take(t);
  }
  if (vz != 0) {
    double t = -(hz + z) / vz;
    if (within(x + vx * t, hx) && within(y + vy * t, hy)) take(t);
    t = (hz - z) / vz;
    if (within(x + vx * t, hx) && within(y + vy * t, hy)) take(t);
  }
  if (first == 0 && last == 0) return 0;
  *t_in = ondrix::fmin_exact(first, last);
  *t_out = ondrix::fmax_exact(first, last);
  return 1;
}

int cylinder_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                       double vy, double vz, double radius, double height) {
  const double A = vx * vx + vz * vz;
  const double B = 2 * vx * x + 2 * vz * z;
  const double r2 = x * x + z * z;
  const double D = B * B - 4 * A * (r2 - radius * radius);
  if (!(D >= 0)) {  // sideways miss, or not a number
    *t_in = *t_out = 0;
    return 0;
  }
  const double h = height / 2;
  double tin, tout;
  if (A != 0) {
    const double sq = std::sqrt(D);
    tin = (-B - sq) / (2 * A);
    tout = (-B + sq) / (2 * A);
  } else {
    // Parallel to the axis: only the end planes can be crossed, and only inside the radius.
    if (vy == 0) return 0;
    if (r2 > radius * radius) return 0;
    const double ta = (-h - y) / vy, tb = (h - y) / vy;
    tin = ondrix::fmin_exact(ta, tb);
    tout = ondrix::fmax_exact(ta, tb);
  }
  const double yin = y + vy * tin, yout = y + vy * tout;
  if ((yin > h && yout > h) || (yin < -h && yout < -h)) return 0;
  int code = 1;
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

int sphere_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                     double vy, double vz, double radius) {
  const double v = std::sqrt(vx * vx + vy * vy + vz * vz);
  const double A = v * v;
  if (A == 0) return 0;  // a ray at rest crosses nothing
  const double B = 2 * (x * vx + y * vy + z * vz);
  const double C = x * x + y * y + z * z - radius * radius;
  const double D = B * B - 4 * A * C;
  if (D < 0) return 0;
  const double sq = std::sqrt(D);
  *t_in = (-B - sq) / (2 * A);
  *t_out = (-B + sq) / (2 * A);
  return 1;
}

int plane_intersect(double* t, double x, double y, double z, double vx, double vy, double vz,
                    double nx, double ny, double nz, double wx, double wy, double wz) {
  const double s = vx * nx + vy * ny + vz * nz;
  if (std::fabs(s) < 1.1920928955078125e-7) return 0;  // parallel (single-precision epsilon)
  *t = -((x - wx) * nx + (y - wy) * ny + (z - wz) * nz) / s;
  return *t >= 0 ? 1 : -1;
}
