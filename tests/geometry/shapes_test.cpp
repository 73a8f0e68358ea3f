/*
 * Checks the shape intersection routines against worked cases, random rays and bit-exact local
 * models. Each test passes a ray as a start point and a velocity and compares the returned hit
 * code and the entry and exit times. The outputs start at the sentinel 77 so a test can see when a
 * miss leaves them untouched. box_by_faces and cylinder_by_ends are the bit-exact models; slab is
 * only a tolerance check on random rays. The last test feeds the ray-state forms through
 * NeutronState and requires the same bits as the general forms.
 */
#include "geometry/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Ray {
  double x, y, z, vx, vy, vz;
};

// The tolerance is relative above magnitude 1 and absolute below it: want 6 allows 6e-12, want 0
// allows 1e-12.
void expect_rel(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

// Entry and exit of an axis-aligned box by the slab method; false when missed.
bool slab(const Ray& r, const double half[3], double* t0, double* t1) {
  const double p[3] = {r.x, r.y, r.z}, v[3] = {r.vx, r.vy, r.vz};
  double lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    // With no motion along this axis, the ray either stays inside the slab for all time or never
    // enters it. A start on the face plane counts as outside.
    if (v[k] == 0) {
      if (std::fabs(p[k]) >= half[k]) return false;
      continue;
    }
    // These are the times to reach each slab plane. Min and max sort them, so a negative component
    // gives the same interval. Example: z=-5, vz=1, half 1 gives a=4, b=6.
    const double a = (-half[k] - p[k]) / v[k], b = (half[k] - p[k]) / v[k];
    lo = std::max(lo, std::min(a, b));
    hi = std::min(hi, std::max(a, b));
  }
  // This rejects tangent and edge paths where lo equals hi. Because it is written as a negation,
  // it also rejects NaN intervals.
  if (!(lo < hi)) return false;
  *t0 = lo;
  *t1 = hi;
  return true;
}

// The box face by face: each face's crossing time and its two strict size tests, in the
// order -x, +x, -y, +y, -z, +z; the first counting crossing pairs with the last.
int box_by_faces(double* t_in, double* t_out, const Ray& r, double dx, double dy, double dz) {
  const double h[3] = {dx / 2, dy / 2, dz / 2}, p[3] = {r.x, r.y, r.z}, v[3] = {r.vx, r.vy, r.vz};
  double first = 0, last = 0;
  for (int k = 0; k < 3; ++k) {
    // A ray at rest along this axis never crosses its faces. The other axes' faces still decide
    // the result.
    if (v[k] == 0) continue;
    // These are the two axes that the crossing point must lie strictly within.
    const int a = (k + 1) % 3, b = (k + 2) % 3;
    // The first time is the -face and the second is the +face, which gives the -x, +x, ... order
    // named above.
    for (const double t : {-(h[k] + p[k]) / v[k], (h[k] - p[k]) / v[k]}) {
      const double pa = p[a] + v[a] * t, pb = p[b] + v[b] * t;
      // A crossing at t == 0 is dropped, because 0 marks an unset slot. Example: a ray from x=-1
      // along +x in a size-2 box skips t=0 and keeps t=2, giving the pair (0, 2).
      if (!(pa > -h[a] && pa < h[a] && pb > -h[b] && pb < h[b]) || t == 0) continue;
      (first == 0 ? first : last) = t;
    }
  }
  // No strict crossing means a miss, and the outputs stay as they were.
  if (first == 0 && last == 0) return 0;
  *t_in = std::fmin(first, last);
  *t_out = std::fmax(first, last);
  return 1;
}

