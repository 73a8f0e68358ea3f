// Resuming a stopped parallel run from its checkpoint: a stop by TERM and a kill after a
// timed checkpoint both end, resumed with another thread count, in the data of a run that
// never stopped; damaged, truncated and older checkpoints are refused and change nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/run_files.h"
#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using ondrix::test::committed_rays;
using ondrix::test::expect_data_sets;
using ondrix::test::last_data_sets;
using ondrix::test::raw_files;
using ondrix::test::read_file;
using ondrix::test::run_program;
using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

// RAYS goes to -n as text and RAY_COUNT is the same count as a number, compared with what
// committed_rays reads. Keep the two equal.
constexpr const char* RAYS = "300000";  // 30 blocks
constexpr double RAY_COUNT = 300000;

RunOptions options(const TempDir& tmp, std::vector<std::string> args) {
  return ondrix::test::user_run(tmp.path(), std::move(args), "resume");
}

// Every fresh run uses seed 4242 and sample_width_m=0.021, so its data can be compared with the
// reference run. The conflict cases below quote these exact values in their expected errors. Any
// extra arguments go before the instrument parameter.
std::vector<std::string> run_args(const std::string& threads, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-n", RAYS, "-s", "4242", "-d", "run", "--threads=" + threads};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("sample_width_m=0.021");
  return args;
}

// What an uninterrupted run writes, made once.
const std::map<std::string, std::string>& uninterrupted() {
  // Made with new and never deleted, so its destructor never runs and the reference directory
  // lasts for the whole test process.
  static TempDir* tmp = new TempDir;
  // Built only on the first call, as a function-local static. It uses 3 threads, while the stopped
  // runs use 2 and resume with 1 or 3. EXPECT_EQ is used because gtest's ASSERT_* cannot be used
  // in a lambda that returns a value.
  static const std::map<std::string, std::string> files = [] {
    const RunResult r = run_program(options(*tmp, run_args("3")), std::chrono::seconds(600));
    EXPECT_EQ(r.status, 0) << r.err;
    return last_data_sets(tmp->path() / "run");
  }();
  return files;
}

// Only --resume and --threads are given, so every other setting must come from the checkpoint.
RunResult resume(const TempDir& tmp, const std::string& threads) {
  return run_program(options(tmp, {"--resume=run", "--threads=" + threads}),
                     std::chrono::seconds(600));
}

void expect_uninterrupted(const fs::path& dir) {
  expect_data_sets(uninterrupted(), dir);
}

TEST(Resume, StopByTermThenResumeWithAnotherThreadCount) {
  TempDir tmp;
  RunningProgram p(options(tmp, run_args("2")));
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(tmp.path() / "run" / "ondrix.sim"); },
                           std::chrono::seconds(300)));
  // Status reports until a third of the rays are committed, then the stop.
  std::size_t end = 0;
  // Each SIGUSR1 gets a status report, and the program then prints the resume line. end moves past
  // each match, so the next report is read after it. This stops the run partway, once about a
  // third of 300000 rays, some 100000, are committed.
  for (int tries = 0; tries < 2000 && committed_rays(p.out(), end) < RAY_COUNT / 3; ++tries) {
    p.send(SIGUSR1);
    ASSERT_TRUE(
        p.wait_for_stdout("Resuming simulation (continue)\n", end, std::chrono::seconds(120), &end))
        << p.out();
  }
  // TERM should save the results and exit with status 0, as checked below.
  p.send(SIGTERM);
  ASSERT_TRUE(p.wait_for_stdout("Finishing simulation (save results and exit)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out();
  const double stopped = committed_rays(p.out(), end);
  ASSERT_EQ(p.finish(std::chrono::seconds(120)).status, 0);
  // The count must lie strictly between zero and the total; otherwise the resume would start at
  // one end and not test continuing.
  ASSERT_GT(stopped, 0);
  ASSERT_LT(stopped, RAY_COUNT);

  // Values that differ from the run's are refused and change nothing; the same are taken.
  struct Conflict {
    std::string arg;
    const char* message;
  };
  // Doubles are printed with 17 significant digits, so 0.021 shows as 0.021000000000000001.
  const Conflict conflicts[] = {
      {"-s5", "Error: the resumed run has seed 4242; the command line asks for 5."},
      {"sample_width_m=0.03",
       "Error: the resumed run has sample_width_m=0.021000000000000001; the command line asks "
       "for sample_width_m=0.029999999999999999."},
  };
  // Each refused resume must leave every file in the run directory byte for byte as this snapshot.
  const auto stopped_files = raw_files(tmp.path() / "run");
  for (const Conflict& c : conflicts) {
    const RunResult r = run_program(options(tmp, {"--resume=run", c.arg}));
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(raw_files(tmp.path() / "run") == stopped_files) << c.arg;
  }
  // Giving the run's own seed, count and width again is accepted; only values that differ are
  // refused.
  const RunResult r = run_program(options(tmp, {"--resume", "run", "--threads=1", "-s", "4242",
                                                "-n", RAYS, "sample_width_m=0.021"}),
                                  std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_uninterrupted(tmp.path() / "run");
  // Before the last data set, the one the stop saved.
  const std::string sim = read_file(tmp.path() / "run" / "ondrix.sim");
  // find and rfind differ only if "begin data" occurs at least twice: the data set the stop saved
  // and the final one.
  EXPECT_NE(sim.find("begin data"), sim.rfind("begin data"));

  // A finished run is not resumed again, and its files stay as they are.
  const auto before = raw_files(tmp.path() / "run");
  // Checked after a completed resume, so the run directory now holds a finished run.
  const RunResult again = resume(tmp, "2");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("had already finished"), std::string::npos) << again.err;
  EXPECT_TRUE(raw_files(tmp.path() / "run") == before);
}

TEST(Resume, KillAfterATimedCheckpoint) {
  TempDir tmp;
  // 0.002 minutes is 0.12 s, so a checkpoint appears soon after the start.
  RunningProgram p(options(tmp, run_args("2", {"--checkpoint-minutes=0.002"})));
  const fs::path checkpoint = tmp.path() / "run" / "ondrix.checkpoint";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(checkpoint); }, std::chrono::seconds(300)));
  p.send(SIGKILL);
  // KILL allows no save, so the resume below can rely only on the timed checkpoint.
  EXPECT_EQ(p.finish(std::chrono::seconds(120)).signal, SIGKILL);

  const RunResult r = resume(tmp, "3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_uninterrupted(tmp.path() / "run");
}

