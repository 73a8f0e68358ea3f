// The ray sequence with stand-in component code: counting, absorption, removal,
// conditions and the instrument's added code, restore, phase texts and end-of-run warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/phases.h"

namespace {

using namespace ondrix::instrument;

char g_al[] = "Al.laz";

// What the stand-ins saw.
int g_calls[ZQ_NUM_COMP + 1];
std::string g_phase_in_trace;
Outcome g_source_outcome = Outcome::pass;
double g_sample_scatterings = 0;

template <int I>
Outcome count_call(NeutronState&) {
  ++g_calls[I];
  return Outcome::pass;
}
Outcome source_stand_in(NeutronState& ray) {
  ++g_calls[2];
  ray.vz = 2000;
  ray.p = 0.5;
  return g_source_outcome;
}
Outcome moving_arm(NeutronState& ray) {
  ++g_calls[3];
  ray.x += 1;
  ray.p *= 3;
  zqRestore = 1;
  return Outcome::pass;
}
Outcome scattering_sample(NeutronState&) {
  ++g_calls[7];
  g_phase_in_trace = zqsig_message;
  zqScattered = g_sample_scatterings;
  return Outcome::pass;
}

const ComponentCode kNothing{};
const ComponentCode kSource{nullptr, false, nullptr, source_stand_in};
const ComponentCode kArm{nullptr, false, nullptr, moving_arm};
const ComponentCode kSample{nullptr, false, nullptr, scattering_sample};
template <int I>
const ComponentCode kCounter{nullptr, false, nullptr, count_call<I>};

class Sequence : public testing::Test {
 protected:
  void SetUp() override {
    zqipbeam_wavelength_Angs = 2;
    zqipbeam_resolution_meV = 0.1;
    zqipsample_thickness_m = 1e-3;
    zqipsample_height_m = 0.05;
    zqipsample_width_m = 0.02;
    zqipsample_rotation_deg = 45;
    zqipcontainer = g_al;
    zqipcontainer_thickness_m = 50e-6;
    zqipenvironment = g_al;
    zqipenvironment_radius_m = 0.025;
    zqipenvironment_thickness_m = 2e-3;
    zqipdetector_height_m = 3;
    zqipsample_detector_distance_m = 4.0;
    testing::internal::CaptureStdout();
    instrument_setup();
    testing::internal::GetCapturedStdout();
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) set_component_code(i, &kNothing);
    set_component_code(2, &kSource);
    set_component_code(7, &kSample);
    set_component_code(11, &kCounter<11>);
    set_component_code(12, &kCounter<12>);
    set_component_code(13, &kCounter<13>);
    set_component_code(14, &kCounter<14>);
    set_component_code(15, &kCounter<15>);
    place_instances();
    std::memset(g_calls, 0, sizeof g_calls);
    g_source_outcome = Outcome::pass;
    g_sample_scatterings = 0;
    zqdotrace = 0;
  }
  void TearDown() override {
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) set_component_code(i, nullptr);
    zqdotrace = 0;
  }
  static void one_ray() {
    zqnx = zqny = zqnz = zqnvx = zqnvy = zqnt = zqnsx = zqnsy = zqnsz = 0;
    zqnvz = 1;
    zqnp = 1;
    zqraytrace();
  }
};

TEST_F(Sequence, CountsEveryInstanceWithTheEntryWeight) {
  one_ray();
  EXPECT_EQ(zqNCounter[1], 1);
  EXPECT_EQ(zqPCounter[1], 1);
  for (int i = 3; i <= ZQ_NUM_COMP; ++i) {
    EXPECT_EQ(zqNCounter[i], 1) << i;
    EXPECT_EQ(zqPCounter[i], 0.5) << i;
    EXPECT_EQ(zqP2Counter[i], 0.25) << i;
  }
  EXPECT_STREQ(zqsig_message, "M_env_container (Trace)");
  // The bank detectors share one frame: their entry states are identical.
  for (int i = 12; i <= 15; ++i)
    EXPECT_EQ(std::memcmp(&zqcomp_storein[i], &zqcomp_storein[11], sizeof(NeutronState)), 0);
}