// The cylinder as a plain quadratic and each end tested in turn, the ends' codes added.
int cylinder_by_ends(double* t_in, double* t_out, const Ray& r, double radius, double height) {
  // The side is the infinite circular tube about the y axis. A and B are the x,z parts of the
  // quadratic in t, and C is zero on the tube.
  const double A = r.vx * r.vx + r.vz * r.vz, B = 2 * r.vx * r.x + 2 * r.vz * r.z;
  const double C = r.x * r.x + r.z * r.z - radius * radius;
  const double D = B * B - 4 * A * C;
  // A negative or NaN discriminant clears both outputs before returning 0. This is the only miss
  // that writes them.
  if (!(D >= 0)) {
    *t_in = *t_out = 0;
    return 0;
  }
  const double h = height / 2;
  double tin, tout;
  // Example with radius 1 and height 2 from (0,4,-1) with velocity (0,-1,0.25): A=0.0625, B=-0.5,
  // C=0 and D=0.25, which give tin=0 and tout=8.
  if (A != 0) {
    tin = (-B - std::sqrt(D)) / (2 * A);
    tout = (-B + std::sqrt(D)) / (2 * A);
  } else {
    // The ray moves only along y, or not at all. On or inside the radius, the times come from the
    // two end planes instead.
    if (r.vy == 0 || r.x * r.x + r.z * r.z > radius * radius) return 0;
    const double ta = (-h - r.y) / r.vy, tb = (h - r.y) / r.vy;
    tin = tb != tb ? ta : (ta < tb ? ta : tb);  // a NaN loses, as in fmin and fmax
    tout = tb != tb ? ta : (ta > tb ? ta : tb);
  }
  const double yin = r.y + r.vy * tin, yout = r.y + r.vy * tout;
  // Both side crossings lie beyond the same end, so the ray passes over or under the cylinder and
  // the outputs are untouched.
  if ((yin > h && yout > h) || (yin < -h && yout < -h)) return 0;
  // The code starts at 1 and adds 2 for an entry through the top, 4 for an entry through the
  // bottom, 8 for an exit through the top and 16 for an exit through the bottom. In the example
  // above, yin=4 moves tin to 3 and yout=-4 moves tout to 5, giving code 19.
  int code = 1;
  if (yin > h) tin = (h - r.y) / r.vy, code += 2;
  if (yin < -h) tin = (-h - r.y) / r.vy, code += 4;
  if (yout > h) tout = (h - r.y) / r.vy, code += 8;
  if (yout < -h) tout = (-h - r.y) / r.vy, code += 16;
  *t_in = tin;
  *t_out = tout;
  return code;
}

}  // namespace

// The expectations treat width 2 and height 1 as a rectangle centred on the origin, with its
// border outside.
TEST(InsideRectangle, StrictBounds) {
  EXPECT_EQ(inside_rectangle(0, 0, 2, 1), 1);
  EXPECT_EQ(inside_rectangle(0.99, -0.49, 2, 1), 1);
  EXPECT_EQ(inside_rectangle(1, 0, 2, 1), 0);  // on the border
  EXPECT_EQ(inside_rectangle(0, -0.5, 2, 1), 0);
  EXPECT_EQ(inside_rectangle(3, 0, 2, 1), 0);
}

TEST(BoxIntersect, AnalyticCases) {
  struct Case {
    Ray r;
    int hit;
    double tin, tout;
  } cases[] = {
      {{0, 0, -5, 0, 0, 1}, 1, 4, 6},        // through the centre
      {{0, 0, 0, 1, 0, 0}, 1, -1, 1},        // from inside
      {{0, 5, -5, 0, 0, 1}, 0, 0, 0},        // miss
      {{-1, 0, 0, 1, 0, 0}, 1, 0, 2},        // on a face: the other crossing, paired with 0
      {{1, 1, -5, 0, 0, 1}, 0, 0, 0},        // along an edge: only strict crossings count
      {{0, 0, -5, 0, 0, -2}, 1, -3, -2},     // box behind
      {{0.5, -3, 0.2, 0, 0.5, 0}, 1, 4, 8},  // along y
  };
  for (const Case& c : cases) {
    // The 77 sentinel shows whether a miss writes the outputs.
    double tin = 77, tout = 77;
    const Ray& r = c.r;
    ASSERT_EQ(box_intersect(&tin, &tout, r.x, r.y, r.z, r.vx, r.vy, r.vz, 2, 2, 2), c.hit)
        << r.x << " " << r.y << " " << r.z;
    if (!c.hit) {
      EXPECT_EQ(tin, 77);  // untouched
      EXPECT_EQ(tout, 77);
      continue;
    }
    expect_rel(tin, c.tin, "t_in");
    expect_rel(tout, c.tout, "t_out");
  }
}

