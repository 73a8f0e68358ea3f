// The trace unrolled over the instance table against the general loop, both with the
// table's own component code: a seeded run of the default instrument, ray by ray.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "instrument/blocks.h"
#include "instrument/instrument.h"
#include "runtime/blocks.h"
#include "runtime/cmdline.h"
#include "runtime/phases.h"
#include "runtime/propagate.h"

namespace {

using namespace ondrix::instrument;

// Both runs trace this many rays from the same seed, so ray i of one run is compared with ray i of
// the other.
constexpr int RAYS = 4000;
constexpr int64_t SEED = 20261214;

// What a ray leaves behind, and what all rays added.
struct RayEnd {
  NeutronState neutron;
  int flag_env, flag_sample;
};
struct Traced {
  std::vector<RayEnd> ends;
  BlockRecord record;
};

using TraceFn = void (*)(const InstrumentConfig&, RayState&, Results&);

// Seeds a fresh ray stream, so each trace function draws the same numbers, then records each ray's
// end state and finally copies the per-instance counters into the record.
Traced run_rays(TraceFn trace) {
  Traced run;
  Results res = tracer_results();
  // Points the results at this run's record, whose monitor events are compared event by event
  // later.
  res.record = &run.record;
  RayState ray;
  ondrix::runtime::seed_block(ray.rng, SEED, 0);
  for (int i = 0; i < RAYS; ++i) {
    zqgenstate(ray.neutron);
    trace(config(), ray, res);
    run.ends.push_back({ray.neutron, ray.flag_env, ray.flag_sample});
  }
  BlockRecord& rec = run.record;
  // The bound is inclusive, so every counter array holds ZQ_NUM_COMP + 1 entries.
  for (int id = 0; id <= ZQ_NUM_COMP; ++id) {
    rec.N[id] = res.zqNCounter[id];
    rec.P[id] = res.zqPCounter[id];
    rec.P2[id] = res.zqP2Counter[id];
    rec.absorbed[id] = res.zqAbsorbProp[id];
    // Only instances with a sample table have sums; the others keep the record's default.
    if (res.sqw[id] != nullptr) rec.sqw[id] = isotropic_sqw_take_sums(*res.sqw[id]);
  }
  return run;
}

// A byte comparison, stricter than ==: it tells 0.0 from -0.0 and makes a NaN equal to an
// identical NaN.
bool same_bits(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

TEST(UnrolledSequence, MatchesTheGeneralLoopBitForBit) {
  char program[] = "kolvane", parameter[] = "beam_wavelength_Angs=2";
  char* argv[] = {program, parameter, nullptr};
  // The instrument is registered before the options are parsed and the set-up runs.
  ondrix::runtime::set_instrument(phases());
  testing::internal::CaptureStdout();
  zqparseoptions(2, argv);
  zqinit();
  testing::internal::GetCapturedStdout();
  // The set-up's monitor maps and sample tables go with the test, whatever its end.
  struct Release {
    // Runs on any exit from the test, including a failed ASSERT that returns early.
    ~Release() { reset_instrument_state(); }
  } release;

  const Traced unrolled = run_rays(trace_ray);
  const Traced general = run_rays(trace_ray_general);

  int scattered = 0;
  for (int i = 0; i < RAYS; ++i) {
    const RayEnd &a = unrolled.ends[i], &b = general.ends[i];
    ASSERT_TRUE(same_bits(&a.neutron, &b.neutron, sizeof a.neutron)) << "ray " << i;
    ASSERT_EQ(a.flag_env, b.flag_env) << "ray " << i;
    ASSERT_EQ(a.flag_sample, b.flag_sample) << "ray " << i;
    // Counts rays flagged by the sample or the environment, so the comparison is known to cover
    // scattering paths.
    if (a.flag_sample != 0 || a.flag_env != 0) ++scattered;
  }
  const BlockRecord &a = unrolled.record, &b = general.record;
  for (int id = 0; id <= ZQ_NUM_COMP; ++id) {
    SCOPED_TRACE(instance_name(static_cast<InstanceId>(id)));
    EXPECT_TRUE(same_bits(&a.N[id], &b.N[id], sizeof(double)));
    EXPECT_TRUE(same_bits(&a.P[id], &b.P[id], sizeof(double)));
    EXPECT_TRUE(same_bits(&a.P2[id], &b.P2[id], sizeof(double)));
    EXPECT_TRUE(same_bits(&a.absorbed[id], &b.absorbed[id], sizeof(double)));
    EXPECT_TRUE(same_bits(&a.sqw[id], &b.sqw[id], sizeof(SqwSums)));
  }
  // The lengths must match before the events can be paired by index.
  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const MonitorEvent &ea = a.events[i], &eb = b.events[i];
    ASSERT_EQ(ea.id, eb.id) << "event " << i;
    ASSERT_TRUE(same_bits(&ea.ray, &eb.ray, sizeof ea.ray)) << "event " << i;
    ASSERT_TRUE(same_bits(ea.user, eb.user, sizeof ea.user)) << "event " << i;
  }

  // The run reached the sample, its scatterings and the bank.
  EXPECT_GT(a.N[ID_Sample_in], RAYS / 2);
  EXPECT_GT(scattered, 20);
  EXPECT_GT(a.events.size(), 40U);
}

}  // namespace
