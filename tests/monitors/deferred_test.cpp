// Events that tracers of a parallel run hand to a sink, block by block and in any order of
// the blocks, and that are then fed to the monitor in block order, give the same event
// list, automatic limits and maps as one serial pass over the same rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <memory>
#include <vector>

#include "monitors/monitor_nd.h"
#include "monitor_fixture.h"

namespace {

using ondrix::Fate;
using ondrix::monitors::EventSink;
using ondrix::monitors::monitor_nd_trace;
using ondrix::test::Monitor;

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

struct Recorded {
  MonitorRay ray;
  double user[3];
};

class Block final : public EventSink {
 public:
  void record(const MonitorVars& v) override {
    events.push_back({v.Ray, {v.User_Value1, v.User_Value2, v.User_Value3}});
  }
  std::vector<Recorded> events;
};

// Ray i: from z = -1 towards the plane z = 0, spread over the monitor and beyond it.
NeutronState ray(int i) {
  const double x = 0.013 * ((i * 37) % 29 - 14) / 14.0;
  const double y = 0.03 * ((i * 11) % 23 - 11) / 11.0;
  return NeutronState{x, y, -1, 0.1 * (i % 7),      -0.2 * (i % 5), 1000, 0.001 * i,
                      0, 0, 0,  1 + 0.01 * (i % 13)};
}

void expect_same_state(const MonitorVars& a, const MonitorVars& b) {
  EXPECT_EQ(a.Auto_Limits, b.Auto_Limits);
  EXPECT_EQ(a.List_Mode, b.List_Mode);
  EXPECT_EQ(a.Event_Counter, b.Event_Counter);
  EXPECT_EQ(a.Buffer_Counter, b.Buffer_Counter);
  EXPECT_EQ(a.Buffer_Size, b.Buffer_Size);
  EXPECT_EQ(a.Sum_N, b.Sum_N);
  EXPECT_EQ(a.Sum_p, b.Sum_p);
  EXPECT_EQ(a.Sum_p2, b.Sum_p2);
  for (int64_t i = 1; i <= a.Var_Count; ++i) {
    EXPECT_EQ(a.Var_Min[i], b.Var_Min[i]) << i;
    EXPECT_EQ(a.Var_Max[i], b.Var_Max[i]) << i;
  }
  const int64_t width = a.Var_Count + 1;
  ASSERT_EQ(a.Mon2D_Buffer == nullptr, b.Mon2D_Buffer == nullptr);
  if (a.Mon2D_Buffer != nullptr) {
    for (int64_t k = 0; k < a.Event_Counter * width; ++k)
      ASSERT_EQ(a.Mon2D_Buffer[k], b.Mon2D_Buffer[k]) << "list row " << k / width;
  }
  for (int64_t i = 0; i < a.Var_Bins[1]; ++i)
    for (int64_t j = 0; j < a.Var_Bins[2]; ++j) {
      EXPECT_EQ(a.Mon2D_N[i][j], b.Mon2D_N[i][j]) << i << " " << j;
      EXPECT_EQ(a.Mon2D_p[i][j], b.Mon2D_p[i][j]) << i << " " << j;
      EXPECT_EQ(a.Mon2D_p2[i][j], b.Mon2D_p2[i][j]) << i << " " << j;
    }
}

struct Case {
  const char* options;
  int rays;
};

class Deferred : public testing::TestWithParam<Case> {};

TEST_P(Deferred, BlocksCommittedInOrderMatchOneSerialPass) {
  const Case c = GetParam();
  ondrix::test::Extents e;
  e.xwidth = 0.02;
  e.yheight = 0.05;
  Monitor serial(c.options, e), committed(c.options, e);
  // Short buffer blocks, so that limits are found, and a list grows, within the run.
  serial.v.Buffer_Block = committed.v.Buffer_Block = 40;
  ASSERT_TRUE(ondrix::monitors::monitor_can_defer(committed.v));
  ondrix::monitors::TraceMemos memos;

  for (int i = 0; i < c.rays; ++i) {
    NeutronState s = ray(i);
    const NeutronState entry = s;
    monitor_nd_trace(serial.defs, serial.v, s, entry, IDENTITY, memos);
  }

  // Blocks of 70 rays, traced by "threads" in a scrambled order, each with its own copy
  // of the monitor's record (which the sink keeps from accumulating).
  const int size = 70;
  const int count = (c.rays + size - 1) / size;
  std::vector<Block> blocks(static_cast<size_t>(count));
  std::vector<int> order;
  for (int k = count - 1; k >= 0; --k) order.push_back(k);
  if (count > 2) std::swap(order[0], order[1]);
  for (int k : order) {
    auto copy = std::make_unique<MonitorVars>(committed.v);
    for (int i = k * size; i < std::min(c.rays, (k + 1) * size); ++i) {
      NeutronState s = ray(i), s_serial = ray(i);
      const NeutronState entry = s;
      const auto deferred = monitor_nd_trace(committed.defs, *copy, s, entry, IDENTITY, memos,
                                             &blocks[static_cast<size_t>(k)]);
      Monitor other(c.options, e);
      const auto direct = monitor_nd_trace(other.defs, other.v, s_serial, entry, IDENTITY, memos);
      EXPECT_EQ(deferred.action, direct.action) << i;
      EXPECT_EQ(deferred.restored, direct.restored) << i;
    }
  }
  for (const Block& b : blocks)
    for (const Recorded& r : b.events) {
      committed.v.Ray = r.ray;
      committed.v.User_Value1 = r.user[0];
      committed.v.User_Value2 = r.user[1];
      committed.v.User_Value3 = r.user[2];
      Monitor_nD_Trace(&committed.defs, &committed.v);
    }
  expect_same_state(serial.v, committed.v);
}

INSTANTIATE_TEST_SUITE_P(
    MonitorBlocks, Deferred,
    testing::Values(Case{"square x bins=5 y bins=4 auto", 300},      // limits found in the run
                    Case{"square x bins=5 y bins=4 auto", 25},       // limits still pending
                    Case{"square x bins=6 t bins=3 list all", 300},  // a list that grows
                    Case{"square x bins=4 y bins=3 auto list all borders", 333}));

}  // namespace