TEST(BoxIntersect, AgreesWithSlabsOnRandomRays) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> pos(-3, 3), dir(-1, 1);
  const double size[3] = {0.4, 1.2, 2.0}, half[3] = {0.2, 0.6, 1.0};
  int hits = 0;
  // The seed is fixed, so the same 5000 rays run on every pass.
  for (int i = 0; i < 5000; ++i) {
    const Ray r{pos(rng), pos(rng), pos(rng), dir(rng), dir(rng), dir(rng)};
    double a = 0, b = 0, s0, s1;
    const int got =
        box_intersect(&a, &b, r.x, r.y, r.z, r.vx, r.vy, r.vz, size[0], size[1], size[2]);
    const bool want = slab(r, half, &s0, &s1);
    ASSERT_EQ(got, want ? 1 : 0) << "ray " << i;
    if (!want) continue;
    ++hits;
    expect_rel(a, s0, "t_in");
    expect_rel(b, s1, "t_out");
  }
  // This floor keeps the comparison from passing on misses alone.
  EXPECT_GT(hits, 200);
}

TEST(BoxIntersect, SameBitsAsFaceByFace) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  // These hand-picked rays cover the centre, faces, edges and corners, a ray at rest, signed
  // zeros, subnormal and huge components, NaN and infinity.
  std::vector<Ray> rays = {
      {0, 0, -5, 0, 0, 1},           {1, 0, -5, 0, 0, 1},     {1, 1, -5, 0, 0, 1},
      {1, 1, 1, -1, -1, -1},         {-1, 0, 0, 1, 0, 0},     {-1, -1, -1, 1, 1, 1},
      {0.5, -3, 0.2, 0, 0.5, 0},     {0, 0, 0, 0, 0, 0},      {2, 0, 0, 0, 0, 0},
      {-0.0, 0.0, -0.0, -0.0, 1, 0}, {1, 0.5, 0, 0, 0, -1},   {3, 0, 0, -1, 1e-300, 0},
      {0, 0, -5, 0, 0, 1e-320},      {0, 0, -5, 1e300, 0, 1}, {nan, 0, 0, 1, 0, 0},
      {0, 0, 0, nan, 1, 1},          {0, 0, -5, 0, 0, inf},   {inf, 0, 0, -1, 0, 0},
      {0, 0, 0.5, 0.5, 0, -0.5},     {2, 2, 0, -1, -1, 0},    {0, 2, 0, 1, -1, 0},
  };
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> pos(-2, 2), dir(-1, 1);
  for (int i = 0; i < 3000; ++i) {
    Ray r{pos(rng), pos(rng), pos(rng), dir(rng), dir(rng), dir(rng)};
    // The index i%9/3 is 0, 1 or 2 for i = 0, 3 and 6 mod 9. It zeroes vx, vy or vz in turn
    // through the contiguous doubles of Ray.
    if (i % 3 == 0) (&r.vx)[i % 9 / 3] = 0;                 // a component at rest
    // In the same way this puts x, y or z at ±1, which is a face plane of the size-2 box.
    if (i % 5 == 0) (&r.x)[i % 15 / 5] = (i % 2 ? 1 : -1);  // on a face plane
    rays.push_back(r);
  }
  // The sizes include a flat box, an infinite side and a NaN side.
  const double sizes[][3] = {{2, 2, 2}, {0.4, 1.2, 2}, {0, 2, 2}, {2, inf, 2}, {2, nan, 2}};
  for (const auto& d : sizes) {
    for (const Ray& r : rays) {
      double a[2] = {77, 77}, b[2] = {77, 77};
      const int got =
          box_intersect(&a[0], &a[1], r.x, r.y, r.z, r.vx, r.vy, r.vz, d[0], d[1], d[2]);
      const int want = box_by_faces(&b[0], &b[1], r, d[0], d[1], d[2]);
      ASSERT_EQ(got, want) << r.x << " " << r.y << " " << r.z << " " << r.vx << " " << r.vy << " "
                           << r.vz << " size " << d[0] << " " << d[1] << " " << d[2];
      // memcmp compares bits, so a sign of zero, a NaN and an untouched 77 must all match exactly.
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0)
          << a[0] << " " << b[0] << " " << a[1] << " " << b[1];
    }
  }
}

