// The straight path of a plain two-variable map against the general per-event path, bit for
// bit, over option texts and rays that reach the edges of the maps; and the bin of a value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "monitor_fixture.h"
#include "monitors/monitor_internal.h"
#include "monitors/monitor_nd.h"
#include "runtime/constants.h"

namespace {

using ondrix::test::Monitor;

struct OptionCase {
  const char* options;
  bool plain;  // the set-up chooses the straight path
};

const OptionCase OPTIONS[] = {
    {"x y", true},
    {"x y bins=3 borders", true},
    {"x y cm2", true},
    {"x y log", true},  // the trailing log marks the signal only
    {"x y absorb", true},
    {"angle limits=[-30 140], time limits=[0.001 0.004] all bins=50", true},
    {"time limits=[0.001 0.004] angle limits=[-30 140] bins=9", true},  // the angle second
    {"user1 limits=[0 9] user2 limits=[-40 80] all bins=30", true},
    {"kx ky all bins=7", true},
    {"v lambda limits=[0 20]", true},
    {"energy hdiv", true},
    {"vdiv theta", true},
    {"phi n bins=10 limits=[0 10]", true},
    {"radius vxy", true},
    {"xy yz", true},
    {"xz vyz", true},
    {"kxy kyz", true},
    {"kxz vxz", true},
    {"k sx", true},
    {"sy sz", true},
    {"vx vy", true},
    {"vz z", true},
    {"user3 p", true},
    {"x y auto", true},  // automatic limits and lists keep the general path while active
    {"x y list", true},
    {"log x y", false},
    {"abs x y", false},
    {"x y bins=1", false},
    {"x y multiple", false},
    {"x y id", false},
    {"x", false},
    {"x y z", false},
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

const MonitorRay RAYS[] = {
    // x, y, z, vx, vy, vz, sx, sy, sz, t, p
    {0.003, -0.01, 0.2, 30, -12, 2000, 0.1, 0.2, -0.3, 0.0023, 0.7},
    {-0.01, -0.025, 0, 0, 0, 0, 0, 0, 1, 0.001, 2},            // lower edges, at rest
    {0.01, 0.025, -1, -40, 30, -1000, 0, 0, 0, 0.004, 1},      // upper edges
    {0, 0, 0, 0, 0, 700, 0, 0, 0, 0, 0},                       // zero weight, on the axis
    {-0.002, 0.004, 0.5, -500, 80, 0, 0, 1, 0, 0.0031, 1e-3},  // vz = 0
    {NaN, 0.001, 0.1, 10, 10, 600, 0, 0, 0, NaN, 1},
    {0.004, 0.002, 0.3, NaN, 5, 900, 0, 0, 0, 0.002, NaN},
    {1e300, -1e300, INF, 1e200, -1e200, 3, 0, 0, 0, 1e30, 5},
    {-0.0049, 0.0124, 0.01, 250, -250, 2500, -1, 0, 0, 0.0035, 0.25},
};

TEST(PlainMap, RecordsWhatTheGeneralPathRecords) {
  for (const OptionCase& c : OPTIONS) {
    SCOPED_TRACE(c.options);
    Monitor fast(c.options);
    Monitor general(c.options);
    EXPECT_EQ(fast.v.Plain_Map, c.plain ? 1 : 0);
    general.v.Plain_Map = general.v.Plain_Path = 0;
    int n = 0;
    for (int round = 0; round < 2; ++round) {
      for (const MonitorRay& ray : RAYS) {
        ++n;
        for (Monitor* m : {&fast, &general}) {
          m->v.Ray = ray;
          m->v.User_Value1 = 0.37 * n;
          m->v.User_Value2 = -45 + 9.5 * n;
          m->v.User_Value3 = n % 3 == 0 ? NaN : 0.01 * n;
        }
        const double a = Monitor_nD_Trace(&fast.defs, &fast.v);
        const double b = Monitor_nD_Trace(&general.defs, &general.v);
        EXPECT_TRUE(ondrix::test::same_bits(a, b)) << "ray " << n << ": " << a << " vs " << b;
        EXPECT_EQ(fast.v.Plain_Path, fast.v.Plain_Map && fast.v.List_Mode == 0 &&
                                         fast.v.Auto_Limits == 0 &&
                                         fast.v.Var_Max[1] - fast.v.Var_Min[1] > 0 &&
                                         fast.v.Var_Max[2] - fast.v.Var_Min[2] > 0);
      }
    }
    ondrix::test::expect_same_accumulation(fast.v, general.v);
  }
}

// Limits replaced after set-up, as a resumed run replaces them, and the binning made again.
TEST(PlainMap, RecordsWithReplacedLimits) {
  const double limits[][4] = {
      {-0.004, 0.009, -0.02, 0.03}, {0.01, -0.01, 0.005, 0.005}, {NaN, 0.01, -0.02, NaN}};
  for (const char* options : {"x y", "x y bins=3 borders"}) {
    for (const auto& l : limits) {
      SCOPED_TRACE(testing::Message() << options << ", x in [" << l[0] << ", " << l[1] << ")");
      Monitor fast(options);
      Monitor general(options);
      general.v.Plain_Map = 0;
      for (Monitor* m : {&fast, &general}) {
        m->v.Var_Min[1] = l[0];
        m->v.Var_Max[1] = l[1];
        m->v.Var_Min[2] = l[2];
        m->v.Var_Max[2] = l[3];
        ondrix::monitors::set_plain_axes(m->v);
      }
      // An axis of no width keeps the general path.
      EXPECT_EQ(fast.v.Plain_Path, l[1] - l[0] > 0 && l[3] - l[2] > 0);
      for (const MonitorRay& ray : RAYS) {
        fast.v.Ray = general.v.Ray = ray;
        const double a = Monitor_nD_Trace(&fast.defs, &fast.v);
        const double b = Monitor_nD_Trace(&general.defs, &general.v);
        EXPECT_TRUE(ondrix::test::same_bits(a, b));
      }
      ondrix::test::expect_same_accumulation(fast.v, general.v);
    }
  }
}

// The angle of a velocity, which a bank's monitors ask for one after the other about the same
// ray: in this order each ray gets the angle of its own velocity, whatever the one before had.
const MonitorRay ANGLE_RAYS[] = {
    // x, y, z, vx, vy, vz, sx, sy, sz, t, p
    {0.003, 0, 0, 300, -120, 2000, 0, 0, 0, 0, 1},
    {0.003, 0, 0, 300, -120, 2000, 0, 0, 0, 0, 1},   // the same
    {-0.003, 0, 0, 300, -120, 2000, 0, 0, 0, 0, 1},  // the same velocity, the other side
    {0.003, 0, 0, std::nextafter(300.0, 0.0), -120, 2000, 0, 0, 0, 0, 1},  // one bit of vx
    {0.003, 0, 0, std::nextafter(300.0, 0.0), -120.5, 2000, 0, 0, 0, 0, 1},
    {0.003, 0, 0, std::nextafter(300.0, 0.0), -120.5, -2000, 0, 0, 0, 0, 1},
    {0.003, 0, 0, std::nextafter(300.0, 0.0), -120.5, 0, 0, 0, 0, 0, 1},  // vz = 0: no angle
    {0.003, 0, 0, std::nextafter(300.0, 0.0), -120.5, -2000, 0, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1},
    {1, 0, 0, -0.0, 0, 1e-300, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, -0.0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // all zero, as the empty memory
    {1, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1},
    {NaN, 0, 0, 3, NaN, 5, 0, 0, 0, 0, 1},
    {1, 0, 0, 3, NaN, 5, 0, 0, 0, 0, 1},
    {1, 0, 0, INF, -INF, 5, 0, 0, 0, 0, 1},
    {1, 0, 0, INF, -INF, -INF, 0, 0, 0, 0, 1},
    {1, 0, 0, 3, 4, NaN, 0, 0, 0, 0, 1},
};

TEST(PlainMap, AngleIsThatOfTheRaysOwnVelocity) {
  Monitor m("angle limits=[-30 140], time limits=[0.001 0.004]");
  int n = 0;
  for (const MonitorRay& r : ANGLE_RAYS) {
    SCOPED_TRACE(testing::Message() << "ray " << ++n);
    m.v.Ray = r;
    const double v2 = r.vx * r.vx + r.vy * r.vy + r.vz * r.vz;
    double expected = 0;
    if (r.vz != 0) {
      expected = ondrix::RAD2DEG * std::atan2(std::sqrt(r.vx * r.vx + r.vy * r.vy), r.vz);
      if (!(r.x > 0)) expected = -expected;
    }
    const double angle = ondrix::monitors::computed_value(m.v, 1, v2, std::sqrt(v2));
    EXPECT_TRUE(ondrix::test::same_bits(angle, expected)) << angle << " vs " << expected;
  }
}

// The bin as the floor of the scaled offset, clamped into [0, bins - 1] with borders; out of
// range otherwise (-1 below or NaN, `bins` above).
struct BinCase {
  double value, lo, hi;
  int64_t bins;
};

const BinCase BINS[] = {
    {0.5, 0, 1, 10},
    {0, 0, 1, 10},
    {1, 0, 1, 10},
    {-0.0, 0, 1, 10},
    {0.9999999999999999, 0, 1, 10},
    {-1e-300, 0, 1, 10},
    {-0.05, 0, 1, 10},
    {1.5, 0, 1, 10},
    {NaN, 0, 1, 10},
    {INF, 0, 1, 10},
    {-INF, 0, 1, 10},
    {0.3, 0.3, 0.3, 10},
    {0.3, 0.4, 0.3, 10},
    {NaN, 0.3, 0.3, 10},
    {1e17, 0, 1e17, 4},
    {7.2, -30, 140, 468},
    {-30, -30, 140, 468},
    {139.99999999999997, -30, 140, 468},
    {0.3, 0.1, 0.7, 3},
    {0.5, 0, 1, 1},
    {0.5, 0, 1, 0},
    {2, 0, 1, 0},
    {0.5, 0, 1, -3},
    {5e18, 0, 1, 9000000000000000000},
};

TEST(BinIndex, IsTheFloorOfTheScaledOffset) {
  for (const BinCase& c : BINS) {
    for (const bool borders : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.value << " in [" << c.lo << ", " << c.hi << ") / "
                                      << c.bins << (borders ? " borders" : ""));
      const double width = c.hi - c.lo;
      const double n = static_cast<double>(c.bins);
      double f = width > 0 ? std::floor((c.value - c.lo) * n / width) : 0.0;
      if (borders) {
        if (std::isnan(f) || f < 0) f = 0;
        f = std::fmin(f, static_cast<double>(c.bins - 1));
      }
      const bool in = f >= 0 && f < n;
      const int64_t expected = in ? static_cast<int64_t>(f) : (f >= 0 ? c.bins : -1);
      int64_t index = 12345;
      EXPECT_EQ(ondrix::monitors::bin_index(c.value, c.lo, c.hi, c.bins, borders, index), in);
      EXPECT_EQ(index, expected);
      // The same from the axis's binning.
      const auto v = std::make_unique<MonitorVars>();
      v->Var_Min[1] = c.lo;
      v->Var_Max[1] = c.hi;
      v->Var_Bins[1] = c.bins;
      ondrix::monitors::set_plain_axes(*v);
      int64_t from_axis = 12345;
      EXPECT_EQ(ondrix::monitors::bin_index(c.value, v->Plain_Axis[1], borders, from_axis), in);
      EXPECT_EQ(from_axis, expected);
      // And from an axis known to have a width.
      if (width > 0) {
        int64_t scaled = 12345;
        EXPECT_EQ(ondrix::monitors::bin_index_scaled(c.value, v->Plain_Axis[1], borders, scaled),
                  in);
        EXPECT_EQ(scaled, expected);
      }
    }
  }
}

}  // namespace
