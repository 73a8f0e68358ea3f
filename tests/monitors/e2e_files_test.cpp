// A run of the instrument writes one file per monitor under its default name, with the
// data-file headers and the axes the option texts ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

// Collects the leading block of lines that start with "# " and stops at the first line without
// that prefix. A file that cannot be opened fails its first getline and gives an empty list.
std::vector<std::string> header_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && line.rfind("# ", 0) == 0;) lines.push_back(line);
  return lines;
}

// Matches whole lines only, so a header line with extra or missing spaces counts as absent.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MonitorFiles, EveryMonitorWritesItsMapUnderItsDefaultName) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  // A bank of 0.5 m: maps of 59 x 59 bins keep the files small.
  o.args = {"-n",
            "3000",
            "-s",
            "5",
            "-d",
            "out",
            "beam_wavelength_Angs=2",
            "sample_detector_distance_m=0.5"};
  // The program finds its data through the VELMORA variable, which is set here to the source
  // tree's data directory.
  o.env = {{"VELMORA", std::string(KOLVANE_SOURCE_DIR) + "/data"}};
  const RunResult r = ondrix::test::run_program(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Three name families, each ending in an underscore, digits, a dot and the axis pair. The
  // transfer detectors may also carry one of four suffixes.
  const std::regex name(
      "(SampleIn_[0-9]+\\.x_y)|"
      "(Detector_nM(_coh|_inc|_multi|_env)?_[0-9]+\\.U1_U2)|"
      "(M_(total|single_coh|single_inc|multi|env_container)_[0-9]+\\.A_t)");
  std::vector<std::string> monitors;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out")) {
    const std::string file = e.path().filename().string();
    if (file == "ondrix.sim") continue;
    EXPECT_TRUE(std::regex_match(file, name)) << file;
    monitors.push_back(file);
  }
  // Eleven files: one SampleIn map, five Detector_nM files (plain, _coh, _inc, _multi, _env) and
  // five M_ files.
  ASSERT_EQ(monitors.size(), 11u);

  for (const std::string& file : monitors) {
    SCOPED_TRACE(file);
    // Cuts at the last underscore before the first dot, so "Detector_nM_coh_42.U1_U2" gives
    // "Detector_nM_coh".
    const std::string instance = file.substr(0, file.rfind('_', file.find('.')));
    const std::vector<std::string> h = header_of(dir.path() / "out" / file);
    EXPECT_TRUE(has_line(h, "# component: " + instance));
    EXPECT_TRUE(has_line(h, "# filename: " + file));
    EXPECT_TRUE(has_line(h, "# Data [" + instance + "/" + file + "] I:"));
    // SampleIn is a 100 x 100 position map over its 2 cm x 5 cm face. Names starting with M_ are
    // the angle-time banana maps, and the rest are the transfer detectors with fixed Q and w
    // limits.
    if (instance == "SampleIn") {
      EXPECT_TRUE(has_line(h, "# type: array_2d(100, 100)"));
      EXPECT_TRUE(has_line(h, "# title:  Intensity Position Position Monitor (Square) per bin"));
      EXPECT_TRUE(has_line(h, "# xylimits: -0.01 0.01 -0.025 0.025"));
    } else if (instance.rfind("M_", 0) == 0) {
      EXPECT_TRUE(has_line(h, "# type: array_2d(59, 59)"));
      EXPECT_TRUE(
          has_line(h, "# title:  Intensity Angle Time_Of_Flight Monitor (Banana) [out] per bin"));
      EXPECT_TRUE(has_line(h, "# xlabel: Angle [deg]"));
      EXPECT_TRUE(has_line(h, "# ylabel: TOF [s]"));
    } else {
      EXPECT_TRUE(has_line(h, "# type: array_2d(59, 59)"));
      EXPECT_TRUE(has_line(h, "# xlabel: Momentum transfer Q [Angs-1]"));
      EXPECT_TRUE(has_line(h, "# ylabel: Energy transfer w [meV]"));
      EXPECT_TRUE(has_line(h, "# xylimits: 0 9.42478 -40.9021 81.8042"));
    }
  }
  // The transfer detectors report their final options.
  EXPECT_NE(r.out.find("Monitor_nM: Detector_nM_env: options=\"user1 limits=[0 9.42478] user2 "
                       "limits=[-40.9021 81.8042] all bins=59  banana\"\n"),
            std::string::npos);
}

}  // namespace