// Each case uses radius 1 and height 2 with the axis along y. For the inside case, A=1, B=0.2 and
// C=-0.9, so the roots are -0.1 ± sqrt(0.91).
TEST(CylinderIntersect, AnalyticCases) {
  struct Case {
    Ray r;
    int code;
    double tin, tout;
  } cases[] = {
      {{0, 0, -5, 0, 0, 1}, 1, 4, 6},        // side to side through the axis
      {{0, 4, -1, 0, -1, 0.25}, 19, 3, 5},   // in through the top, out the bottom
      {{0, 5, 0, 0, -1, 0}, 1, 4, 6},        // along the axis
      {{0, -0.5, -2, 0, 1, 1}, 9, 1, 1.5},   // in through the side, out the top
      {{0, 0.5, -2, 0, -1, 1}, 17, 1, 1.5},  // in through the side, out the bottom
      {{0, -2, 0, 0.1, 1, 0}, 13, 1, 3},     // bottom to top
      {{1, 0, -5, 0, 0, 1}, 1, 5, 5},        // tangent to the side
      {{0.3, 0.2, 0.1, 0, 0, 1}, 1, -0.1 - std::sqrt(0.91), -0.1 + std::sqrt(0.91)},  // inside
  };
  for (const Case& c : cases) {
    double tin = 77, tout = 77;
    const Ray& r = c.r;
    ASSERT_EQ(cylinder_intersect(&tin, &tout, r.x, r.y, r.z, r.vx, r.vy, r.vz, 1, 2), c.code)
        << r.x << " " << r.y << " " << r.z;
    expect_rel(tin, c.tin, "t_in");
    expect_rel(tout, c.tout, "t_out");
  }
}

TEST(CylinderIntersect, Misses) {
  double tin = 77, tout = 77;
  // Sideways: both outputs cleared.
  EXPECT_EQ(cylinder_intersect(&tin, &tout, 2, 0, -5, 0, 0, 1, 1, 2), 0);
  EXPECT_EQ(tin, 0);
  EXPECT_EQ(tout, 0);
  tin = tout = 77;
  // Parallel to the axis outside the radius; at rest; passing over the top. Untouched.
  EXPECT_EQ(cylinder_intersect(&tin, &tout, 1.5, 5, 0, 0, -1, 0, 1, 2), 0);
  EXPECT_EQ(cylinder_intersect(&tin, &tout, 0, 0, 0, 0, 0, 0, 1, 2), 0);
  // The side roots put y at 3 both times, above the top at 1.
  EXPECT_EQ(cylinder_intersect(&tin, &tout, 0, 3, -5, 0, 0, 1, 1, 2), 0);
  EXPECT_EQ(tin, 77);
  EXPECT_EQ(tout, 77);
}

