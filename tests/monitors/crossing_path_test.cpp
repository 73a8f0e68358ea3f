// The traces that move only what they record (a monitor handing the ray on as it arrived
// moves its recorded copy; a flat one moves the ray only when it records or ends it) against
// the general trace, bit for bit over shapes, both monitor types and rays that hit, miss,
// pass behind, reach the edges or carry NaN, infinite or zero values.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "monitors/monitor_nd.h"
#include "runtime/run.h"
#include "monitor_fixture.h"

namespace {

using ondrix::monitors::EventSink;
using ondrix::monitors::MonitorParams;
using ondrix::monitors::TraceResult;

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

using ondrix::test::same_bits;

// The inputs of every event handed to the sink, in order.
class Events final : public EventSink {
 public:
  void record(const MonitorVars& v) override {
    rays.push_back(v.Ray);
    users.push_back({v.User_Value1, v.User_Value2, v.User_Value3});
  }
  std::vector<MonitorRay> rays;
  std::vector<std::vector<double>> users;
};

enum class Path { general, restored, flat };

struct InstanceCase {
  const char* options;
  double radius, xwidth, yheight, zdepth;
  double restore;
  bool transfer;  // a momentum/energy transfer detector
  Path path;      // the path the set-up chooses
};

const char* const BANK = "angle limits=[-30 140] bins=17, time limits=[0.0005 0.006] bins=11";
const char* const TRANSFER = "user1 limits=[0 9] user2 limits=[-40 80]";
constexpr Path GENERAL = Path::general, RESTORED = Path::restored, FLAT = Path::flat;

const InstanceCase INSTANCES[] = {
    {BANK, 4, 0, 3, 0, 1, false, RESTORED},  // banana, outgoing crossing
    {"angle limits=[-30 140], time limits=[0.0005 0.006] incoming", 4, 0, 3, 0, 1, false, RESTORED},
    {"cylinder x y bins=9 borders", 4, 0, 3, 0, 1, false, RESTORED},
    {"cylinder x y incoming cm2", 4, 0, 3, 0, 1, false, RESTORED},
    {"x y", 2, 0, 0, 0, 1, false, RESTORED},           // sphere
    {"x y parallel", 0, 2, 1, 3, 0, false, RESTORED},  // box
    {"x y absorb", 0, 2, 1, 3, 1, false, RESTORED},
    {"theta vdiv list", 4, 0, 3, 0, 1, false, RESTORED},
    {"x y auto", 4, 0, 3, 0, 1, false, RESTORED},
    {"x y premonitor", 4, 0, 3, 0, 1, false, GENERAL},
    {"x y capture", 4, 0, 3, 0, 1, false, GENERAL},
    {"x y 3he_pressure", 4, 0, 3, 0, 1, false, GENERAL},
    {"x y", 4, 0, 3, 0, 0, false, GENERAL},  // hands on the moved ray
    {"x y", 0, 0.02, 0.05, 0, 0, false, FLAT},
    {"x y bins=7 borders absorb", 0, 0.02, 0.05, 0, 0, false, FLAT},
    {"disk x y auto", 0, 0.02, 0.05, 0, 0, false, FLAT},
    {"x y list cm2", 0, 0.02, 0.05, 0, 0, false, FLAT},
    {"x y premonitor", 0, 0.02, 0.05, 0, 0, false, GENERAL},
    {"x y capture", 0, 0.02, 0.05, 0, 0, false, GENERAL},
    {"x y", 0, 0.02, 0.05, 0, 1, false, GENERAL},  // restores the ray
    {TRANSFER, 4, 0, 3, 0, 0, true, RESTORED},
    {"user1 limits=[0 9] user2 limits=[-40 80] incoming", 4, 0, 3, 0, 0, true, RESTORED},
    {"user1 user2 sphere", 2, 0, 0, 0, 0, true, RESTORED},
    {TRANSFER, 0, 0.02, 0.05, 0, 0, true, GENERAL},
};

struct Instance {
  MonitorDefs defs{};
  std::unique_ptr<MonitorVars> holder = std::make_unique<MonitorVars>();
  MonitorVars& v = *holder;
  ~Instance() { Monitor_nD_Finally(&defs, &v); }

