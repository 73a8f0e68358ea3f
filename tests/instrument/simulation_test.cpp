// The simulator as a library: runs in the test's own process against the program's runs
// in processes of their own, refusals as errors, the progress callback, the results in
// memory against the files, and one run at a time.
#include "instrument/simulation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/run.h"
#include "support/run_files.h"
#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using ondrix::Exit;
using ondrix::instrument::MonitorData;
using ondrix::instrument::Request;
using ondrix::instrument::RunResults;
using ondrix::instrument::Simulation;
using ondrix::test::TempDir;

// The test process as the program's user_run sees it, working in `dir` for the run.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) {
    setenv("USER", "lib", 1);
    setenv("HOST", "lib", 1);
    unsetenv("VELMORA_FORMAT");
    unsetenv("VELMORA");
    fs::current_path(dir);
  }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// The program run with the command line the simulation gives its parser, in `cwd`.
ondrix::test::RunResult run_as_program(const Simulation& s, const fs::path& cwd) {
  std::vector<std::string> args = s.arguments();
  args.erase(args.begin());
  return ondrix::test::run_program(ondrix::test::user_run(cwd, args, "lib"));
}

std::string g(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

Simulation small_run(uint64_t rays, int64_t seed, const std::string& dir, int threads = -1) {
  Simulation s;
  s.options().ncount = rays;
  s.options().seed = seed;
  s.options().directory = dir;
  s.options().threads = threads;
  return s;
}

TEST(Simulation, TwoRunsInOneProcessEachEqualTheirOwnProcess) {
  TempDir lib, prog;
  // Different parameters and the parallel path first, then the defaults on the single
  // stream as a fresh process runs them.
  Simulation first = small_run(20000, 4242, "out", 2);
  first.set("beam_wavelength_Angs", 3.5).set("sample_rotation_deg", 30.0);
  Simulation second = small_run(20000, 4242, "again");
  {
    const InDirectory here(lib.path());
    EXPECT_EQ(first.run().status, 0);
    EXPECT_EQ(second.run().status, 0);
  }
  for (const Simulation* s : {&first, &second}) {
    const ondrix::test::RunResult p = run_as_program(*s, prog.path());
    ASSERT_EQ(p.status, 0) << p.err;
  }
  for (const char* dir : {"out", "again"}) {
    const auto want = ondrix::test::masked_run_files(prog.path() / dir);
    const auto got = ondrix::test::masked_run_files(lib.path() / dir);
    ASSERT_EQ(want.size(), 12u) << dir;
    ASSERT_EQ(got.size(), want.size()) << dir;
    for (const auto& [name, text] : want) {
      ASSERT_TRUE(got.count(name)) << dir << "/" << name;
      EXPECT_TRUE(got.at(name) == text) << dir << "/" << name << " differs from the program's";
    }
  }
  // The two runs differ: nothing of the first carried over into the second.
  EXPECT_NE(first.results().monitor("M_total")->total_intensity,
            second.results().monitor("M_total")->total_intensity);
}

TEST(Simulation, RefusalsComeBackWithTheProgramsMessageAndStatus) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;  // a part of what the program prints
  };
  // Longer than any buffer a message passes through.
  static const std::string long_value = "2" + std::string(700, '0') + "x";
  const std::string long_message = "Error: Invalid value '" + long_value +
                                   "' for floating point parameter beam_wavelength_Angs "
                                   "(zqparmerror_double)\n";
  const Case cases[] = {
      {"no_such_parameter", "1",
       "Error: unrecognized parameter no_such_parameter (zqparseoptions)\n"},
      {"beam_wavelength_Angs", "two",
       "Error: Invalid value 'two' for floating point parameter beam_wavelength_Angs "
       "(zqparmerror_double)\n"},
      {"beam_wavelength_Angs", "-1",
       "Kolvane: ERROR: beam_wavelength_Angs=-1 [Angs] must be a positive finite number\n"},
      {"sample_coh", "no_such_file.sqw", "no_such_file.sqw"},
      {"beam_wavelength_Angs", long_value.c_str(), long_message.c_str()},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    Simulation s = small_run(1000, 5, "");
    s.options().no_output_files = true;
    s.set(c.name, c.value);
    int status = -1;
    std::string message;
    try {
      const InDirectory here(tmp.path());
      s.run();
    } catch (const Exit& e) {
      status = e.status();
      message = e.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    const ondrix::test::RunResult p = run_as_program(s, tmp.path());
    EXPECT_EQ(status & 0xff, p.status) << c.name;
    EXPECT_TRUE(p.out.find(message) != std::string::npos ||
                p.err.find(message) != std::string::npos)
        << c.name << ": the program printed\n"
        << p.out << p.err;
  }
  // The directory refusal, then a run that works in the same process.
  fs::create_directories(tmp.path() / "taken");
  Simulation taken = small_run(1000, 5, "taken");
  try {
    const InDirectory here(tmp.path());
    taken.run();
    ADD_FAILURE() << "a directory that exists was taken";
  } catch (const Exit& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_STREQ(e.what(),
                 "Error: unable to create directory 'taken' (zquse_dir)\n"
                 "(Maybe the directory already exists?)\n");
  }
  // A parameter name that the command line would read as an option is refused as a name.
  Simulation option = small_run(1000, 5, "");
  option.set("-d", "elsewhere");
  try {
    option.run();
    ADD_FAILURE() << "an option passed as a parameter name";
  } catch (const Exit& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_STREQ(e.what(), "Error: unrecognized parameter -d (zqparseoptions)\n");
  }
  Simulation fine = small_run(3000, 5, "fine");
  const InDirectory here(tmp.path());
  EXPECT_EQ(fine.run().status, 0);
  EXPECT_GT(fine.results().monitor("M_total")->total_intensity, 0);
  EXPECT_EQ(fine.results().description.rays, 3000u);
}

