// runtime/propagate.cpp: the neutron-state helpers.
#include "runtime/propagate.h"

// Writes the eleven values into slot `index` of the caller's array; the array needs at least index
// + 1 records, and the field order must match NeutronState's members.
void zqstore_neutron(NeutronState* records, int index, double x, double y, double z, double vx,
                     double vy, double vz, double t, double sx, double sy, double sz, double p) {
  records[index] = NeutronState{x, y, z, vx, vy, vz, t, sx, sy, sz, p};
}

// Reads back what zqstore_neutron put in slot `index` of the same storage; every output pointer
// must be non-null.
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
  // The braced list fills NeutronState in member order: position, velocity, time, spin, weight.
  s = NeutronState{x, y, z, vx, vy, vz, t, sx, sy, sz, p};
}

void zqgenstate(NeutronState& s) {
  zqsetstate(s, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}
