// runtime/propagate.cpp: the quadratic of the gravitational moves and the state helpers.
#include "runtime/propagate.h"

#include <cmath>

#include "runtime/inline_math.h"

int solve_2nd_order(double* t1, double* t2, double A, double B, double C) {
  if (!t1) return 0;
  *t1 = 0;
  if (t2) *t2 = 0;
  if (std::fabs(A) < 1e-10) {  // linear
    if (B == 0) return 0;
    *t1 = -C / B;
    if (t2) *t2 = *t1;
    return 1;
  }
  const double D = B * B - 4 * A * C;
  if (D < 0) return 0;
  const double sq = std::sqrt(D);
  double r1 = (-B + sq) / (2 * A);
  double r2 = (-B - sq) / (2 * A);
  if (std::fabs(r1) < 1e-10) r1 = 0;
  if (std::fabs(r2) < 1e-10) r2 = 0;
  double first, second;
  if (r1 > 0 && r2 > 0) {
    first = ondrix::fmin_exact(r1, r2);
    second = ondrix::fmax_exact(r1, r2);
  } else if (r1 > 0) {
    first = r1;
    second = r2;
  } else if (r2 > 0) {
    first = r2;
    second = r1;
  } else {
    first = r2;
    second = r1;
  }
  *t1 = first;
  if (t2) *t2 = second;
  return 2;
}

void zqstore_neutron(NeutronState* records, int index, double x, double y, double z, double vx,
                     double vy, double vz, double t, double sx, double sy, double sz, double p) {
  records[index] = NeutronState{x, y, z, vx, vy, vz, t, sx, sy, sz, p};
}

void zqrestore_neutron(const NeutronState* records, int index, double* x, double* y, double* z,
                       double* vx, double* vy, double* vz, double* t, double* sx, double* sy,
                       double* sz, double* p) {
  const NeutronState& r = records[index];
  *x = r.x;
  *y = r.y;
  *z = r.z;
  *vx = r.vx;
  *vy = r.vy;
  *vz = r.vz;
  *t = r.t;
  *sx = r.sx;
  *sy = r.sy;
  *sz = r.sz;
  *p = r.p;
}

void zqsetstate(NeutronState& s, double x, double y, double z, double vx, double vy, double vz,
                double t, double sx, double sy, double sz, double p) {
  s = NeutronState{x, y, z, vx, vy, vz, t, sx, sy, sz, p};
}

void zqgenstate(NeutronState& s) {
  zqsetstate(s, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}
