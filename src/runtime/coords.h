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
int rot_test_identity(const Rotation t);
void rot_mul(const Rotation t1, const Rotation t2, Rotation t3);
void rot_copy(Rotation dest, const Rotation src);
void rot_transpose(const Rotation src, Rotation dst);
Coords rot_apply(const Rotation t, Coords a);
void rot_print(const Rotation t);

void zqcoordschange(Coords a, const Rotation t, double* x, double* y, double* z, double* vx,
                    double* vy, double* vz, double* sx, double* sy, double* sz);
void zqcoordschange_polarisation(const Rotation t, double* sx, double* sy, double* sz);

#endif