TEST(Resume, DamagedCheckpointsAreRefusedAndChangeNothing) {
  TempDir tmp;
  RunningProgram p(options(tmp, run_args("1")));
  std::size_t end = 0;
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(tmp.path() / "run" / "ondrix.sim"); },
                           std::chrono::seconds(300)));
  p.send(SIGTERM);
  ASSERT_TRUE(p.wait_for_stdout("Finishing simulation", end, std::chrono::seconds(120), &end));
  ASSERT_EQ(p.finish(std::chrono::seconds(120)).status, 0);
  const fs::path path = tmp.path() / "run" / "ondrix.checkpoint";
  const std::string good = read_file(path);
  ASSERT_GT(good.size(), 32u);

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string flipped = good;
  // XOR with 0x10 flips one bit of the middle byte, which is expected to be caught as a checksum
  // mismatch.
  flipped[good.size() / 2] ^= 0x10;
  std::string older = good;
  older[8] = 0;  // format version 0
  const Case cases[] = {
      {"one flipped byte", flipped, "is damaged (checksum mismatch)"},
      {"truncated", good.substr(0, good.size() - 100), "is damaged (truncated)"},
      {"older format", older, "has format version 0; this program reads format versions 1 and 2"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the checkpoint left by the case before. The snapshot is taken after
    // this write, so the comparison checks only what the resume did.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto before = raw_files(tmp.path() / "run");
    const RunResult r = resume(tmp, "2");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(raw_files(tmp.path() / "run") == before) << c.what;
  }
  // With the checkpoint gone, the resume must report that there is none.
  fs::remove(path);
  const RunResult none = resume(tmp, "2");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Error: no checkpoint 'run/ondrix.checkpoint' to resume from"),
            std::string::npos)
      << none.err;
}

TEST(Resume, OptionsRefusedBeforeAnythingIsRead) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The first case combines --resume with -d. The second gives --checkpoint-minutes without
  // --threads. The third has --threads but zero minutes. After every case the directory "other"
  // must not exist.
  const Case cases[] = {
      {{"--resume=run", "-d", "other"}, "-d/--dir cannot be given with it"},
      {{"--checkpoint-minutes=1", "-n", "10", "-d", "other", "sample_width_m=0.021"},
       "Error: --checkpoint-minutes needs --threads"},
      {{"--threads=1", "--checkpoint-minutes", "0", "-d", "other"},
       "Error: --checkpoint-minutes needs a number of minutes above 0, not '0'"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_program(options(tmp, c.args));
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "other"));
  }
}

}  // namespace
