// Runs of the default instrument with two ranks under mpirun on this machine: the same
// files for every thread count, files that agree with a one-process run of the same seed
// but for the order of the sums, a save and a stop by signal through mpirun that hold
// every rank's committed blocks, and stopped runs that resume with as many ranks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_files.h"
#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using ondrix::test::array_of;
using ondrix::test::committed_rays;
using ondrix::test::expect_data_sets;
using ondrix::test::last_data_sets;
using ondrix::test::masked_run_files;
using ondrix::test::raw_files;
using ondrix::test::read_file;
using ondrix::test::run_program;
using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

using Files = std::map<std::string, std::string>;

RunOptions options(const TempDir& tmp, std::vector<std::string> args) {
  return ondrix::test::user_run(tmp.path(), std::move(args), "mpi");
}

// mpirun with `ranks` ranks on this machine, whatever its cores and user; `extra` before -np.
RunOptions mpi_options(const TempDir& tmp, const std::vector<std::string>& extra,
                       const std::vector<std::string>& args, int ranks = 2) {
  std::vector<std::string> all = {"--oversubscribe"};
  if (geteuid() == 0) all.push_back("--allow-run-as-root");
  all.insert(all.end(), extra.begin(), extra.end());
  all.insert(all.end(), {"-np", std::to_string(ranks), KOLVANE_EXE});
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o = options(tmp, all);
  o.exe = KOLVANE_MPIEXEC;
  return o;
}

std::vector<std::string> run_args(const std::string& dir, const std::string& rays,
                                  const std::string& threads) {
  std::vector<std::string> args = {"-n", rays, "-s", "20261213", "-d", dir};
  if (!threads.empty()) args.push_back("--threads=" + threads);
  args.push_back("beam_wavelength_Angs=2");
  return args;
}

// The masked files of `dir` (a name found nowhere else in them), with that name replaced
// by "out".
Files files_of(const TempDir& tmp, const std::string& dir) {
  Files files = masked_run_files(tmp.path() / dir);
  for (auto& [name, text] : files) text = std::regex_replace(text, std::regex(dir), "out");
  return files;
}

// Four blocks of 10000 rays and a short one: ranks of two and three blocks.
const char RAYS[] = "45000";

TEST(Mpi, EveryThreadCountWritesTheSameFiles) {
  TempDir tmp;
  Files first;
  for (const std::string threads : {"1", "2"}) {
    const std::string dir = "out_" + threads;
    const RunResult r =
        run_program(mpi_options(tmp, {}, run_args(dir, RAYS, threads)), std::chrono::seconds(600));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] 2 ranks, " + std::to_string(2 * std::stoi(threads)) +
                         " threads in all, blocks of 10000 rays\n"),
              std::string::npos)
        << r.out;
    // One rank prints: one report per sample.
    EXPECT_EQ(r.out.find("[Kolvane] Initialize"), r.out.rfind("[Kolvane] Initialize")) << r.out;
    const Files files = files_of(tmp, dir);
    ASSERT_EQ(files.size(), 12u);
    if (first.empty()) {
      first = files;
      continue;
    }
    for (const auto& [name, text] : files)
      EXPECT_TRUE(text == first[name]) << name << " differs with " << threads << " threads";
  }
}