  explicit Instance(const InstanceCase& c) {
    MonitorParams p;
    p.options = c.options;
    p.radius = c.radius;
    p.xwidth = c.xwidth;
    p.yheight = c.yheight;
    p.zdepth = c.zdepth;
    p.restore_neutron = c.restore;
    p.bins = 10;
    int64_t dim_m = 0;
    testing::internal::CaptureStdout();
    if (c.transfer) {
      p.index = -1;
      ondrix::monitors::monitor_sqw_setup(defs, v, dim_m, "Mon", Coords{}, p, 3);
    } else {
      ondrix::monitors::monitor_nd_setup(defs, v, dim_m, "Mon", Coords{}, p);
    }
    testing::internal::GetCapturedStdout();
  }
};

// x, y, z, vx, vy, vz, t, sx, sy, sz, p; the frame is the monitor's, its centre the origin.
const NeutronState RAYS[] = {
    {0, 0, 0, 300, 20, 2000, 0.001, 0, 0, 1, 0.5},
    {0.01, -0.2, 0.03, -1500, -90, 800, 0.0021, 0.3, -0.1, 0, 2},
    {-5, 0.2, 0.5, 1000, 0, 30, 0, 0, 0, 0, 1},          // from outside, through both sides
    {0, 0, 5, 0, 0, 1000, 0.002, 0, 0, 0, 1},            // outside, moving away: behind
    {0, 0, 0, 100, 2000, 100, 0.001, 0, 0, 0, 1},        // up through the top cap
    {0, 1.0, 0, 1000, 200, 0, 0.003, 0, 0, 0, 1},        // top cap, side crossing behind
    {0, 0, 0, 0, 1000 * 1.48 / 4, 1000, 0, 0, 0, 0, 1},  // just below the edge
    {0, 0, 0, 0, 1000 * 1.5 / 4, 1000, 0, 0, 0, 0, 1},   // at the edge
    {0, 0.5, 0, 0, -700, 0, 0.001, 0, 0, 0, 1},          // along the axis
    {0, 0, 0, 0, 0, 0, 0.001, 0, 0, 0, 1},               // at rest
    {0.3, 0.1, -0.2, 0, 0, -0.0, 0, 0, 0, 0, 1},         // at rest, negative zero
    {0, 0, 0, 0, 0, 900, 0.001, 0, 0, 0, 0},             // zero weight
    {0, 0, 0, 0, 0, 900, 0.001, 0, 0, 0, INF},           // infinite weight: removed
    {0, 0, 0, 0, 0, 900, 0.001, 0, 0, 0, NaN},
    {0, 0, 0, 200, 10, -900, -0.0, 0, 0, 0, -1},
    {NaN, 0, 0, 200, 10, 900, 0.001, 0, 0, 0, 1},
    {0, 0, 0, NaN, 10, 900, 0.001, 0, 0, 0, 1},
    {0, 0, 0, 200, 10, 900, NaN, 0, 0, 0, 1},
    {0, 0, 0, INF, 0, 900, 0.001, 0, 0, 0, 1},
    {0, 0, 0, 1e-300, 1e-300, 1e-300, 0.001, 0, 0, 0, 1},
    {1e300, 0, 0, -1e300, 0, 0, 0.001, 0, 0, 0, 1},
    {0, 0, 0, 1e200, 0, 1e200, 0.001, 0, 0, 0, 1},
    {0.001, -0.002, -0.035, 10, 20, 700, 0.5, 0, 0, 0, 1},  // towards the plane z = 0
    {0.5, 0, -0.035, 0, 0, 700, 0.5, 0, 0, 0, 1},           // beside a flat monitor
    {0.002, 0.001, -0.035, -40, 0, 700, 0.5, 0, 0, 0, 0},
    {0.002, 0.001, -0.035, 0, 0, 700, 0.5, 0, 0, 0, INF},
    {0.002, 0.001, 0.035, 0, 0, 700, 0.5, 0, 0, 0, 1},  // the plane behind
    {0.002, 0.001, -0.035, 3, 2, 0, 0.5, 0, 0, 0, 1},   // parallel to the plane
    {0.01, 0.025, -0.035, 0, 0, 700, 0.5, 0, 0, 0, 1},  // corner of a flat monitor
    {0.002, 0.001, NaN, 0, 0, 700, 0.5, 0, 0, 0, 1},
};

struct Outcome {
  TraceResult result;
  NeutronState ray;
  std::string printed;
};

Outcome trace(Instance& in, const NeutronState& start, const NeutronState& reference, bool transfer,
              EventSink* sink) {
  Outcome o{{}, start, {}};
  const NeutronState entry = start;
  ondrix::monitors::TraceMemos memos;
  testing::internal::CaptureStdout();
  o.result = transfer ? ondrix::monitors::monitor_sqw_trace(in.defs, in.v, o.ray, entry, IDENTITY,
                                                            reference, memos, sink)
                      : ondrix::monitors::monitor_nd_trace(in.defs, in.v, o.ray, entry, IDENTITY,
                                                           memos, sink);
  o.printed = testing::internal::GetCapturedStdout();
  return o;
}

TEST(CrossingPath, TracesAsTheGeneralPathDoes) {
  const NeutronState reference{0, 0, -0.03, 1, -2, 1800, 0, 0, 0, 0, 1};
  zqrun().zqdotrace = 1;
  for (const InstanceCase& c : INSTANCES) {
    for (const bool deferred : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.options << " radius " << c.radius << (deferred ? ", to a sink" : ""));
      Instance fast(c);
      Instance general(c);
      EXPECT_EQ(fast.v.Restored_Crossing, c.path == RESTORED ? 1 : 0);
      EXPECT_EQ(fast.v.Flat_Crossing, c.path == FLAT ? 1 : 0);
      general.v.Restored_Crossing = general.v.Flat_Crossing = 0;
      Events fast_events, general_events;
      int n = 0;
      for (int round = 0; round < 2; ++round) {
        for (const NeutronState& ray : RAYS) {
          SCOPED_TRACE(testing::Message() << "ray " << n++);
          const Outcome a =
              trace(fast, ray, reference, c.transfer, deferred ? &fast_events : nullptr);
          const Outcome b =
              trace(general, ray, reference, c.transfer, deferred ? &general_events : nullptr);
          EXPECT_EQ(a.result.action, b.result.action);
          EXPECT_EQ(a.result.scatters, b.result.scatters);
          EXPECT_EQ(a.result.restored, b.result.restored);
          EXPECT_TRUE(same_bits(a.ray, b.ray));
          EXPECT_EQ(a.printed, b.printed);
        }
      }
      EXPECT_TRUE(same_bits(fast.v.Ray, general.v.Ray));
      EXPECT_TRUE(same_bits(fast.v.User_Value1, general.v.User_Value1) &&
                  same_bits(fast.v.User_Value2, general.v.User_Value2));
      ondrix::test::expect_same_accumulation(fast.v, general.v);
      ASSERT_EQ(fast_events.rays.size(), general_events.rays.size());
      for (size_t i = 0; i < fast_events.rays.size(); ++i) {
        EXPECT_TRUE(same_bits(fast_events.rays[i], general_events.rays[i])) << "event " << i;
        EXPECT_EQ(std::memcmp(fast_events.users[i].data(), general_events.users[i].data(),
                              3 * sizeof(double)),
                  0)
            << "event " << i;
      }
    }
  }
  zqrun().zqdotrace = 0;
}

