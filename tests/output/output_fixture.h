// output/output_fixture.h: a fixture that points the run state at a fresh directory and
// hands the run frame a parameter table of three rows, for the output tests.
#ifndef KOLVANE_TESTS_OUTPUT_OUTPUT_FIXTURE_H
#define KOLVANE_TESTS_OUTPUT_OUTPUT_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "output/siminfo.h"
#include "runtime/banner.h"
#include "runtime/phases.h"
#include "runtime/run.h"
#include "support/tmpdir.h"

namespace {
double standin_wavelength = 2.5;
char standin_sample_text[] = "a\"b\\c";
char* standin_sample = standin_sample_text;
int standin_count = 7;
}  // namespace

// Three parameters: one of each type; the int has no default text.
inline zqinputtable_row standin_parameters[] = {
    {"wavelength", &standin_wavelength, 0, "2"},
    {"sample", &standin_sample, 2, "Rb.sqw"},
    {"count", &standin_count, 1, ""},
    {nullptr, nullptr, 0, nullptr},
};

namespace ondrix::test {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ondrix::runtime::InstrumentPhases phases;
    phases.parameters = standin_parameters;
    phases.parameter_count = 3;
    ondrix::runtime::set_instrument(phases);
    dir_ = tmp_.path().string();
    zqrun().zqdirname = dir_.data();
    format_ = "Ondrix";
    zqrun().zqformat = format_.data();
    zqrun().zqncount = 1000;
    zqrun().zqrun_num = 0;
    zqrun().zqseed = 42;
    zqrun().zqdotrace = 0;
    zqrun().zqgravitation = 0;
    zqrun().zqdisable_output_files = 0;
    zqrun().zqsiminfo_file = nullptr;
    ondrix::output::clear_write_failed();  // each test is a run of its own
  }
  void TearDown() override {
    if (zqrun().zqsiminfo_file) std::fclose(zqrun().zqsiminfo_file);
    zqrun().zqsiminfo_file = nullptr;
    zqrun().zqdirname = nullptr;
    zqrun().zqformat = nullptr;
  }
  void set_format(const char* name) {
    format_ = name;
    zqrun().zqformat = format_.data();
  }
  std::string read(const std::string& name) const { return tmp_.read(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(tmp_.path() / name); }
  const std::string& dir() const { return dir_; }

  // The run description with prefix `pre` for the stand-in run state.
  std::string run_header(const std::string& pre) const {
    std::string s;
    const std::string format = zqrun().zqformat ? zqrun().zqformat : "";
    s += pre + "Format: " + format +
         (ondrix::output::contains_nocase(zqrun().zqformat, "Ondrix") ? " with text headers" : "") +
         "\n";
    s += pre + "URL: " ZQ_PROJECT_URL "\n";
    s += pre + "Creator: " ZQ_BANNER "\n";
    s += pre + "Instrument: Kolvane.instr\n";
    s += pre + "Ncount: 1000\n";
    s += pre + "Trace: no\n";
    s += pre + "Gravitation: no\n";
    s += pre + "Seed: 42\n";
    s += pre + "Directory: " + dir_ + "\n";
    s += pre + "Param: wavelength=2.5\n";
    s += pre + "Param: sample=a\\\"b\\\\c\n";
    if (zqrun().zqrun_num != 0) s += pre + "Param: count=7\n";
    return s;
  }

  TempDir tmp_;
  std::string dir_;
  std::string format_;
};

// Lines of a text with every "Date:" line (after its prefix) reduced to "Date: *".
inline std::vector<std::string> masked_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("Date:");
    if (at != std::string::npos && line.find_first_not_of("# ") == at) {
      line = line.substr(0, at) + "Date: *";
    }
    lines.push_back(line);
  }
  if (!text.empty() && text.back() != '\n') lines.push_back("<no final newline>");
  return lines;
}

// Compares two texts line by line, dates masked, and names the first difference.
inline void expect_same_file(const std::string& actual, const std::string& expected) {
  const auto a = masked_lines(actual);
  const auto e = masked_lines(expected);
  for (size_t i = 0; i < std::min(a.size(), e.size()); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "line " << i + 1 << " differs\n  actual:   " << a[i]
                    << "\n  expected: " << e[i] << "\nwhole file:\n"
                    << actual;
      return;
    }
  }
  EXPECT_EQ(a.size(), e.size()) << "whole file:\n" << actual;
}

}  // namespace ondrix::test

#endif
