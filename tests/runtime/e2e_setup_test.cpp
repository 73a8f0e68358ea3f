// Parameter values that the set-up refuses before the first ray: numbers that are not
// finite, impossible sizes, data files that cannot be found, read or believed.
#include <gtest/gtest.h>

#include <filesystem>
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
  // The fixed options come first and the caller's arguments follow, so `run_into_out` ends up with
  // the argument list `-n 50 -s 5 -d out ...`; `input` becomes the program's standard input, and
  // each run gets 120 seconds.
  o.args = {"-n", "50", "-s", "5"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.input = std::move(input);
  o.cwd = dir.path();
  return ondrix::test::run_program(o, std::chrono::seconds(120));
}

// Each case must end with status 1 and its message as the last output, before any component
// prints. With two bad values, only the first is reported, and `Infinity` is echoed as `inf`. In
// the prompt case, the eighth line of input is `nan`, with seven empty answers before and after
// it.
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
  // A fresh `TempDir` per case keeps files from one run out of the next.
  for (const Case& c : cases) {
    ondrix::test::TempDir dir;
    const RunResult r = run(dir, c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
    // No `Monitor_nM:` output shows that the refusal came before any component ran.
    EXPECT_EQ(r.out.find("Monitor_nM:"), std::string::npos) << "a component started";
  }
  // The two checks of their own keep their messages (and statuses).
  ondrix::test::TempDir dir;
  // This check words its message differently, with the unit and "positive finite".
  const RunResult r = run(dir, {"beam_wavelength_Angs=nan"});
  EXPECT_TRUE(
      r.out.ends_with("Kolvane: ERROR: beam_wavelength_Angs=nan [Angs] must be a positive finite "
                      "number\n"))
      << r.out;
  // Only a nonzero status is required here; `NonFiniteWavelengthAndBankRadiusEndWithStatusOne`
  // pins it to 1.
  EXPECT_NE(r.status, 0);
  // Zero and negative values keep their meaning: a sharp energy, a turn the other way.
  EXPECT_EQ(run(dir, {"beam_resolution_meV=0", "sample_rotation_deg=-30"}).status, 0);
}