// Bit for bit the plain form, on paths that cross the side only, an end or both, graze an
// end's rim, run along the axis, or carry NaN or infinite terms.
TEST(CylinderIntersect, SameBitsAsEndByEnd) {
  // The rays cover side-only and end crossings, rims, the axis, and NaN or infinite terms.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  std::vector<Ray> rays = {
      {0, 0, -5, 0, 0, 1},       {0, 4, -1, 0, -1, 0.25},  {0, 5, 0, 0, -1, 0},
      {0, -0.5, -2, 0, 1, 1},    {0, 1, -5, 0, 0, 1},      {0, -1, -5, 0, 0, 1},
      {0, 1, 0, 1, 0, 0},        {0.5, 1, 0, 0, 1, 0},     {0, -2, 0, 0.1, 1, 0},
      {1, 0, -5, 0, 0, 1},       {nan, 0, 0, 1, 0, 0},     {0, nan, -5, 0, 0, 1},
      {0, 0, -5, 0, nan, 1},     {0, inf, -5, 0, 0, 1},    {0, 0, -5, 0, inf, 1},
      {0, -0.0, 0, -0.0, 0, -1}, {0, 0, -5, 0, 1e-300, 1},
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> pos(-2, 2), dir(-1, 1);
  for (int i = 0; i < 3000; ++i) {
    Ray r{pos(rng), pos(rng), pos(rng), dir(rng), dir(rng), dir(rng)};
    // Level rays have no end-plane times.
    if (i % 4 == 0) r.vy = 0;                // level
    // This start lies on an end plane when the height is 2.
    if (i % 7 == 0) r.y = (i % 2 ? 1 : -1);  // on an end plane
    // Setting vx and vz to zero takes the A == 0 branch.
    if (i % 11 == 0) r.vx = r.vz = 0;        // along the axis
    rays.push_back(r);
  }
  // The sizes include a zero height, a negative height, an infinite radius and a NaN height.
  const double sizes[][2] = {{1, 2}, {0.5, 0.2}, {1, inf}, {1, nan}, {1, 0}, {1, -2}, {inf, 2}};
  for (const auto& d : sizes) {
    for (const Ray& r : rays) {
      double a[2] = {77, 77}, b[2] = {77, 77};
      const int got = cylinder_intersect(&a[0], &a[1], r.x, r.y, r.z, r.vx, r.vy, r.vz, d[0], d[1]);
      const int want = cylinder_by_ends(&b[0], &b[1], r, d[0], d[1]);
      ASSERT_EQ(got, want) << r.x << " " << r.y << " " << r.z << " " << r.vx << " " << r.vy << " "
                           << r.vz << " size " << d[0] << " " << d[1];
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0)
          << a[0] << " " << b[0] << " " << a[1] << " " << b[1];
    }
  }
}

TEST(SphereIntersect, AnalyticCases) {
  double tin = 77, tout = 77;
  // The sphere has radius 1 at the origin. At speed 2 from z=-5, it enters at distance 4 (t=2) and
  // leaves at distance 6 (t=3).
  ASSERT_EQ(sphere_intersect(&tin, &tout, 0, 0, -5, 0, 0, 2, 1), 1);
  expect_rel(tin, 2, "centre in");
  expect_rel(tout, 3, "centre out");
  ASSERT_EQ(sphere_intersect(&tin, &tout, 0, 0, 0, 0, 0.5, 0, 1), 1);  // inside
  expect_rel(tin, -2, "inside in");
  expect_rel(tout, 2, "inside out");
  // A tangent ray counts as a hit, with equal entry and exit times.
  ASSERT_EQ(sphere_intersect(&tin, &tout, 1, 0, -5, 0, 0, 1, 1), 1);  // tangent
  expect_rel(tin, 5, "tangent");
  expect_rel(tout, 5, "tangent");
  // Chord at distance 0.6 from the centre: half length 0.8.
  ASSERT_EQ(sphere_intersect(&tin, &tout, 0.6, -3, 0, 0, 1, 0, 1), 1);
  expect_rel(tin, 2.2, "chord in");
  expect_rel(tout, 3.8, "chord out");
  // Both misses below must leave the outputs untouched.
  tin = tout = 77;
  EXPECT_EQ(sphere_intersect(&tin, &tout, 1.01, 0, -5, 0, 0, 1, 1), 0);
  EXPECT_EQ(sphere_intersect(&tin, &tout, 0, 0, 0, 0, 0, 0, 1), 0);  // at rest
  EXPECT_EQ(tin, 77);
  EXPECT_EQ(tout, 77);
}

TEST(PlaneIntersect, AheadBehindParallel) {
  double t = 77;
  EXPECT_EQ(plane_intersect(&t, 0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0), 1);
  EXPECT_EQ(t, 1);
  // A crossing behind the start still writes t and is reported as -1.
  EXPECT_EQ(plane_intersect(&t, 0, 0, -1, 0, 0, -1, 0, 0, 1, 0, 0, 0), -1);
  EXPECT_EQ(t, -1);
  t = 77;
  EXPECT_EQ(plane_intersect(&t, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0), 0);
  // A velocity slightly off parallel, 1e-8 along the normal, still returns 0 and leaves t
  // untouched.
  EXPECT_EQ(plane_intersect(&t, 0, 0, -1, 1, 0, 1e-8, 0, 0, 1, 0, 0, 0), 0);
  EXPECT_EQ(t, 77);
  // Oblique plane x + y = 2 through (1, 1, 0), ray from the origin along (1, 1, 0): t = 1.
  EXPECT_EQ(plane_intersect(&t, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0), 1);
  expect_rel(t, 1, "oblique");
  // A start on the plane hits at t = 0.
  EXPECT_EQ(plane_intersect(&t, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0), 1);  // on the plane
  EXPECT_EQ(t, 0);
}

