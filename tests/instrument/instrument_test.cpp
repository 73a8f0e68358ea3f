// The whole default instrument from outside: scattering classes that add up, empty
// environment detectors without environment, and reproducible data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::run_program;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

RunResult run_in(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env = {{"KOLVANE_DATA", KOLVANE_SOURCE_DIR "/data"}};
  return run_program(o, std::chrono::seconds(120));
}

struct Total {
  double I = 0, N = 0;
};

// The "Detector: <name>_I=... <name>_ERR=... <name>_N=..." lines of the final save.
std::map<std::string, Total> totals(const std::string& out) {
  std::map<std::string, Total> t;
  const std::regex line(R"(Detector: (\w+)_I=(\S+) \w+_ERR=\S+ \w+_N=(\S+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    t[(*it)[1]] = Total{std::stod((*it)[2]), std::stod((*it)[3])};
  return t;
}

// Without container and environment every recorded ray scattered in the sample, and the
// three sample classes (single coherent, single incoherent, multiple) split it exactly.
TEST(Instrument, SampleClassesAddUpWithoutEnvironment) {
  TempDir dir;
  const RunResult r = run_in(dir, {"-n", "20000", "-s", "17", "--no-output-files", "-d", "out",
                                   "environment_thickness_m=0", "container_thickness_m=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = totals(r.out);
  ASSERT_EQ(t.size(), 11u) << r.out;
  for (const char* kind : {"M", "Detector_nM"}) {
    const std::string k = kind;
    const std::string all = k == "M" ? "M_total" : "Detector_nM";
    const std::string coh = k == "M" ? "M_single_coh" : "Detector_nM_coh";
    const std::string inc = k == "M" ? "M_single_inc" : "Detector_nM_inc";
    const std::string multi = k == "M" ? "M_multi" : "Detector_nM_multi";
    const std::string env = k == "M" ? "M_env_container" : "Detector_nM_env";
    EXPECT_GT(t[all].N, 0) << all;
    EXPECT_EQ(t[all].N, t[coh].N + t[inc].N + t[multi].N) << all;
    EXPECT_NEAR(t[all].I, t[coh].I + t[inc].I + t[multi].I, 2e-5 * t[all].I) << all;
    EXPECT_EQ(t[env].N, 0) << env;
    EXPECT_EQ(t[env].I, 0) << env;
    EXPECT_GT(t[coh].N, 0) << coh;
    EXPECT_GT(t[inc].N, 0) << inc;
  }
  EXPECT_EQ(r.err.find("Warning: No neutron could reach"), std::string::npos) << r.err;
}

// The first data block ("I") of a 2D data file: one line per y bin, one column per x bin.
std::vector<std::vector<double>> map_of(const std::filesystem::path& dir,
                                        const std::string& prefix) {
  std::vector<std::vector<double>> rows;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix + "_", 0) != 0) continue;
    std::ifstream in(e.path());
    bool data = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# Data", 0) == 0) {
        data = true;
      } else if (line.rfind("#", 0) == 0) {
        if (data) break;
      } else if (data) {
        std::istringstream l(line);
        rows.emplace_back();
        for (double v; l >> v;) rows.back().push_back(v);
      }
    }
  }
  return rows;
}

// Centre of the heaviest of `groups` equal groups of bins, over [lo, hi].
double heaviest(const std::vector<double>& bins, double lo, double hi, std::size_t groups) {
  const std::size_t per = bins.size() / groups;
  std::size_t best = 0;
  double best_sum = -1;
  for (std::size_t g = 0; g < groups; ++g) {
    double sum = 0;
    for (std::size_t i = g * per; i < (g + 1) * per; ++i) sum += bins[i];
    if (sum > best_sum) best_sum = sum, best = g;
  }
  return lo + (hi - lo) * (static_cast<double>(best) + 0.5) / static_cast<double>(groups);
}

// With container and environment the classes overlap only through rays that scattered
// in both the sample and its surroundings. The single-scattering maps show the liquid's
// structure-factor peak near 1.5 1/Angs and the quasi-elastic line at zero energy transfer.
TEST(Instrument, ClassesAndSampleMaps) {
  TempDir dir;
  const RunResult r =
      run_in(dir, {"-n", "20000", "-s", "23", "-d", "out", "beam_wavelength_Angs=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = totals(r.out);
  const double sample = t["M_single_coh"].N + t["M_single_inc"].N + t["M_multi"].N;
  EXPECT_GE(t["M_total"].N, sample);
  EXPECT_GE(t["M_total"].N, t["M_env_container"].N);
  EXPECT_LE(t["M_total"].N, sample + t["M_env_container"].N);
  EXPECT_GT(t["M_env_container"].N, 0);

  const double k = M_PI, Ei = 20.451051;  // 2 Angs
  const auto coh = map_of(dir.path() / "out", "Detector_nM_coh");
  ASSERT_EQ(coh.size(), 468u);
  std::vector<double> sq(468, 0.0);
  for (const auto& row : coh)
    for (std::size_t j = 0; j < row.size() && j < sq.size(); ++j) sq[j] += row[j];
  // Momenta are drawn from q S(q): divide by q to compare with S(q).
  for (std::size_t j = 0; j < sq.size(); ++j)
    sq[j] /= (static_cast<double>(j) + 0.5) * 3 * k / static_cast<double>(sq.size());
  // 36 groups of 13 bins: 0.26 1/Angs each.
  EXPECT_NEAR(heaviest(sq, 0, 3 * k, 36), 1.5, 0.2);

  const auto inc = map_of(dir.path() / "out", "Detector_nM_inc");
  ASSERT_EQ(inc.size(), 468u);
  std::vector<double> sw;
  for (const auto& row : inc) {
    double sum = 0;
    for (double v : row) sum += v;
    sw.push_back(sum);
  }
  // 117 groups of 4 bins: 1.05 meV each; the heaviest holds zero energy transfer.
  const double width = 6 * Ei / 117;
  EXPECT_NEAR(heaviest(sw, -2 * Ei, 4 * Ei, 117), 0, width);
}

std::string masked(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Dates, and the set-up time in the default file names.
  text = std::regex_replace(text, std::regex("Date:[^\n]*"), "Date:");
  return std::regex_replace(text, std::regex("_[0-9]{9,}\\."), "_T.");
}

std::vector<std::filesystem::path> files_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> f;
  for (const auto& e : std::filesystem::directory_iterator(dir)) f.push_back(e.path());
  std::sort(f.begin(), f.end());
  return f;
}

TEST(Instrument, SameSeedSameFiles) {
  TempDir a, b;
  // A bank of 1 m: maps of 117 x 117 bins keep the files small.
  const std::vector<std::string> args = {
      "-n", "3000", "-s", "99", "-d", "out", "sample_detector_distance_m=1"};
  ASSERT_EQ(run_in(a, args).status, 0);
  ASSERT_EQ(run_in(b, args).status, 0);
  const auto fa = files_of(a.path() / "out");
  const auto fb = files_of(b.path() / "out");
  ASSERT_EQ(fa.size(), 12u);  // the description file and eleven monitor files
  ASSERT_EQ(fb.size(), fa.size());
  for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(masked(fa[i]), masked(fb[i])) << fa[i];
}

}  // namespace
