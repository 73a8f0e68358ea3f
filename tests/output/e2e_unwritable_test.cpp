// Output that cannot be created: the run warns for every file it loses and ends with
// status 1, whether the description file or the data files are lost.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
namespace fs = std::filesystem;

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(UnwritableOutput, DescriptionFileInTheWayFailsTheRun) {
  ondrix::test::TempDir dir;
  fs::create_directory(dir.path() / "ondrix.sim");  // a directory cannot be opened as a file
  RunOptions o;
  o.args = {"-n", "20", "-s", "7", "beam_wavelength_Angs=2"};
  o.cwd = dir.path();
  const RunResult r = ondrix::test::run_program(o, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Warning: could not open simulation description file 'ondrix'\n"),
            std::string::npos)
      << r.err;
  // The data files themselves were written.
  EXPECT_NE(r.out.find("Detector: M_total_I="), std::string::npos);
}

TEST(UnwritableOutput, DirectoryRemovedDuringTheRunFailsTheRun) {
  ondrix::test::TempDir dir;
  RunOptions o;
  o.args = {"-n", "1e15", "-d", "out", "beam_wavelength_Angs=2"};
  o.cwd = dir.path();
  RunningProgram p(o);
  // Ray loop reached: the status report of USR1 is printed from there.
  const fs::path out = dir.path() / "out";
  ASSERT_TRUE(
      p.wait_until([&] { return fs::exists(out / "ondrix.sim"); }, std::chrono::seconds(120)))
      << p.err();
  p.send(SIGUSR1);
  ASSERT_TRUE(p.wait_for_stdout("Resuming simulation (continue)\n", 0, std::chrono::seconds(120)))
      << p.out();
  fs::remove_all(out);
  p.send(SIGTERM);  // save and stop
  const RunResult r = p.finish(std::chrono::seconds(120));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  // Eleven data files, each warned about.
  EXPECT_EQ(count_of(r.err, "Warning: could not open output file '"), 11) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
