// runtime/coords.cpp: vector and rotation algebra and the change of a ray's frame.
#include "runtime/coords.h"

#include <cmath>
#include <cstdio>

namespace {

// Exact zeros in z keep rays that start on a component's plane exactly on it.
constexpr double Z_SNAP = 1e-14;

// Values within 1e-14 of zero become exact 0.0: 3e-15 gives 0.0, while 2e-14 and -2e-14 are kept.
inline double snap_z(double z) {
  return std::fabs(z) < Z_SNAP ? 0.0 : z;
}

}  // namespace

Coords coords_set(double x, double y, double z) {
  return Coords{x, y, z};
}

Coords coords_get(Coords a, double* x, double* y, double* z) {
  *x = a.x;
  *y = a.y;
  *z = a.z;
  return a;
}

Coords coords_add(Coords a, Coords b) {
  // Only z is snapped; x and y are kept as summed, however small.
  return Coords{a.x + b.x, a.y + b.y, snap_z(a.z + b.z)};
}

Coords coords_sub(Coords a, Coords b) {
  return Coords{a.x - b.x, a.y - b.y, snap_z(a.z - b.z)};
}

Coords coords_neg(Coords a) {
  return Coords{-a.x, -a.y, -a.z};
}

Coords coords_scale(Coords b, double scale) {
  return Coords{b.x * scale, b.y * scale, b.z * scale};
}

double coords_sp(Coords a, Coords b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

Coords coords_xp(Coords b1, Coords b2) {
  // For example, (1,0,0) crossed with (0,1,0) gives (0,0,1).
  return Coords{b1.y * b2.z - b2.y * b1.z, b1.z * b2.x - b2.z * b1.x, b1.x * b2.y - b1.y * b2.x};
}

Coords coords_mirror(Coords a, Coords n) {
  const double n2 = coords_sp(n, n);
  // The normal is rescaled only when its squared length is not exactly 1, so any length may be
  // passed: a=(1,1,0) and n=(0,2,0) give l=2, n=(0,1,0), s=1 and the reflection (1,-1,0).
  if (n2 != 1.0) {
    const double l = std::sqrt(n2);
    n = Coords{n.x / l, n.y / l, n.z / l};
  }
  const double s = coords_sp(a, n);
  return Coords{a.x - 2 * s * n.x, a.y - 2 * s * n.y, a.z - 2 * s * n.z};
}

void coords_print(Coords a) {
  std::printf("(%f, %f, %f)\n", a.x, a.y, a.z);
}

// Zeroes the component of smallest magnitude and swaps the other two with one sign changed, which
// gives a unit vector perpendicular to the input; (3,0,4) takes the y branch with l=5 and gives
// (0.8,0,-0.6).
void normal_vec(double* nx, double* ny, double* nz, double x, double y, double z) {
  const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  if (x == 0 && y == 0 && z == 0) {
    *nx = *ny = *nz = 0;
  } else if (ay > ax && az > ax) {  // x is the smallest
    const double l = std::sqrt(y * y + z * z);
    *nx = 0;
    *ny = z / l;
    *nz = -y / l;
  } else if (ay <= ax && az > ay) {  // y is the smallest
    const double l = std::sqrt(x * x + z * z);
    *nx = z / l;
    *ny = 0;
    *nz = -x / l;
  } else {
    const double l = std::sqrt(x * x + y * y);
    *nx = y / l;
    *ny = -x / l;
    *nz = 0;
  }
}

void rot_set_rotation(Rotation t, double phx, double phy, double phz) {
  // All-zero angles write an exact identity, whose trace is exactly 3, so rot_apply and
  // zqcoordschange can later skip the arithmetic for it.
  if (phx == 0 && phy == 0 && phz == 0) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) t[i][j] = i == j ? 1.0 : 0.0;
    return;
  }
  const double cx = std::cos(phx), sx = std::sin(phx);
  const double cy = std::cos(phy), sy = std::sin(phy);
  const double cz = std::cos(phz), sz = std::sin(phz);
  t[0][0] = cy * cz;
  t[0][1] = sx * sy * cz + cx * sz;
  t[0][2] = sx * sz - cx * sy * cz;
  t[1][0] = -cy * sz;
  t[1][1] = cx * cz - sx * sy * sz;
  t[1][2] = sx * cz + cx * sy * sz;
  t[2][0] = sy;
  t[2][1] = -sx * cy;
  t[2][2] = cx * cy;
}

void rot_mul(const Rotation t1, const Rotation t2, Rotation t3) {
  // An identity factor makes the product an exact copy of the other factor, with no rounding from
  // the multiplication.
  if (rot_test_identity(t1)) {
    rot_copy(t3, t2);
  } else if (rot_test_identity(t2)) {
    rot_copy(t3, t1);
  } else {
    // Into a temporary first: t3 may be one of the factors.
    Rotation r;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        r[i][j] = t1[i][0] * t2[0][j] + t1[i][1] * t2[1][j] + t1[i][2] * t2[2][j];
    rot_copy(t3, r);
  }
}

void rot_copy(Rotation dest, const Rotation src) {
  // Copying an array onto itself is skipped.
  if (dest == src) return;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) dest[i][j] = src[i][j];
}

void rot_transpose(const Rotation src, Rotation dst) {
  // The result is built in a temporary first, so src and dst may be the same array and a matrix
  // can be transposed in place.
  Rotation r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = src[j][i];
  rot_copy(dst, r);
}

void rot_print(const Rotation t) {
  for (int i = 0; i < 3; i++) std::printf("[ %4.2f %4.2f %4.2f ]\n", t[i][0], t[i][1], t[i][2]);
  std::printf("\n");
}