// Values that are not a "none" word, including `2` and `NUL`, are taken as file names. The table
// reader's message on stderr quotes the name, and the run stops with status 1 before any
// `Detector:` line.
TEST(SetupRefuses, DataFilesThatAreNotFound) {
  for (const char* arg : {"sample_coh=Rb_liq_coh.sq", "environment=2", "container=NUL"}) {
    ondrix::test::TempDir dir;
    const RunResult r = run(dir, {arg});
    // The name is the text after the first '=', so `environment=2` expects `'2'` in the message.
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

// The design's own fatal errors of a component exit in the middle of the set-up, whose
// storage the sanitizer build would report as leaked, changing the status.
RunResult run_to_component_error(const ondrix::test::TempDir& dir, std::string arg) {
  // Same fixed options as `run`, without stdin input. Leak detection is switched off so that an
  // exit from inside the set-up keeps the program's own status.
  RunOptions o;
  o.args = {"-n", "50", "-s", "5", std::move(arg)};
  o.cwd = dir.path();
  o.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return ondrix::test::run_program(o, std::chrono::seconds(120));
}

// A run into the new directory `out` of `dir`, which must stay empty when the run is
// refused: no description, no data file.
RunResult run_into_out(const ondrix::test::TempDir& dir, std::vector<std::string> args) {
  // The arguments are inserted at the front, so `run` then puts `-n 50 -s 5` before them.
  args.insert(args.begin(), {"-d", "out"});
  return run(dir, std::move(args));
}

// `what` labels every failure so a table case can be identified.
void expect_refused(const ondrix::test::TempDir& dir, const RunResult& r, int status,
                    const std::string& message, const std::string& what) {
  EXPECT_EQ(r.status, status) << what << "\n" << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(message)) << what << "\n" << r.out;
  EXPECT_EQ(r.out.find("Isotropic_Sqw:"), std::string::npos) << what << ": a sample started";
  // `std::filesystem::is_empty` throws if the path does not exist, so this also requires the
  // program to have created `out` before refusing.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out")) << what << ": a file was written";
}

// Lines 1-2 header, 3-4 q, 5-6 w, 7-10 S.
const std::string SQW_HEAD = "# sigma_coh 1\n# Temperature 100\n# q\n0.5 1 1.5\n# w\n-1 0 1\n# S\n";
const std::string SQW = SQW_HEAD + "1 2 1\n1 2 1\n1 2 1\n";
// Lines 1-5 header, 6-8 lines.
const std::string POWDER_HEAD =
    "# Vc 66.4\n# sigma_coh 1.5\n# column_d 1\n# column_j 2\n# column_F2 3\n";
const std::string POWDER = POWDER_HEAD + "2.3 8 1.9\n2.0 6 1.9\n1.4 12 1.9\n";

TEST(SetupRefuses, DataFilesThatCannotBeReadOrBelieved) {
  // In `binary`, the literal is split after `\x7f` because a hex escape would otherwise absorb the
  // following `E` and `F`. The explicit length of 10 keeps the two NUL bytes that the pointer
  // constructor would stop at. `SQW.substr(14)` drops the 14-character `# sigma_coh 1` line so the
  // `nan` line replaces it.
  struct Case {
    const char* what;
    std::vector<std::string> parameters;  // read the file as these parameters, in turn
    std::string text;                     // the file's text, or a device when it starts with /dev
    std::string fault;                    // after "(<parameter>)"
  } const cases[] = {
      {"empty", {"sample_coh", "container"}, "", " holds no numbers"},
      {"/dev/null", {"sample_inc", "environment"}, "/dev/null", " holds no numbers"},
      {"header without data", {"sample_coh", "container"}, "# sigma_coh 1\n", " holds no numbers"},
      {"binary",
       {"sample_coh", "container"},
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\n",
                   10),
       ", line 1: a NUL byte: this is not a text file"},
      {"endless line",
       {"sample_coh", "environment"},
       "/dev/zero",
       ", line 1: a line longer than 1048576 bytes"},
      {"four blocks",
       {"sample_coh"},
       SQW + "# extra\n1 2 3\n",
       ", line 12: a 4th block of numbers (4 in all), where an S(q,w) file has 3 (q, w and S) "
       "and a powder line file 1"},
      {"two blocks",
       {"container"},
       POWDER + "# extra\n1 2 3\n",
       " holds 2 blocks of numbers, where an S(q,w) file has 3 (q, w and S) and a powder line "
       "file 1"},
      {"inf in an S row",
       {"sample_coh"},
       SQW_HEAD + "1 2 1\n1 inf 1\n1 2 1\n",
       ", line 9: 'inf' is not a finite number"},
      {"inf in a powder line",
       {"container"},
       POWDER_HEAD + "2.3 8 1.9\n2.0 6 inf\n1.4 12 1.9\n",
       ", line 7: 'inf' is not a finite number"},
      {"nan in an S row",
       {"sample_inc"},
       SQW_HEAD + "1 2 1\n1 2 1\nnan 2 1\n",
       ", line 10: 'nan' is not a finite number"},
      {"nan in a powder line",
       {"environment"},
       POWDER_HEAD + "2.3 nan 1.9\n2.0 6 1.9\n",
       ", line 6: 'nan' is not a finite number"},
      {"sigma_coh nan",
       {"sample_coh"},
       "# sigma_coh nan\n" + SQW.substr(14),
       ", line 1: 'sigma_coh nan' is not a finite number"},
      {"sigma_coh nan, powder",
       {"container"},
       "# sigma_coh nan\n" + POWDER,
       ", line 1: 'sigma_coh nan' is not a finite number"},
      {"negative density",
       {"sample_coh"},
       "# density -1.46\n" + SQW,
       ", line 1: 'density -1.46' is negative"},
      {"negative density, powder",
       {"container"},
       "# density -2.7\n" + POWDER,
       ", line 1: 'density -2.7' is negative"},
      {"cut short in the S block",
       {"sample_coh"},
       SQW_HEAD + "1 2 1\n1 2 1\n1 2",
       ", line 10: an S row of 2 values where the w block has 3"},
      {"negative S",
       {"sample_inc"},
       SQW_HEAD + "1 2 1\n1 -2 1\n1 2 1\n",
       ", line 9: negative S value -2"},
      {"negative multiplicity",
       {"container"},
       POWDER_HEAD + "2.3 8 1.9\n2.0 -6 1.9\n",
       ", line 7: negative multiplicity -6 (column 2)"},
      {"negative |F|^2",
       {"environment"},
       POWDER_HEAD + "2.3 8 -1.9\n",
       ", line 6: negative |F|^2 -1.9 (column 3)"},
      {"q not increasing",
       {"sample_coh"},
       "# q\n0.5 1 1\n# w\n0\n# S\n1\n1\n1\n",
       ", line 2: q value 1 after 1: q values must increase"},
      {"w not monotonic",
       {"sample_coh"},
       "# q\n0.5 1\n# w\n-1 1 0\n# S\n1 1 1\n1 1 1\n",
       ", line 4: w value 0 after 1: w values must increase or decrease throughout"},
  };
  // Each case runs once per listed parameter, each time in a fresh directory, so the same text is
  // refused whether it is read as a sample, container or environment file.
  for (const Case& c : cases) {
    for (const std::string& parameter : c.parameters) {
      ondrix::test::TempDir dir;
      // Device paths are passed unchanged; any other text is written to `bad.dat`, and the path
      // `write` returns is what the message must quote.
      const std::string file = c.text.starts_with("/dev/") ? c.text : dir.write("bad.dat", c.text);
      const RunResult r = run_into_out(dir, {parameter + "=" + file});
      // For example, `empty` as `container` expects `Kolvane: ERROR: data file <path> (container)
      // holds no numbers`.
      expect_refused(dir, r, 1,
                     "Kolvane: ERROR: data file " + file + " (" + parameter + ")" + c.fault + "\n",
                     std::string(c.what) + " as " + parameter);
    }
  }
  // A name that is not found: the reader's message, before any file is written.
  {
    // Under `-d out` the not-found message must be the whole of stderr, and the directory must
    // stay empty.
    ondrix::test::TempDir dir;
    const RunResult r = run_into_out(dir, {"container=Al.la"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not open input file 'Al.la' (Table_Read_Offset)\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
  }
  // A powder file the reading cannot convert (no column names) keeps its end: status -1.
  ondrix::test::TempDir dir;
  // Data lines with no `column_` headers; the component itself rejects this file.
  const std::string file = dir.write("lines.laz", "# Vc 66.4\n2.3 8 1.9\n2.0 6 1.9\n");
  const RunResult r = run_to_component_error(dir, "container=" + file);
  // The process status is the low 8 bits of the exit code, so the -1 the comment above names
  // arrives as 255.
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.out.ends_with("Isotropic_Sqw: Container_in: ERROR importing powder line file " +
                              file + ".\n               Check format definition.\n"))
      << r.out;
}

// Messages echo the value in shortest form: `-1e-3` becomes `-0.001`, and `-50e-6` becomes
// `-5e-05`. Zero is refused only for `detector_height_m`.
TEST(SetupRefuses, ImpossibleSizes) {
  struct Case {
    std::string arg;
    std::string message;
  } const cases[] = {
      {"sample_thickness_m=-1e-3", "sample_thickness_m=-0.001 [m] must not be negative"},
      {"sample_height_m=-0.05", "sample_height_m=-0.05 [m] must not be negative"},
      {"sample_width_m=-0.02", "sample_width_m=-0.02 [m] must not be negative"},
      {"container_thickness_m=-50e-6", "container_thickness_m=-5e-05 [m] must not be negative"},
      {"environment_thickness_m=-2e-3", "environment_thickness_m=-0.002 [m] must not be negative"},
      {"detector_height_m=0", "detector_height_m=0 [m] must be a positive finite number"},
      {"detector_height_m=-3", "detector_height_m=-3 [m] must be a positive finite number"},
  };
  for (const Case& c : cases) {
    ondrix::test::TempDir dir;
    expect_refused(dir, run_into_out(dir, {c.arg}), 1, "Kolvane: ERROR: " + c.message + "\n",
                   c.arg);
  }
  // The design's own refusals keep their texts and statuses (the message's length).
  const std::string thickness =
      "Isotropic_Sqw: Container_in: sample has invalid dimensions.\n"
      "ERROR          Please check parameter values (xwidth, yheight, zdepth, radius).\n";
  const std::string radius =
      "Kolvane: ERROR: sample half width 0.01 [m] is larger than sample environment radius "
      "-0.027 [m]\n";
  // Zero sample thickness and a negative environment radius pass these checks and are refused
  // later by the design's own code.
  for (const auto& [arg, message] : {std::pair{"sample_thickness_m=0", thickness},
                                     std::pair{"environment_radius_m=-0.025", radius}}) {
    ondrix::test::TempDir dir;
    const RunResult r = run_to_component_error(dir, arg);
    // The exit code is the message's length, seen through the 8-bit status mask: a length of 300
    // would show as 44.
    EXPECT_EQ(r.status, static_cast<int>(message.size()) & 0xff) << arg;
    // Both streams are searched together, since the text may land on either.
    EXPECT_NE((r.out + r.err).find(message), std::string::npos) << arg << "\n" << r.out << r.err;
  }
  // Zero walls mean no container and no environment.
  ondrix::test::TempDir dir;
  // Zero wall thicknesses are accepted and the run completes with status 0.
  EXPECT_EQ(run(dir, {"container_thickness_m=0", "environment_thickness_m=0"}).status, 0);
}

TEST(SetupRefuses, NonFiniteWavelengthAndBankRadiusEndWithStatusOne) {
  for (const auto& [arg, message] :
       {std::pair{"beam_wavelength_Angs=nan",
                  "beam_wavelength_Angs=nan [Angs] must be a positive finite number"},
        std::pair{"sample_detector_distance_m=inf",
                  "sample_detector_distance_m=inf [m] must be a positive finite number"}}) {
    ondrix::test::TempDir dir;
    expect_refused(dir, run_into_out(dir, {arg}), 1,
                   "Kolvane: ERROR: " + std::string(message) + "\n", arg);
  }
}

}  // namespace
