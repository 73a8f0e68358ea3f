// The command line of the built program: messages, exit statuses, help, information,
// prompts on standard input, seeds, ray counts and the output directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::RunOptions;
using ondrix::test::RunResult;
namespace fs = std::filesystem;

// This is the exact help text the program prints to standard error. Parameter names are padded to
// a 16-character column: "sample_coh" has 10 characters and gets 6 spaces before "(string)". Names
// of 16 or more characters run straight into the type.
const char HELP[] =
    "Kolvane (Kolvane.instr) instrument simulation, generated with Velmora 2.1-rc8 - "
    "f\xc3\xa9vr.. 13, 2014 (f\xc3\xa9vr.. 13, 2014)\n"
    "Usage: " KOLVANE_EXE
    " [options] [parm=value ...]\n"
    "Options are:\n"
    "  -s SEED   --seed=SEED      Set random seed (must be != 0)\n"
    "  -n COUNT  --ncount=COUNT   Set number of neutrons to simulate.\n"
    "  -d DIR    --dir=DIR        Put all data files in directory DIR.\n"
    "  -t        --trace          Enable trace of neutrons through instrument.\n"
    "  -g        --gravitation    Enable gravitation for all trajectories.\n"
    "  --no-output-files          Do not write any data files.\n"
    "  -h        --help           Show this help message.\n"
    "  -i        --info           Detailed instrument information.\n"
    "  --format=FORMAT            Output data files using FORMAT=VELMORA\n"
    "  --threads=N                Trace with N threads (0: one per core).\n"
    "  --checkpoint-minutes=M     In a parallel run (--threads, or under mpirun), also\n"
    "                             write the checkpoint every M minutes of run time\n"
    "                             (the saves always write it).\n"
    "  --resume=DIR               Continue the stopped run of directory DIR from its\n"
    "                             checkpoint (--threads=N may change).\n"
    "\n"
    "Instrument parameters are:\n"
    "  beam_wavelength_Angs(double) [default='2']\n"
    "  beam_resolution_meV(double) [default='0.1']\n"
    "  sample_coh      (string) [default='Rb_liq_coh.sqw']\n"
    "  sample_inc      (string) [default='Rb_liq_inc.sqw']\n"
    "  sample_thickness_m(double) [default='1e-3']\n"
    "  sample_height_m (double) [default='0.05']\n"
    "  sample_width_m  (double) [default='0.02']\n"
    "  sample_rotation_deg(double) [default='45']\n"
    "  container       (string) [default='Al.laz']\n"
    "  container_thickness_m(double) [default='50e-6']\n"
    "  environment     (string) [default='Al.laz']\n"
    "  environment_radius_m(double) [default='0.025']\n"
    "  environment_thickness_m(double) [default='2e-3']\n"
    "  detector_height_m(double) [default='3']\n"
    "  sample_detector_distance_m(double) [default='4.0']\n"
    "Known signals are: USR1 (status) USR2 (save) TERM (save and exit)\n";

// This seed message is shared by every case whose seed is zero in its low 32 bits, or has no
// digits at all.
const char SEED_ERROR[] = "Error: seed must not be zero (zqsetseed)\n";
// The message printed when standard input runs out at the first prompt. Cases with an empty input
// end with it.
const char NO_INPUT[] = "Error: empty input for paramater beam_wavelength_Angs (zqreadparams)\n";

// The first two lines written to standard output when prompting starts: the title and the first
// parameter's prompt.
std::string lines_of_prompts() {
  return "Instrument parameters for Kolvane (Kolvane.instr)\n"
         "Set value of instrument parameter beam_wavelength_Angs (double) [default='2']:\n";
}

// Each test gets its own temp directory, which becomes the program's working directory.
// VELMORA_FORMAT is removed so the default format is known. env_ lets a test set variables for its
// later runs.
class CommandLine : public testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::string input = "") {
    RunOptions o;
    o.args = std::move(args);
    o.input = std::move(input);
    o.cwd = dir_.path();
    o.unset_env = {"VELMORA_FORMAT"};
    o.env = env_;
    return ondrix::test::run_program(o);
  }
  // The value printed on the "  <key>: " line of the information text, or "(none)".
  static std::string info_value(const std::string& out, const std::string& key) {
    const std::string tag = "\n  " + key + ": ";
    const auto at = out.find(tag);
    if (at == std::string::npos) return "(none)";
    const auto begin = at + tag.size();
    return out.substr(begin, out.find('\n', begin) - begin);
  }
  ondrix::test::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// -h or --help prints the help and ends the run with 0 as soon as it is read. The arguments after
