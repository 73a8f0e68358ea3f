/*
 * Tests for the vector and 3x3 rotation helpers: arithmetic and printing, and the change of
 * coordinates of a ray's position, velocity and spin into a rotated, shifted frame. Expected
 * rotations are built independently as frame matrices about x, y and z and multiplied with a plain
 * triple loop, which checks both the angle order and the sign convention. Several cases compare
 * exact bits (signed zero, NaN, tiny values) to pin down the snapping to zero and the shortcuts
 * taken for the identity.
 */
#include "runtime/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/constants.h"

namespace {

using ondrix::PI;

// Compares the three components within `tol`. Passing 0 makes the comparison exact.
void expect_near(Coords a, Coords b, double tol = 1e-14) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Rotation is an array type, so `r` refers to the caller's matrix. The nine values fill it row by
// row.
void set(Rotation r, double a00, double a01, double a02, double a10, double a11, double a12,
         double a20, double a21, double a22) {
  const double v[9] = {a00, a01, a02, a10, a11, a12, a20, a21, a22};
  for (int i = 0; i < 9; ++i) r[i / 3][i % 3] = v[i];
}

// The plain matrix product c = a·b. `c` is zeroed before summing, so it must not be the same
// matrix as `a` or `b`.
void product(const Rotation a, const Rotation b, Rotation c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      c[i][j] = 0;
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    }
}

}  // namespace

// Adding or subtracting snaps only a tiny z to exactly +0. 1 + (-1 + 5e-15) leaves about 5e-15 in
// z, which becomes 0, but the same residue in x stays. 3e-15 in x and y is kept, and 2e-14 in z is
// above the cutoff.
TEST(Coords, AddAndSubSnapOnlyZ) {
  const double d = 5e-15;
  Coords s = coords_add(coords_set(0, 0, 1), coords_set(0, 0, -1 + d));
  EXPECT_EQ(s.z, 0.0);
  EXPECT_FALSE(std::signbit(s.z));
  s = coords_add(coords_set(1, 0, 0), coords_set(-1 + d, 0, 0));
  EXPECT_NE(s.x, 0.0);
  EXPECT_EQ(s.x, (-1 + d) + 1.0);
  s = coords_sub(coords_set(3e-15, 3e-15, 3e-15), coords_set(0, 0, 0));
  EXPECT_EQ(s.x, 3e-15);
  EXPECT_EQ(s.y, 3e-15);
  EXPECT_EQ(s.z, 0.0);
  s = coords_sub(coords_set(0, 0, 2e-14), coords_set(0, 0, 0));
  EXPECT_EQ(s.z, 2e-14);
}

