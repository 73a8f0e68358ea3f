#include "runtime/propagate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Quadratic {
  double A, B, C;
  int roots;
  double t1, t2;
};

NeutronState ray(double z, double vz) {
  return NeutronState{0.5, -1, z, 3, 4, vz, 10, 0, 0, 0, 2};
}

class Gravity : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { saved_ = zqrun().zqgravitation; }
  void TearDown() override { zqrun().zqgravitation = saved_; }
  int saved_ = 0;
};

}  // namespace

TEST(SolveSecondOrder, RootsAndTheirChoice) {
  const Quadratic cases[] = {
      {0, 2, -4, 1, 2, 2},              // linear
      {9e-11, 2, -4, 1, 2, 2},          // |A| below 1e-10 is linear
      {0, 0, 1, 0, 0, 0},               // no equation
      {1, -3, 2, 2, 1, 2},              // both ahead: smaller first
      {1, 1, -2, 2, 1, -2},             // one ahead: that one first
      {1, 3, 2, 2, -2, -1},             // none ahead
      {1, 0, 1, 0, 0, 0},               // negative discriminant
      {1, -1, 1e-12, 2, 1 - 1e-12, 0},  // a tiny root becomes exactly 0
      {-0.5, 0, 2, 2, 2, -2},           // negative leading coefficient
  };
  for (const Quadratic& q : cases) {
    double t1 = 99, t2 = 99;
    EXPECT_EQ(solve_2nd_order(&t1, &t2, q.A, q.B, q.C), q.roots) << q.A << " " << q.B << " " << q.C;
    EXPECT_NEAR(t1, q.t1, 1e-12) << q.A << " " << q.B << " " << q.C;
    EXPECT_NEAR(t2, q.t2, 1e-12) << q.A << " " << q.B << " " << q.C;
  }
  double t1 = 5, t2 = 5;
  solve_2nd_order(&t1, &t2, 1, -1, 1e-12);
  EXPECT_EQ(t2, 0.0);  // exactly
  EXPECT_EQ(solve_2nd_order(&t1, nullptr, 1, -3, 2), 2);
  EXPECT_EQ(t1, 1);
  EXPECT_EQ(solve_2nd_order(nullptr, &t1, 1, -3, 2), 0);
}

TEST(Propagate, StraightToPlane) {
  NeutronState s = ray(-1, 2);
  ASSERT_TRUE(ondrix::runtime::prop_z0_straight(s));
  EXPECT_EQ(s.z, 0.0);
  EXPECT_DOUBLE_EQ(s.t, 10.5);
  EXPECT_DOUBLE_EQ(s.x, 2.0);
  EXPECT_DOUBLE_EQ(s.y, 1.0);
  EXPECT_EQ(s.vz, 2);  // velocity, spin and weight unchanged
  EXPECT_EQ(s.p, 2);

  s = ray(1, 2);  // plane behind
  EXPECT_FALSE(ondrix::runtime::prop_z0_straight(s));
  s = ray(1, 0);  // parallel
  EXPECT_FALSE(ondrix::runtime::prop_z0_straight(s));
  s = ray(-1, 2);
  s.p = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ondrix::runtime::prop_z0_straight(s));
}

TEST(Propagate, StraightByTimeStep) {
  NeutronState s = ray(-1, 2);
  ASSERT_TRUE(ondrix::runtime::prop_dt_straight(s, 0.25));
  EXPECT_DOUBLE_EQ(s.x, 0.5 + 0.75);
  EXPECT_DOUBLE_EQ(s.z, -0.5);
  EXPECT_DOUBLE_EQ(s.t, 10.25);
  EXPECT_FALSE(ondrix::runtime::prop_dt_straight(s, -1e-9));
  s.p = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(ondrix::runtime::prop_dt_straight(s, 1));
}

TEST(Propagate, GravityInUnrotatedFrame) {
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  NeutronState s{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double dt = 0.3;
  ASSERT_TRUE(ondrix::runtime::prop_dt_gravity(s, dt, id));
  EXPECT_DOUBLE_EQ(s.vy, -9.81 * dt);
  EXPECT_DOUBLE_EQ(s.y, -4.905 * dt * dt);
  EXPECT_DOUBLE_EQ(s.z, dt);
  EXPECT_EQ(s.vx, 0);
  EXPECT_FALSE(ondrix::runtime::prop_dt_gravity(s, -1, id));
  // A NaN weight is not a reason to stop a gravitational move.
  s.p = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(ondrix::runtime::prop_dt_gravity(s, dt, id));

  // To the plane: z + vz t = 0 is unaffected by a vertical gravity.
  NeutronState r = ray(-1, 2);
  ASSERT_TRUE(ondrix::runtime::prop_z0_gravity(r, id));
  EXPECT_NEAR(r.t, 10.5, 1e-12);
  EXPECT_NEAR(r.y, -1 + 4 * 0.5 - 4.905 * 0.25, 1e-12);
  EXPECT_NEAR(r.vy, 4 - 9.81 * 0.5, 1e-12);
}

TEST(Propagate, GravityAlongTheFrameAxis) {
  // A frame turned by 90 degrees about x: the fixed frame's "down" is this frame's +z.
  Rotation r;
  rot_set_rotation(r, ondrix::PI / 2, 0, 0);
  NeutronState s{0, 0, -4.905, 0, 0, 0, 0, 0, 0, 0, 1};  // at rest, falls onto the plane
  ASSERT_TRUE(ondrix::runtime::prop_z0_gravity(s, r));
  EXPECT_NEAR(s.t, 1, 1e-12);
  EXPECT_NEAR(s.vz, 9.81, 1e-12);
  EXPECT_NEAR(s.z, 0, 1e-12);
  NeutronState up{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};  // falls away from the plane
  EXPECT_FALSE(ondrix::runtime::prop_z0_gravity(up, r));
}

TEST_P(Gravity, DispatchFollowsTheRunFlag) {
  zqrun().zqgravitation = GetParam();
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  NeutronState s = ray(-1, 2);
  ASSERT_TRUE(zqprop_z0(s, id));
  // Straight moves snap z to the plane and keep vy.
  EXPECT_EQ(s.vy == 4, zqrun().zqgravitation == 0);
  NeutronState d = ray(0, 1);
  ASSERT_TRUE(zqprop_dt(d, 1, id));
  EXPECT_EQ(d.vy == 4, zqrun().zqgravitation == 0);
  NeutronState nan = ray(-1, 2);
  nan.p = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(zqprop_dt(nan, 1, id), zqrun().zqgravitation != 0);
}
INSTANTIATE_TEST_SUITE_P(Flag, Gravity, testing::Values(0, 1));

TEST(NeutronStateHelpers, StoreRestoreSetGen) {
  NeutronState records[3] = {};
  zqstore_neutron(records, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  double v[11];
  zqrestore_neutron(records, 2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                    &v[9], &v[10]);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(v[i], i + 1);
  EXPECT_EQ(records[1].p, 0);

  NeutronState s{};
  zqsetstate(s, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.t, 7);
  EXPECT_EQ(s.p, 11);
  zqgenstate(s);
  const double expected[11] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double got[11] = {s.x, s.y, s.z, s.vx, s.vy, s.vz, s.t, s.sx, s.sy, s.sz, s.p};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], expected[i]) << i;
}
