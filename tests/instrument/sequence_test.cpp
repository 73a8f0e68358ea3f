// The ray sequence with stand-in component code: counting, absorption, removal,
// conditions and the instrument's added code, restore, phase texts and end-of-run warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/coords.h"
#include "runtime/phases.h"
#include "runtime/run.h"

namespace {

using namespace ondrix::instrument;
using ondrix::Fate;

char g_al[] = "Al.laz";

// What the stand-ins saw.
int g_calls[ZQ_NUM_COMP + 1];
std::string g_phase_in_trace;
Fate g_source_fate = Fate::pass;
double g_sample_scatterings = 0;

Fate count_call(InstanceId id, const InstrumentConfig&, RayState&, Results&) {
  ++g_calls[id];
  return Fate::pass;
}
Fate source_stand_in(InstanceId id, const InstrumentConfig&, RayState& r, Results&) {
  ++g_calls[id];
  r.neutron.vz = 2000;
  r.neutron.p = 0.5;
  return g_source_fate;
}
Fate moving_arm(InstanceId id, const InstrumentConfig&, RayState& r, Results&) {
  ++g_calls[id];
  r.neutron.x += 1;
  r.neutron.p *= 3;
  r.zqRestore = 1;
  return Fate::pass;
}
Fate scattering_sample(InstanceId id, const InstrumentConfig&, RayState& r, Results&) {
  ++g_calls[id];
  g_phase_in_trace = zqsig_message;
  r.zqScattered = g_sample_scatterings;
  return Fate::pass;
}

const ComponentCode NOTHING{};
const ComponentCode SOURCE{false, nullptr, source_stand_in};
const ComponentCode ARM{false, nullptr, moving_arm};
const ComponentCode SAMPLE{false, nullptr, scattering_sample};
const ComponentCode COUNTER{false, nullptr, count_call};

const Results& res = results();
const RayState& ray = ray_state();

class Sequence : public testing::Test {
 protected:
  void SetUp() override {
    zqparameters().zqipbeam_wavelength_Angs = 2;
    zqparameters().zqipbeam_resolution_meV = 0.1;
    zqparameters().zqipsample_thickness_m = 1e-3;
    zqparameters().zqipsample_height_m = 0.05;
    zqparameters().zqipsample_width_m = 0.02;
    zqparameters().zqipsample_rotation_deg = 45;
    zqparameters().zqipcontainer = g_al;
    zqparameters().zqipcontainer_thickness_m = 50e-6;
    zqparameters().zqipenvironment = g_al;
    zqparameters().zqipenvironment_radius_m = 0.025;
    zqparameters().zqipenvironment_thickness_m = 2e-3;
    zqparameters().zqipdetector_height_m = 3;
    zqparameters().zqipsample_detector_distance_m = 4.0;
    testing::internal::CaptureStdout();
    instrument_setup();
    testing::internal::GetCapturedStdout();
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, &NOTHING);
    set_component_code(ID_csource, &SOURCE);
    set_component_code(ID_Sample_in, &SAMPLE);
    for (InstanceId id = ID_Detector_nM; id <= ID_Detector_nM_env; id = next(id))
      set_component_code(id, &COUNTER);
    place_instances();
    std::memset(g_calls, 0, sizeof g_calls);
    g_source_fate = Fate::pass;
    g_sample_scatterings = 0;
    zqrun().zqdotrace = 0;
  }
  void TearDown() override {
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, nullptr);
    zqrun().zqdotrace = 0;
  }
  static void one_ray() { zqraytrace(); }
};

TEST_F(Sequence, CountsEveryInstanceWithTheEntryWeight) {
  one_ray();
  EXPECT_EQ(res.zqNCounter[ID_a1], 1);
  EXPECT_EQ(res.zqPCounter[ID_a1], 1);
  for (InstanceId id = ID_SamplePos; id < ID_end; id = next(id)) {
    EXPECT_EQ(res.zqNCounter[id], 1) << id;
    EXPECT_EQ(res.zqPCounter[id], 0.5) << id;
    EXPECT_EQ(res.zqP2Counter[id], 0.25) << id;
  }
  EXPECT_STREQ(zqsig_message, "M_env_container (Trace)");
}