// The last data set's "values:" line of a data file: "total error events".
std::string values_line(const std::string& text) {
  const std::size_t at = text.rfind("# values: ");
  return at == std::string::npos ? "" : text.substr(at + 10, text.find('\n', at) - at - 10);
}

// Every array of `m` against the last data set of its file, value by value as "%g".
void expect_equal_to_file(const MonitorData& m, const fs::path& dir) {
  const std::string text = ondrix::test::read_file(dir / m.filename);
  ASSERT_FALSE(text.empty()) << m.filename;
  EXPECT_EQ(values_line(text),
            g(m.total_intensity) + " " + g(m.total_error) + " " + g(m.total_events))
      << m.component;
  ASSERT_EQ(m.rank, 2) << m.component;
  ASSERT_EQ(m.shape.size(), 2u);
  const auto rows = static_cast<std::size_t>(m.shape[0]);
  const auto cols = static_cast<std::size_t>(m.shape[1]);
  EXPECT_EQ(static_cast<int64_t>(rows), m.axes[0].bins);
  EXPECT_EQ(static_cast<int64_t>(cols), m.axes[1].bins);
  const std::vector<double>* arrays[] = {&m.signal, &m.errors, &m.counts};
  const char* names[] = {"Data", "Errors", "Events"};
  for (int a = 0; a < 3; ++a) {
    const auto file = ondrix::test::array_of(text, names[a]);
    ASSERT_EQ(file.size(), rows) << m.component << " " << names[a];
    ASSERT_EQ(arrays[a]->size(), rows * cols);
    int differ = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(file[i].size(), cols);
      for (std::size_t j = 0; j < cols; ++j)
        differ += g((*arrays[a])[i * cols + j]) != g(file[i][j]);
    }
    EXPECT_EQ(differ, 0) << m.component << " " << names[a];
  }
}

TEST(Simulation, ResultsInMemoryEqualTheWrittenFiles) {
  TempDir tmp;
  Simulation s = small_run(30000, 99, "out", 1);
  Simulation quiet = small_run(30000, 99, "", 1);
  quiet.options().no_output_files = true;
  {
    const InDirectory here(tmp.path());
    s.run();
    quiet.run();
  }
  const RunResults& r = s.results();
  std::size_t data_files = 0;
  for (const auto& e : fs::directory_iterator(tmp.path() / "out"))
    data_files += e.path().extension() != ".sim" && e.path().extension() != ".checkpoint" &&
                  e.path().extension() != ".lock";
  ASSERT_EQ(r.monitors.size(), data_files);
  ASSERT_EQ(r.monitors.size(), 11u);
  for (const MonitorData& m : r.monitors) expect_equal_to_file(m, tmp.path() / "out");
  const MonitorData& bank = *r.monitor("M_total");
  EXPECT_EQ(bank.axes[1].var, "An");
  EXPECT_EQ(bank.axes[1].label, "Angle [deg]");
  EXPECT_EQ(bank.axes[1].unit, "deg");
  EXPECT_EQ(bank.axes[1].min, -30);
  EXPECT_EQ(bank.axes[1].max, 140);
  // Without data files the run keeps the same numbers.
  ASSERT_EQ(quiet.results().monitors.size(), r.monitors.size());
  for (std::size_t k = 0; k < r.monitors.size(); ++k) {
    const MonitorData& a = r.monitors[k];
    const MonitorData& b = quiet.results().monitors[k];
    EXPECT_EQ(a.component, b.component);
    EXPECT_EQ(a.signal, b.signal) << a.component;
    EXPECT_EQ(a.errors, b.errors) << a.component;
    EXPECT_EQ(a.counts, b.counts) << a.component;
  }
  // The run's description and the sample's report.
  EXPECT_EQ(r.description.seed, 99);
  EXPECT_EQ(r.description.rays, 30000u);
  EXPECT_EQ(r.description.parameters.size(), 15u);
  EXPECT_EQ(r.description.parameters[0].first, "beam_wavelength_Angs");
  EXPECT_EQ(r.description.parameters[0].second, "2");
  bool sample = false;
  for (const auto& rep : r.samples) {
    if (rep.component != "Sample_in") continue;
    sample = true;
    EXPECT_GT(rep.scatter_count, 0);
    EXPECT_GT(rep.scattering_fraction, 0);
    EXPECT_LT(rep.scattering_fraction, 1);
    EXPECT_GT(rep.single_coh + rep.single_inc, 0);
  }
  EXPECT_TRUE(sample);
}

