// Monitor output: file names, single values, 1D files, maps, event lists written in
// portions, automatic limits finished at save time, and the drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "runtime/run.h"
#include "support/tmpdir.h"
#include "monitor_fixture.h"

namespace {

using ondrix::test::Extents;
using ondrix::test::Monitor;
using ondrix::test::TempDir;

class MonitorSave : public testing::Test {
 protected:
  void SetUp() override {
    dir_text_ = dir_.path().string();
    zqrun().zqdirname = dir_text_.data();
    testing::internal::CaptureStdout();  // "Detector:" lines
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    zqrun().zqdirname = nullptr;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Lines of a file that are not header lines.
  std::vector<std::string> data_lines(const std::string& name) const {
    std::ifstream in(dir_.path() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
  }
  // Data lines as numbers.
  std::vector<std::vector<double>> numbers(const std::string& name) const {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : data_lines(name)) {
      std::istringstream in(line);
      std::vector<double> row;
      for (double x; in >> x;) row.push_back(x);
      rows.push_back(row);
    }
    return rows;
  }
  int count_lines_starting(const std::string& name, const std::string& prefix) const {
    std::ifstream in(dir_.path() / name);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  TempDir dir_;
  std::string dir_text_;
};

TEST_F(MonitorSave, MapFileNameTitleAndTotals) {
  Monitor m("x bins=4 limits=[0 4] y bins=2 limits=[0 2]", Extents{}, "SampleIn");
  const std::string base = m.v.File_Name;
  m.record(0.5, 0.5, 0, 0, 0, 1, 0, 2);
  m.record(3.5, 1.5, 0, 0, 0, 1, 0, 3);
  m.record(3.2, 1.9, 0, 0, 0, 1, 0, 1);
  m.record(9.0, 1.9, 0, 0, 0, 1, 0, 7);  // outside: in the integral only
  const DetectorData d = Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_EQ(files(), std::vector<std::string>{base + ".x_y"});
  EXPECT_EQ(d.filename, base + ".x_y");
  EXPECT_EQ(d.title, " Intensity Position Position Monitor (Square) per bin");
  EXPECT_EQ(d.xlabel, "x [m]");
  EXPECT_EQ(d.ylabel, "y [m]");
  EXPECT_EQ(d.dim_m, 4);
  EXPECT_EQ(d.dim_n, 2);
  EXPECT_DOUBLE_EQ(d.total_intensity, 6);
  EXPECT_DOUBLE_EQ(d.total_events, 3);
  // Line k holds y bin k across the x bins.
  const std::vector<std::string> lines = data_lines(base + ".x_y");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2 0 0 0 ");
  EXPECT_EQ(lines[1], "0 0 0 4 ");
  // A second save writes the totals again, unchanged.
  const DetectorData again = Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_DOUBLE_EQ(again.total_intensity, 6);
}

TEST_F(MonitorSave, OneFilePerVariableAndUserNames) {
  Monitor three("x y z", Extents{0.02, 0.05, 0.1}, "M");
  three.record(0, 0, 0, 0, 0, 1);
  Monitor_nD_Save(&three.defs, &three.v);
  const std::string base = three.v.File_Name;
  EXPECT_EQ(files(), (std::vector<std::string>{base + ".x", base + ".y", base + ".z"}));

  Monitor named("File=Run.Dat x", Extents{}, "N");
  named.record(0.001, 0, 0, 0, 0, 1);
  const DetectorData d = Monitor_nD_Save(&named.defs, &named.v);
  EXPECT_EQ(d.filename, "run.dat");
  EXPECT_EQ(d.title, "x [m] monitor");
  EXPECT_EQ(d.ylabel, "Intensity [n/s/bin]");
  EXPECT_EQ(d.xvar, "x");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "run.dat"));
}

TEST_F(MonitorSave, MeanSignalPerBinAndSingleValue) {
  const double e1 = 5.22703725e-6 * 1000 * 1000, e2 = 5.22703725e-6 * 2000 * 2000;
  Monitor m("signal=energy x bins=2 limits=[0 1]");
  m.record(0.2, 0, 0, 0, 0, 1000);
  m.record(0.3, 0, 0, 0, 0, 2000);
  Monitor_nD_Save(&m.defs, &m.v);
  // Rows x, I, error, N ("%g": six digits).
  const std::vector<std::vector<double>> rows = numbers(std::string(m.v.File_Name) + ".x");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[0][1], (e1 + e2) / 2, 1e-5 * (e1 + e2) / 2);
  EXPECT_EQ(rows[0][3], 2);
  EXPECT_EQ(rows[1][1], 0);  // the empty bin stays 0