// it, even a bare word and an unknown parameter, cause no error.
TEST_F(CommandLine, HelpGoesToStderrAndEndsWithZero) {
  for (const char* opt : {"-h", "--help"}) {
    const RunResult r = run({"-n", "5", opt, "bogus", "foo=1"});
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.err, HELP) << opt;
    EXPECT_EQ(r.out, "") << opt;
  }
  // -x and the argument after it are both skipped.
  const RunResult r = run({"-x", "5", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      std::string("Error: unrecognized option argument -x (zqparseoptions). Ignored.\n") + HELP);
}

// Parameter names are case-sensitive, and an empty value is refused for doubles and strings alike.
// A bare word aborts and prints the help. 4294967296 is 2^32, whose low 32 bits are zero. "-sabc"
// and "--seed=" give the zero-seed message, while "3abc" and "0x10" are refused for their trailing
// text.
TEST_F(CommandLine, ErrorsAndTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } const cases[] = {
      {{"foo=1"}, "Error: unrecognized parameter foo (zqparseoptions)\n", 1},
      {{"Beam_wavelength_Angs=1"},
       "Error: unrecognized parameter Beam_wavelength_Angs (zqparseoptions)\n",
       1},
      {{"beam_wavelength_Angs="},
       "Error: Invalid value '' for floating point parameter beam_wavelength_Angs "
       "(zqparmerror_double)\n",
       1},
      {{"beam_wavelength_Angs=3x"},
       "Error: Invalid value '3x' for floating point parameter beam_wavelength_Angs "
       "(zqparmerror_double)\n",
       1},
      {{"sample_coh="},
       "Error: Invalid value '' for string parameter sample_coh (zqparmerror_string)\n",
       1},
      {{"bogus"},
       std::string("Error: unrecognized argument bogus (zqparseoptions). Aborting.\n"
                   "Error: incorrect command line arguments\n") +
           HELP,
       1},
      {{"-s", "0"}, SEED_ERROR, 1},
      {{"-s", "4294967296"}, SEED_ERROR, 1},  // only the low 32 bits seed the generator
      {{"-sabc"}, SEED_ERROR, 1},
      {{"-s", "3abc"}, "Error: seed '3abc' has text after its number (zqsetseed)\n", 1},
      {{"--seed=0x10"}, "Error: seed '0x10' has text after its number (zqsetseed)\n", 1},
      {{"-n", "1,000,000"},
       "Error: ray count '1,000,000' has text after its number; only k, M or G may follow it "
       "(zqparseoptions)\n",
       1},
      {{"-n5m"},
       "Error: ray count '5m' has text after its number; only k, M or G may follow it "
       "(zqparseoptions)\n",
       1},
      {{"--ncount=2kk"},
       "Error: ray count '2kk' has text after its number; only k, M or G may follow it "
       "(zqparseoptions)\n",
       1},
      {{"--seed="}, SEED_ERROR, 1},
      {{"-n", "5", "-s"}, SEED_ERROR, 1},
      {{"-gx", "x"},
       "Error: unrecognized option argument -gx (zqparseoptions). Ignored.\n" +
           std::string(NO_INPUT),
       1},
      // Options that want a value but come last fall through to the "Ignored." rule.
      {{"--seed"},
       "Error: unrecognized option argument --seed (zqparseoptions). Ignored.\n" +
           std::string(NO_INPUT),
       1},
      {{"--ncount"},
       "Error: unrecognized option argument --ncount (zqparseoptions). Ignored.\n" +
           std::string(NO_INPUT),
       1},
      {{"--dir"},
       "Error: unrecognized option argument --dir (zqparseoptions). Ignored.\n" +
           std::string(NO_INPUT),
       1},
      {{"--format"},
       "Error: unrecognized option argument --format (zqparseoptions). Ignored.\n" +
           std::string(NO_INPUT),
       1},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // None of the failing runs leaves a file or directory behind.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// -i prints the settings read up to that point and ends the run. The later "-n 7" is never
// applied, and -d has not taken effect, so the directory is "." and nothing is created. "1e3"
// shows as 1000.
TEST_F(CommandLine, InfoReportsSettingsReadBeforeIt) {
  const RunResult r = run({"-n", "1e3", "-s", "42", "-g", "-t", "-d", "out", "-i", "-n", "7"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("begin instrument: Kolvane\n", 0), 0u);
  EXPECT_NE(r.out.find("\nend instrument\nbegin simulation: .\n"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 15), "end simulation\n");
  EXPECT_EQ(info_value(r.out, "Ncount"), "1000");
  EXPECT_EQ(info_value(r.out, "Seed"), "42");
  EXPECT_EQ(info_value(r.out, "Trace"), "yes");
  EXPECT_EQ(info_value(r.out, "Gravitation"), "yes");
  EXPECT_EQ(info_value(r.out, "Directory"), ".");
  EXPECT_TRUE(fs::is_empty(dir_.path()));  // -d is taken only after the last argument
}

// Each form is checked through --info. The last -n wins, and with no -n the count is 1000000. The
// limits match parse_ncount: "1e30" and "inf" show 2^64-1.
TEST_F(CommandLine, RayCountForms) {
  struct Case {
    std::vector<std::string> args;
    const char* count;
  } const cases[] = {
      {{"-n", "1e6"}, "1000000"},
      {{"-n2.5e3"}, "2500"},
      {{"--ncount", "12.9"}, "12"},
      {{"--ncount=7"}, "7"},
      {{"-nfoo"}, "0"},
      {{"-n", "-1"}, "0"},
      {{"-n", "nan"}, "0"},
      {{"-n", "0.5"}, "0"},
      {{"-n", "1e30"}, "18446744073709551615"},
      {{"-n", "inf"}, "18446744073709551615"},
      {{"-n", "5", "-n", "9"}, "9"},
      {{"-n", "5M"}, "5000000"},
      {{"-n2.5k"}, "2500"},
      {{"--ncount=1G"}, "1000000000"},
      {{"--ncount", "-3k"}, "0"},
      {{}, "1000000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--info");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(info_value(r.out, "Ncount"), c.count) << (c.args.empty() ? "" : c.args.back());
  }
}

// The seed is shown as typed, with 64-bit values and negatives kept. 4294967297 is accepted
// because its low 32 bits equal 1, and the last -s wins.
TEST_F(CommandLine, SeedFormsLastOneWins) {
  struct Case {
    std::vector<std::string> args;
    const char* seed;
  } const cases[] = {
      {{"-s", "42"}, "42"},          {{"-s42"}, "42"},
      {{"--seed", "-3"}, "-3"},      {{"--seed=4294967297"}, "4294967297"},
      {{"-s", "1", "-s", "7"}, "7"}, {{"-s", "-4294967295"}, "-4294967295"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--info");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(info_value(r.out, "Seed"), c.seed) << c.args[0];
  }
}

// A default seed is recorded as used: -s with it repeats the run; runs started together
// get different seeds.
TEST_F(CommandLine, DefaultSeedIsRecordedAndRepeatsTheRun) {
  // The "Detector:" lines without the file names, which hold the start time.
  const auto totals = [](const std::string& out) {
    // Each "Detector: " line is cut just before ` "`, because what follows includes file names
    // that carry the start time and would differ between otherwise equal runs.
    std::string lines;
    for (std::size_t at = out.find("Detector: "); at != std::string::npos;
         at = out.find("Detector: ", at + 1))
      lines += out.substr(at, out.find(" \"", at) - at) + "\n";
    return lines;
  };
  const RunResult first = run({"-n", "300", "-d", "a", "beam_wavelength_Angs=2"});
  const RunResult second = run({"-n", "300", "-d", "b", "beam_wavelength_Angs=2"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string seed = info_value(dir_.read("a/ondrix.sim"), "Seed");
  const long long value = std::stoll(seed);
  // The recorded default seed must have nonzero low 32 bits, the part that seeds the generator.
  EXPECT_NE(value & 0xffffffffLL, 0);
  // Two runs started back to back record different seeds and produce different totals.
  EXPECT_NE(seed, info_value(dir_.read("b/ondrix.sim"), "Seed"));
  EXPECT_NE(totals(first.out), totals(second.out));
  // Passing the recorded seed back with -s must reproduce the first run's totals exactly.
  const RunResult again = run({"-n", "300", "-s", seed, "beam_wavelength_Angs=2"});
  ASSERT_EQ(again.status, 0) << again.err;
  // This guards the equality below: two empty totals would match without proving anything.
  EXPECT_NE(totals(first.out), "");
  EXPECT_EQ(totals(again.out), totals(first.out));
}

// An unknown option takes the argument after it along, unless that is an option or a
// parameter.
TEST_F(CommandLine, UnknownOptionNeverTakesAParameterOrAnOption) {
  // Neither unknown option takes the argument after it here: "--verbose" is followed by a
  // parameter and "-x" by an option. The parameter is applied, and "-n 7" still sets the count.
  const RunResult r = run({"--verbose", "sample_width_m=0.01", "-x", "-n", "7", "--info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Error: unrecognized option argument --verbose (zqparseoptions). Ignored.\n"
            "Error: unrecognized option argument -x (zqparseoptions). Ignored.\n");
  EXPECT_NE(r.out.find("\n  Param: sample_width_m=0.01\n"), std::string::npos) << r.out;
  EXPECT_EQ(info_value(r.out, "Ncount"), "7");
}

// A long option mistyped by up to two characters would silently turn off what it names
// (checkpoints, threads, output): it ends the run. Others are ignored as before.
TEST_F(CommandLine, MistypedLongOptionsEndTheRun) {
  struct Case {
    std::string arg;
    std::string near;
  } const cases[] = {
      {"--checkpoint-minute=10", "checkpoint-minutes"},
      {"--thread=2", "threads"},
      {"--no-output-file", "no-output-files"},
  };
  for (const Case& c : cases) {
    const RunResult r = run({"-n", "5", c.arg, "beam_wavelength_Angs=3"});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.err, "Error: unrecognized option argument " + c.arg +
                         " (zqparseoptions): did you mean --" + c.near + "?\n")
        << c.arg;
    EXPECT_EQ(r.out, "") << c.arg;
  }
  for (const char* far : {"--verbose", "--quiet=1"}) {
    const RunResult r = run({far, "-n", "7", "sample_width_m=0.01", "--info"});
    EXPECT_EQ(r.status, 0) << far;
    EXPECT_EQ(r.err, std::string("Error: unrecognized option argument ") + far +
                         " (zqparseoptions). Ignored.\n")
        << far;
    EXPECT_EQ(info_value(r.out, "Ncount"), "7") << far;
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// --version prints a single line naming the build type and whether MPI and HDF5 are included, then
// exits 0. The -d before it creates no directory, and the later arguments are not acted on.
TEST_F(CommandLine, VersionNamesTheBuildAndDoesNothingElse) {
  const RunResult r = run({"-d", "out", "--version", "-n", "5", "beam_wavelength_Angs=3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("Kolvane [0-9]+\\.[0-9]+\\.[0-9]+ \\((Debug|Release|RelWithDebInfo|"
                        "MinSizeRel) build, with(out)? MPI, with(out)? HDF5\\)\n")))
      << r.out;
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// With output files disabled, --info prints only the empty instrument and simulation blocks.
TEST_F(CommandLine, InfoWithoutOutputFilesDescribesNothing) {
  const RunResult r = run({"--no-output-files", "--info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "begin instrument: Kolvane\nend instrument\nbegin simulation: .\nend simulation\n");
}

// The default format shows as "VELMORA". "--format=Ondrix" followed by --info shows "Ondrix with
// text headers", and the same option followed by -i still shows "VELMORA". The environment
// variable replaces the default, and a --format option replaces the environment value.
TEST_F(CommandLine, FormatFromEnvironmentAndOptions) {
  EXPECT_EQ(info_value(run({"--info"}).out, "Format"), "VELMORA");
  EXPECT_EQ(info_value(run({"--format=Ondrix", "-i"}).out, "Format"), "VELMORA");
  EXPECT_EQ(info_value(run({"--format=Ondrix", "--info"}).out, "Format"),
            "Ondrix with text headers");
  EXPECT_EQ(info_value(run({"--format", "NeXus", "--info"}).out, "Format"), "NeXus");
  env_ = {{"VELMORA_FORMAT", "list_raw"}};
  EXPECT_EQ(info_value(run({"--info"}).out, "Format"), "list_raw");
  EXPECT_EQ(info_value(run({"--format=x", "--info"}).out, "Format"), "x");
}

// 20000-character values pass through whole. The first Param line is beam_wavelength_Angs, so
// parameters are listed in table order, not command-line order. 5000 digits are refused with the
// whole text echoed. A 5000-character directory name cannot be created and ends the run with
// status 1.
TEST_F(CommandLine, LongTextsAreKeptWhole) {
  const std::string name(20000, 'f');
  const RunResult r =
      run({"sample_coh=" + name, "--format=" + name, "beam_wavelength_Angs=3", "--info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(info_value(r.out, "Param"), "beam_wavelength_Angs=3");
  EXPECT_NE(r.out.find("\n  Param: sample_coh=" + name + "\n"), std::string::npos);
  EXPECT_EQ(info_value(r.out, "Format"), name);

  const std::string digits(5000, '7');
  EXPECT_EQ(run({"beam_wavelength_Angs=" + digits}).err,
            "Error: Invalid value '" + digits +
                "' for floating point parameter beam_wavelength_Angs (zqparmerror_double)\n");
  const std::string deep(5000, 'd');
  const RunResult d = run({"-d", deep, "beam_wavelength_Angs=3"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: unable to create directory '" + deep +
                       "' (zquse_dir)\n(Maybe the directory already exists?)\n");
}

// The 15 empty lines answer the 15 parameters of the help text, each keeping its default. "-n 0"
// means no rays are traced, yet the description file is still written.
TEST_F(CommandLine, EmptyAnswersKeepTheDefaults) {
  // The prompts go to stdout, the answers come from stdin.
  const RunResult r = run({"-n", "0", "-d", "out"}, std::string(15, '\n'));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(lines_of_prompts(), 0), 0u);
  EXPECT_NE(r.out.find("Set value of instrument parameter sample_detector_distance_m (double) "
                       "[default='4.0']:\n"),
            std::string::npos);
  const std::string sim = dir_.read("out/ondrix.sim");
  EXPECT_NE(sim.find("  Param: beam_wavelength_Angs=2\n"), std::string::npos);
  EXPECT_NE(sim.find("  Param: sample_coh=Rb_liq_coh.sqw\n"), std::string::npos);
}

// The first answer's "\r\n" is dropped whole, so the value is 3.5. The 13 empty lines cover the
// other parameters, giving 2 + 13 = 15 answers.
TEST_F(CommandLine, AnswersEndingInCrLfAreReadWithoutBoth) {
  const RunResult r = run({"-n", "0", "-d", "out"}, "3.5\r\n0.2\n" + std::string(13, '\n'));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string sim = dir_.read("out/ondrix.sim");
  EXPECT_NE(sim.find("  Param: beam_wavelength_Angs=3.5\n"), std::string::npos);
  EXPECT_NE(sim.find("  Param: beam_resolution_meV=0.2\n"), std::string::npos);
}

// One parameter given on the command line suppresses every prompt. The others take their defaults.
TEST_F(CommandLine, AParameterOnTheCommandLineMeansNoPrompt) {
  const RunResult r = run({"-n", "0", "-d", "out", "beam_wavelength_Angs=4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Set value"), std::string::npos);
  EXPECT_NE(dir_.read("out/ondrix.sim").find("  Param: beam_wavelength_Angs=4\n"),
            std::string::npos);
}

// "\n\n" answers the first two parameters with defaults and runs out at the third, sample_coh. A
// refused answer fails at once because the parameter has a default. Every failure happens before
// the "never" directory would be made.
TEST_F(CommandLine, PromptFailures) {
  struct Case {
    std::string input;
    std::string err;
  } const cases[] = {
      {"", NO_INPUT},
      {"\n\n", "Error: empty input for paramater sample_coh (zqreadparams)\n"},
      {"abc\n",
       "Error: Invalid value 'abc' for floating point parameter beam_wavelength_Angs "
       "(zqparmerror_double)\n"
       "       Change beam_wavelength_Angs default value in instrument definition.\n"},
      // An overlong answer is refused whole; its rest does not answer the next prompt.
      {std::string(1100, '1') + "\n\n",
       "Error: Invalid value '" + std::string(1023, '1') +
           "' for floating point parameter beam_wavelength_Angs (zqparmerror_double)\n"
           "       Change beam_wavelength_Angs default value in instrument definition.\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run({"-d", "never"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "never"));
}

// One directory form: the option arguments, the directory that appears relative to the working
// directory, and the text the refusal quotes.
struct DirCase {
  std::vector<std::string> option;
  std::string created;
  std::string typed;  // as the refusal names it
};
// GoogleTest prints each instance by the created directory rather than by the raw struct bytes.
void PrintTo(const DirCase& c, std::ostream* os) {
  *os << c.created;
}

class OutputDirectory : public CommandLine, public testing::WithParamInterface<DirCase> {};

// The first run creates the directory and names it in the "begin simulation:" line. A second
// identical run finds the directory already there and exits with status 1.
TEST_P(OutputDirectory, IsCreatedOnceOnly) {
  const DirCase& c = GetParam();
  std::vector<std::string> args = {"-n", "0", "beam_wavelength_Angs=3"};
  args.insert(args.end(), c.option.begin(), c.option.end());
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(dir_.path() / c.created));
  EXPECT_NE(dir_.read(c.created + "/ondrix.sim").find("\nbegin simulation: " + c.created + "\n"),
            std::string::npos);
  // A second run into the same directory is refused, naming the text as typed.
  r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unable to create directory '" + c.typed +
                       "' (zquse_dir)\n(Maybe the directory already exists?)\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, OutputDirectory,
                         testing::Values(DirCase{{"-dplain"}, "plain", "plain"},
                                         DirCase{{"--dir=trail//"}, "trail", "trail//"},
                                         DirCase{{"-d", "file://url"}, "url", "file://url"}));

}  // namespace