// A detector keeps its entry state only when its condition lets its code run; the
// detectors share one frame, so those that run keep identical states.
TEST_F(Sequence, ConditionalEntryStateKeptWhenTheCodeRuns) {
  RayState& r = ray_state();
  NeutronState stale{};
  stale.p = 7;
  for (InstanceId id = ID_Detector_nM; id <= ID_Detector_nM_env; id = next(id))
    r.zqcomp_storein[id] = stale;
  g_sample_scatterings = 1;  // any and incoherent run
  one_ray();
  EXPECT_EQ(ray.zqcomp_storein[ID_Detector_nM].p, 0.5);
  EXPECT_EQ(std::memcmp(&ray.zqcomp_storein[ID_Detector_nM_inc],
                        &ray.zqcomp_storein[ID_Detector_nM], sizeof(NeutronState)),
            0);
  for (InstanceId id : {ID_Detector_nM_coh, ID_Detector_nM_multi, ID_Detector_nM_env})
    EXPECT_EQ(std::memcmp(&ray.zqcomp_storein[id], &stale, sizeof(NeutronState)), 0) << id;
}

TEST_F(Sequence, AbsorbedRayReachesNoLaterInstance) {
  g_source_fate = Fate::absorb;
  zqrun().zqdotrace = 1;
  testing::internal::CaptureStdout();
  one_ray();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res.zqNCounter[ID_a1], 1);
  EXPECT_EQ(res.zqNCounter[ID_csource], 1);
  for (InstanceId id = ID_SamplePos; id < ID_end; id = next(id))
    EXPECT_EQ(res.zqNCounter[id], 0) << id;
  EXPECT_EQ(res.zqAbsorbProp[ID_csource], 0);
  const std::string tail =
      "COMP: \"csource\"\nSTATE: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1\n"
      "STATE: 0, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 0.5\nABSORB:\n"
      "LEAVE:\nSTATE: 0, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 0.5\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The ray's last state stays in the frame where it ended.
  EXPECT_EQ(ray.neutron.vz, 2000);
}

TEST_F(Sequence, FailedMoveIsCountedAndWarnedAbout) {
  g_source_fate = Fate::removed;
  one_ray();
  one_ray();
  EXPECT_EQ(res.zqAbsorbProp[ID_csource], 2);
  EXPECT_EQ(res.zqNCounter[ID_SamplePos], 0);
  testing::internal::CaptureStderr();
  finally_instances();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: 2 events were removed in Component[2] csource=Source_gen()\n"
                     "         (negative time, miss next components, rounding errors, Nan, "
                     "Inf).\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Warning: No neutron could reach Component[3] SamplePos\n"),
            std::string::npos);
  EXPECT_NE(err.find("Warning: No neutron could reach Component[20] M_env_container\n"),
            std::string::npos);
  EXPECT_EQ(err.find("Component[1] a1"), std::string::npos);
}

// The flags select which bank detector runs; the others still count the ray.
TEST_F(Sequence, SampleScatteringSelectsTheDetectors) {
  struct Case {
    double scatterings;
    bool any, coh, inc, multi;
  } cases[] = {
      {0, false, false, false, false},
      {1, true, false, true, false},  // the stand-in record is not coherent: -1
      {2, true, false, false, true},
  };
  for (const Case& c : cases) {
    std::memset(g_calls, 0, sizeof g_calls);
    g_sample_scatterings = c.scatterings;
    one_ray();
    EXPECT_EQ(g_calls[ID_Sample_in], 1);
    EXPECT_EQ(g_phase_in_trace, "Sample_in (Trace)");
    EXPECT_EQ(ray.flag_sample, -static_cast<int>(c.scatterings));
    EXPECT_EQ(ray.flag_env, 0);
    EXPECT_EQ(g_calls[ID_Detector_nM], c.any ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[ID_Detector_nM_coh], c.coh ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[ID_Detector_nM_inc], c.inc ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[ID_Detector_nM_multi], c.multi ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[ID_Detector_nM_env], 0) << c.scatterings;
  }
  EXPECT_EQ(res.zqNCounter[ID_Detector_nM_multi], 3);  // counted whether or not its condition held
}

TEST_F(Sequence, SampleAbsentMeansNoSampleCode) {
  zqparameters().zqipsample_width_m = 0;
  place_instances();  // presence is decided at placement
  g_sample_scatterings = 1;
  one_ray();
  EXPECT_EQ(g_calls[ID_Sample_in], 0);
  EXPECT_EQ(ray.flag_sample, 0);
  EXPECT_EQ(res.zqNCounter[ID_Sample_in], 1);
}

TEST_F(Sequence, RestoreHandsOnTheEntryState) {
  set_component_code(ID_SamplePos, &ARM);
  one_ray();
  EXPECT_EQ(g_calls[ID_SamplePos], 1);
  // SamplePos restored its entry state; SampleIn sees it 0.035 m further on.
  EXPECT_EQ(ray.zqcomp_storein[ID_SampleIn].x, ray.zqcomp_storein[ID_SamplePos].x);
  EXPECT_EQ(ray.zqcomp_storein[ID_SampleIn].p, ray.zqcomp_storein[ID_SamplePos].p);
  EXPECT_NEAR(ray.zqcomp_storein[ID_SampleIn].z, ray.zqcomp_storein[ID_SamplePos].z + 0.035, 1e-12);
}