  Monitor single("signal=energy", Extents{}, "Single");
  single.record(0, 0, 0, 0, 0, 1000);
  single.record(0, 0, 0, 0, 0, 2000);
  const DetectorData s = Monitor_nD_Save(&single.defs, &single.v);
  EXPECT_EQ(s.rank, 0);
  EXPECT_NEAR(s.total_intensity, (e1 + e2) / 2, 1e-12);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "Single.dat"));
}

TEST_F(MonitorSave, LogScaleEqualLimitsAndEmptyHistograms) {
  Monitor log("x bins=3 limits=[0 3] log");
  Monitor_nD_Save(&log.defs, &log.v);
  const double floor_value = std::log10(3.4028234663852886e38) - 1;
  const std::vector<std::vector<double>> rows = numbers(std::string(log.v.File_Name) + ".x");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_NEAR(row[1], floor_value, 1e-4);

  Monitor flat("x bins=2 limits=[0.5 0.5]");
  const DetectorData f = Monitor_nD_Save(&flat.defs, &flat.v);
  EXPECT_DOUBLE_EQ(f.xmin, 0.5);
  EXPECT_DOUBLE_EQ(f.xmax, 0.5 + 1e-6);

  // No cells: the integral is written as a single value.
  Monitor none("x bins=0", Extents{}, "NoBins");
  none.record(0, 0, 0, 0, 0, 1, 0, 0.25);
  none.record(0, 0, 0, 0, 0, 1, 0, 0.5);
  const DetectorData z = Monitor_nD_Save(&none.defs, &none.v);
  EXPECT_EQ(z.rank, 0);
  EXPECT_DOUBLE_EQ(z.total_intensity, 0.75);
  EXPECT_EQ(z.title, "x [m] monitor");
}

// A trailing "log" records the weights as they are and writes log10 of the intensities:
// the file is the same run's plain file on a log scale.
TEST_F(MonitorSave, LogScaleOfTheSameRunWithoutLog) {
  Monitor plain("x bins=3 limits=[0 3]", Extents{}, "Plain");
  Monitor log("x bins=3 limits=[0 3] log", Extents{}, "Log");
  const double rays[][2] = {{0.5, 1}, {1.5, 2}, {1.2, 3}, {0.1, 0.25}};  // x, weight
  for (const auto& [x, p] : rays) {
    EXPECT_EQ(plain.record(x, 0, 0, 0, 0, 1, 0, p), p);
    EXPECT_EQ(log.record(x, 0, 0, 0, 0, 1, 0, p), p);  // a weight of 1 is not absorbed
  }
  EXPECT_EQ(log.v.Sum_p, plain.v.Sum_p);
  EXPECT_EQ(log.v.Sum_p2, plain.v.Sum_p2);
  Monitor_nD_Save(&plain.defs, &plain.v);
  Monitor_nD_Save(&log.defs, &log.v);
  const auto a = numbers(std::string(plain.v.File_Name) + ".x");
  const auto b = numbers(std::string(log.v.File_Name) + ".x");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // Columns x, I, I_err, N. Bins 0 and 1 hold 1.25 and 5; bin 2 is empty and gets one
  // decade below the smallest intensity.
  const double smallest = 1.25;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(b[k][0], a[k][0]);
    EXPECT_EQ(b[k][3], a[k][3]);
    if (a[k][1] > 0) {
      EXPECT_NEAR(b[k][1], std::log10(a[k][1]), 1e-5) << k;
    } else {
      EXPECT_NEAR(b[k][1], std::log10(smallest) - 1, 1e-5) << k;
    }
  }
  EXPECT_NEAR(a[0][1], 1.25, 1e-9);
  EXPECT_NEAR(a[1][1], 5, 1e-9);
}