// Numbers of a text, and the text with each replaced by '#'.
const std::regex NUMBER(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");

// One unit of the last digit printed: "1.2345e-07" 1e-11, "120" 1, "0.25" 0.01.
double last_digit(const std::string& t) {
  const std::size_t e = t.find_first_of("eE");
  const std::string mantissa = t.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::stoi(t.substr(e + 1));
  const std::size_t dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  return std::pow(10.0, exponent - decimals);
}

// Two ranks add the blocks' sums in another order than one process: the same text but
// for printed values that may differ by one unit of their last digit, and the same events.
TEST(Mpi, AgreesWithOneProcessOfTheSameSeed) {
  TempDir tmp;
  const RunResult ranks =
      run_program(mpi_options(tmp, {}, run_args("out_ranks", RAYS, "")), std::chrono::seconds(600));
  ASSERT_EQ(ranks.status, 0) << ranks.out << ranks.err;
  EXPECT_NE(ranks.out.find("] 2 ranks, 2 threads in all"), std::string::npos) << ranks.out;
  const RunResult one =
      run_program(options(tmp, run_args("out_one", RAYS, "2")), std::chrono::seconds(600));
  ASSERT_EQ(one.status, 0) << one.err;
  const Files a = files_of(tmp, "out_ranks"), b = files_of(tmp, "out_one");
  ASSERT_EQ(a.size(), 12u);
  for (const auto& [name, text] : b) {
    ASSERT_TRUE(a.count(name)) << name;
    const std::string& other = a.at(name);
    EXPECT_TRUE(std::regex_replace(text, NUMBER, "#") == std::regex_replace(other, NUMBER, "#"))
        << name << ": not the same text but for the numbers";
    auto x = std::sregex_iterator(text.begin(), text.end(), NUMBER);
    auto y = std::sregex_iterator(other.begin(), other.end(), NUMBER);
    for (; x != std::sregex_iterator() && y != std::sregex_iterator(); ++x, ++y) {
      const std::string u = x->str(), v = y->str();
      if (u == v) continue;
      const double unit = std::max(last_digit(u), last_digit(v));
      EXPECT_LE(std::fabs(std::stod(u) - std::stod(v)), unit * (1 + 1e-9))
          << name << ": " << u << " against " << v;
    }
    if (name != "ondrix.sim") {
      EXPECT_TRUE(array_of(text, "Events") == array_of(other, "Events")) << name;
    }
  }
}

// The saves of the description file: per save, the rays it holds (its "ratio" line, or its
// "Ncount" line once all are traced) and per monitor the values I, I_err and N.
struct Save {
  double rays = 0;
  std::map<std::string, std::vector<double>> values;
};
std::vector<Save> saves_of(const std::string& sim) {
  static const std::regex block(
      R"(component: (\w+)\n(?:  [^\n]*\n)*?  (?:ratio: (\S+)/\S+|Ncount: (\S+))\n(?:  [^\n]*\n)*?)"
      R"(  values: (\S+) (\S+) (\S+)\n)");
  std::vector<Save> saves(1);
  for (auto it = std::sregex_iterator(sim.begin(), sim.end(), block); it != std::sregex_iterator();
       ++it) {
    if (saves.back().values.count((*it)[1])) saves.emplace_back();
    saves.back().rays = std::stod((*it)[(*it)[2].matched ? 2 : 3]);
    saves.back().values[(*it)[1]] = {std::stod((*it)[4]), std::stod((*it)[5]), std::stod((*it)[6])};
  }
  return saves;
}

// USR2 through mpirun saves the blocks both ranks committed, and TERM, with a kill timeout
// that leaves time for the final save, saves them and stops every rank. Almost every ray
// crosses the beam monitor SampleIn: its event count, against the fraction that misses it
// in a one-process run, says that a save holds just the rays it counts.
TEST(Mpi, SaveAndStopThroughMpirunHoldEveryRanksBlocks) {
  TempDir tmp;
  // A bank at 1 m has maps of 117 tubes, which save in a fraction of the time of the 468
  // at 4 m: the final save fits well within the kill timeout also on a busy machine.
  std::vector<std::string> ref_args = run_args("out_ref", "2e5", "2");
  ref_args.push_back("sample_detector_distance_m=1");
  const RunResult ref = run_program(options(tmp, ref_args));
  ASSERT_EQ(ref.status, 0) << ref.err;
  const Files ref_files = files_of(tmp, "out_ref");
  const std::vector<Save> ref_saves = saves_of(ref_files.at("ondrix.sim"));
  ASSERT_EQ(ref_saves.size(), 1u);
  const double miss = 1 - ref_saves[0].values.at("SampleIn")[2] / 2e5;
  ASSERT_GT(miss, 0);

  RunningProgram p(mpi_options(tmp, {"--mca", "odls_base_sigkill_timeout", "20"},
                               {"-n", "1e12", "-s", "99", "-d", "out_long",
                                "beam_wavelength_Angs=2", "sample_detector_distance_m=1"}));
  const fs::path sim = tmp.path() / "out_long" / "ondrix.sim";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(sim); }, std::chrono::seconds(120)));
  std::size_t end = 0;
  p.send(SIGUSR1);
  ASSERT_TRUE(
      p.wait_for_stdout("Resuming simulation (continue)\n", 0, std::chrono::seconds(120), &end))
      << p.out() << p.err();
  p.send(SIGUSR2);
  ASSERT_TRUE(p.wait_for_stdout("Saving data and resume simulation (continue)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out() << p.err();
  // One status block only, although mpirun sends each signal to both ranks.
  EXPECT_EQ(p.out().find("SIGUSR1"), p.out().rfind("SIGUSR1")) << p.out();
  p.send(SIGTERM);
  p.finish(std::chrono::seconds(180));

  const Files long_run = files_of(tmp, "out_long");
  const std::vector<Save> saves = saves_of(long_run.at("ondrix.sim"));
  ASSERT_EQ(saves.size(), 2u);
  ASSERT_GT(saves[1].rays, saves[0].rays);
  for (const Save& s : saves) {
    EXPECT_EQ(std::fmod(s.rays, 20000), 0) << s.rays << ": not two equal shares of blocks";
    EXPECT_EQ(s.values.size(), 11u);
    // Binomial spread of the rays that miss, and that of the reference's estimate.
    const double n = s.values.at("SampleIn")[2];
    const double sigma = std::sqrt(s.rays * miss + std::pow(s.rays / 2e5, 2) * 2e5 * miss);
    EXPECT_NEAR(n, s.rays * (1 - miss), 5 * sigma + 1) << s.rays << " rays";
  }
  // The final data set of every map is whole.
  for (const auto& [name, text] : ref_files) {
    if (name == "ondrix.sim") continue;
    const auto rows = array_of(long_run.at(name), "Events");
    const auto expected = array_of(text, "Events");
    ASSERT_EQ(rows.size(), expected.size()) << name;
    EXPECT_EQ(rows.back().size(), expected.back().size()) << name;
  }
}

// ---- Resume -------------------------------------------------------------------------

// 50 blocks of 10000 rays: rounds enough to stop a run well before its end.
const char RESUME_RAYS[] = "500000";
constexpr double RESUME_RAY_COUNT = 5e5;

std::vector<std::string> resume_run_args(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-n", RESUME_RAYS, "-s", "4242", "-d", "run"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("beam_wavelength_Angs=2");
  return args;
}

// The last data sets of an uninterrupted run of two ranks, made once.
const std::map<std::string, std::string>& uninterrupted() {
  static TempDir* tmp = new TempDir;
  static const std::map<std::string, std::string> files = [] {
    const RunResult r =
        run_program(mpi_options(*tmp, {}, resume_run_args()), std::chrono::seconds(600));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return last_data_sets(tmp->path() / "run");
  }();
  return files;
}

void expect_uninterrupted(const fs::path& dir) {
  expect_data_sets(uninterrupted(), dir);
}

// The ranks that mpirun `parent` started: its children. A batch queue or a machine that
// goes down reaches them without mpirun.
std::vector<pid_t> ranks_of(pid_t parent) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) pids.push_back(std::stoi(name));
  }
  return pids;
}

