// The progress meter a1: report step, estimate, reports and the final time line.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>

#include "instrument/components/kinds.h"
#include "instrument/instrument.h"
#include "runtime/phases.h"
#include "runtime/run.h"
#include "support/tmpdir.h"

namespace {

using namespace ondrix::instrument;

// Shared by every test in this file. g_cfg and g_meter are references bound once, so resetting
// g_meter resets the state held in results().
RayState g_ray;
InstrumentConfig& g_cfg = setup_config();
ProgressState& g_meter = results().a1;

class Progress : public testing::Test {
 protected:
  // Settings first, then a cleared meter and run fields. zqrun() is global state that the tests
  // change.
  void SetUp() override {
    progress_settings(ID_a1, g_cfg, results());
    g_meter = ProgressState{};
    // Eleven values in the order of the trace STATE lines. All are zero except the ones at
    // positions 5 and 10.
    g_ray.neutron = NeutronState{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    zqrun().zqrun_num = 0;
    zqrun().zqdotrace = 0;
    zqrun().zqdirname = nullptr;
  }
  // zqncount is set before progress_init because the report step comes from the ray count.
  static std::string init_with(uint64_t ncount) {
    zqrun().zqncount = ncount;
    testing::internal::CaptureStdout();
    progress_init(ID_a1, g_cfg, results());
    return testing::internal::GetCapturedStdout();
  }
  static std::string trace_at(uint64_t n) {
    zqrun().zqrun_num = n;
    testing::internal::CaptureStdout();
    progress_trace(ID_a1, g_cfg, g_ray, results());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Progress, ReportStepIsAtLeastOneHundredThousandRays) {
  struct Case {
    uint64_t ncount;
    double percent;
  } cases[] = {{1000000, 10}, {100000000, 5}, {2000000, 5}, {1000, 10000}, {0, 5}};
  for (const Case& c : cases) {
    progress_settings(ID_a1, g_cfg, results());
    EXPECT_EQ(init_with(c.ncount), "[Kolvane] Initialize\n");
    EXPECT_DOUBLE_EQ(g_cfg.a1.percent, c.percent) << c.ncount;
  }
}

TEST_F(Progress, ShortRunNeverEstimates) {
  init_with(100000000);
  EXPECT_EQ(trace_at(0), "");
  EXPECT_NE(g_meter.StartTime, 0);
  EXPECT_EQ(g_meter.IntermediateCnts, 1000);
  EXPECT_EQ(trace_at(1000), "");  // under 10 s: look again 1000 rays later
  EXPECT_EQ(g_meter.IntermediateCnts, 2000);
  EXPECT_EQ(g_meter.EndTime, 0);
}

TEST_F(Progress, EstimateThenReportInTheSameRay) {
  init_with(2000000);  // step 5 % = 100000 rays
  trace_at(0);
  g_meter.StartTime -= 100;  // as if the first ray had started 100 s ago
  const std::string out = trace_at(1000000);
  // 100 s for half the rays: 200 s in all; then the first report at 50 %.
  EXPECT_TRUE(std::regex_match(out, std::regex("\nTrace ETA 3\\.3[0-9]* \\[min\\] % 50 "))) << out;
  EXPECT_GE(g_meter.EndTime - g_meter.StartTime, 200);
  // Next report at the next multiple of 5 % above the current ray.
  EXPECT_DOUBLE_EQ(g_meter.IntermediateCnts, 1100000);
  // The next report is due at 1100000 rays, so one ray earlier prints nothing.
  EXPECT_EQ(trace_at(1099999), "");
  EXPECT_EQ(trace_at(1100000), "55 ");
  EXPECT_DOUBLE_EQ(g_meter.IntermediateCnts, 1200000);
}

TEST_F(Progress, ReportInTraceModeCountsAsScattering) {
  init_with(2000000);
  trace_at(0);
  g_meter.StartTime -= 100;
  // In trace mode the report also prints a SCATTER line with the ray's state and sets zqScattered
  // from 0 to 1.
  zqrun().zqdotrace = 1;
  g_ray.zqScattered = 0;
  const std::string out = trace_at(1000000);
  EXPECT_NE(out.find("50 SCATTER: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1\n"), std::string::npos) << out;
  EXPECT_EQ(g_ray.zqScattered, 1);
}

TEST_F(Progress, FinalTimeLine) {
  struct Case {
    time_t ago;  // -1: no ray traced
    const char* text;
  } cases[] = {
      {-1, "\nFinally [Kolvane/.]. Time: 0 [s] \n"},
      {7200, "\nFinally [Kolvane/.]. Time: 2 [h] \n"},
  };
  for (const Case& c : cases) {
    // A StartTime of 0 means no ray was traced. The other branch allows for the clock moving on:
    // 7201 s is 2.000278 h.
    g_meter.StartTime = c.ago < 0 ? 0 : std::time(nullptr) - c.ago;
    testing::internal::CaptureStdout();
    progress_finally(ID_a1, g_cfg, results());
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.ago < 0)
      EXPECT_EQ(out, c.text);
    else
      EXPECT_TRUE(out == c.text || out.find("Time: 2.0002") != std::string::npos) << out;
  }
}

// An interim save with a profile file writes the twenty entry counters as a 1D data set.
TEST(Save, IntensityProfile) {
  ondrix::test::TempDir dir;
  // Every instance gets an empty ComponentCode so that save_run can run. They are reset to nullptr
  // afterwards so that other tests are not affected.
  static const ComponentCode nothing{};
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, &nothing);
  place_instances();
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    // Counters go from 20 down to 1 for instances 1 to 20, with I = 0.5*N, so each row shows which
    // instance it belongs to.
    results().zqNCounter[i] = 21 - i;
    results().zqPCounter[i] = 0.5 * (21 - i);
    results().zqP2Counter[i] = 0.25 * (21 - i);
  }
  // zqdirname points into d's buffer, so it is cleared below before d goes out of scope.
  std::string d = dir.path().string();
  zqrun().zqdirname = d.data();
  std::snprintf(g_cfg.a1.profile, sizeof g_cfg.a1.profile, "%s", "prof.dat");
  testing::internal::CaptureStdout();
  save_run(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  // Global state is restored before any ASSERT below can return early.
  g_cfg.a1.profile[0] = '\0';
  zqrun().zqdirname = nullptr;
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, nullptr);
  EXPECT_EQ(out.substr(0, 16), "\nSave [Kolvane]\n");
  const std::string text = dir.read("prof.dat");
  EXPECT_NE(text.find("# title: Intensity profiler"), std::string::npos) << text;
  EXPECT_NE(text.find("# xlabel: Component index [1]"), std::string::npos) << text;
  // Rows "x I I_err N": bin i (centre i + 0.5) holds the counters of instance i.
  std::istringstream in(text);
  int row = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    double x, I, err, N;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &I, &err, &N), 4) << line;
    ++row;
    // Row r is the bin of instance r, with centre r + 0.5; for example, row 1 has x = 1.5, N = 20
    // and I = 10.
    EXPECT_DOUBLE_EQ(x, row + 0.5);
    EXPECT_DOUBLE_EQ(N, 21 - row);
    EXPECT_DOUBLE_EQ(I, 0.5 * (21 - row));
  }
  EXPECT_EQ(row, 20);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ondrix.sim"));
}

}  // namespace
