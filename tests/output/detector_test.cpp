// The detector record: defaults, storage order and rank, statistics worked out by hand,
// and the caller's arrays left as they were.
#include "output/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "output/output_fixture.h"

namespace ondrix::test {
namespace {

using Detector = OutputTest;

// Wraps zqdetector_import with null labels and variable names and limits of 0 to 1 on each axis.
// Each test then passes only the format, sizes, arrays, file name and component.
DetectorData import(const char* format, int64_t m, int64_t n, int64_t p, const double* p0,
                    const double* p1, const double* p2, const char* filename = "f",
                    const char* component = "C") {
  return zqdetector_import(format, component, "T", m, n, p, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, 1, 0, 1, 0, 1, filename, p0, p1, p2,
                           Coords{0, 0, 0});
}

TEST(EstimateError, HandValues) {
  struct Case {
    double n, p1, p2, expected;
  } cases[] = {
      {0, 3, 5, 3},                             // no event: the sum itself
      {1, 3, 5, 3},                             // one event: the sum itself
      {2, 4, 9, std::sqrt(10.0)},               // 2/1 * |9 - 2^2|
      {4, 10, 30, std::sqrt(4.0 / 3 * 23.75)},  // 4/3 * |30 - 2.5^2|
      {2, 4, 1, std::sqrt(6.0)},                // 2 * |1 - 4|
  };
  // Taken together, the cases follow one rule: for n above 1 the result is sqrt(n / (n - 1) * |p2
  // - (p1 / n)^2|), and for n of 0 or 1 the sum p1 itself is returned.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zqestimate_error(c.n, c.p1, c.p2), c.expected) << c.n << " " << c.p1;
  }
}

// Each row gives a format and a signed first size, then the expected transposed flag, stored
// sizes, rank and type. Rank follows the sizes: 1 x 300 is 1d, 10 x 10 x 3 is 3d, 1 x 1 x 1 is 0d,
// and a first size of 0 gives rank 4 with an empty type.
TEST_F(Detector, StorageOrderRankAndType) {
  std::vector<double> ones(300, 1.0);
  struct Case {
    const char* format;
    int64_t m, n, p;
    int transposed;
    int64_t dim_m, dim_n;
    int rank;
    const char* type;
  } cases[] = {
      {"Ondrix", -100, 3, 1, 1, 3, 100, 2, "array_2d(3, 100)"},
      {"Ondrix transpose", 100, 3, 1, 1, 3, 100, 2, "array_2d(3, 100)"},
      {"Ondrix TRANSPOSE", -100, 3, 1, 0, 100, 3, 2, "array_2d(100, 3)"},
      {"NeXus", -100, 3, 1, 0, 100, 3, 2, "array_2d(100, 3)"},
      {"nexus transpose", 100, 3, 1, 0, 100, 3, 2, "array_2d(100, 3)"},
      {"NeXus", 1, 300, 1, 0, 300, 1, 1, "array_1d(300)"},
      {"NeXus", 10, 10, 3, 0, 10, 10, 3, "array_3d(10, 10, 3)"},
      {"NeXus", 1, 1, 1, 0, 1, 1, 0, "array_0d"},
      {"NeXus", 0, 3, 1, 0, 0, 3, 4, ""},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    // Only intensities are passed. The 300 ones are enough for the largest case, 10 x 10 x 3.
    const DetectorData d = import(c.format, c.m, c.n, c.p, nullptr, ones.data(), nullptr);
    EXPECT_EQ(d.transposed, c.transposed) << c.format << " " << c.m;
    EXPECT_EQ(d.dim_m, c.dim_m) << c.format << " " << c.m;
    EXPECT_EQ(d.dim_n, c.dim_n) << c.format << " " << c.m;
    EXPECT_EQ(d.rank, c.rank) << c.format << " " << c.m;
    EXPECT_EQ(d.type, c.type) << c.format << " " << c.m;
  }
  testing::internal::GetCapturedStdout();
}

// A missing intensity array and a first size of 0 both give an empty record. It has rank 4, no
// type, no file name and no statistics, and prints no detector line.
TEST_F(Detector, EmptyRecordHasNoNameNoStatisticsNoLine) {
  const double v[] = {1};
  testing::internal::CaptureStdout();
  for (const DetectorData& d : {import("Ondrix", 3, 1, 1, nullptr, nullptr, nullptr, "name"),
                                import("Ondrix", 0, 1, 1, nullptr, v, nullptr, "name")}) {
    EXPECT_EQ(d.rank, 4);
    EXPECT_EQ(d.dim_m, 0);
    EXPECT_EQ(d.type, "");
    EXPECT_EQ(d.filename, "");
    EXPECT_EQ(d.statistics, "");
    EXPECT_EQ(d.signal, "");
    EXPECT_EQ(d.values, "");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A null format falls back to "Ondrix", and null or empty labels fall back to X, Y and Z. The
// position is printed in default float form, so 2e-7 appears as 2e-07.
TEST_F(Detector, DefaultsAndFileNames) {
  const double v[] = {2};
  testing::internal::CaptureStdout();
  const DetectorData d =
      zqdetector_import(nullptr, nullptr, nullptr, 1, 1, 1, "", nullptr, "", nullptr, "", nullptr,
                        0, 0, 0, 0, 0, 0, "a", nullptr, v, nullptr, Coords{0.5, -1, 2e-7});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.format, "Ondrix");
  EXPECT_EQ(d.component, ZQ_BANNER " component");
  EXPECT_EQ(d.title, "");
  EXPECT_EQ(d.source, "Kolvane (Kolvane.instr)");
  EXPECT_EQ(d.position, "0.5 -1 2e-07");
  EXPECT_EQ(d.xlabel, "X");
  EXPECT_EQ(d.ylabel, "Y");
  EXPECT_EQ(d.zlabel, "Z");
  EXPECT_EQ(d.xvar, "x");
  EXPECT_EQ(d.yvar, "x");
  EXPECT_EQ(d.zvar, "x");
  EXPECT_EQ(d.variables, "x x_err N");
  EXPECT_EQ(d.ncount, "1000");
  EXPECT_EQ(d.filename, "a.dat");
  EXPECT_EQ(d.signal, "None");
  EXPECT_EQ(d.statistics, "None");
  EXPECT_EQ(d.limits, "0 0 0 0 0 0");
  EXPECT_EQ(d.date.find('\n'), std::string::npos);
  EXPECT_FALSE(d.date.empty());

  struct Case {
    const char* given;
    std::string stored;
  } names[] = {{"a", "a.dat"}, {"a.b", "a.b"}, {"dir.d/a", "dir.d/a"},
               {"", ""},       {nullptr, ""},  {"x/y", "x/y.dat"}};
  testing::internal::CaptureStdout();
  for (const Case& c : names) {
    EXPECT_EQ(import("Ondrix", 1, 1, 1, nullptr, v, nullptr, c.given).filename, c.stored);
  }
  // Below the total of 1000 the Ncount field reads "run/total", here 250/1000. At 1000 it shows
  // the bare count.
  zqrun().zqrun_num = 250;
  EXPECT_EQ(import("Ondrix", 1, 1, 1, nullptr, v, nullptr).ncount, "250/1000");
  zqrun().zqrun_num = 1000;
  EXPECT_EQ(import("Ondrix", 1, 1, 1, nullptr, v, nullptr).ncount, "1000");
  testing::internal::GetCapturedStdout();
}

// The detector line normally names the component. When the component is "Kolvane", the name given
// in Source, it names the file instead. If there is also no file name, it falls back to "Kolvane"
// and quotes that.
TEST_F(Detector, DetectorLineNamesTheComponentOrTheFile) {
  const double v[] = {2};
  struct Case {
    const char* component;
    const char* filename;
    const char* line;
  } cases[] = {
      {"M1", "f", "Detector: M1_I=2 M1_ERR=2 M1_N=1 \"f.dat\"\n"},
      {"Kolvane", "f", "Detector: f.dat_I=2 f.dat_ERR=2 f.dat_N=1 \"f.dat\"\n"},
      {"Kolvane", "", "Detector: Kolvane_I=2 Kolvane_ERR=2 Kolvane_N=1 \"Kolvane\"\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    import("Ondrix", 1, 1, 1, nullptr, v, nullptr, c.filename, c.component);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

// Map of 3 x 2 bins on x in [0, 3], y in [10, 30] with I = 1..6 (element ix * 2 + iy):
// centres 0.5, 1.5, 2.5 and 15, 25. X0 = 39.5/21, Y0 = 435/21.
TEST_F(Detector, MapStatisticsByHand) {
  const double n[] = {1, 2, 1, 2, 1, 2};
  const double i[] = {1, 2, 3, 4, 5, 6};
  const double i2[] = {1, 3, 9, 10, 25, 20};
  const std::vector<double> i2_before(std::begin(i2), std::end(i2));
  testing::internal::CaptureStdout();
  const DetectorData d = zqdetector_import("Ondrix", "M", "T", 3, 2, 1, "x", "y", "z", "x", "y",
                                           "I", 0, 3, 10, 30, 0, 0, "m", n, i, i2, Coords{0, 0, 0});
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(d.total_intensity, 21);
  EXPECT_DOUBLE_EQ(d.total_events, 9);
  EXPECT_DOUBLE_EQ(d.total_error, std::sqrt(9.0 / 8 * std::fabs(68 - (21.0 / 9) * (21.0 / 9))));
  EXPECT_DOUBLE_EQ(d.x_centre, 39.5 / 21);
  // The second moment of x weighs column sums 3, 7 and 11 at squared centres 0.25, 2.25 and 6.25:
  // 0.75 + 15.75 + 68.75 = 85.25.
  EXPECT_DOUBLE_EQ(d.x_width, std::sqrt(85.25 / 21 - (39.5 / 21) * (39.5 / 21)));
  EXPECT_DOUBLE_EQ(d.y_centre, 435.0 / 21);
  EXPECT_DOUBLE_EQ(d.y_width,
                   std::sqrt((225.0 * 9 + 625.0 * 12) / 21 - (435.0 / 21) * (435.0 / 21)));
  EXPECT_DOUBLE_EQ(d.mean_value, 3.5);
  EXPECT_EQ(d.min_value, 1);
  EXPECT_EQ(d.max_value, 6);
  // Per-bin errors: N = 1 gives I; N = 2 gives sqrt(2 |I2 - (I/2)^2|).
  const double expected[] = {1, std::sqrt(2.0 * 2), 3, std::sqrt(2.0 * 6), 5, std::sqrt(2.0 * 11)};
  ASSERT_NE(d.error_array, nullptr);
  // The errors live in a new array rather than in the caller's squared sums rewritten in place.
  EXPECT_NE(d.error_array, i2);
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(d.error_array[k], expected[k]) << k;
  // The caller's squared sums are untouched, so a second import gives the same errors.
  EXPECT_EQ(std::vector<double>(std::begin(i2), std::end(i2)), i2_before);
  testing::internal::CaptureStdout();
  const DetectorData again =
      zqdetector_import("Ondrix", "M", "T", 3, 2, 1, "x", "y", "z", "x", "y", "I", 0, 3, 10, 30, 0,
                        0, "m", n, i, i2, Coords{0, 0, 0});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(again.values, d.values);
  EXPECT_DOUBLE_EQ(again.error_array[5], expected[5]);
}

// Each bin becomes a row of four values (centre, I, error, N). The result is stored as a 4 x 2
// array flagged transposed, with rank 1, and the separate error and event arrays left null.
TEST_F(Detector, HistogramBecomesFourColumns) {
  const double i[] = {2, 3}, i2[] = {4, 9};
  testing::internal::CaptureStdout();
  // No event counts: every bin counts as one event, so its error is its intensity.
  const DetectorData d =
      zqdetector_import("Ondrix", "M", "T", 2, 1, 1, "x", "y", "z", "x", "y", "I", 0, 2, 0, 0, 0, 0,
                        "h", nullptr, i, i2, Coords{0, 0, 0});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.rank, 1);
  EXPECT_EQ(d.dim_m, 4);
  EXPECT_EQ(d.dim_n, 2);
  EXPECT_EQ(d.transposed, 1);
  EXPECT_EQ(d.events_array, nullptr);
  EXPECT_EQ(d.error_array, nullptr);
  ASSERT_NE(d.intensity_array, nullptr);
  const double rows[] = {0.5, 2, 2, 1, 1.5, 3, 3, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(d.intensity_array[k], rows[k]) << k;
  EXPECT_DOUBLE_EQ(d.total_events, 2);
  EXPECT_DOUBLE_EQ(d.total_error, std::sqrt(2 * (13 - 2.5 * 2.5)));
  EXPECT_EQ(d.signal, "Min=2; Max=3; Mean=2.5;");
  // X0 = (0.5 * 2 + 1.5 * 3) / 5 = 1.1, and dX = sqrt((0.25 * 2 + 2.25 * 3) / 5 - 1.1^2) =
  // sqrt(0.24) = 0.489898.
  EXPECT_EQ(d.statistics, "X0=1.1; dX=0.489898;");
  EXPECT_EQ(i2[0], 4);
}

// In raw format the record points its error array at the caller's squared sums and owns no copy.
// The total error is still estimated, from 4 events, sum 10 and squared sum 29.
TEST_F(Detector, RawKeepsSquaredSumsAndListSkipsStatistics) {
  const double n[] = {2, 2}, i[] = {4, 6}, i2[] = {9, 20};
  testing::internal::CaptureStdout();
  const DetectorData raw = import("raw", 2, 1, 1, n, i, i2);
  EXPECT_EQ(raw.error_array, i2);
  EXPECT_EQ(raw.owned_errors, nullptr);
  EXPECT_DOUBLE_EQ(raw.total_error, std::sqrt(4.0 / 3 * std::fabs(29 - 2.5 * 2.5)));
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("Detector: C_I=10"), std::string::npos);

  testing::internal::CaptureStdout();
  // In list format no detector line is printed, and the totals, mean and centre stay 0. Min and
  // max both read 4, the first intensity.
  const DetectorData list = import("Ondrix list", -2, 1, 1, nullptr, i, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(list.total_intensity, 0);
  EXPECT_EQ(list.total_error, 0);
  EXPECT_EQ(list.total_events, 0);
  EXPECT_EQ(list.mean_value, 0);
  EXPECT_EQ(list.x_centre, 0);
  EXPECT_EQ(list.min_value, 4);
  EXPECT_EQ(list.max_value, 4);
  EXPECT_EQ(list.owned_columns, nullptr);
}

// Three NaN bins raise a single warning line, not three, and leave every sum at zero.
TEST_F(Detector, AllNanGivesZeroSumsAndOneWarning) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double i[] = {nan, nan, nan};
  testing::internal::CaptureStdout();
  const DetectorData d = import("NeXus", 3, 1, 1, nullptr, i, nullptr, "n", "M");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: Nan detected in component/file M n.dat\n"
            "Detector: M_I=0 M_ERR=0 M_N=0 \"n.dat\"\n");
  EXPECT_EQ(d.total_intensity, 0);
  EXPECT_EQ(d.x_centre, 0);
}

// zqestimate_error_p is a global hook, and the stub replaces both the total error and each per-bin
// error. The hook is put back right after the import, so later tests see the default estimator.
TEST_F(Detector, InstalledEstimatorIsUsedEverywhere) {
  const double n[] = {3, 3}, i[] = {1, 2}, i2[] = {1, 2};
  zqestimate_error_p = [](double, double, double) { return 42.0; };
  testing::internal::CaptureStdout();
  const DetectorData d = import("NeXus", 2, 1, 1, n, i, i2);
  testing::internal::GetCapturedStdout();
  zqestimate_error_p = zqestimate_error;
  EXPECT_EQ(d.total_error, 42);
  EXPECT_EQ(d.error_array[0], 42);
  EXPECT_EQ(d.error_array[1], 42);
}

}  // namespace
}  // namespace ondrix::test
