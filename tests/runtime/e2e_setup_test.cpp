// Parameter values that the set-up refuses before the first ray: numbers that are not
// finite and data files that cannot be found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::RunOptions;
using ondrix::test::RunResult;

RunResult run(const ondrix::test::TempDir& dir, std::vector<std::string> args,
              std::string input = "") {
  RunOptions o;
  o.args = {"-n", "50", "-s", "5"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.input = std::move(input);
  o.cwd = dir.path();
  return ondrix::test::run_program(o, std::chrono::seconds(120));
}

TEST(SetupRefuses, ParametersThatAreNotFinite) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } const cases[] = {
      {{"detector_height_m=nan"},
       "",
       "Kolvane: ERROR: detector_height_m=nan must be a finite number\n"},
      {{"sample_width_m=-inf"},
       "",
       "Kolvane: ERROR: sample_width_m=-inf must be a finite number\n"},
      {{"beam_resolution_meV=Infinity", "environment_radius_m=nan"},
       "",
       "Kolvane: ERROR: beam_resolution_meV=inf must be a finite number\n"},
      // From the prompts too: the answer for sample_rotation_deg.
      {{},
       "\n\n\n\n\n\n\nnan\n" + std::string(7, '\n'),
       "Kolvane: ERROR: sample_rotation_deg=nan must be a finite number\n"},
  };
  for (const Case& c : cases) {
    ondrix::test::TempDir dir;
    const RunResult r = run(dir, c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
    EXPECT_EQ(r.out.find("Monitor_nM:"), std::string::npos) << "a component started";
  }
  // The two checks of their own keep their messages (and statuses).
  ondrix::test::TempDir dir;
  const RunResult r = run(dir, {"beam_wavelength_Angs=nan"});
  EXPECT_TRUE(
      r.out.ends_with("Kolvane: ERROR: beam_wavelength_Angs=nan [Angs] must be a positive finite "
                      "number\n"))
      << r.out;
  EXPECT_NE(r.status, 0);
  // Zero and negative values keep their meaning: a sharp energy, a turn the other way.
  EXPECT_EQ(run(dir, {"beam_resolution_meV=0", "sample_rotation_deg=-30"}).status, 0);
}

TEST(SetupRefuses, DataFilesThatAreNotFound) {
  for (const char* arg : {"sample_coh=Rb_liq_coh.sq", "environment=2", "container=NUL"}) {
    ondrix::test::TempDir dir;
    const RunResult r = run(dir, {arg});
    const std::string name = std::string(arg).substr(std::string(arg).find('=') + 1);
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_NE(r.err.find("Error: Could not open input file '" + name + "' (Table_Read_Offset)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Detector:"), std::string::npos) << arg << ": a ray was traced";
  }
  // Empty, "NULL" and "0" say "none": the run goes on without that scattering.
  for (const char* arg : {"sample_coh=NULL", "environment=0", "container=NULL"}) {
    ondrix::test::TempDir dir;
    const RunResult r = run(dir, {arg});
    EXPECT_EQ(r.status, 0) << arg << r.err;
    EXPECT_EQ(r.err.find("Could not open"), std::string::npos) << r.err;
  }
}

}  // namespace
