// Binary tables, header keywords, numeric cleaning, descriptions and the table writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/detector.h"
#include "runtime/phases.h"
#include "runtime/run.h"
#include "support/tmpdir.h"
#include "tables/table.h"
#include "tables/table_fixture.h"

namespace {

using ondrix::test::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using ondrix::test::Owned;
using ondrix::test::values;

// Bytes of the vector in machine order, so six doubles become a 48-byte file.
template <typename T>
std::string raw(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Six doubles 1..6 (little-endian on the machines we build for).
class TableBinary : public testing::Test {
 protected:
  // Members initialise in declaration order, so `dir` must come before `path`, whose initialiser
  // writes into it.
  TempDir dir;
  std::string path = dir.write("six.bin", raw(std::vector<double>{1, 2, 3, 4, 5, 6}));
};

// Six doubles read as 2 columns give 3 rows and move the offset to 48 = 6×8. x_min 1 and x_max 5
// come from the first column (1, 3, 5). A second read from offset 48 is expected to return 0
// values.
TEST_F(TableBinary, DoublesWholeFile) {
  Owned o;
  int64_t offset = 0;
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", &offset, 0, 2), 6);
  EXPECT_EQ(o.t.rows, 3);
  EXPECT_EQ(o.t.columns, 2);
  EXPECT_EQ(values(o.t), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(offset, 48);
  EXPECT_EQ(o.t.file_size, 48);
  EXPECT_EQ(o.t.block_end, 48);
  EXPECT_EQ(o.t.block_number, 1);
  EXPECT_STREQ(o.t.file_name, path.c_str());
  EXPECT_EQ(o.t.x_min, 1);  // statistics ran
  EXPECT_EQ(o.t.x_max, 5);
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", &offset, 0, 2), 0);
}

// The same 48 bytes read as floats are expected to give 12 values, or 6 rows of 2. A null type is
// expected to mean float. 1e30f is compared as a converted double because it is not exactly 1e30.
TEST_F(TableBinary, FloatsReadTwiceAsMany) {
  Owned o;
  int64_t offset = 0;
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "float", &offset, 0, 2), 12);
  EXPECT_EQ(o.t.rows, 6);
  const std::string floats = dir.write("f.bin", raw(std::vector<float>{0.5f, -2.25f, 1e30f}));
  offset = 0;
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), floats.c_str(), nullptr, &offset, 0, 1), 3);
  EXPECT_EQ(values(o.t), (std::vector<double>{0.5, -2.25, static_cast<double>(1e30f)}));
}

// A limit of 2 rows with 2 columns stops after 4 doubles, at offset 32 = 4×8. The next read takes
// the remaining 2 values as one row and records 32 as block_begin.
TEST_F(TableBinary, RowLimitThenRest) {
  Owned o;
  int64_t offset = 0;
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", &offset, 2, 2), 4);
  EXPECT_EQ(offset, 32);
  EXPECT_EQ(o.t.rows, 2);
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", &offset, 0, 2), 2);
  EXPECT_EQ(o.t.rows, 1);
  EXPECT_EQ(values(o.t), (std::vector<double>{5, 6}));
  EXPECT_EQ(o.t.block_begin, 32);
}

// A null offset reads from byte 0. With 3 columns the six values form 2 rows, and 6, the last
// value, is expected at (1, 2).
TEST_F(TableBinary, NoOffsetReadsFromStart) {
  Owned o;
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", nullptr, 0, 3), 6);
  EXPECT_EQ(o.t.rows, 2);
  EXPECT_EQ(Table_Index(o.t, 1, 2), 6);
}

// Unusable names are expected to fail with -1 before stderr is captured. The missing file, the
// directory and the zero column count must each print exactly one error. A null table fails, while
// an empty file yields 0 values.
TEST_F(TableBinary, Failures) {
  Owned o;
  int64_t offset = 0;
  for (const char* name : {static_cast<const char*>(nullptr), "", "NULL", "0"})
    EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), name, "double", &offset, 0, 2), -1);
  CaptureStderr();
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), "/nonexistent/k.bin", "double", &offset, 0, 2), -1);
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), dir.path().c_str(), "double", &offset, 0, 2), -1);
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), path.c_str(), "double", &offset, 0, 0), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "Error: Could not open input file '/nonexistent/k.bin' (Table_Read_Offset_Binary)\n"
            "Error: Could not open input file '" +
                dir.path().string() +
                "' (Table_Read_Offset_Binary)\n"
                "Error: column count 0 of double file '" +
                path + "' must be positive (Table_Read_Offset_Binary)\n");
  EXPECT_EQ(Table_Read_Offset_Binary(nullptr, path.c_str(), "double", &offset, 0, 2), -1);
  const std::string empty = dir.write("empty.bin", "");
  EXPECT_EQ(Table_Read_Offset_Binary(o.fresh(), empty.c_str(), "double", &offset, 0, 2), 0);
}

