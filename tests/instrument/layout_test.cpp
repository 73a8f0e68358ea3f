// Instrument set-up (derived values, report lines, fit tests, parameter checks) and the
// placement of the twenty instances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/cmdline.h"
#include "runtime/phases.h"

namespace {

using namespace ondrix::instrument;

// A writable empty string for a text parameter. Together with the nullptr below, it covers both
// ways a text can be empty.
char g_empty[] = "";

// The instrument's defaults, set as the command line sets them when one parameter is given.
void set_defaults() {
  // The arrays are writable because argv holds char*. argc 2 counts the program name and one
  // parameter, but not the nullptr at the end.
  char prog[] = "kolvane", param[] = "beam_wavelength_Angs=2";
  char* argv[] = {prog, param, nullptr};
  // Parameters are global and tests change them, so each test calls this first to start again from
  // the defaults.
  ondrix::runtime::set_instrument(phases());
  zqparseoptions(2, argv);
}

std::string run_setup() {
  // instrument_setup reports on stdout, so the output is captured and returned for comparison.
  testing::internal::CaptureStdout();
  instrument_setup();
  return testing::internal::GetCapturedStdout();
}

TEST(Setup, DefaultsGiveTheNominalBeamAndDetector) {
  set_defaults();
  const std::string out = run_setup();
  const InstrumentConfig& c = config();
  // For 2 Angs, k = 2*pi/2 = pi, so vi = 629.622368*pi, about 1978.02 m/s, as in the report line.
  EXPECT_DOUBLE_EQ(c.vi / 629.622368, M_PI);  // k = pi for 2 Angs
  EXPECT_NEAR(c.Ei, 20.4511, 5e-5);
  // With vi about 1978.02 m/s, t0 = 4/1978.02, about 0.00202223 s. This is the middle value of
  // Time; the outer values 0.00151667 and 0.00303334 are 0.75 and 1.5 times t0.
  EXPECT_DOUBLE_EQ(c.t0, 4 / c.vi);
  EXPECT_DOUBLE_EQ(c.det_radius, 4.0);
  EXPECT_EQ(c.bins, 468);
  // The limits follow from k and Ei: 3k = 9.42478, -2*Ei = -40.9021 and 4*Ei = 81.8042.
  EXPECT_STREQ(c.options_nM, "user1 limits=[0 9.42478] user2 limits=[-40.9021 81.8042]");
  // The time limits are t0/2 = 0.00101111 and 2*t0 = 0.00404445.
  EXPECT_STREQ(c.options_nD, "angle limits=[-30 140], time limits=[0.00101111 0.00404445]");
  EXPECT_EQ(out,
            "Kolvane: lambda=2 [Angs], k=3.14159 [Angs-1], v=1978.02 [m/s], E=20.4511 [meV]. "
            "Time=[0.00151667 0.00202223 0.00303334]\n"
            "Kolvane: sample is flat, rotated by 45 [deg]\n"
            "Kolvane: detector is cylindrical with radius=4 [m] height=3 [m] and 468 tubes [1/2 "
            "inch]\n"
            "Kolvane: container is Al.laz\n"
            "Kolvane: external environment is Al.laz\n");
}

// Each line is suppressed on its own: an empty container text, a null environment text and a zero
// sample thickness.
TEST(Setup, EmptyTextsAndZeroSizesSuppressTheirLines) {
  set_defaults();
  zqparameters().zqipcontainer = g_empty;
  zqparameters().zqipenvironment = nullptr;
  zqparameters().zqipsample_thickness_m = 0;
  const std::string out = run_setup();
  EXPECT_EQ(out.find("container is"), std::string::npos) << out;
  EXPECT_EQ(out.find("environment is"), std::string::npos) << out;
  EXPECT_EQ(out.find("sample is flat"), std::string::npos) << out;
}

TEST(Setup, NoEnvironmentThicknessDisablesTheFitTests) {
  set_defaults();
  // A width of 0.05 is too wide in the death test below. Here the zero environment thickness means
  // setup prints no ERROR.
  zqparameters().zqipsample_width_m = 0.05;
  zqparameters().zqipenvironment_thickness_m = 0;
  const std::string out = run_setup();  // returns: no fit test
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("environment is"), std::string::npos) << out;
}