// The forms that take the ray's state give the general forms' results bit for bit, the
// outputs left alone included.
TEST(ShapeIntersect, RayFormsMatchTheGeneralForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  std::vector<Ray> rays = {
      {0, 0, -5, 0, 0, 1},      {1, 0, -5, 0, 0, 1},           {1, 1, -5, 0, 0, 1},
      {-1, 0, 0, 1, 0, 0},      {0.5, -3, 0.2, 0, 0.5, 0},     {0, 0, 0, 0, 0, 0},
      {2, 0, 0, 0, 0, 0},       {-0.0, 0.0, -0.0, -0.0, 1, 0}, {3, 0, 0, -1, 1e-300, 0},
      {0, 0, -5, 0, 0, 1e-320}, {nan, 0, 0, 1, 0, 0},          {0, 0, 0, nan, 1, 1},
      {0, 0, -5, 0, 0, inf},    {0, 3, 0, 0, -1, 0},           {0.2, -3, 0.1, 0, 1, 0},
      {0, 0, 0, 1, 1, 0},       {0.5, 0.9, -2, 0, 0.5, 1},     {0, -5, 2, 0, 1, -1},
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pos(-2, 2), dir(-1, 1);
  for (int i = 0; i < 500; ++i) {
    Ray r{pos(rng), pos(rng), pos(rng), dir(rng), dir(rng), dir(rng)};
    if (i % 3 == 0) (&r.vx)[i % 9 / 3] = 0;
    rays.push_back(r);
  }
  const double sizes[][3] = {{2, 2, 2}, {0.4, 1.2, 2}, {0, 2, 2}, {2, inf, 2}, {2, nan, 2}};
  for (const auto& d : sizes) {
    for (const Ray& r : rays) {
      // Only the first six fields carry the ray. The rest are fixed, so that only the geometry can
      // differ.
      const NeutronState s{r.x, r.y, r.z, r.vx, r.vy, r.vz, 0, 0, 0, 0, 1};
      double a[2] = {77, 77}, b[2] = {77, 77};
      ASSERT_EQ(box_intersect_ray(s, box_faces(d[0], d[1], d[2]), a),
                box_intersect(&b[0], &b[1], r.x, r.y, r.z, r.vx, r.vy, r.vz, d[0], d[1], d[2]));
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "box " << r.x << " " << r.vx;
      double c[2] = {77, 77};
      // The path form must match the general form too, with the outputs reset to 77 just as for
      // the ray form.
      ASSERT_EQ(box_intersect_path(box_path(s), box_faces(d[0], d[1], d[2]), c),
                box_intersect(&b[0], &b[1], r.x, r.y, r.z, r.vx, r.vy, r.vz, d[0], d[1], d[2]));
      EXPECT_EQ(std::memcmp(c, b, sizeof c), 0) << "box path " << r.x << " " << r.vx;
      double e[2] = {77, 77}, f[2] = {77, 77};
      // The cylinder path takes only the x,z parts of the ray, which are the ones that the side
      // quadratic uses.
      ASSERT_EQ(cylinder_intersect_ray(s, cylinder_path(r.x, r.z, r.vx, r.vz),
                                       cylinder_size(d[0], d[1]), e),
                cylinder_intersect(&f[0], &f[1], r.x, r.y, r.z, r.vx, r.vy, r.vz, d[0], d[1]));
      EXPECT_EQ(std::memcmp(e, f, sizeof e), 0) << "cylinder " << r.x << " " << r.vx;
    }
  }
}