NeutronState g_start;
Fate set_start(InstanceId, const InstrumentConfig&, RayState& r, Results&) {
  r.neutron = g_start;
  return Fate::pass;
}

// The sample's frame is turned (45 degrees): the sequence's frame change into it and back
// out of it is zqcoordschange's, bit for bit.
TEST_F(Sequence, TurnedFramesChangeAsTheGeneralRoutine) {
  const ComponentCode start{false, nullptr, set_start};
  set_component_code(ID_csource, &start);
  const NeutronState cases[] = {
      {0.001, -0.002, -0.035, 1.5, -3.25, 2000, 0.1, 0, 0, 0, 0.5},  // spin zero, kept zero
      {1e-15, 0, -1e-15, -0.0, 0, 0, 0, 0.25, -1, 2, 1},             // at rest, spin turned
      {-0.0, 3e-13, 0.0, 7, 0, -0.0, 0, 0, -0.0, 0, 1},
  };
  for (const NeutronState& c : cases) {
    g_start = c;
    one_ray();
    for (InstanceId id : {ID_Container_in, ID_Environment_out}) {
      const Placement& in = placement(id);
      ASSERT_FALSE(in.rotr_identity) << id;
      NeutronState n = ray.zqcomp_storein[id - 1];
      zqcoordschange(in.posr, in.rotr, &n.x, &n.y, &n.z, &n.vx, &n.vy, &n.vz, &n.sx, &n.sy, &n.sz);
      EXPECT_EQ(std::memcmp(&n, &ray.zqcomp_storein[id], sizeof n), 0) << id << " " << c.x;
    }
  }
}

// Code that never reads its entry state leaves it unkept, unless other code asks for it.
TEST_F(Sequence, EntryStateKeptWhereRead) {
  const ComponentCode unread{false, nullptr, count_call, nullptr, nullptr, nullptr, true};
  set_component_code(ID_SamplePos, &unread);
  set_component_code(ID_SampleIn, &unread);
  keep_entry_state(ID_SampleIn);
  RayState& r = ray_state();
  r.zqcomp_storein[ID_SamplePos] = NeutronState{};
  r.zqcomp_storein[ID_SampleIn] = NeutronState{};
  one_ray();
  EXPECT_EQ(g_calls[ID_SampleIn], 1);
  EXPECT_EQ(ray.zqcomp_storein[ID_SamplePos].vz, 0);  // not kept
  EXPECT_EQ(ray.zqcomp_storein[ID_SampleIn].vz, 2000);
  EXPECT_EQ(ray.zqcomp_storein[ID_SampleIn].p, 0.5);
}

TEST_F(Sequence, TimeOriginAtTheMonitorPlane) {
  zqparameters().zqipbeam_resolution_meV = 0;
  testing::internal::CaptureStdout();
  instrument_setup();  // dt0 = 0: no spread
  testing::internal::GetCapturedStdout();
  one_ray();
  // A ray at nominal speed reaches the sample position at time 0.
  EXPECT_NEAR(ray.zqcomp_storein[ID_Environment_in].t + 0.035 / config().vi, 0, 1e-18);
  // SampleOut: h = y + R vy / |v| = 0 keeps the time.
  EXPECT_EQ(ray.neutron.t, ray.zqcomp_storein[ID_SampleOut].t);
}

Fate rising_ray(InstanceId, const InstrumentConfig&, RayState& r, Results&) {
  NeutronState& ray = r.neutron;
  ray.x = ray.y = ray.z = 0;
  ray.vx = 600;  // 1000 m/s horizontally
  ray.vz = 800;
  ray.vy = 375;  // 1.5 m up over the 4 m to the bank
  ray.t = 1e-3;
  return Fate::pass;
}

// A ray that meets the bank (radius 4 m) at 1.5 m height has flown sqrt(4^2 + 1.5^2) m
// instead of 4 m: SampleOut moves its time back by the difference at the nominal speed.
TEST_F(Sequence, HeightCorrectionUsesTheHorizontalPath) {
  const ComponentCode rising{false, nullptr, rising_ray};
  set_component_code(ID_SampleOut, &rising);
  g_sample_scatterings = 1;  // the first detector runs and keeps its entry state
  one_ray();
  const double by_hand = 1e-3 - (std::sqrt(4.0 * 4.0 + 1.5 * 1.5) - 4.0) / config().vi;
  EXPECT_NEAR(ray.zqcomp_storein[ID_Detector_nM].t, by_hand, 1e-15);
}

}  // namespace
