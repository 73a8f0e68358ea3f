// Nothing of a parallel run is lost: a final save that failed is repeated by a resume once
// its cause is gone, a second process in the run's directory is refused, a resume keeps
// the user's files, and a run killed right after its set-up resumes.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_files.h"
#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using ondrix::test::expect_data_sets;
using ondrix::test::last_data_sets;
using ondrix::test::raw_files;
using ondrix::test::read_file;
using ondrix::test::run_program;
using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

using Files = std::map<std::string, std::string>;

RunOptions options(const TempDir& tmp, std::vector<std::string> args) {
  return ondrix::test::user_run(tmp.path(), std::move(args), "recovery");
}

std::vector<std::string> run_args(const std::string& threads, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {
      "-n", "300000", "-s", "4242", "-d", "run", "--threads=" + threads};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("sample_width_m=0.021");
  return args;
}

RunResult resume(const TempDir& tmp, const std::string& threads = "3") {
  return run_program(options(tmp, {"--resume=run", "--threads=" + threads}),
                     std::chrono::seconds(600));
}

// Every data set of an HDF5 file, by path, as text; the times of /entry left out (of an
// ondrix.h5, only its instrument's data sets are read).
std::string h5_data(const fs::path& path) {
  const bool every = path.extension() == ".nxspe";
  std::string out;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return "unreadable";
  struct Visit {
    hid_t file;
    std::string* out;
    bool every;
  } visit{file, &out, every};
  H5Ovisit(
      file, H5_INDEX_NAME, H5_ITER_INC,
      [](hid_t, const char* name, const H5O_info_t* info, void* data) -> herr_t {
        auto& v = *static_cast<Visit*>(data);
        const std::string n = name;
        if (info->type != H5O_TYPE_DATASET) return 0;
        if (!v.every && n.find("instrument/") == std::string::npos) return 0;
        const hid_t d = H5Dopen2(v.file, name, H5P_DEFAULT);
        const hid_t s = H5Dget_space(d);
        std::vector<double> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(s)));
        const hid_t type = H5Dget_type(d);
        if (H5Tget_class(type) == H5T_FLOAT)
          H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
        H5Tclose(type);
        H5Sclose(s);
        H5Dclose(d);
        *v.out += n + ":";
        char text[32];
        for (double x : values) {
          std::snprintf(text, sizeof text, " %.17g", x);
          *v.out += text;
        }
        *v.out += "\n";
        return 0;
      },
      &visit);
  H5Fclose(file);
  return out;
}

// What an uninterrupted run of `format` writes: the last data sets, and the data of its
// HDF5 files (ondrix.h5 and the NXSPE files), whose bytes hold the times they were made.
struct Reference {
  Files sets;
  std::string h5;
  std::map<std::string, std::string> nxspe;
};
const Reference& uninterrupted(const std::string& format) {
  static std::map<std::string, Reference> made;
  if (!made.count(format)) {
    static TempDir* tmp = new TempDir;
    const std::string dir = "ref_" + format;
    std::vector<std::string> args = run_args("3", {"--format=" + format});
    args[5] = dir;
    const RunResult r = run_program(options(*tmp, args), std::chrono::seconds(600));
    EXPECT_EQ(r.status, 0) << r.err;
    Files sets = last_data_sets(tmp->path() / dir);
    for (auto& [name, text] : sets) text = std::regex_replace(text, std::regex(dir), "run");
    const fs::path h5 = tmp->path() / dir / "ondrix.h5";
    std::map<std::string, std::string> nxspe;
    for (const auto& [name, text] : sets)
      if (fs::path(name).extension() == ".nxspe") nxspe[name] = h5_data(tmp->path() / dir / name);
    made[format] = {sets, fs::exists(h5) ? h5_data(h5) : "", nxspe};
  }
  return made.at(format);
}

// Starts a run and stops it (SIGSTOP) once its set-up is done, which its first checkpoint
// shows; it still holds its directory then.
std::unique_ptr<RunningProgram> start_and_hold(const TempDir& tmp,
                                               const std::vector<std::string>& args) {
  auto p = std::make_unique<RunningProgram>(options(tmp, args));
  const fs::path checkpoint = tmp.path() / "run" / "ondrix.checkpoint";
  EXPECT_TRUE(p->wait_until([&] { return fs::exists(checkpoint); }, std::chrono::seconds(300)))
      << p->out() << p->err();
  p->send(SIGSTOP);
  return p;
}

// The data file of monitor `instance` that the run will write: its name is in the
// checkpoint, its extension from the monitor's variables.
std::string data_file(const TempDir& tmp, const std::string& instance, const std::string& ext) {
  const std::string bytes = read_file(tmp.path() / "run" / "ondrix.checkpoint");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(bytes, m, std::regex(instance + "_[0-9]+"))) << instance;
  return m.str() + ext;
}