TEST_F(MonitorSave, AutomaticLimitsFinishedAtSave) {
  Monitor m("auto borders x bins=4");
  for (double x : {1.0, 2.0, 3.0}) m.record(x, 0, 0, 0, 0, 1);
  const DetectorData first = Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_DOUBLE_EQ(first.xmin, 1);
  EXPECT_DOUBLE_EQ(first.xmax, 3);
  EXPECT_DOUBLE_EQ(first.total_events, 3);  // every buffered event, once
  EXPECT_EQ(m.v.Mon2D_N[0][0], 1);          // 1
  EXPECT_EQ(m.v.Mon2D_N[0][2], 1);          // 2
  EXPECT_EQ(m.v.Mon2D_N[0][3], 1);          // 3, at the upper limit, border bin
  m.record(1.6, 0, 0, 0, 0, 1);
  const DetectorData second = Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_DOUBLE_EQ(second.xmin, 1);
  EXPECT_DOUBLE_EQ(second.xmax, 3);
  EXPECT_DOUBLE_EQ(second.total_events, 4);
  EXPECT_EQ(m.v.Mon2D_N[0][1], 1);
}

TEST_F(MonitorSave, ListOfAllEventsIsWrittenInPortionsWithOneHeader) {
  Monitor m("list all x bins=1", Extents{}, "L");
  ASSERT_EQ(m.v.List_Mode, 2);
  const std::string file = std::string(m.v.File_Name) + "_list.p.x";
  constexpr int EVENTS = 45000;
  int64_t largest_buffer = 0;
  for (int i = 0; i < EVENTS; ++i) {
    m.record(i, 0, 0, 0, 0, 1);
    largest_buffer = std::max(largest_buffer, m.v.Buffer_Size);
    if (i == 30000) Monitor_nD_Save(&m.defs, &m.v);  // an interim save
  }
  EXPECT_LE(largest_buffer, 20000);  // memory stays bounded
  EXPECT_EQ(m.v.List_Mode, 3);
  const DetectorData d = Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_EQ(d.filename, file);
  EXPECT_EQ(files(), std::vector<std::string>{file});
  EXPECT_EQ(count_lines_starting(file, "# Data "), 1);
  EXPECT_EQ(count_lines_starting(file, "# variables: p x "), 1);
  const std::vector<std::string> lines = data_lines(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(EVENTS));
  for (int i = 0; i < EVENTS; ++i) {
    std::istringstream in(lines[static_cast<size_t>(i)]);
    double p = 0, x = 0;
    in >> p >> x;
    ASSERT_EQ(x, i) << "line " << i;
  }
}

