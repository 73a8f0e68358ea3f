// Instance trace of the monitors: hit tests, moves, restore and absorption, and the
// momentum/energy transfer of the bank detectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "monitors/monitor_nd.h"
#include "runtime/run.h"
#include "monitor_fixture.h"

namespace {

using ondrix::Fate;
using ondrix::monitors::MonitorParams;
using ondrix::monitors::TraceResult;

constexpr double NEUTRON_MASS = 1.67492749804e-27;  // kg
constexpr double HBAR = 1.054571817e-34;            // J s
constexpr double PLANCK = 6.62607015e-34;           // J s
constexpr double MEV = 1.602176634e-22;             // J
constexpr double DEG = std::numbers::pi / 180;

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

struct Instance {
  MonitorDefs defs{};
  std::unique_ptr<MonitorVars> holder = std::make_unique<MonitorVars>();
  MonitorVars& v = *holder;
  int64_t dim_m = 0;
  ondrix::monitors::TraceMemos memos;
  ~Instance() { Monitor_nD_Finally(&defs, &v); }

  TraceResult trace(NeutronState& ray) {
    const NeutronState entry = ray;
    return ondrix::monitors::monitor_nd_trace(defs, v, ray, entry, IDENTITY, memos);
  }
  double events() const {
    double n = 0;
    for (int64_t i = 0; i < v.Var_Bins[1]; ++i)
      for (int64_t j = 0; j < v.Var_Bins[2]; ++j) n += v.Mon2D_N[i][j];
    return n;
  }
};

NeutronState state(double x, double y, double z, double vx, double vy, double vz, double t = 0,
                   double p = 1) {
  return NeutronState{x, y, z, vx, vy, vz, t, 0, 0, 0, p};
}

bool same(const NeutronState& a, const NeutronState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void setup_flat(Instance& in, const char* options, double restore = 0) {
  MonitorParams p;
  p.xwidth = 0.02;
  p.yheight = 0.05;
  p.bins = 10;
  p.restore_neutron = restore;
  p.options = options;
  ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "Flat", Coords{}, p);
}

void setup_bank(Instance& in, const char* options) {
  MonitorParams p;
  p.radius = 4;
  p.yheight = 3;
  p.restore_neutron = 1;
  p.options = options;
  ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "Bank", Coords{}, p);
}

TEST(FlatMonitor, RecordsAtThePlaneAndHandsOnTheMovedRay) {
  Instance in;
  setup_flat(in, "x y");
  NeutronState ray = state(0.001, -0.002, -0.035, 10, 20, 700, 0.5);
  const TraceResult r = in.trace(ray);
  EXPECT_EQ(r.action, Fate::pass);
  EXPECT_EQ(r.scatters, 1);
  EXPECT_FALSE(r.restored);
  EXPECT_EQ(ray.z, 0);
  EXPECT_DOUBLE_EQ(ray.t, 0.5 + 0.035 / 700);
  EXPECT_DOUBLE_EQ(ray.x, 0.001 + 10 * 0.035 / 700);
  EXPECT_EQ(in.events(), 1);
  // x bin: (0.0015 + 0.01) / 0.002 = 5.75; y bin: (-0.001 + 0.025) / 0.005 = 4.8.
  EXPECT_EQ(in.v.Mon2D_N[5][4], 1);
}

TEST(FlatMonitor, RestoreMissAbsorbAndLost) {
  {
    Instance in;
    setup_flat(in, "x y", 1);
    NeutronState ray = state(0.001, 0, -0.035, 0, 0, 700, 0.5);
    const NeutronState entry = ray;
    const TraceResult r = in.trace(ray);
    EXPECT_EQ(r.action, Fate::pass);
    EXPECT_TRUE(r.restored);
    EXPECT_TRUE(same(ray, entry));  // recorded at z = 0, handed on as it arrived
    EXPECT_EQ(in.events(), 1);
  }
  {
    Instance in;
    setup_flat(in, "x y");
    NeutronState ray = state(0.5, 0, -0.035, 0, 0, 700);
    const NeutronState entry = ray;
    EXPECT_EQ(in.trace(ray).action, Fate::pass);
    EXPECT_TRUE(same(ray, entry));
    EXPECT_EQ(in.v.Sum_N, 0);
  }
  {
    Instance in;
    setup_flat(in, "x y slit");
    NeutronState ray = state(0.5, 0, -0.035, 0, 0, 700);
    EXPECT_EQ(in.trace(ray).action, Fate::absorb);
  }
  {
    Instance in;
    setup_flat(in, "x y");
    NeutronState ray = state(0, 0, 0.035, 0, 0, 700);  // the plane is behind
    EXPECT_EQ(in.trace(ray).action, Fate::removed);
  }
  {
    Instance in;
    setup_flat(in, "x y");
    NeutronState ray = state(0, 0, -0.035, 0, 0, 700, 0, 0);  // weight 0: signal 0
    EXPECT_EQ(in.trace(ray).action, Fate::absorb);
    EXPECT_EQ(in.v.Sum_N, 1);
  }
}