TEST_F(Sequence, AbsorbedRayReachesNoLaterInstance) {
  g_source_outcome = Outcome::absorb;
  zqdotrace = 1;
  testing::internal::CaptureStdout();
  one_ray();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(zqNCounter[1], 1);
  EXPECT_EQ(zqNCounter[2], 1);
  for (int i = 3; i <= ZQ_NUM_COMP; ++i) EXPECT_EQ(zqNCounter[i], 0) << i;
  EXPECT_EQ(zqAbsorbProp[2], 0);
  const std::string tail =
      "COMP: \"csource\"\nSTATE: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1\n"
      "STATE: 0, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 0.5\nABSORB:\n"
      "LEAVE:\nSTATE: 0, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 0.5\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The ray's last state stays in the frame where it ended.
  EXPECT_EQ(zqnvz, 2000);
}

TEST_F(Sequence, FailedMoveIsCountedAndWarnedAbout) {
  g_source_outcome = Outcome::removed;
  one_ray();
  one_ray();
  EXPECT_EQ(zqAbsorbProp[2], 2);
  EXPECT_EQ(zqNCounter[3], 0);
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
    EXPECT_EQ(g_calls[7], 1);
    EXPECT_EQ(g_phase_in_trace, "Sample_in (Trace)");
    EXPECT_EQ(flag_sample, -static_cast<int>(c.scatterings));
    EXPECT_EQ(flag_env, 0);
    EXPECT_EQ(g_calls[11], c.any ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[12], c.coh ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[13], c.inc ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[14], c.multi ? 1 : 0) << c.scatterings;
    EXPECT_EQ(g_calls[15], 0) << c.scatterings;
  }
  EXPECT_EQ(zqNCounter[14], 3);  // counted whether or not its condition held
}

TEST_F(Sequence, SampleAbsentMeansNoSampleCode) {
  zqipsample_width_m = 0;
  g_sample_scatterings = 1;
  one_ray();
  EXPECT_EQ(g_calls[7], 0);
  EXPECT_EQ(flag_sample, 0);
  EXPECT_EQ(zqNCounter[7], 1);
}

TEST_F(Sequence, RestoreHandsOnTheEntryState) {
  set_component_code(3, &kArm);
  one_ray();
  EXPECT_EQ(g_calls[3], 1);
  // SamplePos restored its entry state; SampleIn sees it 0.035 m further on.
  EXPECT_EQ(zqcomp_storein[4].x, zqcomp_storein[3].x);
  EXPECT_EQ(zqcomp_storein[4].p, zqcomp_storein[3].p);
  EXPECT_NEAR(zqcomp_storein[4].z, zqcomp_storein[3].z + 0.035, 1e-12);
}

TEST_F(Sequence, TimeOriginAtTheMonitorPlane) {
  zqipbeam_resolution_meV = 0;
  testing::internal::CaptureStdout();
  instrument_setup();  // dt0 = 0: no spread
  testing::internal::GetCapturedStdout();
  one_ray();
  // A ray at nominal speed reaches the sample position at time 0.
  EXPECT_NEAR(zqcomp_storein[5].t + 0.035 / vi, 0, 1e-18);
  // SampleOut: h = y + R vy / |v| = 0 keeps the time.
  EXPECT_EQ(zqnt, zqcomp_storein[10].t);
}

Outcome rising_ray(NeutronState& ray) {
  ray.x = ray.y = ray.z = 0;
  ray.vx = 600;  // 1000 m/s horizontally
  ray.vz = 800;
  ray.vy = 375;  // 1.5 m up over the 4 m to the bank
  ray.t = 1e-3;
  return Outcome::pass;
}

// A ray that meets the bank (radius 4 m) at 1.5 m height has flown sqrt(4^2 + 1.5^2) m
// instead of 4 m: SampleOut moves its time back by the difference at the nominal speed.
TEST_F(Sequence, HeightCorrectionUsesTheHorizontalPath) {
  const ComponentCode rising{nullptr, false, nullptr, rising_ray};
  set_component_code(10, &rising);
  one_ray();
  const double by_hand = 1e-3 - (std::sqrt(4.0 * 4.0 + 1.5 * 1.5) - 4.0) / vi;
  EXPECT_NEAR(zqcomp_storein[11].t, by_hand, 1e-15);
}

}  // namespace
