// Runs of the default instrument with several ranks under mpirun on this machine: the
// same files for every thread count, files that agree with a one-process run of the same
// seed but for the order of the sums, a save and a stop by signal through mpirun that hold
// every rank's committed blocks, and stopped runs that resume with as many ranks from the
// last complete generation of their checkpoint, whose shares each rank writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Three ranks: a reduction tree of two levels, in which rank 2 hands its sum on unpaired.
TEST(Mpi, EveryThreadCountWritesTheSameFiles) {
  TempDir tmp;
  for (const int ranks : {2, 3}) {
    Files first;
    for (const std::string threads : {"1", "2"}) {
      const std::string dir = "out_" + std::to_string(ranks) + "_" + threads;
      const RunResult r = run_program(mpi_options(tmp, {}, run_args(dir, RAYS, threads), ranks),
                                      std::chrono::seconds(600));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("] " + std::to_string(ranks) + " ranks, " +
                           std::to_string(ranks * std::stoi(threads)) +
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
        EXPECT_TRUE(text == first[name])
            << name << " differs with " << threads << " threads of " << ranks << " ranks";
    }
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

// Several ranks add the blocks' sums in another order than one process (each rank its
// own, then along the reduction tree): the same text but for printed values that may
// differ by one unit of their last digit, and the same events. Four ranks: two levels.
TEST(Mpi, AgreesWithOneProcessOfTheSameSeed) {
  TempDir tmp;
  const RunResult one =
      run_program(options(tmp, run_args("out_one", RAYS, "2")), std::chrono::seconds(600));
  ASSERT_EQ(one.status, 0) << one.err;
  const Files b = files_of(tmp, "out_one");
  for (const int count : {2, 4}) {
    const std::string dir = "out_ranks_" + std::to_string(count);
    const RunResult ranks = run_program(mpi_options(tmp, {}, run_args(dir, RAYS, ""), count),
                                        std::chrono::seconds(600));
    ASSERT_EQ(ranks.status, 0) << ranks.out << ranks.err;
    EXPECT_NE(ranks.out.find("] " + std::to_string(count) + " ranks, " + std::to_string(count) +
                             " threads in all"),
              std::string::npos)
        << ranks.out;
    const Files a = files_of(tmp, dir);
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
  ASSERT_EQ(saves.size(), 2u) << p.out();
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

// Two ranks: 50 blocks of 10000 rays. Four: 75 rounds of four blocks, in which the ranks
// meet (and act on signals) after rounds 16, 32, 48, 64 and 75: meetings enough to stop a
// run well before its end.
double resume_rays(int ranks) {
  return ranks == 4 ? 3e6 : 5e5;
}

std::vector<std::string> resume_run_args(std::vector<std::string> more = {}, int ranks = 2) {
  std::vector<std::string> args = {
      "-n", std::to_string(static_cast<long>(resume_rays(ranks))), "-s", "4242", "-d", "run"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("beam_wavelength_Angs=2");
  return args;
}

// The last data sets of an uninterrupted run of `ranks` ranks, made once per count.
const std::map<std::string, std::string>& uninterrupted(int ranks) {
  static std::map<int, std::map<std::string, std::string>> by_ranks;
  if (!by_ranks.count(ranks)) {
    const TempDir tmp;
    const RunResult r = run_program(mpi_options(tmp, {}, resume_run_args({}, ranks), ranks),
                                    std::chrono::seconds(600));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    by_ranks[ranks] = last_data_sets(tmp.path() / "run");
  }
  return by_ranks.at(ranks);
}

void expect_uninterrupted(const fs::path& dir, int ranks = 2) {
  expect_data_sets(uninterrupted(ranks), dir);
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

void signal_ranks(const RunningProgram& p, int sig, std::size_t count = 2) {
  const std::vector<pid_t> ranks = ranks_of(p.pid());
  ASSERT_EQ(ranks.size(), count);
  for (const pid_t pid : ranks) kill(pid, sig);
}

// The share files of rank `r`, of both generations, that are in `dir`.
std::vector<fs::path> shares_of_rank(const fs::path& dir, int r) {
  std::vector<fs::path> found;
  for (const char* slot : {"0", "1"}) {
    const fs::path p = dir / ("ondrix.checkpoint." + std::string(slot) + "." + std::to_string(r));
    if (fs::exists(p)) found.push_back(p);
  }
  return found;
}

// TERM to every rank of four at about a third saves and stops the run; a resume with
// another number of ranks is refused and changes nothing, and so is one whose rank 2
// finds its share damaged; one with as many ends like the run that never stopped.
TEST(Mpi, StopByTermThenResumeWithAsManyRanks) {
  TempDir tmp;
  RunningProgram p(mpi_options(tmp, {}, resume_run_args({}, 4), 4));
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(tmp.path() / "run" / "ondrix.sim"); },
                           std::chrono::seconds(300)));
  std::size_t end = 0;
  for (int tries = 0; tries < 2000 && committed_rays(p.out(), end) < resume_rays(4) / 3; ++tries) {
    p.send(SIGUSR1);
    ASSERT_TRUE(
        p.wait_for_stdout("Resuming simulation (continue)\n", end, std::chrono::seconds(120), &end))
        << p.out() << p.err();
  }
  signal_ranks(p, SIGTERM, 4);
  ASSERT_TRUE(p.wait_for_stdout("Finishing simulation (save results and exit)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out() << p.err();
  const double stopped = committed_rays(p.out(), end);
  ASSERT_EQ(p.finish(std::chrono::seconds(300)).status, 0) << p.out() << p.err();
  ASSERT_LT(stopped, resume_rays(4));

  const auto stopped_files = raw_files(tmp.path() / "run");
  const RunOptions others[] = {
      options(tmp, {"--resume=run"}),
      mpi_options(tmp, {}, {"--resume=run"}, 3),
  };
  for (const RunOptions& o : others) {
    const RunResult r = run_program(o, std::chrono::seconds(300));
    EXPECT_EQ(r.status, 1) << o.exe;
    EXPECT_NE(r.err.find("Error: the run in 'run' ran as 4 processes (MPI ranks); resume it "
                         "with as many (zqresume)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(raw_files(tmp.path() / "run") == stopped_files) << o.exe;
  }

  // Rank 2's share, in whichever generation the checkpoint names.
  const std::vector<fs::path> shares = shares_of_rank(tmp.path() / "run", 2);
  ASSERT_FALSE(shares.empty());
  struct Damage {
    const char* what;
    std::function<void(const fs::path&, const std::string&)> apply;
  };
  const Damage damages[] = {
      {"checksum mismatch",
       [](const fs::path& f, std::string bytes) {
         bytes[bytes.size() / 2] ^= 0x10;
         std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"wrong size",
       [](const fs::path& f, const std::string& bytes) {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 8);
       }},
      {"missing", [](const fs::path& f, const std::string&) { fs::remove(f); }},
  };
  for (const Damage& d : damages) {
    std::vector<std::string> good;
    for (const fs::path& f : shares) {
      good.push_back(read_file(f));
      d.apply(f, good.back());
    }
    const auto damaged = raw_files(tmp.path() / "run");
    const RunResult r =
        run_program(mpi_options(tmp, {}, {"--resume=run"}, 4), std::chrono::seconds(300));
    EXPECT_EQ(r.status, 1) << d.what;
    EXPECT_NE(r.err.find("of rank 2 is damaged (" + std::string(d.what) + ") (zqresume)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(raw_files(tmp.path() / "run") == damaged) << d.what;
    for (std::size_t i = 0; i < shares.size(); ++i)
      std::ofstream(shares[i], std::ios::binary | std::ios::trunc) << good[i];
  }
  ASSERT_TRUE(raw_files(tmp.path() / "run") == stopped_files);

  const RunResult r =
      run_program(mpi_options(tmp, {}, {"--resume=run"}, 4), std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_uninterrupted(tmp.path() / "run", 4);
  // Before the last data set, the one the stop saved.
  const std::string sim = read_file(tmp.path() / "run" / "ondrix.sim");
  EXPECT_NE(sim.find("begin data"), sim.rfind("begin data"));
}

// A kill while a checkpoint is written leaves the one before it: its manifest stays in
// place and names the other generation's shares. Rank 3's share file of the next
// generation is a pipe that no one reads, so that rank 3 stops in its write while the
// others have written theirs; then every rank is killed.
TEST(Mpi, KillWhileACheckpointIsWrittenResumesFromThePreviousOne) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "run";
  const fs::path manifest = dir / "ondrix.checkpoint";
  RunningProgram p(mpi_options(tmp, {}, resume_run_args({}, 4), 4));
  // The first checkpoint, then a save's: both generations on the disk.
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(manifest); }, std::chrono::seconds(300)))
      << p.out() << p.err();
  const auto first_inode = [&] {
    struct stat st {};
    return ::stat(manifest.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t first = first_inode();
  std::size_t end = 0;
  p.send(SIGUSR2);
  ASSERT_TRUE(p.wait_for_stdout("Saving data and resume simulation (continue)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out() << p.err();
  ASSERT_TRUE(p.wait_until([&] { return first_inode() != first; }, std::chrono::seconds(300)));
  const std::string before = read_file(manifest);
  const std::string kept_sim = read_file(dir / "ondrix.sim");

  // The generation written least recently is the next one's.
  const auto mtime = [](const fs::path& f) { return fs::last_write_time(f); };
  const std::string next_slot =
      mtime(dir / "ondrix.checkpoint.0.0") < mtime(dir / "ondrix.checkpoint.1.0") ? "0" : "1";
  const fs::path leader_next = dir / ("ondrix.checkpoint." + next_slot + ".0");
  const fs::path pipe = dir / ("ondrix.checkpoint." + next_slot + ".3");
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  const auto leader_was = mtime(leader_next);
  p.send(SIGUSR2);
  ASSERT_TRUE(
      p.wait_until([&] { return mtime(leader_next) != leader_was; }, std::chrono::seconds(300)))
      << p.out() << p.err();
  signal_ranks(p, SIGKILL, 4);
  EXPECT_NE(p.finish(std::chrono::seconds(300)).status, 0);
  EXPECT_TRUE(read_file(manifest) == before) << "the interrupted checkpoint's manifest is in place";
  // The second save's data are in the files; the resume cuts them off again.
  EXPECT_GT(read_file(dir / "ondrix.sim").size(), kept_sim.size());

  fs::remove(pipe);
  const RunResult r =
      run_program(mpi_options(tmp, {}, {"--resume=run"}, 4), std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("] resuming run at block "), std::string::npos) << r.out;
  expect_uninterrupted(dir, 4);
}

// Rank 1 works in another directory, where the output directory named relative to it is
// not the leader's: the leader writes rank 1's share as well, one share at a time, and a
// resume reads it there for rank 1.
TEST(Mpi, LeaderWritesTheShareOfARankThatDoesNotSeeTheDirectory) {
  TempDir tmp;
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const auto two_places = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--oversubscribe"};
    if (geteuid() == 0) all.push_back("--allow-run-as-root");
    all.insert(all.end(), {"-np", "1", KOLVANE_EXE});
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {":", "-np", "1", "--wdir", elsewhere.string(), KOLVANE_EXE});
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o = options(tmp, all);
    o.exe = KOLVANE_MPIEXEC;
    return o;
  };
  RunningProgram p(two_places(resume_run_args()));
  const fs::path manifest = tmp.path() / "run" / "ondrix.checkpoint";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(manifest); }, std::chrono::seconds(300)))
      << p.out() << p.err();
  signal_ranks(p, SIGKILL);
  EXPECT_NE(p.finish(std::chrono::seconds(300)).status, 0);
  EXPECT_FALSE(shares_of_rank(tmp.path() / "run", 1).empty());
  if (fs::exists(elsewhere / "run")) {
    EXPECT_TRUE(shares_of_rank(elsewhere / "run", 1).empty());
  }

  const RunResult r = run_program(two_places({"--resume=run"}), std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("] resuming run at block "), std::string::npos) << r.out;
  expect_uninterrupted(tmp.path() / "run");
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