struct FatalCase {
  const char* what;
  void (*change)();
  const char* message;      // whole text: its length is the exit status
  const char* key;          // regular expression that the printed text must hold
  bool status_one = false;  // a value that is not finite ends with 1, as README promises
};

// Each error ends the run with the message on stdout and its length as exit status (1 for
// a value that is not finite).
TEST(SetupDeathTest, ErrorsEndTheRunWithTheMessageLength) {
  // In threadsafe style gtest runs the test binary again for each death test, and the child
  // repeats this loop up to the current case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Worked example: a width of 0.05 gives a half width of 0.025, which is above the radius 0.023.
  // A width of 0.0458 gives 0.0229, which fits, but with the container it is 0.02305. In each key,
  // "." stands for "[" and "]", which are special in a regular expression.
  const FatalCase cases[] = {
      {"sample wider than the environment", [] { zqparameters().zqipsample_width_m = 0.05; },
       "Kolvane: ERROR: sample half width 0.025 [m] is larger than sample environment radius "
       "0.023 [m]\n",
       "Kolvane: ERROR: sample half width 0.025 .m. is larger than sample environment radius "
       "0.023"},
      {"sample with container wider than the environment",
       [] { zqparameters().zqipsample_width_m = 0.0458; },
       "Kolvane: ERROR: sample container half width 0.02305 [m] is larger than sample "
       "environment 0.023 [m]\n",
       "Kolvane: ERROR: sample container half width 0.02305 .m. is larger than sample environment "
       "0.023"},
      {"zero wavelength", [] { zqparameters().zqipbeam_wavelength_Angs = 0; },
       "Kolvane: ERROR: beam_wavelength_Angs=0 [Angs] must be a positive finite number\n",
       "Kolvane: ERROR: beam_wavelength_Angs=0 .Angs. must be a positive finite number"},
      {"negative wavelength", [] { zqparameters().zqipbeam_wavelength_Angs = -2; },
       "Kolvane: ERROR: beam_wavelength_Angs=-2 [Angs] must be a positive finite number\n",
       "Kolvane: ERROR: beam_wavelength_Angs=-2 .Angs. must"},
      {"infinite wavelength",
       [] { zqparameters().zqipbeam_wavelength_Angs = std::numeric_limits<double>::infinity(); },
       "Kolvane: ERROR: beam_wavelength_Angs=inf [Angs] must be a positive finite number\n",
       "Kolvane: ERROR: beam_wavelength_Angs=inf .Angs. must", true},
      {"NaN distance",
       [] {
         zqparameters().zqipsample_detector_distance_m = std::numeric_limits<double>::quiet_NaN();
       },
       "Kolvane: ERROR: sample_detector_distance_m=nan [m] must be a positive finite number\n",
       "Kolvane: ERROR: sample_detector_distance_m=nan .m. must", true},
      {"zero distance", [] { zqparameters().zqipsample_detector_distance_m = 0; },
       "Kolvane: ERROR: sample_detector_distance_m=0 [m] must be a positive finite number\n",
       "Kolvane: ERROR: sample_detector_distance_m=0 .m. must be a positive finite number"},
  };
  // Each case starts again from the defaults, so changes do not add up from case to case.
  for (const FatalCase& c : cases) {
    set_defaults();
    c.change();
    const std::string msg = c.message;
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to stdout: let the death test see it
          instrument_setup();
        },
        testing::ExitedWithCode(c.status_one ? 1 : static_cast<int>(msg.size())), c.key)
        << c.what;
  }
}

// An exact comparison: only entries of exactly 1 and 0 count as the identity.
bool is_identity(const Rotation r) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (r[i][j] != (i == j ? 1.0 : 0.0)) return false;
  return true;
}