// A run without data files writes nothing where it runs, neither a checkpoint nor a lock,
// and so runs beside another process working in the same directory.
TEST(Simulation, ARunWithoutFilesLeavesItsDirectoryAlone) {
  TempDir tmp;
  for (int threads : {-1, 1}) {
    Simulation s = small_run(3000, 8, "", threads);
    s.options().no_output_files = true;
    const InDirectory here(tmp.path());
    s.run();
    EXPECT_EQ(s.results().description.rays, 3000u);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << threads;
  }
  // Another process's lock on the directory: ondrix.lock held on a descriptor of its own.
  const std::string lock = (tmp.path() / "ondrix.lock").string();
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Simulation s = small_run(3000, 8, "", 1);
  s.options().no_output_files = true;
  {
    const InDirectory here(tmp.path());
    EXPECT_NO_THROW(s.run());
  }
  ::close(fd);
  EXPECT_EQ(s.results().description.rays, 3000u);
}

TEST(Simulation, ProgressSeesIncreasingCountsAndItsStopSavesCompletely) {
  for (int threads : {-1, 2}) {
    TempDir tmp;
    Simulation s = small_run(400000, 11, "out", threads);
    std::vector<uint64_t> seen;
    {
      const InDirectory here(tmp.path());
      s.run([&](uint64_t done, uint64_t asked) {
        EXPECT_EQ(asked, 400000u);
        seen.push_back(done);
        return done >= 50000 ? Request::stop : Request::go_on;
      });
    }
    const RunResults& r = s.results();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(seen.size(), 5u) << threads;
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 50000u);
    EXPECT_EQ(r.description.rays, 50000u);
    // The final save: every data file complete and equal to the results in memory.
    ASSERT_EQ(r.monitors.size(), 11u);
    for (const MonitorData& m : r.monitors) expect_equal_to_file(m, tmp.path() / "out");
    const std::string sim = ondrix::test::read_file(tmp.path() / "out" / "ondrix.sim");
    EXPECT_NE(sim.find("end data"), std::string::npos);
  }
}

// A run's frame, parameters and results are its own: the process's, which code outside
// a run uses, come out of it as they went in.
TEST(Simulation, ARunKeepsItsStateToItself) {
  TempDir tmp;
  zqrun().zqncount = 7;
  zqparameters().zqipbeam_wavelength_Angs = 9.5;
  ondrix::instrument::results().zqNCounter[ondrix::instrument::ID_M_total] = 3;
  Simulation s = small_run(2000, 5, "");
  s.options().no_output_files = true;
  s.set("beam_wavelength_Angs", 3.0);
  {
    const InDirectory here(tmp.path());
    s.run();
  }
  EXPECT_EQ(s.results().description.rays, 2000u);
  EXPECT_EQ(zqrun().zqncount, 7u);
  EXPECT_EQ(zqparameters().zqipbeam_wavelength_Angs, 9.5);
  EXPECT_EQ(ondrix::instrument::results().zqNCounter[ondrix::instrument::ID_M_total], 3);
  EXPECT_EQ(ondrix::instrument::results().monitor[ondrix::instrument::ID_M_total], nullptr);
}

TEST(Simulation, ASecondRunWhileOneRunsIsRefused) {
  TempDir tmp;
  Simulation s = small_run(40000, 3, "", 1);
  s.options().no_output_files = true;
  std::string refusal;
  int status = -1;
  {
    const InDirectory here(tmp.path());
    s.run([&](uint64_t, uint64_t) {
      if (status == -1) {
        std::thread other([&] {
          Simulation t = small_run(1000, 3, "");
          t.options().no_output_files = true;
          try {
            t.run();
            status = 0;
          } catch (const Exit& e) {
            status = e.status();
            refusal = e.what();
          }
        });
        other.join();
      }
      return Request::go_on;
    });
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(refusal,
            "Error: another simulation is running in this process; one runs at a time "
            "(Simulation::run)\n");
  // The first run went on undisturbed.
  EXPECT_FALSE(s.results().stopped);
  EXPECT_EQ(s.results().description.rays, 40000u);
}

}  // namespace
