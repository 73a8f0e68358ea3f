// Parallel runs of the default instrument (--threads): the same files for every thread
// count, maps that agree with the single stream within what chance allows, and saves and
// stops by signal that hold exactly the committed blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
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
using ondrix::test::mask_run_text;
using ondrix::test::masked_run_files;
using ondrix::test::run_program;
using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

constexpr double BLOCK = 10000;  // rays per block, as the run description says

RunOptions options(const TempDir& tmp, std::vector<std::string> args) {
  return ondrix::test::user_run(tmp.path(), std::move(args), "parallel");
}

RunResult run(const TempDir& tmp, const std::string& dir, const std::string& rays,
              const std::string& threads, const std::string& seed = "20261213") {
  std::vector<std::string> args = {"-n", rays, "-s", seed, "-d", dir};
  if (!threads.empty()) args.push_back("--threads=" + threads);
  args.push_back("beam_wavelength_Angs=2");
  return run_program(options(tmp, args), std::chrono::seconds(600));
}

TEST(Parallel, EveryThreadCountWritesTheSameFiles) {
  TempDir tmp;
  // Two full blocks and a short one.
  std::map<std::string, std::string> first;
  for (const std::string threads : {"1", "2", "3"}) {
    const RunResult r = run(tmp, "out" + threads, "25000", threads);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] " + threads + " thread"), std::string::npos) << r.out;
    std::map<std::string, std::string> files = masked_run_files(tmp.path() / ("out" + threads));
    ASSERT_EQ(files.size(), 12u);
    for (auto& [name, text] : files)
      text = std::regex_replace(text, std::regex("out" + threads), "out");
    if (first.empty()) {
      first = files;
      EXPECT_NE(first["ondrix.sim"].find("  Block: 10000\n"), std::string::npos);
      continue;
    }
    for (const auto& [name, text] : files)
      EXPECT_TRUE(text == first[name]) << name << " differs with " << threads << " threads";
  }
}

// A thick sample raises some weights under forced interaction: the report's largest factor
// is the largest of every block, whatever thread traced it.
TEST(Parallel, LargestWeightFactorIsGatheredFromTheBlocks) {
  TempDir tmp;
  const std::regex largest(R"(weight factor above 1 \(largest ([0-9.e+-]+)\))");
  std::string first;
  for (const std::string threads : {"1", "2"}) {
    const RunResult r = run_program(
        options(tmp, {"-n", "25000", "-s", "5", "--threads=" + threads, "--no-output-files", "-d",
                      "thick" + threads, "beam_wavelength_Angs=2", "sample_thickness_m=0.05"}),
        std::chrono::seconds(600));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, largest)) << r.out;
    EXPECT_GT(std::stod(m[1].str()), 1) << threads << " threads";
    if (first.empty())
      first = m[1].str();
    else
      EXPECT_EQ(m[1].str(), first);
  }
}

TEST(Parallel, ThreadCountIsRefusedUnlessWholeAndNotNegative) {
  TempDir tmp;
  for (const std::string bad : {"--threads=-1", "--threads=two", "--threads=1.5", "--threads="}) {
    const RunResult r =
        run_program(options(tmp, {"-n", "10", "-d", "out", bad, "beam_wavelength_Angs=2"}));
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("Error: --threads needs a whole number"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "out")) << bad;
  }
  const RunResult help = run_program(options(tmp, {"--help"}));
  EXPECT_NE(help.err.find("  --format=FORMAT            Output data files using "
                          "FORMAT=VELMORA\n  --threads=N "),
            std::string::npos)
      << help.err;
}

TEST(Parallel, TraceModeKeepsTheSingleStream) {
  TempDir tmp;
  const std::vector<std::string> args = {
      "-t", "-n", "3", "-s", "5", "--no-output-files", "beam_wavelength_Angs=2"};
  std::vector<std::string> threaded = args;
  threaded.insert(threaded.begin(), "--threads=2");
  const RunResult single = run_program(options(tmp, args));
  const RunResult traced = run_program(options(tmp, threaded));
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_NE(single.out.find("\nSTATE:"), std::string::npos);
  EXPECT_TRUE(mask_run_text(traced.out) == mask_run_text(single.out));
}

// Two-sample chi-square of the event counts of each map: for bins with n1 + n2 > 0,
// (n1 - n2)^2 / (n1 + n2) has mean 1 (and variance at most 2) when both runs draw from
// the same distribution with the same ray count.
TEST(Parallel, MapsAgreeWithTheSingleStreamWithinChance) {
  TempDir tmp;
  ASSERT_EQ(run(tmp, "single", "200000", "", "7").status, 0);
  ASSERT_EQ(run(tmp, "threads", "200000", "2", "8").status, 0);
  const auto single = masked_run_files(tmp.path() / "single");
  const auto threads = masked_run_files(tmp.path() / "threads");
  int maps = 0;
  for (const auto& [name, text] : single) {
    if (name == "ondrix.sim") continue;
    ++maps;
    const auto a = array_of(text, "Events"), b = array_of(threads.at(name), "Events");
    const auto ia = array_of(text, "Data"), ib = array_of(threads.at(name), "Data");
    const auto ea = array_of(text, "Errors"), eb = array_of(threads.at(name), "Errors");
    ASSERT_EQ(a.size(), b.size()) << name;
    ASSERT_FALSE(a.empty()) << name;
    double chi2 = 0, bins = 0, sum_a = 0, sum_b = 0, var_a = 0, var_b = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = 0; j < a[i].size(); ++j) {
        const double n = a[i][j] + b[i][j];
        if (n > 0) {
          chi2 += (a[i][j] - b[i][j]) * (a[i][j] - b[i][j]) / n;
          ++bins;
        }
        sum_a += ia[i][j];
        sum_b += ib[i][j];
        var_a += ea[i][j] * ea[i][j];
        var_b += eb[i][j] * eb[i][j];
      }
    ASSERT_GT(bins, 10) << name;
    EXPECT_LT(std::fabs(chi2 - bins), 6 * std::sqrt(2 * bins))
        << name << ": chi2 " << chi2 << " over " << bins << " bins";
    // The intensities agree within their errors.
    EXPECT_LT(std::fabs(sum_a - sum_b), 5 * std::sqrt(var_a + var_b)) << name;
  }
  EXPECT_EQ(maps, 11);
}