// Offset 8 in a 12-byte file leaves 4 bytes, less than one double. The read is expected to end the
// process with code 255.
TEST(TableBinaryDeathTest, ShortTailEndsTheRun) {
  TempDir dir;
  const std::string path = dir.write("twelve.bin", std::string(12, '\0'));
  int64_t offset = 8;  // 4 bytes left: not one double
  Table t{};
  EXPECT_EXIT(Table_Read_Offset_Binary(&t, path.c_str(), "double", &offset, 0, 1),
              testing::ExitedWithCode(255),
              "Error: reading 0 elements from double file '.*' \\(Table_Read_Offset_Binary\\)");
}

// Keywords are expected to match regardless of case ("xylimits" finds "XYlimits"). A value runs
// from just after the keyword to the line feed, so "\r" stays in it until str_dup_numeric turns it
// into a space. The result array is checked up to 50 entries.
TEST(TableParseHeader, KeywordValues) {
  const char* header = "# xlimits: 0 1\n# XYlimits: 2 3 4 5\r\n# title: last";
  char** v = Table_ParseHeader(header, "xlimits", "xylimits", "absent", "Title");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v[0], nullptr);
  ASSERT_NE(v[1], nullptr);
  EXPECT_STREQ(v[0], ": 0 1");
  EXPECT_STREQ(v[1], ": 2 3 4 5\r");  // up to the line feed
  EXPECT_EQ(v[2], nullptr);
  EXPECT_STREQ(v[3], ": last");  // last line without a line end
  EXPECT_STREQ(str_dup_numeric(v[0]), "0 1");
  EXPECT_STREQ(str_dup_numeric(v[1]), "2 3 4 5 ");
  for (int i = 4; i < 50; ++i) EXPECT_EQ(v[i], nullptr);
  ondrix::tables::free_header_values(v);
}

TEST(TableParseHeader, NoFalseMatchesAndEdges) {
  char** v = Table_ParseHeader("# xylimits: 1 2 3 4\n", "xlimits", "limits");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], nullptr);         // not a part of "xylimits"
  EXPECT_STREQ(v[1], ": 1 2 3 4");  // inside a longer word counts
  ondrix::tables::free_header_values(v);
  v = Table_ParseHeader("a\rb", "a");
  EXPECT_STREQ(v[0], "");  // value ends at the carriage return when no line feed follows
  ondrix::tables::free_header_values(v);
  EXPECT_EQ(Table_ParseHeader(nullptr, "a"), nullptr);
  EXPECT_EQ(Table_ParseHeader("", "a"), nullptr);
  // Everything after the empty keyword, here "a", is expected to go unsearched.
  v = Table_ParseHeader("# a 1\n", "", "a");  // an empty keyword ends the list
  EXPECT_EQ(v[0], nullptr);
  EXPECT_EQ(v[1], nullptr);
  ondrix::tables::free_header_values(v);
  v = Table_ParseHeader("# k 1\n", "missing");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(v[i], nullptr);
  ondrix::tables::free_header_values(v);
}

// In the cases, leading characters that are not part of a number are expected to be skipped, and
// later brackets, commas and other marks become spaces. Each byte of the two-byte é becomes a
// space. The result is expected to point into the given buffer.
TEST(StrDupNumeric, Cleaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  [1, 2]; (3)", "1  2    3 "}, {"x=1.5e-3 {a|b~c}", "x 1.5e-3  a b c "},
      {"\t\"!#$%&'*:<>?@\\^`/q", "q"}, {"+-._ok", "+-._ok"},
      {"caf\xc3\xa9", "caf  "},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    char* p = str_dup_numeric(s.data());
    ASSERT_NE(p, nullptr) << c.in;
    EXPECT_STREQ(p, c.out) << c.in;
    EXPECT_GE(p, s.data());  // a pointer into the same text
  }
  char empty[] = "";
  EXPECT_EQ(str_dup_numeric(empty), nullptr);
  EXPECT_EQ(str_dup_numeric(nullptr), nullptr);
}