TEST(FlatMonitor, CaptureWeightingFollowsTheWavelength) {
  // Speed of a neutron of wavelength 2 x 1.7985 Angs: h / (m lambda).
  const double speed = PLANCK / (NEUTRON_MASS * 2 * 1.7985e-10);
  Instance in;
  setup_flat(in, "capture x y");
  NeutronState ray = state(0, 0, -0.01, 0, 0, speed, 0, 0.25);
  in.trace(ray);
  EXPECT_NEAR(in.v.Sum_p, 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(ray.p, 0.25);  // the ray itself keeps its weight
}

TEST(BankMonitor, RecordsAngleAndTimeAtTheOutgoingCrossing) {
  Instance in;
  setup_bank(in, "angle limits=[-30 140] bins=170 time limits=[0 0.01] bins=100");
  ASSERT_EQ(in.v.Shape, -4);
  const double speed = 2000, a = 60 * DEG;
  NeutronState ray = state(0, 0, 0, speed * std::sin(a), 0, speed * std::cos(a), 0.00105);
  const NeutronState entry = ray;
  const TraceResult r = in.trace(ray);
  EXPECT_EQ(r.action, Fate::pass);
  EXPECT_TRUE(r.restored);
  EXPECT_TRUE(same(ray, entry));
  EXPECT_NEAR(in.v.Ray.x, 4 * std::sin(a), 1e-9);
  EXPECT_NEAR(in.v.Ray.t, 0.00105 + 4.0 / speed, 1e-12);
  // 60 degrees: bin 90 of 1-degree bins from -30; time 0.00305 s: bin 30.
  EXPECT_EQ(in.v.Mon2D_N[90][30], 1);
}

TEST(BankMonitor, EdgeCrossingsAreAbsorbedAndCrossingsBehindPassUnrecorded) {
  Instance in;
  setup_bank(in, "angle limits=[-30 140] time limits=[0 0.01]");
  // Steeply upwards: leaves through the top cap, trimmed to the edge, absorbed.
  NeutronState up = state(0, 0, 0, 100, 2000, 100);
  EXPECT_EQ(in.trace(up).action, Fate::absorb);
  // Outside the bank and moving away: both crossings lie behind. The ray is not recorded
  // at some other place, it passes on as it came.
  NeutronState away = state(0, 0, 5, 0, 0, 1000, 0.002);
  const NeutronState entry = away;
  const TraceResult r = in.trace(away);
  EXPECT_EQ(r.action, Fate::pass);
  EXPECT_EQ(r.scatters, 0);
  EXPECT_TRUE(same(away, entry));
  EXPECT_EQ(in.v.Sum_N, 0);
  // Leaving through the top cap (the side crossing lies behind): trimmed to that side
  // crossing, which is behind the ray, so it passes on unrecorded rather than being
  // recorded where it is.
  NeutronState cap = state(0, 1.0, 0, 1000, 200, 0, 0.003);
  const NeutronState cap_entry = cap;
  const TraceResult rc = in.trace(cap);
  EXPECT_EQ(rc.action, Fate::pass);
  EXPECT_EQ(rc.scatters, 0);
  EXPECT_TRUE(same(cap, cap_entry));
  EXPECT_EQ(in.v.Sum_N, 0);
  // Moving up at a slant from the sample: through the side just below the edge.
  const double slope = 1.48 / 4;
  NeutronState side = state(0, 0, 0, 0, 1000 * slope, 1000);
  EXPECT_EQ(in.trace(side).action, Fate::pass);
  EXPECT_EQ(in.v.Sum_N, 1);
}

// ---- Momentum and energy transfer ---------------------------------------------

struct SqwInstance : Instance {
  SqwInstance() {
    MonitorParams p;
    p.radius = 4;
    p.yheight = 3;
    p.bins = 100;
    p.index = -7;
    p.options = "user1 limits=[0 10] user2 limits=[-20 20]";
    testing::internal::CaptureStdout();
    ondrix::monitors::monitor_sqw_setup(defs, v, dim_m, "Detector_nM", Coords{}, p, 11);
    testing::internal::GetCapturedStdout();
  }
};

TEST(TransferMonitor, MomentumAndEnergyTransferFromTheStoredEntryState) {
  struct TransferCase {
    double ui, uf, angle_deg;  // incoming and outgoing speeds, scattering angle
  };
  const TransferCase cases[] = {
      {1000, 1000, 0}, {1000, 1000, 60}, {1000, 1200, 90}, {1500, 800, 120}};
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ui << " -> " << c.uf << " at " << c.angle_deg);
    SqwInstance in;
    const double a = c.angle_deg * DEG;
    const NeutronState reference = state(0, 0, -0.035, 0, 0, c.ui);
    NeutronState ray = state(0, 0, 0, c.uf * std::sin(a), 0, c.uf * std::cos(a));
    const NeutronState entry = ray;
    const TraceResult r = ondrix::monitors::monitor_sqw_trace(in.defs, in.v, ray, entry, IDENTITY,
                                                              reference, in.memos);
    EXPECT_EQ(r.action, Fate::pass);
    EXPECT_EQ(r.scatters, 2);
    EXPECT_TRUE(same(ray, entry));
    // q from the law of cosines on the two wavevectors; energies from m v^2 / 2.
    const double ki = NEUTRON_MASS * c.ui / HBAR * 1e-10, kf = NEUTRON_MASS * c.uf / HBAR * 1e-10;
    const double q = std::sqrt(ki * ki + kf * kf - 2 * ki * kf * std::cos(a));
    const double gain = 0.5 * NEUTRON_MASS * (c.uf * c.uf - c.ui * c.ui) / MEV;
    EXPECT_NEAR(in.v.User_Value1, q, 1e-6 * ki);
    EXPECT_NEAR(in.v.User_Value2, gain, 1e-6 * (std::fabs(gain) + 1e-3));
    EXPECT_EQ(in.v.Sum_N, 1);
    const int64_t iq = static_cast<int64_t>(std::floor(q / 10 * 100));
    const int64_t iw = static_cast<int64_t>(std::floor((gain + 20) / 40 * 100));
    EXPECT_EQ(in.v.Mon2D_N[iq][iw], 1);
  }
}