TEST(Recovery, KillRightAfterSetUpThenResume) {
  TempDir tmp;
  auto p = start_and_hold(tmp, run_args("2"));
  p->send(SIGKILL);
  EXPECT_EQ(p->finish(std::chrono::seconds(120)).signal, SIGKILL);
  EXPECT_EQ(read_file(tmp.path() / "run" / "ondrix.sim").find("begin data"), std::string::npos);

  const RunResult r = resume(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[Kolvane] resuming run at block 0 of 30\n"), std::string::npos) << r.out;
  expect_data_sets(uninterrupted("Ondrix").sets, tmp.path() / "run");
}

// Files whose names begin like the run's stay as the user left them; the temporary files
// of a save that a kill cut off go.
TEST(Recovery, ResumeKeepsTheUsersFilesAndRemovesCutOffTemporaries) {
  TempDir tmp;
  auto p = start_and_hold(tmp, run_args("2"));
  const std::string total = data_file(tmp, "M_total", ".A_t");
  const std::string users[] = {total + ".bak", total + "~", "ondrix.sim.old", "ondrix.h5.tmp"};
  for (const std::string& name : users) tmp.write("run/" + name, "kept: " + name);
  for (const char* name : {"ondrix.h5.4242.tmp", "ondrix.checkpoint.tmp"})
    tmp.write(std::string("run/") + name, "cut off");
  p->send(SIGKILL);
  p->finish(std::chrono::seconds(120));

  const RunResult r = resume(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& name : users) EXPECT_EQ(tmp.read("run/" + name), "kept: " + name);
  EXPECT_FALSE(fs::exists(tmp.path() / "run" / "ondrix.h5.4242.tmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "run" / "ondrix.checkpoint.tmp"));
  for (const std::string& name : users) fs::remove(tmp.path() / "run" / name);
  expect_data_sets(uninterrupted("Ondrix").sets, tmp.path() / "run");
}

// A run holds its directory until it ends, also while stopped; a resume of it, or a second
// resume while the first goes on, is refused at once and changes nothing there.
TEST(Recovery, SecondProcessInTheDirectoryIsRefused) {
  TempDir tmp;
  auto expect_refused = [&tmp] {
    const Files before = raw_files(tmp.path() / "run");
    const RunResult r = resume(tmp, "2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: another process is working in 'run' (it holds "
                         "'run/ondrix.lock'): only one process at a time may run or resume "
                         "the run there (zqlock)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(raw_files(tmp.path() / "run") == before);
  };
  auto original = start_and_hold(tmp, run_args("2"));
  expect_refused();
  original->send(SIGKILL);
  original->finish(std::chrono::seconds(120));

  // A resume that goes on (held as soon as it says so) keeps a second one out as well.
  RunningProgram first(options(tmp, {"--resume=run", "--threads=1"}));
  ASSERT_TRUE(first.wait_for_stdout("] resuming run at block ", 0, std::chrono::seconds(300)))
      << first.out() << first.err();
  first.send(SIGSTOP);
  expect_refused();
  first.send(SIGKILL);
  first.finish(std::chrono::seconds(120));

  // The kernel released the lock of the killed process.
  const RunResult r = resume(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_data_sets(uninterrupted("Ondrix").sets, tmp.path() / "run");
}

// A final save that cannot write a file ends the run with status 1 and leaves it
// unfinished; a resume then fails the same way while the cause is there, and once it is
// removed repeats only the final save, ending with the files of an uninterrupted run.
TEST(Recovery, FailedFinalSaveIsRepeatedByResume) {
  struct Case {
    std::string format;
    std::string blocked;  // made a directory: "" for the text file of M_total
  };
  for (const Case& c : {Case{"Ondrix", ""}, Case{"HDF5", "ondrix.h5"}}) {
    TempDir tmp;
    auto p = start_and_hold(tmp, run_args("2", {"--format=" + c.format}));
    const std::string blocked = c.blocked.empty() ? data_file(tmp, "M_total", ".A_t") : c.blocked;
    fs::create_directory(tmp.path() / "run" / blocked);
    p->send(SIGCONT);
    const RunResult failed = p->finish(std::chrono::seconds(600));
    EXPECT_EQ(failed.status, 1) << c.format;
    EXPECT_NE(failed.err.find("Warning: the final save failed; once its cause is removed, "
                              "--resume=run writes it again (zqcheckpoint)\n"),
              std::string::npos)
        << failed.err;

    const RunResult again = resume(tmp, "1");
    EXPECT_EQ(again.status, 1) << again.err;
    fs::remove(tmp.path() / "run" / blocked);
    const RunResult r = resume(tmp, "1");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[Kolvane] resuming run at block 30 of 30\n"), std::string::npos);
    const Reference& want = uninterrupted(c.format);
    const Files got = last_data_sets(tmp.path() / "run");
    for (const auto& [name, text] : want.sets) {
      if (name == "ondrix.h5") continue;
      ASSERT_TRUE(got.count(name)) << name;
      if (want.nxspe.count(name)) {
        EXPECT_TRUE(h5_data(tmp.path() / "run" / name) == want.nxspe.at(name)) << name;
        continue;
      }
      EXPECT_TRUE(got.at(name) == text) << c.format << ": " << name;
    }
    EXPECT_EQ(got.size(), want.sets.size()) << c.format;
    if (c.format == "HDF5") {
      ASSERT_FALSE(want.h5.empty());
      EXPECT_TRUE(h5_data(tmp.path() / "run" / "ondrix.h5") == want.h5);
    }
    // Now finished: a further resume is refused.
    const RunResult done = resume(tmp);
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.err.find("had already finished"), std::string::npos) << done.err;
  }
}

}  // namespace