const std::string BANNER = "Velmora 2.1-rc8 - f\xc3\xa9vr.. 13, 2014";

// A USR2 save and a TERM stop of a threaded run write complete data sets of the rays
// committed so far: each equals, map for map, the data set of a run of just that many
// rays (the weights scale with the requested count, the event counts do not).
TEST(Parallel, SaveAndStopBySignalHoldTheCommittedBlocks) {
  TempDir tmp;
  RunningProgram p(options(
      tmp, {"-n", "1e12", "-s", "99", "-d", "long", "--threads=2", "beam_wavelength_Angs=2"}));
  const fs::path sim = tmp.path() / "long" / "ondrix.sim";
  ASSERT_TRUE(p.wait_until([&] { return fs::exists(sim); }, std::chrono::seconds(120)));
  p.send(SIGUSR1);
  std::size_t end = 0;
  ASSERT_TRUE(
      p.wait_for_stdout("Resuming simulation (continue)\n", 0, std::chrono::seconds(120), &end))
      << p.out();
  p.send(SIGUSR2);
  ASSERT_TRUE(p.wait_for_stdout("Saving data and resume simulation (continue)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out();
  const double saved = committed_rays(p.out(), end);
  // Status reports until a further block is committed, then the stop.
  for (int tries = 0; tries < 600 && committed_rays(p.out(), end) <= saved; ++tries) {
    p.send(SIGUSR1);
    ASSERT_TRUE(p.wait_for_stdout("Resuming simulation (continue)\n", end,
                                  std::chrono::seconds(120), &end));
  }
  p.send(SIGTERM);
  ASSERT_TRUE(p.wait_for_stdout("Finishing simulation (save results and exit)\n", end,
                                std::chrono::seconds(120), &end))
      << p.out();
  const double stopped = committed_rays(p.out(), end);
  const RunResult r = p.finish(std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(saved, 0);
  ASSERT_GT(stopped, saved);
  EXPECT_EQ(std::fmod(saved, BLOCK), 0);
  EXPECT_EQ(std::fmod(stopped, BLOCK), 0);

  const auto long_run = masked_run_files(tmp.path() / "long");
  const std::string sim_text = long_run.at("ondrix.sim");
  const std::regex values(R"(component: (\w+)\n(?:  [^\n]*\n)*?  values: (\S+) (\S+) (\S+)\n)");
  // Per save, the values of each monitor, in the order the description file has them.
  std::vector<std::map<std::string, std::vector<double>>> saves(1);
  for (auto it = std::sregex_iterator(sim_text.begin(), sim_text.end(), values);
       it != std::sregex_iterator(); ++it) {
    if (saves.back().count((*it)[1])) saves.emplace_back();
    saves.back()[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
  }
  ASSERT_EQ(saves.size(), 2u) << sim_text;

  const double counts[] = {saved, stopped};
  for (int s = 0; s < 2; ++s) {
    const std::string dir = "ref" + std::to_string(s);
    char rays[32];
    std::snprintf(rays, sizeof rays, "%.0f", counts[s]);
    ASSERT_EQ(run(tmp, dir, rays, "3", "99").status, 0);
    const auto ref = masked_run_files(tmp.path() / dir);
    const std::string ref_sim = ref.at("ondrix.sim");
    int compared = 0;
    for (auto it = std::sregex_iterator(ref_sim.begin(), ref_sim.end(), values);
         it != std::sregex_iterator(); ++it, ++compared) {
      const std::vector<double>& got = saves[static_cast<size_t>(s)][(*it)[1]];
      ASSERT_EQ(got.size(), 3u) << (*it)[1];
      EXPECT_EQ(got[2], std::stod((*it)[4])) << (*it)[1] << " events, save " << s;
      const double scaled = got[0] * 1e12 / counts[s];
      EXPECT_NEAR(scaled, std::stod((*it)[2]), 2e-5 * std::fabs(scaled)) << (*it)[1];
    }
    EXPECT_EQ(compared, 11);
    // The event maps of the last data set, bin for bin.
    for (const auto& [name, text] : ref) {
      if (name == "ondrix.sim" || s == 0) continue;
      EXPECT_TRUE(array_of(long_run.at(name), "Events") == array_of(text, "Events")) << name;
    }
  }
}

}  // namespace
