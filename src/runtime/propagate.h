// runtime/propagate.h: the moves of a ray inside a component's frame (to the plane z = 0,
// or by a time step), straight or under gravity, and the neutron-state helpers.
//
// A move returns false when the ray cannot be moved (plane behind or parallel, negative
// time step, NaN or infinite weight on a straight move); the ray is then removed. The
// removal itself is the caller's job, in the component sequence: zqAbsorbProp[index] += 1,
// zqtrace_absorb(state) (the "STATE:" and "ABSORB:" lines), and ending the ray.
// Spin and weight are never changed by a move. Nothing here allocates.
#ifndef ONDRIX_RUNTIME_PROPAGATE_H
#define ONDRIX_RUNTIME_PROPAGATE_H

#include <cmath>

#include "runtime/constants.h"
#include "runtime/coords.h"
#include "runtime/inline_math.h"
#include "runtime/neutron_state.h"
#include "runtime/run.h"

// Solves A t^2 + B t + C = 0. Returns the number of roots (0, 1 or 2). t1 gets the first
// root ahead (the smaller positive one), t2 the other; both are 0 when there is none.
// |A| < 1e-10 is linear; roots below 1e-10 in magnitude become 0. t2 may be null; a null
// t1 returns 0.
inline int solve_2nd_order(double* t1, double* t2, double A, double B, double C) {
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
  } else {
    first = r2;
    second = r1;
  }
  *t1 = first;
  if (t2) *t2 = second;
  return 2;
}

// Saved entry states: record `index` of `records` (caller's storage).
void zqstore_neutron(NeutronState* records, int index, double x, double y, double z, double vx,
                     double vy, double vz, double t, double sx, double sy, double sz, double p);
void zqrestore_neutron(const NeutronState* records, int index, double* x, double* y, double* z,
                       double* vx, double* vy, double* vz, double* t, double* sx, double* sy,
                       double* sz, double* p);
// Sets the ray `s`.
void zqsetstate(NeutronState& s, double x, double y, double z, double vx, double vy, double vz,
                double t, double sx, double sy, double sz, double p);
// The start state: at the origin, velocity (0, 0, 1), time 0, spin 0, weight 1.
void zqgenstate(NeutronState& s);

namespace ondrix::runtime {

// Gravity (0, -9.81, 0) of the fixed frame, turned into a component's frame by its
// absolute rotation.
inline Coords gravity_in(const Rotation abs_rot) {
  return rot_apply(abs_rot, coords_set(0.0, -GRAVITY, 0.0));
}

// Free fall over dt under acceleration g.
inline void fall(NeutronState& s, double dt, Coords g) {
  const double h = 0.5 * dt * dt;
  s.x += s.vx * dt + g.x * h;
  s.y += s.vy * dt + g.y * h;
  s.z += s.vz * dt + g.z * h;
  s.vx += g.x * dt;
  s.vy += g.y * dt;
  s.vz += g.z * dt;
  s.t += dt;
}

// Straight to z = 0; z ends exactly 0.
inline bool prop_z0_straight(NeutronState& s) {
  if (s.vz == 0.0) return false;  // parallel to the plane
  const double dt = -s.z / s.vz;
  if (dt < 0.0) return false;  // plane behind the ray
  s.x += s.vx * dt;
  s.y += s.vy * dt;
  s.z += s.vz * dt;
  s.t += dt;
  if (!std::isfinite(s.p)) return false;
  s.z = 0.0;
  return true;
}

// Under gravity to z = 0 (first root ahead); neither snapped nor weight-tested.
inline bool prop_z0_gravity(NeutronState& s, const Rotation abs_rot) {
  const Coords g = gravity_in(abs_rot);
  double dt = 0.0;
  if (solve_2nd_order(&dt, nullptr, -0.5 * g.z, -s.vz, -s.z) == 0 || dt < 0.0) return false;
  fall(s, dt, g);
  return true;
}

inline bool prop_dt_straight(NeutronState& s, double dt) {
  if (dt < 0.0) return false;
  s.x += s.vx * dt;
  s.y += s.vy * dt;
  s.z += s.vz * dt;
  s.t += dt;
  return std::isfinite(s.p);
}

inline bool prop_dt_gravity(NeutronState& s, double dt, const Rotation abs_rot) {
  if (dt < 0.0) return false;
  fall(s, dt, gravity_in(abs_rot));
  return true;
}

}  // namespace ondrix::runtime

// The moves of component code: straight or under gravity by zqgravitation. `abs_rot` is
// the component's absolute rotation. false: remove the ray (see the file comment).
inline bool zqprop_z0(NeutronState& s, const Rotation abs_rot) {
  return zqrun().zqgravitation ? ondrix::runtime::prop_z0_gravity(s, abs_rot)
                               : ondrix::runtime::prop_z0_straight(s);
}
[[gnu::always_inline]] inline bool zqprop_dt(NeutronState& s, double dt, const Rotation abs_rot) {
  return zqrun().zqgravitation ? ondrix::runtime::prop_dt_gravity(s, dt, abs_rot)
                               : ondrix::runtime::prop_dt_straight(s, dt);
}

#endif
