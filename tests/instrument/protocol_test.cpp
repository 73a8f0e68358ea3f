// The whole program in trace mode: the protocol's structure and numbers for a small run,
// the end-of-run warnings, and the set-up errors seen from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

const char* const NAMES[] = {
    "a1",           "csource",         "SamplePos",       "SampleIn",          "Environment_in",
    "Container_in", "Sample_in",       "Container_out",   "Environment_out",   "SampleOut",
    "Detector_nM",  "Detector_nM_coh", "Detector_nM_inc", "Detector_nM_multi", "Detector_nM_env",
    "M_total",      "M_single_coh",    "M_single_inc",    "M_multi",           "M_env_container"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool starts(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

std::vector<double> numbers_after(const std::string& line, const char* keyword) {
  std::vector<double> v;
  std::istringstream in(line.substr(std::string(keyword).size()));
  for (std::string f; std::getline(in, f, ',');) v.push_back(std::stod(f));
  return v;
}

RunResult run_in(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env = {{"KOLVANE_DATA", KOLVANE_SOURCE_DIR "/data"}};
  return run_program(o);
}

TEST(Protocol, SmallTraceRun) {
  TempDir dir;
  const RunResult r =
      run_in(dir, {"-t", "-n", "2", "-s", "4242", "-d", "out", "sample_rotation_deg=45"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> L = lines_of(r.out);

  // The layout: INSTRUMENT, then per instance COMPONENT, POS and the "AT" line.
  std::size_t i = 0;
  while (i < L.size() && L[i] != "INSTRUMENT:") ++i;
  ASSERT_LT(i + 1, L.size());
  EXPECT_EQ(L[++i], "Instrument 'Kolvane' (Kolvane.instr)");
  for (const char* name : NAMES) {
    EXPECT_EQ(L[++i], std::string("COMPONENT: \"") + name + "\"");
    ASSERT_TRUE(starts(L[++i], "POS: ")) << L[i];
    char at[128];
    std::snprintf(at, sizeof at, "Component %30s AT (", name);
    EXPECT_TRUE(starts(L[++i], at)) << L[i];
  }
  const std::string identity_at_sample = "POS: 0, 0, 7, 1, 0, 0, 0, 1, 0, 0, 0, 1";
  auto pos_line = [&](const char* name) {
    for (std::size_t k = 0; k + 1 < L.size(); ++k)
      if (L[k] == std::string("COMPONENT: \"") + name + "\"") return L[k + 1];
    return std::string();
  };
  EXPECT_EQ(pos_line("a1"), "POS: 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1");
  EXPECT_EQ(pos_line("SampleIn"), "POS: 0, 0, 6.965, 1, 0, 0, 0, 1, 0, 0, 0, 1");
  EXPECT_EQ(pos_line("Sample_in"),
            "POS: 0, 0, 7, 0.707107, 0, -0.707107, -0, 1, 0, 0.707107, -0, 0.707107");
  EXPECT_EQ(pos_line("M_env_container"), identity_at_sample);

  // Drawing phase, then the end of the instrument, then the rays.
  std::size_t start = 0, end = 0, iend = 0;
  int drawn = 0;
  for (std::size_t k = 0; k < L.size(); ++k) {
    if (L[k] == "ZQDISPLAY: start") start = k;
    if (L[k] == "ZQDISPLAY: end") end = k;
    if (L[k] == "INSTRUMENT END:") iend = k;
    if (starts(L[k], "ZQDISPLAY: component ")) ++drawn;
  }
  ASSERT_GT(start, i);
  EXPECT_LT(start, end);
  EXPECT_EQ(iend, end + 1);
  EXPECT_EQ(drawn, 19);  // all but the progress meter

  // Each ray: ENTER, state, then COMP and states per instance in order, LEAVE, state.
  int rays = 0;
  std::size_t k = iend + 1;
  while (k < L.size() && L[k] != "ENTER:") ++k;
  while (k < L.size() && L[k] == "ENTER:") {
    ++rays;
    EXPECT_EQ(L[k + 1], "STATE: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1");
    k += 2;
    std::vector<double> at_source_exit;
    int comp = 0;
    while (k < L.size() && L[k] != "LEAVE:") {
      if (starts(L[k], "COMP: ")) {
        ASSERT_LT(comp, 20);
        EXPECT_EQ(L[k], std::string("COMP: \"") + NAMES[comp] + "\"");
        ASSERT_TRUE(starts(L[k + 1], "STATE: "));
        const std::vector<double> s = numbers_after(L[k + 1], "STATE:");
        ASSERT_EQ(s.size(), 11u);
        if (comp == 2) {
          // SamplePos: the source's last state moved 7 m back along the beam.
          ASSERT_EQ(at_source_exit.size(), 11u);
          EXPECT_EQ(s[0], at_source_exit[0]);
          EXPECT_EQ(s[1], at_source_exit[1]);
          EXPECT_NEAR(s[2], at_source_exit[2] - 7, 1e-12);
          for (int j = 3; j < 11; ++j) EXPECT_EQ(s[j], at_source_exit[j]) << j;
        }
        ++comp;
      } else if (comp == 2 && starts(L[k], "STATE: ")) {
        at_source_exit = numbers_after(L[k], "STATE:");
      } else if (comp == 2 && starts(L[k], "SCATTER: ")) {
        // A ray leaves the disc towards the window with a speed of the band.
        const std::vector<double> s = numbers_after(L[k], "SCATTER:");
        EXPECT_LE(std::hypot(s[0], s[1]), 0.02);
        EXPECT_EQ(s[2], 0);
        const double v = std::sqrt(s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
        const double lambda = 629.622368 * 2 * M_PI / v;
        EXPECT_NEAR(lambda, 2.0000753, 0.0025);
        // aimed at the 2 x 5 cm window 7 m away
        EXPECT_LE(std::fabs(s[0] + s[3] / s[5] * 7), 0.01 + 1e-9);
        EXPECT_LE(std::fabs(s[1] + s[4] / s[5] * 7), 0.025 + 1e-9);
        EXPECT_GT(s[10], 0);
      } else if (L[k] == "ABSORB:") {
        break;
      }
      ++k;
    }
    if (k < L.size() && L[k] == "ABSORB:") {
      ++k;
      ASSERT_EQ(L[k], "LEAVE:");
    } else {
      EXPECT_EQ(comp, 20);
    }
    ASSERT_LT(k + 1, L.size());
    EXPECT_EQ(L[k], "LEAVE:");
    EXPECT_TRUE(starts(L[k + 1], "STATE: "));
    k += 2;
    while (k < L.size() && L[k] != "ENTER:" && !starts(L[k], "Save")) ++k;
  }
  EXPECT_EQ(rays, 2);
}

// The default instrument's container is a hollow box: Container_in (concentric) handles
// only the entry wall and leaves the ray in the hole, on the sample's face; the exit wall
// is Container_out's. So a ray that went straight reaches Sample_in on its face
// (z = -0.5 mm), and Container_in never scatters in the exit wall (z > 0.5 mm).
TEST(Protocol, HollowContainerWallsOncePerPass) {
  TempDir dir;
  const RunResult r =
      run_in(dir, {"-t", "-n", "400", "-s", "77", "-d", "out", "sample_rotation_deg=45"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> L = lines_of(r.out);
  std::string comp;
  bool turned = false, entry = false;  // scattered before the sample; entry state next
  int on_face = 0, in_container = 0;
  for (const std::string& l : L) {
    if (l == "ENTER:") {
      comp.clear();
      turned = false;
    } else if (starts(l, "COMP: ")) {
      comp = l.substr(7, l.size() - 8);
      entry = comp == "Sample_in";
    } else if (starts(l, "SCATTER: ")) {
      if (comp == "Environment_in" || comp == "Container_in") turned = true;
      if (comp == "Container_in") {
        ++in_container;
        const std::vector<double> at = numbers_after(l, "SCATTER:");
        EXPECT_FALSE(at[2] > 0.0005 && std::fabs(at[0]) < 0.01) << "exit wall: " << l;
      }
    } else if (entry && starts(l, "STATE: ")) {
      entry = false;
      const std::vector<double> s = numbers_after(l, "STATE:");
      // Rays that missed the container are elsewhere (|z| > 2 cm).
      const bool at_box =
          std::fabs(s[0]) < 0.0099 && std::fabs(s[1]) < 0.0249 && std::fabs(s[2]) < 0.01;
      if (!turned && at_box && s[5] > 0) {
        EXPECT_NEAR(s[2], -0.0005, 1e-12) << l;
        ++on_face;
      }
    }
  }
  EXPECT_GT(on_face, 100);
  EXPECT_GT(in_container, 5);
}

TEST(Protocol, NoRayWarnsForEveryInstance) {
  TempDir dir;
  const RunResult r = run_in(dir, {"-n", "0", "-d", "out", "beam_wavelength_Angs=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 20; ++i) {
    const std::string w = "Warning: No neutron could reach Component[" + std::to_string(i + 1) +
                          "] " + NAMES[i] + "\n";
    EXPECT_NE(r.err.find(w), std::string::npos) << w;
  }
  EXPECT_NE(r.out.find("\nFinally [Kolvane/out]. Time: 0 [s] \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ETA"), std::string::npos);
}

TEST(Protocol, SetupErrorEndsBeforeAnyComponent) {
  TempDir dir;
  const RunResult r = run_in(dir, {"-n", "10", "-d", "out", "sample_width_m=0.05"});
  const std::string msg =
      "Kolvane: ERROR: sample half width 0.025 [m] is larger than sample environment radius "
      "0.023 [m]\n";
  EXPECT_EQ(r.status, static_cast<int>(msg.size()));
  EXPECT_NE(r.out.find(msg), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Initialize"), std::string::npos) << r.out;
}

}  // namespace