class Placements : public testing::Test {
 protected:
  // The order matters: setup fills the config that place_instances then uses.
  void SetUp() override {
    set_defaults();
    run_setup();
    place_instances();
  }
};

// posa is the absolute position, 7 m along z. posr is -7, the opposite of posa.
TEST_F(Placements, SamplePositionSevenMetresDownstream) {
  EXPECT_EQ(placement(ID_SamplePos).posa.x, 0);
  EXPECT_EQ(placement(ID_SamplePos).posa.y, 0);
  EXPECT_EQ(placement(ID_SamplePos).posa.z, 7);
  EXPECT_EQ(placement(ID_SamplePos).posr.x, 0);
  EXPECT_EQ(placement(ID_SamplePos).posr.y, 0);
  EXPECT_EQ(placement(ID_SamplePos).posr.z, -7);
  EXPECT_TRUE(is_identity(placement(ID_SamplePos).rotr));
  EXPECT_EQ(placement(ID_SamplePos).posa.z, 7);
  EXPECT_EQ(placement(ID_SamplePos).posr.z, -7);
}

TEST_F(Placements, BankDetectorsShareTheFrameExactly) {
  // next() steps through the ids, which assumes Detector_nM to Detector_nM_env are consecutive.
  for (InstanceId id = ID_Detector_nM; id <= ID_Detector_nM_env; id = next(id)) {
    const ondrix::instrument::Placement& p = placement(id);
    EXPECT_TRUE(is_identity(p.rotr)) << instance_name(id);
    EXPECT_EQ(p.posr.x, 0) << instance_name(id);
    EXPECT_EQ(p.posr.y, 0) << instance_name(id);
    EXPECT_EQ(p.posr.z, 0) << instance_name(id);
    EXPECT_EQ(p.posa.z, 7) << instance_name(id);
  }
}

TEST_F(Placements, MonitorPlaneBeforeTheEnvironmentAndTurnedSample) {
  // The plane sits 0.035 m before SamplePos. The negative-radius test expects the same offset.
  EXPECT_NEAR(placement(ID_SampleIn).posa.z, 7 - 0.035, 1e-12);
  EXPECT_NEAR(placement(ID_SampleIn).posr.z, 0.035, 1e-12);  // SamplePos seen from the plane
  EXPECT_NEAR(placement(ID_Environment_in).posr.z, -0.035, 1e-12);
  // Turned by 45 degrees about the vertical axis: fixed-frame z maps to (-sin, 0, cos).
  const Coords z = rot_apply(placement(ID_Sample_in).rota, Coords{0, 0, 1});
  EXPECT_NEAR(z.x, -std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(z.z, std::sqrt(0.5), 1e-15);
  EXPECT_TRUE(is_identity(placement(ID_SampleOut).rota));
  // SampleOut turns back from the environment's frame.
  EXPECT_TRUE(is_identity(placement(ID_Environment_in).rotr));
}

TEST(PlacementNegativeRadius, UsesTheMagnitude) {
  set_defaults();
  // A zero thickness makes setup print no ERROR, as in the test above, so only the sign of the
  // radius is tested here.
  zqparameters().zqipenvironment_radius_m = -0.025;
  zqparameters().zqipenvironment_thickness_m = 0;
  run_setup();
  place_instances();
  EXPECT_NEAR(placement(ID_SampleIn).posa.z, 7 - 0.035, 1e-12);
}

TEST(Instances, NamesAndTypesInTraceOrder) {
  // Indices start at 1 and follow trace order, the same order as the protocol test's NAMES. An
  // unknown name gives ID_none.
  EXPECT_EQ(instance_index("a1"), 1);
  EXPECT_EQ(instance_index("SampleOut"), 10);
  EXPECT_EQ(instance_index("M_env_container"), 20);
  EXPECT_EQ(instance_index("nothing"), ID_none);
  EXPECT_EQ(ZQ_NUM_COMP, 20);
  EXPECT_STREQ(instance_type(ID_Detector_nM), "Monitor_Sqw");
  EXPECT_STREQ(instance_type(ID_M_total), "Monitor_nD");
}

}  // namespace
