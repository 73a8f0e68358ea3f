// geometry/shapes.cpp: analytic intersections of a straight path with simple shapes.
#include "geometry/shapes.h"

#include <cmath>

using ondrix::geometry::detail::box_crossing;
using ondrix::geometry::detail::cylinder_crossing;

// The bounds are strict, so a point exactly on an edge gives 0; the rectangle is centred on the
// origin.
int inside_rectangle(double x, double y, double xwidth, double yheight) {
  return (x > -xwidth / 2 && x < xwidth / 2 && y > -yheight / 2 && y < yheight / 2) ? 1 : 0;
}

// The face table is rebuilt on every call; per-ray callers can build it once with box_faces and
// use box_intersect_ray instead.
int box_intersect(double* t_in, double* t_out, double x, double y, double z, double vx, double vy,
                  double vz, double dx, double dy, double dz) {
  return box_crossing(t_in, t_out, x, y, z, vx, vy, vz, box_faces(dx, dy, dz));
}

// The axis is y, so the sideways terms come from x and z only; y and vy go to the end-cap tests.
int cylinder_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                       double vy, double vz, double radius, double height) {
  return cylinder_crossing(t_in, t_out, cylinder_path(x, z, vx, vz), y, vy, radius, height);
}

int sphere_intersect(double* t_in, double* t_out, double x, double y, double z, double vx,
                     double vy, double vz, double radius) {
  const double v = std::sqrt(vx * vx + vy * vy + vz * vz);
  // Solves |p + v t|^2 = radius^2 as A t^2 + B t + C = 0. For example, x = -2 and v = (1, 0, 0)
  // with radius 1 give A = 1, B = -4, C = 3, D = 4, t_in = 1 and t_out = 3.
  const double A = v * v;
  if (A == 0) return 0;  // a ray at rest crosses nothing
  const double B = 2 * (x * vx + y * vy + z * vz);
  const double C = x * x + y * y + z * z - radius * radius;
  const double D = B * B - 4 * A * C;
  // A tangent path (D == 0) gives t_in == t_out. A start inside (C < 0) gives t_in < 0 < t_out.
  if (D < 0) return 0;
  const double sq = std::sqrt(D);
  *t_in = (-B - sq) / (2 * A);
  *t_out = (-B + sq) / (2 * A);
  return 1;
}

int plane_intersect(double* t, double x, double y, double z, double vx, double vy, double vz,
                    double nx, double ny, double nz, double wx, double wy, double wz) {
  const double s = vx * nx + vy * ny + vz * nz;
  // The threshold applies to the raw dot product, so it scales with the lengths of v and n.
  if (std::fabs(s) < 1.1920928955078125e-7) return 0;  // parallel (single-precision epsilon)
  *t = -((x - wx) * nx + (y - wy) * ny + (z - wz) * nz) / s;
  // The time comes from (p - w)·n + s t = 0; it is written out even when it lies behind.
  return *t >= 0 ? 1 : -1;
}