// The monitors of a bank meet the same ray one after another: a crossing worked out for one
// serves the next only when the shape is the same (kind, direction, radius and height).
TEST(CrossingPath, SharedCrossingOnlyForTheSameShape) {
  const NeutronState reference{0, 0, -0.03, 1, -2, 1800, 0, 0, 0, 0, 1};
  const char* const INCOMING = "angle limits=[-30 140], time limits=[0.0005 0.006] incoming";
  const InstanceCase bank[] = {
      {BANK, 4, 0, 3, 0, 1, false, RESTORED},
      {BANK, 4, 0, 3, 0, 1, false, RESTORED},            // the same shape
      {TRANSFER, 4, 0, 3, 0, 0, true, RESTORED},         // the same shape, the other type
      {BANK, 4, 0, 2, 0, 1, false, RESTORED},            // lower
      {BANK, 3, 0, 2, 0, 1, false, RESTORED},            // narrower
      {INCOMING, 3, 0, 2, 0, 1, false, RESTORED},        // the incoming crossing
      {"cylinder x y", 3, 0, 2, 0, 1, false, RESTORED},  // a cylinder, not a banana
  };
  std::vector<std::unique_ptr<Instance>> fast, general;
  for (const InstanceCase& c : bank) {
    fast.push_back(std::make_unique<Instance>(c));
    general.push_back(std::make_unique<Instance>(c));
    general.back()->v.Restored_Crossing = 0;
  }
  int n = 0;
  for (const NeutronState& ray : RAYS) {
    SCOPED_TRACE(testing::Message() << "ray " << n++);
    for (size_t i = 0; i < std::size(bank); ++i) {
      SCOPED_TRACE(testing::Message() << "instance " << i);
      const Outcome a = trace(*fast[i], ray, reference, bank[i].transfer, nullptr);
      const Outcome b = trace(*general[i], ray, reference, bank[i].transfer, nullptr);
      EXPECT_EQ(a.result.action, b.result.action);
      EXPECT_TRUE(same_bits(a.ray, b.ray));
      EXPECT_TRUE(same_bits(fast[i]->v.Ray, general[i]->v.Ray));
    }
  }
  for (size_t i = 0; i < std::size(bank); ++i)
    ondrix::test::expect_same_accumulation(fast[i]->v, general[i]->v);
}

