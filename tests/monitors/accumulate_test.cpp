// Per-event work of the monitor: every variable on hand-made rays, bins, histograms and
// the automatic limits.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "monitor_fixture.h"
#include "monitors/monitor_nd.h"

namespace {

using ondrix::test::Extents;
using ondrix::test::Monitor;

// Physical constants (CODATA 2018) for independent values.
constexpr double NEUTRON_MASS = 1.67492749804e-27;  // kg
constexpr double HBAR = 1.054571817e-34;            // J s
constexpr double PLANCK = 6.62607015e-34;           // J s
constexpr double MEV = 1.602176634e-22;             // J
constexpr double DEG = 180 / std::numbers::pi;

double k_of(double speed) {
  return NEUTRON_MASS * speed / HBAR * 1e-10;
}  // 1/Angs
double energy_of(double speed2) {
  return 0.5 * NEUTRON_MASS * speed2 / MEV;
}

// The value a one-variable list stores for `ray`.
double measure(const std::string& variable, const MonitorRay& ray, double user = 0) {
  Monitor m("list " + variable + " bins=1");
  m.v.User_Value1 = user;
  m.v.User_Value2 = 2 * user;
  m.v.User_Value3 = 3 * user;
  m.v.Ray = ray;
  Monitor_nD_Trace(&m.defs, &m.v);
  EXPECT_EQ(m.v.Var_Count, 1) << variable;
  return m.v.Mon2D_Buffer[1];
}

struct VariableCase {
  const char* variable;
  int ray;  // index into RAYS
  double expected;
};

const MonitorRay RAYS[] = {
    // x, y, z, vx, vy, vz, sx, sy, sz, t, p
    {0.3, -0.2, 1.5, 300, -120, 2000, 0.1, 0.2, -0.3, 0.0123, 0.7},
    {0.0, 0.5, 1.0, -40, 30, -1000, 0, 0, 1, 0, 2},  // on x = 0, moving backwards
    {-0.4, 0.1, 0.0, 0, 0, 0, 0, 0, 0, 1, 1},        // at rest, on z = 0
    {-0.3, 0.4, 2.0, 0, 0, 0, 0, 0, 0, 0, 1},        // at rest, x < 0
};

const double S0 = std::sqrt(300.0 * 300 + 120 * 120 + 2000 * 2000);
const double S1 = std::sqrt(40.0 * 40 + 30 * 30 + 1000 * 1000);

const VariableCase VARIABLES[] = {
    {"x", 0, 0.3},
    {"y", 0, -0.2},
    {"z", 0, 1.5},
    {"vx", 0, 300},
    {"vy", 0, -120},
    {"vz", 0, 2000},
    {"kx", 0, k_of(300)},
    {"ky", 0, k_of(-120)},
    {"kz", 0, k_of(2000)},
    {"sx", 0, 0.1},
    {"sy", 0, 0.2},
    {"sz", 0, -0.3},
    {"t", 0, 0.0123},
    {"tof", 0, 0.0123},
    {"p", 0, 0.7},
    {"v", 0, S0},
    {"k", 0, k_of(S0)},
    {"wavevector", 1, k_of(S1)},
    {"energy", 0, energy_of(S0* S0)},
    {"omega", 1, energy_of(S1* S1)},
    {"lambda", 0, PLANCK / (NEUTRON_MASS * S0) * 1e10},
    {"wavelength", 2, 0},  // at rest
    {"hdiv", 0, DEG* std::atan(300.0 / 2000)},
    {"vdiv", 0, DEG* std::atan(-120.0 / 2000)},
    {"dx", 1, -(180 - DEG * std::atan(40.0 / 1000))},  // backwards: beyond -90 degrees
    {"radius", 0, std::sqrt(0.09 + 0.04 + 2.25)},
    {"xy", 0, std::sqrt(0.09 + 0.04)},
    {"xy", 1, -0.5},  // negative unless x > 0
    {"yz", 0, std::sqrt(0.04 + 2.25)},
    {"xz", 0, std::sqrt(0.09 + 2.25)},
    {"vxy", 0, std::sqrt(300.0 * 300 + 120 * 120)},
    {"vyz", 0, std::sqrt(120.0 * 120 + 2000 * 2000)},
    {"vxz", 0, std::sqrt(300.0 * 300 + 2000 * 2000)},
    {"kxy", 0, k_of(std::sqrt(300.0 * 300 + 120 * 120))},
    {"kyz", 0, k_of(std::sqrt(120.0 * 120 + 2000 * 2000))},
    {"kxz", 0, k_of(std::sqrt(300.0 * 300 + 2000 * 2000))},
    // Scattering angle: angle to the beam axis, negated unless x > 0.
    {"angle", 0, DEG* std::acos(2000 / S0)},
    {"angle", 1, -DEG* std::acos(-1000 / S1)},
    {"angle", 2, 0},  // vz = 0
    {"theta", 0, DEG* std::atan(0.3 / 1.5)},
    {"theta", 2, 0},  // z = 0
    {"phi", 1, 30},   // asin(0.5 / 1)
    {"longitude", 3, DEG* std::atan(-0.3 / 2.0)},
    {"user1", 0, 1.5},
    {"u2", 0, 3.0},
    {"user3", 0, 4.5},
    {"n", 0, 0},
    {"abs x", 3, 0.3},
    {"log x", 0, std::log10(0.3)},
    {"log x", 3, -100},
};

class Variables : public testing::TestWithParam<VariableCase> {};

TEST_P(Variables, MatchIndependentValues) {
  const VariableCase& c = GetParam();
  const double got = measure(c.variable, RAYS[c.ray], 1.5);
  EXPECT_NEAR(got, c.expected, 1e-6 * std::fabs(c.expected) + 1e-12)
      << c.variable << " on ray " << c.ray;
}

std::string CaseName(const testing::TestParamInfo<VariableCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.variable; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(MonitorRays, Variables, testing::ValuesIn(VARIABLES), CaseName);

TEST(MonitorAccumulate, EventCounterAndPixelIdentifier) {
  // x in 4 bins over [0, 4), y in 3 over [0, 3): pixel = ix + 4 iy (+ the id's lower limit).
  Monitor m("x bins=4 limits=[0 4] y bins=3 limits=[0 3] id limits=[100 200] n");
  ASSERT_EQ(m.v.Var_Count, 4);
  ASSERT_EQ(m.v.List_Mode, 1);
  m.record(2.5, 1.5, 0, 0, 0, 1);
  m.record(0.5, 2.5, 0, 0, 0, 1);
  m.record(9.0, 0.5, 0, 0, 0, 1);  // outside in x: not stored
  m.record(3.5, 0.5, 0, 0, 0, 1);
  const double* row = m.v.Mon2D_Buffer;
  EXPECT_DOUBLE_EQ(row[3], 100 + 2 + 4 * 1);
  EXPECT_DOUBLE_EQ(row[4], 0);  // event counter
  EXPECT_DOUBLE_EQ(row[5 + 3], 100 + 0 + 4 * 2);
  EXPECT_DOUBLE_EQ(row[5 + 4], 1);
  EXPECT_DOUBLE_EQ(row[10 + 3], 100 + 3);
  EXPECT_DOUBLE_EQ(row[10 + 4], 2);  // the outside event did not count
  EXPECT_EQ(m.v.Event_Counter, 3);
  EXPECT_EQ(m.v.Sum_N, 4);
}

TEST(MonitorAccumulate, BinEdgesBordersAndOneBinVariables) {
  struct EdgeCase {
    const char* options;
    double x;
    int bin;  // -1: outside
  };
  const EdgeCase cases[] = {
      {"x bins=10 limits=[0 1] y bins=1", 0.0, 0},
      {"x bins=10 limits=[0 1] y bins=1", 0.35, 3},
      {"x bins=10 limits=[0 1] y bins=1", 0.999999, 9},
      {"x bins=10 limits=[0 1] y bins=1", 1.0, -1},  // upper limit excluded
      {"x bins=10 limits=[0 1] y bins=1", -1e-9, -1},
      {"borders x bins=10 limits=[0 1] y bins=1", 1.0, 9},
      {"borders x bins=10 limits=[0 1] y bins=1", 7.0, 9},
      {"borders x bins=10 limits=[0 1] y bins=1", -3.0, 0},
      {"x bins=10 limits=[0.5 0.5] y bins=1", 0.7, 0},  // no width: index 0
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " x=" << c.x);
    Monitor m(c.options);
    ASSERT_EQ(m.v.Var_Count_No_Pixel, 2);
    // y has one bin and a range it never covers: it never rejects.
    EXPECT_DOUBLE_EQ(m.record(c.x, 40.0, 0, 0, 0, 1, 0, 0.5), 0.5);
    double total = 0;
    for (int i = 0; i < 10; ++i) total += m.v.Mon2D_N[i][0];
    if (c.bin < 0) {
      EXPECT_EQ(total, 0);
    } else {
      EXPECT_EQ(total, 1);
      EXPECT_EQ(m.v.Mon2D_N[c.bin][0], 1);
      EXPECT_DOUBLE_EQ(m.v.Mon2D_p[c.bin][0], 0.5);
      EXPECT_DOUBLE_EQ(m.v.Mon2D_p2[c.bin][0], 0.25);
    }
    // Outside or not, the integrals count the event with its signal.
    EXPECT_EQ(m.v.Sum_N, 1);
    EXPECT_DOUBLE_EQ(m.v.Sum_p, 0.5);
    EXPECT_DOUBLE_EQ(m.v.Sum_p2, 0.25);
  }
}

TEST(MonitorAccumulate, NotANumberIsNeverBinned) {
  // Latitude of a point with |y| > |z| is not a number.
  Monitor plain("phi bins=4 limits=[-90 90]");
  plain.record(0, 2, 1, 0, 0, 1);
  Monitor borders("borders phi bins=4 limits=[-90 90]");
  borders.record(0, 2, 1, 0, 0, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plain.v.Mon2D_N[0][i], 0);
  EXPECT_EQ(borders.v.Mon2D_N[0][0], 1);
}

TEST(MonitorAccumulate, MultipleHistogramsPerCm2AndSignal) {
  Monitor m("cm2 x bins=2 limits=[0 0.02] y bins=5 limits=[0 0.05] multiple");  // area 10 cm2
  ASSERT_DOUBLE_EQ(m.v.Area, 10);
  EXPECT_DOUBLE_EQ(m.record(0.015, 0.031, 0, 0, 0, 1, 0, 2.0), 0.2);
  EXPECT_DOUBLE_EQ(m.v.Mon2D_p[0][1], 0.2);
  EXPECT_DOUBLE_EQ(m.v.Mon2D_p[1][3], 0.2);
  EXPECT_DOUBLE_EQ(m.v.Mon2D_p2[1][3], 0.04);
  EXPECT_DOUBLE_EQ(m.v.Sum_p, 0.2);

  Monitor e("signal=energy x bins=2 limits=[0 1]");
  const double speed = 1000;
  const double energy = energy_of(speed * speed);
  EXPECT_NEAR(e.record(0.25, 0, 0, 0, 0, speed), energy, 1e-6 * energy);
  EXPECT_NEAR(e.v.Mon2D_p[0][0], energy, 1e-6 * energy);
  EXPECT_EQ(e.v.Mon2D_N[0][0], 1);

  // Weight 0: signal 0 (the instance treats that as a rejection) but counted.
  Monitor z("x y");
  EXPECT_EQ(z.record(0, 0, 0, 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(z.v.Sum_N, 1);
}

TEST(MonitorAccumulate, AutomaticLimitsReplayEveryBufferedEventOnce) {
  Monitor m("auto borders x bins=4 y bins=1");
  ASSERT_EQ(m.v.Auto_Limits, 1);
  m.v.Buffer_Block = 5;  // a short block (the buffer holds 10000 rows)
  const double xs[] = {1, 2, 3, 4, 5};
  for (double x : xs) m.record(x, 0, 0, 0, 0, 1);
  double total = 0;
  for (int i = 0; i < 4; ++i) total += m.v.Mon2D_N[i][0];
  EXPECT_EQ(total, 0);  // only buffered so far
  EXPECT_EQ(m.v.Auto_Limits, 1);

  m.record(2.2, 0, 0, 0, 0, 1);  // the block is full: limits, replay, then this ray
  EXPECT_EQ(m.v.Auto_Limits, 0);
  EXPECT_DOUBLE_EQ(m.v.Var_Min[1], 1);
  EXPECT_DOUBLE_EQ(m.v.Var_Max[1], 5);
  // Bins of width 1 from 1: {1}, {2, 2.2}, {3}, {4, 5 (upper limit, border)}.
  const double expected[] = {1, 2, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.v.Mon2D_N[i][0], expected[i]) << i;
  EXPECT_EQ(m.v.Sum_N, 6);
  EXPECT_EQ(m.v.Mon2D_Buffer, nullptr);  // not a list: the buffer is released

  m.record(4.5, 0, 0, 0, 0, 1);
  EXPECT_EQ(m.v.Mon2D_N[3][0], 3);
}

// No file, "unactivate" or no area: the integral only, with nothing left that still
// refers to variable slots, so that even an absorbing monitor takes every ray.
TEST(MonitorAccumulate, DeactivatedMonitorsRecordTheirIntegralOnly) {
  for (const auto& c : ondrix::test::DEACTIVATED_CASES) {
    Monitor m(c.options, c.extents);
    EXPECT_EQ(m.v.Var_Count, 0) << c.options;
    EXPECT_EQ(m.v.Var_Count_No_Pixel, 0) << c.options;
    EXPECT_EQ(m.v.Auto_Limits, 0) << c.options;
    EXPECT_EQ(m.v.List_Mode, 0) << c.options;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.record(0.001 * i, 0, 0, 0, 0, 1, 0, 2), 2) << c.options;
    EXPECT_EQ(m.v.Sum_N, 4) << c.options;
    EXPECT_EQ(m.v.Sum_p, 8) << c.options;
    EXPECT_EQ(m.v.Buffer_Counter, 0) << c.options;  // nothing buffered for a list or limits
  }
}

TEST(MonitorAccumulate, ListOfTheFirstBlockKeepsOnlyThatBlock) {
  Monitor m("list=3 x bins=1");
  for (int i = 0; i < 5; ++i) m.record(0.001 * i, 0, 0, 0, 0, 1);
  EXPECT_EQ(m.v.Buffer_Counter, 3);
  EXPECT_EQ(m.v.Event_Counter, 5);
  EXPECT_DOUBLE_EQ(m.v.Mon2D_Buffer[2 * 2 + 1], 0.002);
}

}  // namespace