// Table_Info is expected to return the element count: 1 for 1×1, 6 for 3×2 and 0 for an empty
// table. The 1×1 table with one value is reported as a constant step.
TEST(TableInfo, Descriptions) {
  Table t{};
  Table_Init(&t, 1, 1);
  std::strcpy(t.file_name, "one.dat");
  t.block_number = 2;
  t.data[0] = 7;
  Table_Stat(&t);
  CaptureStdout();
  EXPECT_EQ(Table_Info(t), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "Table from file 'one.dat' (block 2) is 1 x 1 (x=7) , monotonic, constant step. "
            "interpolation: linear\n");
  t.array_length = 1;  // a single table described as an array of one
  CaptureStdout();
  EXPECT_EQ(Table_Info_Array(&t), 1);
  EXPECT_NE(GetCapturedStdout().find("This Table array contains 1 elements\n"), std::string::npos);
  Table_Free(&t);

  TempDir dir;
  const std::string header = "# " + std::string(80, 'h') + "\n";
  // In the description each of "\r" and "\n" is expected to show as ';' ("# a;;"). The
  // 82-character second header line is expected to be cut to "# " plus 68 h and " ...".
  const std::string path = dir.write("c.dat", "# a\r\n" + header + "1 5\n2 6\n4 7\n");
  Table_Read(&t, path.c_str(), 0);
  CaptureStdout();
  EXPECT_EQ(Table_Info(t), 6);
  EXPECT_EQ(GetCapturedStdout(), "Table from file '" + path +
                                     "' (catenated) is 3 x 2 (x=1:4), monotonic. interpolation: "
                                     "linear\n  '# a;;# " +
                                     std::string(68, 'h') + " ...'\n");
  Table_Free(&t);

  Table_Init(&t, 0, 0);
  CaptureStdout();
  EXPECT_EQ(Table_Info(t), 0);
  EXPECT_EQ(GetCapturedStdout(), "Table from file '' (catenated) is empty.\n");
  EXPECT_EQ(Table_Info_Array(nullptr), -1);
}

// Table_Write writes into the directory named by zqrun().zqdirname, which is pointed at the
// temporary directory and restored afterwards. `out_dir` owns that text, so it must outlive the
// writes.
TEST(TableWrite, OneAndTwoDimensions) {
  TempDir dir;
  std::string out_dir = dir.path().string();
  char* saved = zqrun().zqdirname;
  zqrun().zqdirname = out_dir.data();
  Table t{};
  Table_Init(&t, 3, 2);
  for (int k = 0; k < 6; ++k) t.data[k] = k + 1;
  std::strcpy(t.file_name, "m.dat");
  Table_Stat(&t);
  CaptureStdout();
  // A 3×2 table is expected to be written as 3×2, with x spanning the first column (1..5) and y
  // spanning 1..columns.
  const DetectorData d2 = Table_Write(t, "two.dat", "x", nullptr, 0, 0, 0, 0);
  Table_Free(&t);
  Table_Init(&t, 1, 4);
  Table_Stat(&t);
  const DetectorData d1 = Table_Write(t, "one.dat", nullptr, "y", 0, 0, 0, 0);
  Table_Free(&t);
  // After Table_Free, only rows and columns are set by hand. The write is expected to report dim_m
  // 0 and create no file.
  t.rows = 2;  // no data but a size: nothing written
  t.columns = 2;
  const DetectorData d0 = Table_Write(t, "none.dat", "x", "y", 0, 0, 0, 0);
  GetCapturedStdout();
  zqrun().zqdirname = saved;
  EXPECT_EQ(d2.dim_m, 3);
  EXPECT_EQ(d2.dim_n, 2);
  EXPECT_EQ(d2.xmin, 1);  // first-column range
  EXPECT_EQ(d2.xmax, 5);
  EXPECT_EQ(d2.ymin, 1);  // 1 .. columns
  EXPECT_EQ(d2.ymax, 2);
  EXPECT_EQ(d2.title, "m.dat");
  EXPECT_EQ(d1.dim_m, 4);
  EXPECT_EQ(d1.xvar, "x");
  EXPECT_EQ(d0.dim_m, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "two.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "one.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.dat"));
}

}  // namespace