// coords_get also returns its argument. The dot product of (1,2,3) and (4,-5,6) is 4-10+18 = 12.
// The cross product of (1,2,3) and (4,5,6) is (2·6-3·5, 3·4-1·6, 1·5-2·4) = (-3,6,-3). A mirror
// normal need not be unit length: (0,0,2) still just flips z.
TEST(Coords, SmallAlgebra) {
  double x, y, z;
  const Coords a = coords_get(coords_set(1, 2, 3), &x, &y, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
  EXPECT_EQ(a.z, 3);
  expect_near(coords_neg(a), {-1, -2, -3}, 0);
  expect_near(coords_scale(a, 2), {2, 4, 6}, 0);
  EXPECT_EQ(coords_sp(a, coords_set(4, -5, 6)), 12);
  expect_near(coords_xp(coords_set(1, 0, 0), coords_set(0, 1, 0)), {0, 0, 1}, 0);
  expect_near(coords_xp(coords_set(1, 2, 3), coords_set(4, 5, 6)), {-3, 6, -3}, 0);
  expect_near(coords_mirror(coords_set(1, 2, 3), coords_set(0, 0, 2)), {1, 2, -3}, 0);
  // Mirror in the plane x = y: swaps x and y.
  expect_near(coords_mirror(coords_set(1, 2, 3), coords_set(1, -1, 0)), {2, 1, 3});
}

// normal_vec returns a unit vector perpendicular to its input, checked by the zero dot product.
// The zero vector gives zero. (0,3,4) gives (0,0.8,-0.6), and some components come out as -0.0,
// which the sign checks below pin.
TEST(Coords, NormalVecRules) {
  struct Case {
    Coords in, out;
  } cases[] = {
      {{0, 0, 1}, {1, 0, -0.0}}, {{0, 1, 0}, {1, -0.0, 0}},   {{1, 0, 0}, {0, -1, 0}},
      {{0, 0, 0}, {0, 0, 0}},    {{0, 3, 4}, {0, 0.8, -0.6}}, {{3, 1, 4}, {0.8, 0, -0.6}},
  };
  for (const Case& c : cases) {
    double nx, ny, nz;
    normal_vec(&nx, &ny, &nz, c.in.x, c.in.y, c.in.z);
    EXPECT_NEAR(nx, c.out.x, 1e-15);
    EXPECT_NEAR(ny, c.out.y, 1e-15);
    EXPECT_NEAR(nz, c.out.z, 1e-15);
    EXPECT_NEAR(nx * c.in.x + ny * c.in.y + nz * c.in.z, 0, 1e-15);
  }
  double nx, ny, nz;
  normal_vec(&nx, &ny, &nz, 0, 0, 1);
  EXPECT_TRUE(std::signbit(nz));
  normal_vec(&nx, &ny, &nz, 0, 1, 0);
  EXPECT_TRUE(std::signbit(ny));
}

// With all angles 0 the result is exactly the identity. At az = π/2 the x axis maps to (0,-1,0), a
// frame rather than a vector rotation. For general angles the result equals Rz·Ry·Rx built from
// the frame matrices.
TEST(Rotation, SetRotationIsFrameProductZYX) {
  Rotation r;
  rot_set_rotation(r, 0, 0, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r[i][j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(rot_test_identity(r), 1);

  rot_set_rotation(r, 0, 0, PI / 2);
  expect_near(rot_apply(r, coords_set(1, 0, 0)), {0, -1, 0}, 1e-15);

  const double ax = 0.3, ay = -1.1, az = 2.2;
  Rotation rx, ry, rz, ryx, expected;
  set(rx, 1, 0, 0, 0, std::cos(ax), std::sin(ax), 0, -std::sin(ax), std::cos(ax));
  set(ry, std::cos(ay), 0, -std::sin(ay), 0, 1, 0, std::sin(ay), 0, std::cos(ay));
  set(rz, std::cos(az), std::sin(az), 0, -std::sin(az), std::cos(az), 0, 0, 0, 1);
  product(ry, rx, ryx);
  product(rz, ryx, expected);
  rot_set_rotation(r, ax, ay, az);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], expected[i][j], 1e-15) << i << j;
  EXPECT_EQ(rot_test_identity(r), 0);
}

// The identity leaves -0, NaN and 1e-300 bit-for-bit. A full product could not do this, because
// 0·NaN would turn x into NaN.
TEST(Rotation, ApplyIdentityKeepsExactValues) {
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Coords out = rot_apply(id, coords_set(-0.0, nan, 1e-300));
  EXPECT_TRUE(std::signbit(out.x));
  EXPECT_TRUE(std::isnan(out.y));
  EXPECT_EQ(out.z, 1e-300);
}

// rot_mul gives a·b even when the result is one of the factors. A factor whose diagonal sums to
// exactly 3 is taken as the identity on either side, so the other factor is copied unchanged.
// Transposing in place works, and b·bᵀ is the identity within 1e-15.
TEST(Rotation, MulCopyTranspose) {
  Rotation a, b, c, expected;
  rot_set_rotation(a, 0.1, 0.2, 0.3);
  rot_set_rotation(b, -0.4, 0.5, 1.6);
  product(a, b, expected);
  rot_mul(a, b, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c[i][j], expected[i][j], 1e-15);
  // The result may be one of the factors.
  rot_mul(a, b, a);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], expected[i][j], 1e-15);

  // A first factor of trace exactly 3 counts as the identity, even when it is not.
  Rotation fake;
  set(fake, 1, 5, 0, 0, 1, 0, 0, 0, 1);
  rot_mul(fake, b, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[i][j], b[i][j]);
  rot_mul(b, fake, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[i][j], b[i][j]);

  Rotation t, back;
  rot_transpose(b, t);
  rot_copy(back, t);
  rot_transpose(back, back);
  product(b, t, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(t[i][j], b[j][i]);
      EXPECT_EQ(back[i][j], b[i][j]);
      EXPECT_NEAR(c[i][j], i == j ? 1 : 0, 1e-15);
    }
}

