// monitors/monitor_fixture.h: a monitor instance set up from an option text.
#ifndef KOLVANE_TESTS_MONITORS_MONITOR_FIXTURE_H
#define KOLVANE_TESTS_MONITORS_MONITOR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "monitors/monitor_nd.h"

namespace ondrix::test {

// Geometry given to Monitor_nD_Init.
struct Extents {
  double xwidth = 0.02, yheight = 0.05, zdepth = 0;
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
};

// Records of one monitor, zero like the instrument's globals, released at the end.
struct Monitor {
  MonitorDefs defs{};
  std::unique_ptr<MonitorVars> holder = std::make_unique<MonitorVars>();
  MonitorVars& v = *holder;

  Monitor() = default;
  explicit Monitor(const std::string& options, Extents e = {}, const char* name = "Mon") {
    init(options, e, name);
  }
  void init(const std::string& options, Extents e = {}, const char* name = "Mon") {
    std::strncpy(v.Component_Name, name, sizeof v.Component_Name - 1);
    std::strncpy(v.Options, options.c_str(), sizeof v.Options - 1);
    Monitor_nD_Init(&defs, &v, e.xwidth, e.yheight, e.zdepth, e.xmin, e.xmax, e.ymin, e.ymax,
                    e.zmin, e.zmax);
  }
  ~Monitor() { Monitor_nD_Finally(&defs, &v); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Records one ray (signal returned).
  double record(double x, double y, double z, double vx, double vy, double vz, double t = 0,
                double p = 1) {
    v.Ray = MonitorRay{x, y, z, vx, vy, vz, 0, 0, 0, t, p};
    return Monitor_nD_Trace(&defs, &v);
  }
};

// Equal bits, NaN included.
template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same integrals, hit statistics and maps, bit for bit.
inline void expect_same_accumulation(const MonitorVars& f, const MonitorVars& g) {
  EXPECT_EQ(f.Sum_N, g.Sum_N);
  EXPECT_EQ(f.Event_Counter, g.Event_Counter);
  EXPECT_TRUE(same_bits(f.Sum_p, g.Sum_p) && same_bits(f.Sum_p2, g.Sum_p2));
  EXPECT_TRUE(same_bits(f.Hit_x_Min, g.Hit_x_Min) && same_bits(f.Hit_x_Max, g.Hit_x_Max) &&
              same_bits(f.Hit_y_Min, g.Hit_y_Min) && same_bits(f.Hit_y_Max, g.Hit_y_Max));
  EXPECT_TRUE(same_bits(f.Sum_Weight, g.Sum_Weight) && same_bits(f.Sum_Dir_x, g.Sum_Dir_x) &&
              same_bits(f.Sum_Dir_y, g.Sum_Dir_y));
  const int64_t cells = ondrix::monitors::histogram_cells(f);
  ASSERT_EQ(cells, ondrix::monitors::histogram_cells(g));
  for (int k = 0; k < 3 && cells > 0; ++k) {
    EXPECT_EQ(std::memcmp(f.Mon2D_block[k], g.Mon2D_block[k],
                          static_cast<size_t>(cells) * sizeof(double)),
              0)
        << "block " << k;
  }
}

// Monitors that keep only their integral (no file, unactivated, no area), each also
// absorbing and with a list or automatic limits asked for.
struct DeactivatedCase {
  const char* options;
  Extents extents;
};
inline const DeactivatedCase DEACTIVATED_CASES[] = {
    {"x y absorb unactivate", Extents{}},
    {"x y absorb no file", Extents{}},
    {"x id list absorb unactivate", Extents{}},
    {"x y absorb list auto", Extents{0, 0, 0}},
};

}  // namespace ondrix::test

#endif