void signal_ranks(const RunningProgram& p, int sig) {
  const std::vector<pid_t> ranks = ranks_of(p.pid());
  ASSERT_EQ(ranks.size(), 2u);
  for (const pid_t pid : ranks) kill(pid, sig);
}

// TERM to every rank at about a third saves and stops the run; a resume with another
// number of ranks is refused and changes nothing, one with as many ends like the run that
// never stopped.
TEST(Mpi, StopByTermThenResumeWithAsManyRanks) {
  TempDir tmp;
  RunningProgram p(mpi_options(tmp, {}, resume_run_args()));
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(tmp.path() / "run" / "ondrix.sim"); },
                           std::chrono::seconds(300)));
  std::size_t end = 0;
  for (int tries = 0; tries < 2000 && committed_rays(p.out(), end) < RESUME_RAY_COUNT / 3;
       ++tries) {
    p.send(SIGUSR1);
    ASSERT_TRUE(
        p.wait_for_stdout("Resuming simulation (continue)\n", end, std::chrono::seconds(120), &end))
        << p.out() << p.err();
  }
  signal_ranks(p, SIGTERM);
  ASSERT_TRUE(p.wait_for_stdout("Finishing simulation (save results and exit)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out() << p.err();
  const double stopped = committed_rays(p.out(), end);
  ASSERT_EQ(p.finish(std::chrono::seconds(300)).status, 0) << p.out() << p.err();
  ASSERT_LT(stopped, RESUME_RAY_COUNT);

  const auto stopped_files = raw_files(tmp.path() / "run");
  const RunOptions others[] = {
      options(tmp, {"--resume=run"}),
      mpi_options(tmp, {}, {"--resume=run"}, 3),
  };
  for (const RunOptions& o : others) {
    const RunResult r = run_program(o, std::chrono::seconds(300));
    EXPECT_EQ(r.status, 1) << o.exe;
    EXPECT_NE(r.err.find("Error: the run in 'run' ran as 2 processes (MPI ranks); resume it "
                         "with as many (zqresume)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(raw_files(tmp.path() / "run") == stopped_files) << o.exe;
  }

  const RunResult r =
      run_program(mpi_options(tmp, {}, {"--resume=run"}), std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_uninterrupted(tmp.path() / "run");
  // Before the last data set, the one the stop saved.
  const std::string sim = read_file(tmp.path() / "run" / "ondrix.sim");
  EXPECT_NE(sim.find("begin data"), sim.rfind("begin data"));
}

// A timed checkpoint holds every rank's share without a save: killed without warning, the
// run resumes from it.
TEST(Mpi, KillAfterATimedCheckpointThenResume) {
  TempDir tmp;
  RunningProgram p(mpi_options(tmp, {}, resume_run_args({"--checkpoint-minutes=0.002"})));
  const fs::path checkpoint = tmp.path() / "run" / "ondrix.checkpoint";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(checkpoint); }, std::chrono::seconds(300)))
      << p.out() << p.err();
  signal_ranks(p, SIGKILL);
  EXPECT_NE(p.finish(std::chrono::seconds(300)).status, 0);
  EXPECT_EQ(read_file(tmp.path() / "run" / "ondrix.sim").find("begin data"), std::string::npos);

  const RunResult r = run_program(mpi_options(tmp, {}, {"--resume=run", "--checkpoint-minutes=60"}),
                                  std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("] resuming run at block "), std::string::npos) << r.out;
  expect_uninterrupted(tmp.path() / "run");
}

// The leader holds the directory from the start and writes the first checkpoint right
// after the set-up: a second mpirun there is refused and changes nothing. A final save that
// cannot write a data file leaves the run unfinished; once the cause is gone, a resume
// repeats only the final save.
TEST(Mpi, SecondRunRefusedAndFailedFinalSaveRepeatedByResume) {
  TempDir tmp;
  RunningProgram p(mpi_options(tmp, {}, resume_run_args()));
  const fs::path checkpoint = tmp.path() / "run" / "ondrix.checkpoint";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(checkpoint); }, std::chrono::seconds(300)))
      << p.out() << p.err();
  signal_ranks(p, SIGSTOP);
  std::smatch m;
  const std::string bytes = read_file(checkpoint);
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("M_total_[0-9]+")));
  const fs::path blocked = tmp.path() / "run" / (m.str() + ".A_t");
  fs::create_directory(blocked);

  const auto before = raw_files(tmp.path() / "run");
  const RunResult second =
      run_program(mpi_options(tmp, {}, {"--resume=run"}), std::chrono::seconds(300));
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("Error: another process is working in 'run'"), std::string::npos)
      << second.err;
  EXPECT_TRUE(raw_files(tmp.path() / "run") == before);

  signal_ranks(p, SIGCONT);
  const RunResult failed = p.finish(std::chrono::seconds(600));
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.err.find("Warning: the final save failed"), std::string::npos) << failed.err;
  fs::remove(blocked);
  const RunResult r =
      run_program(mpi_options(tmp, {}, {"--resume=run"}), std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("] resuming run at block 50 of 50\n"), std::string::npos) << r.out;
  expect_uninterrupted(tmp.path() / "run");
}

}  // namespace