TEST_F(MonitorSave, AutomaticLimitsOfABlockFlushedAsAList) {
  // A block above 19999 rows: when it fills, the list is written out and reused, and the
  // buffered events are histogrammed with the limits they gave.
  Monitor m("list=25000 list all auto borders x bins=4 y bins=1", Extents{}, "A");
  ASSERT_EQ(m.v.List_Mode, 2);
  ASSERT_NE(m.v.Mon2D_N, nullptr);
  ASSERT_EQ(m.v.Buffer_Block, 25000);
  constexpr int EVENTS = 25001;
  for (int i = 0; i < EVENTS; ++i) m.record(i % 8, 0, 0, 0, 0, 1);
  EXPECT_EQ(m.v.List_Mode, 3);
  EXPECT_EQ(m.v.Auto_Limits, 0);
  EXPECT_DOUBLE_EQ(m.v.Var_Min[1], 0);
  EXPECT_DOUBLE_EQ(m.v.Var_Max[1], 7);
  double total = 0;
  for (int i = 0; i < 4; ++i) total += m.v.Mon2D_N[i][0];
  EXPECT_EQ(total, EVENTS);  // the whole block once, and the ray that found it full
  const std::string list = std::string(m.v.File_Name) + "_list.p.x.y";
  EXPECT_EQ(files(), std::vector<std::string>{list});  // the map waits for the save
  EXPECT_EQ(data_lines(list).size(), 25000u);
  Monitor_nD_Save(&m.defs, &m.v);
  EXPECT_EQ(data_lines(list).size(), static_cast<size_t>(EVENTS));
}

// A save in the automatic-limits phase shortens the block to the events seen so far;
// the list then holds exactly the stored events, at every later save.
TEST_F(MonitorSave, ListAfterASaveInTheAutomaticPhaseHoldsOnlyStoredEvents) {
  struct Case {
    const char* options;
    int saved_at;     // events before the interim save
    int events;       // events in the run
    size_t expected;  // rows of the list
  } const cases[] = {
      {"borders x y list=300 auto", 100, 1000, 100},
      {"borders x y list auto", 500, 10500, 500},
      {"borders x y list all auto", 100, 1000, 1000},  // every event, in two portions
  };
  for (const Case& c : cases) {
    Monitor m(c.options, Extents{}, "Auto");
    // An independent record of what every event should leave in a list row.
    std::vector<std::vector<double>> record;
    for (int i = 0; i < c.events; ++i) {
      const double x = 0.0001 * (i % 97) - 0.004, y = 0.0002 * (i % 89) - 0.008;
      const double p = 1 + i % 5;
      m.record(x, y, 0, 0, 0, 1, 0, p);
      record.push_back({p, x, y});
      if (i + 1 == c.saved_at) Monitor_nD_Save(&m.defs, &m.v);
    }
    Monitor_nD_Save(&m.defs, &m.v);
    const std::vector<std::vector<double>> rows =
        numbers(std::string(m.v.File_Name) + "_list.p.x.y");
    ASSERT_EQ(rows.size(), c.expected) << c.options;
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 3u) << c.options << " row " << r;
      for (size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(rows[r][k], record[r][k], 1e-5 * std::fabs(record[r][k]))
            << c.options << " row " << r << " column " << k;
    }
    for (const std::string& f : files()) std::filesystem::remove(dir_.path() / f);
  }
}

// Pixel identifiers of events buffered while the limits were found, and of live events
// after that, number the same pixels the same way, offset included.
TEST_F(MonitorSave, PixelIdsAgreeAcrossTheEndOfTheAutomaticPhase) {
  Monitor m("borders auto x bins=4 auto y bins=3 id limits=[100 1e9] list=20 list all", Extents{},
            "Pix");
  ASSERT_EQ(m.v.Auto_Limits, 1);
  ASSERT_EQ(m.v.List_Mode, 2);
  ASSERT_EQ(m.v.Var_Kind[3] & 512, 0);  // the identifier itself is not automatic
  constexpr int EVENTS = 50;
  for (int i = 0; i < EVENTS; ++i) m.record(i % 5, (i / 5) % 4, 0, 0, 0, 1);
  ASSERT_EQ(m.v.Auto_Limits, 0);  // the first 20 events were buffered, then replayed
  Monitor_nD_Save(&m.defs, &m.v);
  const auto rows = numbers(std::string(m.v.File_Name) + "_list.p.x.y.id");
  ASSERT_EQ(rows.size(), static_cast<size_t>(EVENTS));
  // Limits [0 4] x 4 bins and [0 3] x 3 bins from the first block; the top value goes
  // into the last bin (borders). Pixel = 100 + ix + 4 iy.
  for (int i = 0; i < EVENTS; ++i) {
    const int ix = std::min(i % 5, 3), iy = std::min((i / 5) % 4, 2);
    ASSERT_EQ(rows[static_cast<size_t>(i)].size(), 4u);
    EXPECT_EQ(rows[static_cast<size_t>(i)][3], 100 + ix + 4 * iy) << "event " << i;
  }
}

