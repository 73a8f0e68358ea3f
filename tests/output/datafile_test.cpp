// Data files of every kind compared whole with hand-written expectations (dates masked),
// and the behaviour of repeated saves and failed writes.
#include "output/datafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "output/output_fixture.h"

namespace ondrix::test {
namespace {

using DataFile = OutputTest;

// The 0D save writes its own M_total.dat and also a data block into the open ondrix.sim. The test
// therefore opens the sim file first and keeps what it held before the save as the expected head.
TEST_F(DataFile, SingleValueFileAndDescriptionBlock) {
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  // Flushing makes the head written by zqsiminfo_init visible in the file before it is read.
  // Without it the stored head could come up short, and the comparison at the end would fail.
  std::fflush(zqrun().zqsiminfo_file);
  const std::string head = read("ondrix.sim");
  testing::internal::CaptureStdout();
  // With 4 events, sum 10 and squared sum 30, the error is sqrt(4/3 * |30 - 2.5^2|) = sqrt(31.667)
  // = 5.62731. The same value appears on the detector line and in the values line.
  const DetectorData d = zqdetector_out_0D("Total", 4, 10, 30, "M_total", Coords{1, 2, 3});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Detector: M_total_I=10 M_total_ERR=5.62731 M_total_N=4 \"M_total\"\n");
  zqsiminfo_close();
  // The description appears twice: behind "# " in the data file, and indented by two spaces
  // between begin data and end data in the sim file. "Date: *" is the masked date that
  // expect_same_file accepts.
  const std::string description =
      "Date: *\n"
      "type: array_0d\n"
      "Source: Kolvane (Kolvane.instr)\n"
      "component: M_total\n"
      "position: 1 2 3\n"
      "title: Total\n"
      "Ncount: 1000\n"
      "statistics: None\n"
      "signal: None\n"
      "values: 10 5.62731 4\n"
      "xylimits: 0 0 0 0 0 0\n"
      "variables: I I_err N\n";
  // Puts the given prefix before each line of the description and keeps its newline, so one text
  // serves both files.
  auto prefixed = [&](const std::string& pre) {
    std::string out, line;
    std::istringstream in(description);
    while (std::getline(in, line)) out += pre + line + "\n";
    return out;
  };
  // The 0D data file ends with a single line holding intensity, error and events.
  expect_same_file(read("M_total.dat"), run_header("# ") + prefixed("# ") + "10 5.62731 4\n");
  // Only the data block is added after the head captured before the save, so the save appends to
  // the sim file opened earlier.
  expect_same_file(read("ondrix.sim"), head + "\nbegin data\n" + prefixed("  ") + "end data\n");
  // The record keeps the values, not the addresses of the arguments.
  ASSERT_NE(d.intensity_array, nullptr);
  // The arguments were literals passed by value, yet the record still yields 10 and 4 after the
  // call has returned.
  EXPECT_EQ(*d.intensity_array, 10);
  EXPECT_EQ(*d.events_array, 4);
}

// 3 bins of N {1,2,0}, I {1,4,0}, I2 {1,9,0} on [0, 3]: errors 1, sqrt(10), 0; total
// error sqrt(3/2 (10 - (5/3)^2)); centre 6.5/5; width sqrt(9.25/5 - 1.3^2).
const double kN[] = {1, 2, 0};
const double kI[] = {1, 4, 0};
const double I2[] = {1, 9, 0};

// Gives the header expected for the three-bin spectrum. The plain and NeXus tests share it and
// differ only in the data lines that follow. In its values line, 5 3.2914 3 are the total
// intensity, error and events.
std::string spectrum_description() {
  return "# Date: *\n"
         "# type: array_1d(3)\n"
         "# Source: Kolvane (Kolvane.instr)\n"
         "# component: M_e\n"
         "# position: 0 0 0\n"
         "# title: Spectrum\n"
         "# Ncount: 1000\n"
         "# filename: spectrum.dat\n"
         "# statistics: X0=1.3; dX=0.4;\n"
         "# signal: Min=0; Max=4; Mean=1.66667;\n"
         "# values: 5 3.2914 3\n"
         "# xvar: E\n"
         "# yvar: (I,I_err)\n"
         "# xlabel: Energy [meV]\n"
         "# ylabel: Intensity\n"
         "# xlimits: 0 3\n"
         "# variables: E I I_err N\n";
}

// Saves the same spectrum twice under one file name. The expected file is the whole set written
// twice, so the second save adds to the file rather than replacing it.
TEST_F(DataFile, HistogramOfThreeBinsTwiceFromTheSameSums) {
  testing::internal::CaptureStdout();
  for (int save = 0; save < 2; ++save) {
    // Each data row reads x centre, I, error, N. The centre of bin k on [0, 3] with 3 bins is k +
    // 0.5, giving 0.5, 1.5 and 2.5.
    const DetectorData d = zqdetector_out_1D("Spectrum", "Energy [meV]", "Intensity", "E", 0, 3, 3,
                                             kN, kI, I2, "spectrum", "M_e", Coords{0, 0, 0});
    // The four-column array is released once written.
    EXPECT_EQ(d.owned_columns, nullptr);
    EXPECT_EQ(d.intensity_array, nullptr);
  }
  testing::internal::GetCapturedStdout();
  // The second save is computed from the same squared sums, not from converted errors.
  const std::string set = run_header("# ") + spectrum_description() +
                          "0.5 1 1 1 \n"
                          "1.5 4 3.16228 2 \n"
                          "2.5 0 0 0 \n";
  // In bin 1, two events with sum 4 and squared sum 9 give sqrt(2 * |9 - 2^2|) = sqrt(10) =
  // 3.16228 in both sets. That only holds if the first save left the squared sums as they were.
  expect_same_file(read("spectrum.dat"), set + set);
  // I2 is the caller's own array, and it still holds 9 after two saves.
  EXPECT_EQ(I2[1], 9);
}

// A histogram of a single bin is written as array_0d with its one value. The xylimits still keep
// the bin's range of 1 to 2.
TEST_F(DataFile, HistogramOfOneBinIsASingleValue) {
  const double n[] = {3}, i[] = {6}, i2[] = {14};
  testing::internal::CaptureStdout();
  // Three events with sum 6 and squared sum 14 give sqrt(3/2 * |14 - 2^2|) = sqrt(15) = 3.87298.
  zqdetector_out_1D("One", "x", "y", "q", 1, 2, 1, n, i, i2, "one", "M_one", Coords{0, 0, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Detector: M_one_I=6 M_one_ERR=3.87298 M_one_N=3 \"one.dat\"\n");
  expect_same_file(read("one.dat"), run_header("# ") +
                                        "# Date: *\n"
                                        "# type: array_0d\n"
                                        "# Source: Kolvane (Kolvane.instr)\n"
                                        "# component: M_one\n"
                                        "# position: 0 0 0\n"
                                        "# title: One\n"
                                        "# Ncount: 1000\n"
                                        "# filename: one.dat\n"
                                        "# statistics: None\n"
                                        "# signal: None\n"
                                        "# values: 6 3.87298 3\n"
                                        "# xylimits: 1 2 0 0 0 0\n"
                                        "# variables: I I_err N\n"
                                        "6 \n");
}

// A 3 x 2 map, element (ix, iy) at ix * 2 + iy holding 1..6, one event per bin.
const double MAP_N[] = {1, 1, 1, 1, 1, 1};
// Each squared sum equals its squared intensity, so with one event per bin every bin's error
// equals its intensity. As a result the Errors block repeats the Data block.
const double MAP_I[] = {1, 2, 3, 4, 5, 6};
const double MAP_I2[] = {1, 4, 9, 16, 25, 36};

// Builds one complete set for the 3 x 2 map. Only the header and the Ncount line differ between an
// interim and a final save. The totals are I 21, N 6 and squared sum 91, giving sqrt(6/5 * |91 -
// 3.5^2|) = sqrt(94.5) = 9.72111. X0 weighs the column sums 3, 7 and 11 at centres 0.5, 1.5 and
// 2.5, so 39.5 / 21 = 1.88095. Blocks print one line per iy with ix across, so element ix * 2 + iy
// sits in row iy, column ix.
std::string map_set(const std::string& header, const std::string& ncount_line) {
  return header +
         "# Date: *\n"
         "# type: array_2d(3, 2)\n"
         "# Source: Kolvane (Kolvane.instr)\n"
         "# component: M_map\n"
         "# position: 0 0 1\n"
         "# title: Map\n" +
         ncount_line +
         "# filename: map.dat\n"
         "# statistics: X0=1.88095; dX=0.722179; Y0=20.7143; dY=4.94872;\n"
         "# signal: Min=1; Max=6; Mean=3.5;\n"
         "# values: 21 9.72111 6\n"
         "# xvar: An\n"
         "# yvar: Ti\n"
         "# xlabel: Angle [deg]\n"
         "# ylabel: Time [s]\n"
         "# zvar: I\n"
         "# zlabel: Signal per bin\n"
         "# xylimits: 0 3 10 30\n"
         "# variables: I I_err N\n"
         "# Data [M_map/map.dat] I:\n"
         "1 3 5 \n"
         "2 4 6 \n"
         "# Errors [M_map/map.dat] I_err:\n"
         "1 3 5 \n"
         "2 4 6 \n"
         "# Events [M_map/map.dat] N:\n"
         "1 1 1 \n"
         "1 1 1 \n";
}

// The interim save (run number 500 of 1000) writes "ratio: 500/1000" where the Ncount line would
// be. The final save then adds a second whole set to map.dat and a second data block to
// ondrix.sim.
TEST_F(DataFile, MapGetsACompleteSetAtEverySave) {
  testing::internal::CaptureStdout();
  zqrun().zqrun_num = 500;  // an interim save
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  DetectorData kept = zqdetector_out_2D("Map", "Angle [deg]", "Time [s]", 0, 3, 10, 30, 3, 2, MAP_N,
                                        MAP_I, MAP_I2, "map", "M_map", Coords{0, 0, 1});
  zqsiminfo_close();
  const std::string first = map_set(run_header("# "), "# ratio: 500/1000\n");
  // The weak pointer watches the error copy owned by the first record without keeping it alive.
  std::weak_ptr<double[]> first_errors = kept.owned_errors;
  EXPECT_FALSE(first_errors.expired());
  zqrun().zqrun_num = 1000;  // the final save
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  // Assigning the second record to kept releases the first record's copies, and the check below
  // expects them to be gone.
  kept = zqdetector_out_2D("Map", "Angle [deg]", "Time [s]", 0, 3, 10, 30, 3, 2, MAP_N, MAP_I,
                           MAP_I2, "map", "M_map", Coords{0, 0, 1});
  zqsiminfo_close();
  testing::internal::GetCapturedStdout();
  // Keeping the new record released the copies of the previous save.
  EXPECT_TRUE(first_errors.expired());
  expect_same_file(read("map.dat"), first + map_set(run_header("# "), "# Ncount: 1000\n"));
  // Two heads and a data block after each.
  const std::string sim = read("ondrix.sim");
  size_t blocks = 0;
  // Counts each occurrence of "begin data", searching again from one character past the previous
  // hit.
  for (size_t at = sim.find("begin data"); at != std::string::npos;
       at = sim.find("begin data", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 2u);
  // The interim block in the sim file also carries the ratio line, indented by two spaces.
  EXPECT_NE(sim.find("  ratio: 500/1000\n"), std::string::npos);
}

// In raw format the Errors block holds the squared sums 1, 4, ..., 36 as given, laid out in the
// same rows by iy, instead of per-bin errors. Everything else matches the plain map.
TEST_F(DataFile, RawFormatWritesTheSquaredSumsUntouched) {
  set_format("raw");
  testing::internal::CaptureStdout();
  zqdetector_out_2D("Map", "Angle [deg]", "Time [s]", 0, 3, 10, 30, 3, 2, MAP_N, MAP_I, MAP_I2,
                    "map", "M_map", Coords{0, 0, 1});
  testing::internal::GetCapturedStdout();
  std::string expected = map_set(run_header("# "), "# Ncount: 1000\n");
  const std::string errors = "# Errors [M_map/map.dat] I_err:\n1 3 5 \n2 4 6 \n";
  // Only the Errors block of the plain expectation is swapped, so a mismatch anywhere else still
  // fails the test.
  expected.replace(expected.find(errors), errors.size(),
                   "# Errors [M_map/map.dat] I_err:\n1 9 25 \n4 16 36 \n");
  expect_same_file(read("map.dat"), expected);
}

// NeXus format keeps the same description but writes the intensities 1 4 0 on one line instead of
// four columns per bin.
TEST_F(DataFile, NexusWritesOneLineOfIntensities) {
  set_format("NeXus");
  testing::internal::CaptureStdout();
  zqdetector_out_1D("Spectrum", "Energy [meV]", "Intensity", "E", 0, 3, 3, kN, kI, I2, "spectrum",
                    "M_e", Coords{0, 0, 0});
  testing::internal::GetCapturedStdout();
  expect_same_file(read("spectrum.dat"), run_header("# ") + spectrum_description() + "1 4 0 \n");
}

// Two calls write to the same file with 3 columns each: the first portion has 2 rows and the
// second has 1. The file holds one header, taken from the first call, followed by all three rows.
TEST_F(DataFile, EventListInTwoPortionsHasOneHeader) {
  const double first[] = {0.5, 1, 2, 0.25, 3, 4};  // two events of p, x, y
  const double second[] = {0.125, 5, 6};
  testing::internal::CaptureStdout();
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  zqdetector_out_list("Events", "List of neutron events", "p x y ", -2, 3, first, "ev", "M_list",
                      Coords{0, 0, 0});
  zqdetector_out_list("Events", "List of neutron events", "p x y ", -1, 3, second, "ev", "M_list",
                      Coords{0, 0, 0});
  zqsiminfo_close();
  // Only one "Events:" line is printed for the two portions, and it carries no totals.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Events:   \"ev.dat\"\n");
  // Writing the list leaves the run's format setting at "Ondrix".
  EXPECT_STREQ(zqrun().zqformat, "Ondrix");
  set_format("Ondrix list");
  expect_same_file(read("ev.dat"), run_header("# ") +
                                       "# Date: *\n"
                                       "# type: array_2d(3, 2)\n"
                                       "# Source: Kolvane (Kolvane.instr)\n"
                                       "# component: M_list\n"
                                       "# position: 0 0 0\n"
                                       "# title: Events\n"
                                       "# Ncount: 1000\n"
                                       "# filename: ev.dat\n"
                                       "# statistics: X0=0; dX=0; Y0=0; dY=0;\n"
                                       "# signal: Min=0.5; Max=0.5; Mean=0;\n"
                                       "# values: 0 0 0\n"
                                       "# xvar: Li\n"
                                       "# yvar: p \n"
                                       "# xlabel: List of neutron events\n"
                                       "# ylabel: p x y \n"
                                       "# zvar: I\n"
                                       "# zlabel: Signal per bin\n"
                                       "# xylimits: 1 2 1 3\n"
                                       "# variables: p x y \n"
                                       "# Data [M_list/ev.dat] I:\n"
                                       "0.5 1 2 \n"
                                       "0.25 3 4 \n"
                                       "0.125 5 6 \n");
  // The sim file holds a block for each portion: the first is typed array_2d(3, 2) and the second
  // array_1d(3).
  const std::string sim = read("ondrix.sim");
  EXPECT_NE(sim.find("  type: array_2d(3, 2)\n"), std::string::npos);
  EXPECT_NE(sim.find("  type: array_1d(3)\n"), std::string::npos);
}

// The NaN and Inf intensities are still printed in their rows, with nan and inf as their errors,
// and each raises its own warning. The totals count only bin 0: I 1, N 1, and error 1, since one
// event gives the sum itself.
TEST_F(DataFile, NanAndInfBinsAreWrittenButLeftOutOfTheTotals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double n[] = {1, 1, 1}, i[] = {1, nan, inf}, i2[] = {1, 1, 1};
  testing::internal::CaptureStdout();
  zqdetector_out_1D("Bad", "x", "y", "x", 0, 3, 3, n, i, i2, "bad", "M_bad", Coords{0, 0, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: Nan detected in component/file M_bad bad.dat\n"
            "WARNING: Inf detected in component/file M_bad bad.dat\n"
            "Detector: M_bad_I=1 M_bad_ERR=1 M_bad_N=1 \"bad.dat\"\n");
  // Mean=0.333333 is the finite total of 1 divided over all 3 bins. X0 of 0.5 and dX of 0 come
  // from bin 0 alone.
  expect_same_file(read("bad.dat"), run_header("# ") +
                                        "# Date: *\n"
                                        "# type: array_1d(3)\n"
                                        "# Source: Kolvane (Kolvane.instr)\n"
                                        "# component: M_bad\n"
                                        "# position: 0 0 0\n"
                                        "# title: Bad\n"
                                        "# Ncount: 1000\n"
                                        "# filename: bad.dat\n"
                                        "# statistics: X0=0.5; dX=0;\n"
                                        "# signal: Min=1; Max=1; Mean=0.333333;\n"
                                        "# values: 1 1 1\n"
                                        "# xvar: x\n"
                                        "# yvar: (I,I_err)\n"
                                        "# xlabel: x\n"
                                        "# ylabel: y\n"
                                        "# xlimits: 0 3\n"
                                        "# variables: x I I_err N\n"
                                        "0.5 1 1 1 \n"
                                        "1.5 nan nan 1 \n"
                                        "2.5 inf inf 1 \n");
}

// The name is far longer than a file name may be, so the open fails with a warning on stderr. The
// record still keeps the full file name and title.
TEST_F(DataFile, LongNamesAreKeptWhole) {
  const std::string name(3000, 'n');
  const std::string title(5000, 't');
  const double n[] = {1, 1}, i[] = {1, 2};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const DetectorData d = zqdetector_out_1D(title.c_str(), "x", "y", "x", 0, 1, 2, n, i, nullptr,
                                           name.c_str(), "M", Coords{0, 0, 0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: could not open output file '" +
                                                        dir() + "/" + name +
                                                        ".dat' for create (zqnew_file)\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.filename, name + ".dat");
  EXPECT_EQ(d.title, title);
  // A file name this long cannot be created; the path is never cut to another name.
  EXPECT_FALSE(exists(name.substr(0, 200) + ".dat"));
}

// The map's file name points into a directory "none" that does not exist, so the open fails. The
// sim file then stays exactly as zqsiminfo_init left it, with no data block for the map.
TEST_F(DataFile, MapThatCannotBeOpenedWritesNothing) {
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  std::fflush(zqrun().zqsiminfo_file);
  const std::string head = read("ondrix.sim");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zqdetector_out_2D("Map", "a", "b", 0, 3, 10, 30, 3, 2, MAP_N, MAP_I, MAP_I2, "none/map", "M_map",
                    Coords{0, 0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not open output file 'none/map.dat' for create (zqnew_file)\n");
  testing::internal::GetCapturedStdout();
  zqsiminfo_close();
  EXPECT_EQ(read("ondrix.sim"), head);
  EXPECT_TRUE(ondrix::output::write_failed());  // the map is lost: the run failed
}

TEST_F(DataFile, DisabledOutputWritesNoFileButPrintsTotals) {
  zqrun().zqdisable_output_files = 1;
  EXPECT_EQ(zqsiminfo_init(nullptr), nullptr);
  testing::internal::CaptureStdout();
  zqdetector_out_1D("Spectrum", "E", "I", "E", 0, 3, 3, kN, kI, I2, "spectrum", "M_e",
                    Coords{0, 0, 0});
  zqdetector_out_0D("Total", 4, 10, 30, "M_total", Coords{0, 0, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Detector: M_e_I=5 M_e_ERR=3.2914 M_e_N=3 \"spectrum.dat\"\n"
            "Detector: M_total_I=10 M_total_ERR=5.62731 M_total_N=4 \"M_total\"\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// The record kept per monitor holds the copies of its last save only: earlier copies are
// gone once it is overwritten, however many saves there are.
TEST_F(DataFile, ManySavesHoldOneSetOfCopies) {
  // Output is disabled, so the 50 rounds create no files. Each round keeps a 2D, a 0D and a 1D
  // record in turn in the same variable.
  zqrun().zqdisable_output_files = 1;
  testing::internal::CaptureStdout();
  DetectorData kept;
  std::vector<std::weak_ptr<double[]>> earlier;
  for (int save = 0; save < 50; ++save) {
    kept = zqdetector_out_2D("Map", "a", "b", 0, 3, 10, 30, 3, 2, MAP_N, MAP_I, MAP_I2, "map",
                             "M_map", Coords{0, 0, 1});
    // The error copy is taken right after the 2D save, before kept is reassigned to the 0D record.
    earlier.push_back(kept.owned_errors);
    kept = zqdetector_out_0D("Total", 4, 10, 30, "M_total", Coords{0, 0, 0});
    kept = zqdetector_out_1D("S", "E", "I", "E", 0, 3, 3, kN, kI, I2, "spectrum", "M_e",
                             Coords{0, 0, 0});
    // A 1D record releases its four-column array after the save, even when nothing is written.
    EXPECT_EQ(kept.owned_columns, nullptr);
  }
  testing::internal::GetCapturedStdout();
  for (const auto& copy : earlier) EXPECT_TRUE(copy.expired());
}

// The last argument picks the order. True prints the six values in storage order, three per line.
// False prints line iy with elements iy, iy + 2 and iy + 4, giving 1 3 5 and 2 4 6, the layout of
// the map blocks. A second size of 0 prints nothing.
TEST(ArrayAscii, PrintsLinesInEitherStorageOrder) {
  const double v[] = {1, 2, 3, 4, 5, 6};
  char buffer[256] = {};
  // fmemopen writes into the zeroed buffer, so after fclose the buffer holds a terminated string
  // for EXPECT_STREQ.
  std::FILE* f = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(f, nullptr);
  zqdetector_out_array_ascii(3, 2, v, f, true);
  zqdetector_out_array_ascii(3, 2, v, f, false);
  zqdetector_out_array_ascii(3, 0, v, f, false);
  std::fclose(f);
  EXPECT_STREQ(buffer, "1 2 3 \n4 5 6 \n1 3 5 \n2 4 6 \n");
}

// A full disk: the file opens, the write fails when flushed. Run in a child process so
// that the failure flag starts clear.
TEST_F(DataFile, FailedWriteWarnsAndIsRemembered) {
  // Both the data file and the sim file are links to /dev/full, where opening succeeds and writing
  // fails for lack of space.
  std::filesystem::create_symlink("/dev/full", tmp_.path() / "full.dat");
  std::filesystem::create_symlink("/dev/full", tmp_.path() / "ondrix.sim");
  // EXPECT_EXIT matches stderr as a regular expression, which is why the parentheses are escaped.
  const std::string data_warning = "Warning: could not write output file '" + dir() +
                                   "/full.dat' \\(zqdetector_out_1D_ascii\\)\n";
  // Exit code 2 would mean the flag was already set before the save, so exit code 1 shows that
  // this write set it.
  EXPECT_EXIT(
      {
        if (ondrix::output::write_failed()) std::exit(2);
        std::fclose(stdout);
        zqdetector_out_1D("S", "E", "I", "E", 0, 3, 3, kN, kI, I2, "full", "M_e", Coords{0, 0, 0});
        std::exit(ondrix::output::write_failed() ? 1 : 0);
      },
      testing::ExitedWithCode(1), data_warning);
  const std::string sim_warning =
      "Warning: could not write output file '" + dir() + "/ondrix.sim' \\(zqsiminfo_close\\)\n";
  // The failed write is reported by zqsiminfo_close, as the warning names it. Exit code 3 would
  // instead mark a sim file that could not be opened at all.
  EXPECT_EXIT(
      {
        if (!zqsiminfo_init(nullptr)) std::exit(3);
        zqsiminfo_close();
        std::exit(ondrix::output::write_failed() ? 1 : 0);
      },
      testing::ExitedWithCode(1), sim_warning);
}

}  // namespace
}  // namespace ondrix::test
