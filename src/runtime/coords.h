// runtime/coords.h: vectors, rotations and the change of a ray into a component's frame.
// A component's absolute rotation maps fixed-frame vectors into the component's frame.
#ifndef ONDRIX_RUNTIME_COORDS_H
#define ONDRIX_RUNTIME_COORDS_H

struct Coords {
  double x, y, z;
};

// 3 x 3, element [i][j] in row i, column j. Identity iff its trace is exactly 3.
typedef double Rotation[3][3];

Coords coords_set(double x, double y, double z);
Coords coords_get(Coords a, double* x, double* y, double* z);
Coords coords_add(Coords a, Coords b);  // z snapped to 0 when |z| < 1e-14
Coords coords_sub(Coords a, Coords b);  // z snapped to 0 when |z| < 1e-14
Coords coords_neg(Coords a);
Coords coords_scale(Coords b, double scale);
double coords_sp(Coords a, Coords b);
Coords coords_xp(Coords b1, Coords b2);
Coords coords_mirror(Coords a, Coords n);
void coords_print(Coords a);
void normal_vec(double* nx, double* ny, double* nz, double x, double y, double z);

void rot_set_rotation(Rotation t, double phx, double phy, double phz);
inline int rot_test_identity(const Rotation t);
void rot_mul(const Rotation t1, const Rotation t2, Rotation t3);
void rot_copy(Rotation dest, const Rotation src);
void rot_transpose(const Rotation src, Rotation dst);
inline Coords rot_apply(const Rotation t, Coords a);
void rot_print(const Rotation t);

inline void zqcoordschange(Coords a, const Rotation t, double* x, double* y, double* z, double* vx,
                           double* vy, double* vz, double* sx, double* sy, double* sz);
inline void zqcoordschange_polarisation(const Rotation t, double* sx, double* sy, double* sz);

// ---- Per-ray routines ------------------------------------------------------------------

inline int rot_test_identity(const Rotation t) {
  return t[0][0] + t[1][1] + t[2][2] == 3 ? 1 : 0;
}

// Unrotated components skip the arithmetic, keeping exact values (-0.0, NaN) as they are.
inline Coords rot_apply(const Rotation t, Coords a) {
  if (rot_test_identity(t)) return a;
  return Coords{t[0][0] * a.x + t[0][1] * a.y + t[0][2] * a.z,
                t[1][0] * a.x + t[1][1] * a.y + t[1][2] * a.z,
                t[2][0] * a.x + t[2][1] * a.y + t[2][2] * a.z};
}

inline void zqcoordschange_polarisation(const Rotation t, double* sx, double* sy, double* sz) {
  const Coords b = rot_apply(t, Coords{*sx, *sy, *sz});
  *sx = b.x;
  *sy = b.y;
  *sz = b.z;
}

// Position t * r + a (z snapped to 0 below 1e-14, as coords_add); velocity and spin
// rotated only when not all zero.
inline void zqcoordschange(Coords a, const Rotation t, double* x, double* y, double* z, double* vx,
                           double* vy, double* vz, double* sx, double* sy, double* sz) {
  // Everything is read before anything is written: the ray may live where the compiler
  // cannot rule out that it overlaps the rotation.
  const bool identity = rot_test_identity(t);
  const Coords r{*x, *y, *z};
  Coords v{*vx, *vy, *vz};
  Coords s{*sx, *sy, *sz};
  const Coords p = identity ? r : rot_apply(t, r);
  if (!identity) {
    if (v.z != 0.0 || v.x != 0.0 || v.y != 0.0) v = rot_apply(t, v);
    if (s.z != 0.0 || s.x != 0.0 || s.y != 0.0) s = rot_apply(t, s);
  }
  const double nz = p.z + a.z;
  *x = p.x + a.x;
  *y = p.y + a.y;
  *z = (nz < 1e-14 && nz > -1e-14) ? 0.0 : nz;
  *vx = v.x;
  *vy = v.y;
  *vz = v.z;
  *sx = s.x;
  *sy = s.y;
  *sz = s.z;
}

#endif