TEST_F(MonitorSave, ListOfTheFirstBlockAndNoFile) {
  Monitor m("x y list=3", Extents{}, "F");
  for (int i = 0; i < 5; ++i) m.record(0.001 * i, 0, 0, 0, 0, 1);
  Monitor_nD_Save(&m.defs, &m.v);
  Monitor_nD_Save(&m.defs, &m.v);  // nothing new: the list is not written again
  const std::string base = m.v.File_Name;
  EXPECT_EQ(files(), (std::vector<std::string>{base + ".x_y", base + "_list.p.x.y"}));
  EXPECT_EQ(data_lines(base + "_list.p.x.y").size(), 3u);

  Monitor quiet("x y no file", Extents{}, "Quiet");
  quiet.record(0, 0, 0, 0, 0, 1, 0, 0.5);
  const DetectorData q = Monitor_nD_Save(&quiet.defs, &quiet.v);
  EXPECT_EQ(q.rank, 0);  // integral only
  EXPECT_DOUBLE_EQ(q.total_intensity, 0.5);
}

// ---- Drawing --------------------------------------------------------------------

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(MonitorDisplay, ShapesAndDetectorLines) {
  Monitor square("mantid x y");
  testing::internal::CaptureStdout();
  Monitor_nD_ZqDisplay(&square.defs, &square.v);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ZQDISPLAY: magnify('xy')\n"
            "ZQDISPLAY: multiline(5,-0.01,-0.025,0,0.01,-0.025,0,0.01,0.025,0,-0.01,0.025,0,-0.01,"
            "-0.025,0)\n"
            "MANTID_RECTANGULAR_DET:  -0.01, 0.01, -0.025, 0.025, 20, 20\n");

  Monitor bank("mantid banana angle limits=[-30 140] t", Extents{8, 3, 8});
  testing::internal::CaptureStdout();
  Monitor_nD_ZqDisplay(&bank.defs, &bank.v);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, "ZQDISPLAY: multiline(5,"), 24);
  EXPECT_NE(out.find("MANTID_BANANA_DET:  4, -30, 140, 0, 0.1, 20, 20\n"), std::string::npos);
  // First panel starts at -30 degrees: x = 4 sin(-30 deg) = -2.
  EXPECT_NE(out.find("multiline(5,-2,-1.5,3.4641"), std::string::npos) << out;

  Monitor plain_bank("banana x", Extents{8, 3, 8});
  testing::internal::CaptureStdout();
  Monitor_nD_ZqDisplay(&plain_bank.defs, &plain_bank.v);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ZQDISPLAY: magnify('xyz')\n"
            "ZQDISPLAY: circle('xz',0,1.5,0,4)\n"
            "ZQDISPLAY: circle('xz',0,-1.5,0,4)\n"
            "ZQDISPLAY: multiline(2,-4,-1.5,0,-4,1.5,0)\n"
            "ZQDISPLAY: multiline(2,4,-1.5,0,4,1.5,0)\n"
            "ZQDISPLAY: multiline(2,0,-1.5,-4,0,1.5,-4)\n"
            "ZQDISPLAY: multiline(2,0,-1.5,4,0,1.5,4)\n");

  Monitor disk("disk x", Extents{0.02, 0.02});
  testing::internal::CaptureStdout();
  Monitor_nD_ZqDisplay(&disk.defs, &disk.v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ZQDISPLAY: magnify('')\nZQDISPLAY: circle('xy',0,0,0,0.01)\n");
}

}  // namespace