// Matrices print as three rows with two decimals, followed by a blank line. Vectors print in
// parentheses with six decimals, so 1e-7 shows as 0.000000.
TEST(Rotation, Print) {
  testing::internal::CaptureStdout();
  Rotation r;
  rot_set_rotation(r, 0, 0, 0);
  rot_print(r);
  coords_print(coords_set(1, -2.5, 1e-7));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ 1.00 0.00 0.00 ]\n[ 0.00 1.00 0.00 ]\n[ 0.00 0.00 1.00 ]\n\n"
            "(1.000000, -2.500000, 0.000000)\n");
}

// The position is rotated, then shifted. Ry(90°) takes (1,2,3) to (-3,2,1), and adding (10,20,30)
// gives (7,22,31). The velocity (0,0,1) becomes (-1,0,0), and a zero spin stays +0 in all three
// components.
TEST(CoordsChange, MovesRayIntoRotatedFrame) {
  Rotation r;
  rot_set_rotation(r, 0, PI / 2, 0);  // frame turned by 90 degrees about y
  double x = 1, y = 2, z = 3, vx = 0, vy = 0, vz = 1, sx = 0, sy = 0, sz = 0;
  zqcoordschange(coords_set(10, 20, 30), r, &x, &y, &z, &vx, &vy, &vz, &sx, &sy, &sz);
  // Ry(90): x' = -z, y' = y, z' = x.
  EXPECT_NEAR(x, 10 - 3, 1e-14);
  EXPECT_NEAR(y, 22, 1e-14);
  EXPECT_NEAR(z, 31, 1e-14);
  EXPECT_NEAR(vx, -1, 1e-15);
  EXPECT_NEAR(vz, 0, 1e-15);
  // A zero spin stays exactly zero.
  EXPECT_EQ(sx, 0.0);
  EXPECT_FALSE(std::signbit(sx) || std::signbit(sy) || std::signbit(sz));

  // A ray at rest keeps its velocity untouched (here -0.0); the spin is rotated.
  vx = -0.0, vy = 0, vz = 0, sx = 0, sy = 0, sz = 2;
  // A zero velocity is left exactly as given, here including the sign of -0. The spin (0,0,2) is
  // still rotated, to (-2,0,0).
  zqcoordschange(coords_set(0, 0, 0), r, &x, &y, &z, &vx, &vy, &vz, &sx, &sy, &sz);
  EXPECT_TRUE(std::signbit(vx));
  EXPECT_NEAR(sx, -2, 1e-15);
  EXPECT_NEAR(sz, 0, 1e-15);

  // The new z snaps to exactly 0 when tiny; x does not.
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  x = 1e-15, y = 0, z = 1e-15;
  // Under the identity, the new z of 1e-15 snaps to 0 while the same x is kept.
  zqcoordschange(coords_set(0, 0, 0), id, &x, &y, &z, &vx, &vy, &vz, &sx, &sy, &sz);
  EXPECT_EQ(x, 1e-15);
  EXPECT_EQ(z, 0.0);

  double px = 1, py = 0, pz = 0;
  // Polarisation is only rotated: (1,0,0) maps to z = 1 under Ry(90°).
  zqcoordschange_polarisation(r, &px, &py, &pz);
  EXPECT_NEAR(pz, 1, 1e-15);
}
