// The default instrument, run with a fixed seed, against checked-in copies of all it
// writes: standard output, the description file and the eleven data files. Any change to
// an output bit or to the order of random draws shows here as a diff. Dates, elapsed
// times, data directories and the time stamps in file names are masked.
//
// Changing the output on purpose: KOLVANE_UPDATE_GOLDEN=1 ctest -R Golden rewrites the
// copies (gzip-compressed, tests/instrument/golden/); commit them with the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
using ondrix::test::mask_run_text;
using ondrix::test::masked_run_files;
using ondrix::test::run_program;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

const fs::path GOLDEN_DIR = fs::path(KOLVANE_SOURCE_DIR) / "tests/instrument/golden";

// The copies are kept with gzip (the maps are mostly zeros); -n keeps them reproducible.
std::string read_golden(const fs::path& path) {
  const std::string command = "gzip -dc '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

void write_golden(const fs::path& path, const std::string& text) {
  const std::string command = "gzip -n -9 > '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(text.data(), 1, text.size(), pipe);
  ASSERT_EQ(pclose(pipe), 0) << path;
}

// A unified diff of the two texts, cut to its first lines.
std::string diff(const TempDir& tmp, const std::string& name, const std::string& expected,
                 const std::string& actual) {
  const std::string a = tmp.write("expected." + name, expected);
  const std::string b = tmp.write("actual." + name, actual);
  const std::string command = "diff -u '" + a + "' '" + b + "' | head -n 60 | cut -c1-300";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, n);
  if (pipe) pclose(pipe);
  return text;
}

TEST(Golden, DefaultInstrumentWholeRun) {
  TempDir dir;
  RunOptions o;
  o.args = {"-n", "3000", "-s", "20261213", "-d", "out", "beam_wavelength_Angs=2"};
  o.cwd = dir.path();
  o.env = {{"KOLVANE_DATA", KOLVANE_SOURCE_DIR "/data"}, {"USER", "golden"}, {"HOST", "golden"}};
  o.unset_env = {"VELMORA_FORMAT", "VELMORA"};
  const RunResult r = run_program(o, std::chrono::seconds(300));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Masked name -> masked text of everything the run produced.
  std::map<std::string, std::string> produced = masked_run_files(dir.path() / "out");
  produced["stdout.txt"] = mask_run_text(r.out);
  produced["stderr.txt"] = mask_run_text(r.err);
  ASSERT_EQ(produced.size(), 14u) << "expected stdout, stderr, ondrix.sim and 11 data files";

  if (const char* update = std::getenv("KOLVANE_UPDATE_GOLDEN"); update && *update == '1') {
    fs::remove_all(GOLDEN_DIR);
    fs::create_directories(GOLDEN_DIR);
    for (const auto& [name, text] : produced) write_golden(GOLDEN_DIR / (name + ".gz"), text);
    GTEST_SKIP() << "golden files rewritten in " << GOLDEN_DIR;
  }

  std::vector<std::string> expected_names;
  for (const auto& entry : fs::directory_iterator(GOLDEN_DIR)) {
    std::string name = entry.path().filename().string();
    expected_names.push_back(name.substr(0, name.size() - 3));
  }
  std::sort(expected_names.begin(), expected_names.end());
  std::vector<std::string> produced_names;
  for (const auto& [name, text] : produced) produced_names.push_back(name);
  EXPECT_EQ(produced_names, expected_names);

  for (const auto& [name, text] : produced) {
    const fs::path golden = GOLDEN_DIR / (name + ".gz");
    if (!fs::exists(golden)) continue;
    const std::string expected = read_golden(golden);
    EXPECT_TRUE(text == expected) << name << " differs from " << golden << ":\n"
                                  << diff(dir, name, expected, text);
  }
}

}  // namespace
