// runtime/neutron_state.h: the state of one ray, which every subsystem hands around.
#ifndef ONDRIX_RUNTIME_NEUTRON_STATE_H
#define ONDRIX_RUNTIME_NEUTRON_STATE_H

// The eleven values of one ray, in protocol order.
struct NeutronState {
  double x, y, z;     // m
  double vx, vy, vz;  // m/s
  double t;           // s
  double sx, sy, sz;  // spin
  double p;           // statistical weight
};

#endif
