// The progress meter a1: report step, estimate, reports and the final time line.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "instrument/components.h"
#include "instrument/instrument.h"

namespace {

using namespace ondrix::instrument;

NeutronState g_ray{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class Progress : public testing::Test {
 protected:
  void SetUp() override {
    progress_setpar();
    zqca1_StartTime = zqca1_EndTime = 0;
    zqca1_IntermediateCnts = 0;
    zqrun_num = 0;
    zqdotrace = 0;
    zqdirname = nullptr;
  }
  static std::string init_with(uint64_t ncount) {
    zqncount = ncount;
    testing::internal::CaptureStdout();
    progress_init();
    return testing::internal::GetCapturedStdout();
  }
  static std::string trace_at(uint64_t n) {
    zqrun_num = n;
    testing::internal::CaptureStdout();
    progress_trace(g_ray);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Progress, ReportStepIsAtLeastOneHundredThousandRays) {
  struct Case {
    uint64_t ncount;
    double percent;
  } cases[] = {{1000000, 10}, {100000000, 5}, {2000000, 5}, {1000, 10000}, {0, 5}};
  for (const Case& c : cases) {
    progress_setpar();
    EXPECT_EQ(init_with(c.ncount), "[Kolvane] Initialize\n");
    EXPECT_DOUBLE_EQ(zqca1_percent, c.percent) << c.ncount;
  }
}

TEST_F(Progress, ShortRunNeverEstimates) {
  init_with(100000000);
  EXPECT_EQ(trace_at(0), "");
  EXPECT_NE(zqca1_StartTime, 0);
  EXPECT_EQ(zqca1_IntermediateCnts, 1000);
  EXPECT_EQ(trace_at(1000), "");  // under 10 s: look again 1000 rays later
  EXPECT_EQ(zqca1_IntermediateCnts, 2000);
  EXPECT_EQ(zqca1_EndTime, 0);
}

TEST_F(Progress, EstimateThenReportInTheSameRay) {
  init_with(2000000);  // step 5 % = 100000 rays
  trace_at(0);
  zqca1_StartTime -= 100;  // as if the first ray had started 100 s ago
  const std::string out = trace_at(1000000);
  // 100 s for half the rays: 200 s in all; then the first report at 50 %.
  EXPECT_TRUE(std::regex_match(out, std::regex("\nTrace ETA 3\\.3[0-9]* \\[min\\] % 50 "))) << out;
  EXPECT_GE(zqca1_EndTime - zqca1_StartTime, 200);
  // Next report at the next multiple of 5 % above the current ray.
  EXPECT_DOUBLE_EQ(zqca1_IntermediateCnts, 1100000);
  EXPECT_EQ(trace_at(1099999), "");
  EXPECT_EQ(trace_at(1100000), "55 ");
  EXPECT_DOUBLE_EQ(zqca1_IntermediateCnts, 1200000);
}

TEST_F(Progress, ReportInTraceModeCountsAsScattering) {
  init_with(2000000);
  trace_at(0);
  zqca1_StartTime -= 100;
  zqdotrace = 1;
  zqScattered = 0;
  const std::string out = trace_at(1000000);
  EXPECT_NE(out.find("50 SCATTER: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1\n"), std::string::npos) << out;
  EXPECT_EQ(zqScattered, 1);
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
    zqca1_StartTime = c.ago < 0 ? 0 : std::time(nullptr) - c.ago;
    testing::internal::CaptureStdout();
    progress_finally();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.ago < 0)
      EXPECT_EQ(out, c.text);
    else
      EXPECT_TRUE(out == c.text || out.find("Time: 2.0002") != std::string::npos) << out;
  }
}

}  // namespace