// Under gravity the ray's velocity changes on the way: every monitor takes the general
// trace, whatever the set-up chose.
TEST(CrossingPath, GravityTakesTheGeneralPath) {
  const NeutronState reference{0, 0, -0.03, 0, 0, 1800, 0, 0, 0, 0, 1};
  const NeutronState start{0.001, 0, -0.035, 0, 0, 900, 0.001, 0, 0, 0, 1};
  const InstanceCase cases[] = {{BANK, 4, 0, 3, 0, 1, false, RESTORED},
                                {TRANSFER, 4, 0, 3, 0, 0, true, RESTORED},
                                {"x y", 0, 0.02, 0.05, 0, 0, false, FLAT}};
  zqrun().zqgravitation = 1;
  for (const InstanceCase& c : cases) {
    SCOPED_TRACE(c.options);
    Instance fast(c);
    Instance general(c);
    general.v.Restored_Crossing = general.v.Flat_Crossing = 0;
    const Outcome a = trace(fast, start, reference, c.transfer, nullptr);
    const Outcome b = trace(general, start, reference, c.transfer, nullptr);
    EXPECT_LT(fast.v.Ray.vy, 0);  // it fell on the way
    EXPECT_TRUE(same_bits(fast.v.Ray, general.v.Ray));
    EXPECT_TRUE(same_bits(a.ray, b.ray));
    EXPECT_EQ(a.result.action, b.result.action);
  }
  zqrun().zqgravitation = 0;
}

}  // namespace