TEST(TransferMonitor, TwoScatterLinesAtTheCrossingAndNoAbsorptionOnAMiss) {
  SqwInstance in;
  const NeutronState reference = state(0, 0, -0.035, 0, 0, 1000);
  NeutronState ray = state(0, 0, 0, 0, 0, 1000);
  zqrun().zqdotrace = 1;
  testing::internal::CaptureStdout();
  ondrix::monitors::monitor_sqw_trace(in.defs, in.v, ray, ray, IDENTITY, reference, in.memos);
  const std::string out = testing::internal::GetCapturedStdout();
  zqrun().zqdotrace = 0;
  EXPECT_EQ(out,
            "SCATTER: 0, 0, 4, 0, 0, 1000, 0.004, 0, 0, 0, 1\n"
            "SCATTER: 0, 0, 4, 0, 0, 1000, 0.004, 0, 0, 0, 1\n");
  // "absorb" in the options does not make this type absorb a ray that misses it.
  NeutronState away = state(0, 0, 5, 0, 0, 1000);
  in.v.Absorb = 1;
  const TraceResult r =
      ondrix::monitors::monitor_sqw_trace(in.defs, in.v, away, away, IDENTITY, reference, in.memos);
  EXPECT_EQ(r.action, Fate::pass);
  EXPECT_EQ(r.scatters, 0);
}

}  // namespace
