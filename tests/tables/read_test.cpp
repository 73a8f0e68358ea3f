// Text tables: parsing, blocks, row limits, the search path, arrays and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/constants.h"
#include "support/tmpdir.h"
#include "tables/table.h"
#include "tables/table_fixture.h"
#include "runtime/phases.h"
#include "tables/table_io.h"

namespace {

using ondrix::FLT_MAX_D;
using ondrix::test::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using ondrix::test::Owned;
using ondrix::test::values;

// Init allocates rows times columns zeroed values and sets the method text to "linear"; for 2 x 3
// it returns 6. The same Owned table is then freed and reused for the failing cases below.
TEST(TableInit, SizesAndDefaults) {
  Owned o;
  EXPECT_EQ(Table_Init(&o.t, 2, 3), 6);
  EXPECT_EQ(values(o.t), std::vector<double>(6, 0.0));
  EXPECT_STREQ(o.t.method, "linear");
  Table_Free(&o.t);
  // A negative row count allocates nothing and returns 0, yet the column count is stored as given
  // (3), so callers must test data or rows, not columns, to see an empty table. A null table
  // pointer also returns 0.
  EXPECT_EQ(Table_Init(&o.t, -2, 3), 0);
  EXPECT_EQ(o.t.rows, 0);
  EXPECT_EQ(o.t.columns, 3);
  EXPECT_EQ(o.t.data, nullptr);
  EXPECT_EQ(Table_Init(nullptr, 2, 2), 0);
}

TEST(TableInit, TooBigFails) {
  Owned o;
  CaptureStderr();
  // 2^40 by 2^40 is 2^80 elements, beyond what int64_t can count, so Init must refuse with the
  // "Too big" message and leave rows 0 and data null rather than allocate a wrapped size.
  EXPECT_EQ(Table_Init(&o.t, int64_t{1} << 40, int64_t{1} << 40), 0);
  EXPECT_NE(GetCapturedStderr().find("Too big (Table_Init)"), std::string::npos);
  EXPECT_EQ(o.t.rows, 0);
  EXPECT_EQ(o.t.data, nullptr);
}

TEST(TableRead, PlainMatrix) {
  TempDir dir;
  const std::string path = dir.write("m.dat", "1 2\n3 4\n5 6\n");
  Owned o;
  // Block 0 reads the whole file: the 12 bytes "1 2\n3 4\n5 6\n" give 3 rows of 2, block_begin 0
  // and block_end equal to file_size. The header is an empty string rather than null, and a single
  // read has array_length 1.
  EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 0), 6);
  EXPECT_EQ(o.t.rows, 3);
  EXPECT_EQ(o.t.columns, 2);
  EXPECT_EQ(values(o.t), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  ASSERT_NE(o.t.header, nullptr);
  EXPECT_STREQ(o.t.header, "");
  EXPECT_STREQ(o.t.file_name, path.c_str());
  EXPECT_EQ(o.t.file_size, 12);
  EXPECT_EQ(o.t.block_begin, 0);
  EXPECT_EQ(o.t.block_end, 12);
  EXPECT_EQ(o.t.block_number, 0);
  EXPECT_EQ(o.t.array_length, 1);
  // Statistics run at the end of every read.
  EXPECT_EQ(o.t.x_min, 1);
  EXPECT_EQ(o.t.x_max, 5);
  // The first column 1, 3, 5 gives x_min 1, x_max 5 and x_step 2.
  EXPECT_EQ(o.t.x_step, 2);
}

TEST(TableRead, Blocks) {
  TempDir dir;
  // The two comment lines split the numbers into blocks. Block 0 catenates every numeric row (3
  // rows), block 1 holds the rows before "# second", block 2 the row after it, and block 3 does
  // not exist and yields 0 values. The header gathers every comment line whichever block is read.
  const std::string path = dir.write("b.dat", "  # first\n1 2\n3 4\n# second\r\n5 6\n");
  struct Case {
    int64_t block, rows;
    std::vector<double> data;
  } cases[] = {{0, 3, {1, 2, 3, 4, 5, 6}}, {1, 2, {1, 2, 3, 4}}, {2, 1, {5, 6}}, {3, 0, {}}};
  for (const Case& c : cases) {
    Owned o;
    EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), c.block), static_cast<int64_t>(c.data.size()))
        << c.block;
    EXPECT_EQ(o.t.rows, c.rows) << c.block;
    EXPECT_EQ(values(o.t), c.data) << c.block;
    EXPECT_EQ(o.t.block_number, c.block);
    // Comment lines keep their leading blanks and line ends.
    EXPECT_STREQ(o.t.header, "  # first\n# second\r\n") << c.block;
  }
}

TEST(TableRead, UnequalRowsCollapseToOneRow) {
  TempDir dir;
  // A row of 3 values and a row of 2 give 5 values, which cannot fill the expected 2 x 2, so the
  // reader warns and stores them as one row of 5 columns. The warning says "catenated" only for
  // block 0.
  const std::string path = dir.write("u.dat", "1 2 3\n4 5\n");
  for (const int64_t block : {0, 1}) {
    Owned o;
    CaptureStderr();
    EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), block), 5);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Read_Table :" + path +
                                       (block == 0 ? "  catenated" : " ") +
                                       " Data has 5 values that should be 2 x 2\n");
    EXPECT_EQ(o.t.rows, 1);
    EXPECT_EQ(o.t.columns, 5);
    EXPECT_EQ(values(o.t), (std::vector<double>{1, 2, 3, 4, 5}));
  }
}

TEST(TableRead, Tokens) {
  const double F = FLT_MAX_D;
  struct Case {
    const char* line;
    std::vector<double> data;
  } cases[] = {
      {"1,2;3\t4", {1, 2, 3, 4}},
      {"NaN nano NAN", {0, 0, 0}},
      {"inf Information +Inf +infinity", {F, F, F, F}},
      {"-inf -interval -IN", {-F, -F, -F}},
      {"1e999 -1e999", {F, -F}},  // overflow reads like the infinity words
      {"-nan +nan", {0, 0}},
      {"1.5abc 2", {1.5, 2}},  // a numeric prefix is enough
      {"+5 -.5 0x10", {5, -0.5, 16}},
      {"1e-320", {1e-320}},
      {"1 2 x 3", {1, 2}},  // a word ends the line
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("t.dat", std::string(c.line) + "\n");
    Owned o;
    // Block 1 is read because these files hold no comment lines, so block 1 is the only block.
    EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 1), static_cast<int64_t>(c.data.size()))
        << c.line;
    EXPECT_EQ(values(o.t), c.data) << c.line;
  }
}

// A line of words before any numbers ends block 0 at once, so it yields no rows and a null data
// pointer; block 1 starts after that line and reads the 4 values.
TEST(TableRead, WordLineBeforeNumbers) {
  TempDir dir;
  const std::string path = dir.write("w.dat", "x y\n1 2\n3 4\n");
  Owned o;
  EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 0), 0);  // block 0 stops at once
  EXPECT_EQ(o.t.rows, 0);
  EXPECT_EQ(o.t.data, nullptr);
  EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 1), 4);  // block 1 skips it
  EXPECT_EQ(values(o.t), (std::vector<double>{1, 2, 3, 4}));
}

TEST(TableRead, WordLineSplitsBlocks) {
  TempDir dir;
  const std::string path = dir.write("w.dat", "1 2\nx\n\n3 4\n");
  Owned o;
  // Here the word line and blank line come after numbers: block 0 reads on over them and catenates
  // to 4 values, while block 2 holds only the rows after them.
  EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 0), 4);  // catenated over the word line
  EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 2), 2);
  EXPECT_EQ(values(o.t), (std::vector<double>{3, 4}));
}

TEST(TableRead, RowLimitPutsLineBack) {
  TempDir dir;
  std::string text;
  // 25 rows "i 10i"; with a limit of 10 rows each call returns 20 values. Offset is left at the
  // start of the eleventh line, "10 100", so the next call resumes at the first row that did not
  // fit. That call records block_begin at the offset and appends "@offset" to file_name. The third
  // call gets rows 20 to 24 (10 values) and the fourth gets 0, with offset at the end of the file.
  for (int i = 0; i < 25; ++i) text += std::to_string(i) + " " + std::to_string(10 * i) + "\n";
  const std::string path = dir.write("r.dat", text);
  Owned o;
  int64_t offset = 0;
  EXPECT_EQ(Table_Read_Offset(o.fresh(), path.c_str(), 0, &offset, 10), 20);
  EXPECT_EQ(o.t.rows, 10);
  const auto row11 = static_cast<int64_t>(text.find("10 100\n"));
  EXPECT_EQ(offset, row11);
  EXPECT_EQ(Table_Read_Offset(o.fresh(), path.c_str(), 0, &offset, 10), 20);
  EXPECT_EQ(Table_Index(o.t, 0, 0), 10);
  EXPECT_EQ(Table_Index(o.t, 9, 1), 190);
  EXPECT_EQ(o.t.block_begin, row11);
  EXPECT_EQ(std::string(o.t.file_name), path + "@" + std::to_string(row11));
  EXPECT_EQ(Table_Read_Offset(o.fresh(), path.c_str(), 0, &offset, 10), 10);
  EXPECT_EQ(Table_Read_Offset(o.fresh(), path.c_str(), 0, &offset, 10), 0);
  EXPECT_EQ(offset, static_cast<int64_t>(text.size()));
}

TEST(TableRead, NoFileNamesFailQuietly) {
  Owned o;
  // A null pointer, "", "NULL" and "0" all mean no file: the read returns -1 and prints nothing on
  // either stream. A null table pointer also gives -1.
  for (const char* name : {static_cast<const char*>(nullptr), "", "NULL", "0"}) {
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(Table_Read(o.fresh(), name, 0), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
  }
  EXPECT_EQ(Table_Read(nullptr, "x", 0), -1);
}

TEST(TableRead, MissingFileAndDirectory) {
  TempDir dir;
  const std::string missing = (dir.path() / "absent.dat").string();
  const std::string folder = dir.path().string();
  // A missing file and a directory both fail to open with the same message naming
  // Table_Read_Offset, and data stays null.
  for (const std::string& name : {missing, folder}) {
    Owned o;
    CaptureStderr();
    EXPECT_EQ(Table_Read(o.fresh(), name.c_str(), 0), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Error: Could not open input file '" + name + "' (Table_Read_Offset)\n");
    EXPECT_EQ(o.t.data, nullptr);
  }
}

TEST(TableRead, HandleWithoutStream) {
  Owned o;
  CaptureStderr();
  // A null stream returns -1 with an error, yet the given name "n" is still stored in file_name.
  EXPECT_EQ(Table_Read_Handle(o.fresh(), nullptr, 0, 0, "n"), -1);
  EXPECT_EQ(GetCapturedStderr(), "Error: File handle is NULL (Table_Read_Handle).\n");
  EXPECT_STREQ(o.t.file_name, "n");
}

TEST(TableRead, AwkwardInputs) {
  // 1.6 MB on one line: beyond the 1 MiB line buffer, read whole.
  std::string long_line(8 * 200000, ' ');
  for (std::size_t k = 0; k < long_line.size(); k += 8) long_line.replace(k, 7, "1234567");
  std::string million(2 * 1000000, ' ');
  for (std::size_t k = 0; k < million.size(); k += 2) million[k] = k % 4 ? '2' : '1';
  struct Case {
    const char* what;
    std::string text;
    int64_t result, rows, columns;
  } cases[] = {
      {"empty", "", 0, 0, 0},
      {"blank lines", "\n \n\t\n", 0, 0, 0},
      {"no final newline", "1 2\n3 4", 4, 2, 2},
      {"carriage returns", "1 2\r\n3 4\r\n", 4, 2, 2},
      {"only comments", "# a\n# b", 0, 0, 0},
      {"long line", long_line + "\n", 200000, 1, 200000},
      {"a million columns", million, 1000000, 1, 1000000},
      {"nul bytes", std::string("1 2\n\0\0 3\n", 9), 2, 1, 2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("a.dat", c.text);
    Owned o;
    EXPECT_EQ(Table_Read(o.fresh(), path.c_str(), 0), c.result) << c.what;
    EXPECT_EQ(o.t.rows, c.rows) << c.what;
    EXPECT_EQ(o.t.columns, c.columns) << c.what;
    ASSERT_NE(o.t.header, nullptr) << c.what;
  }
  Owned o;
  // The same long line without a final newline must still give all 200000 values, each exactly
  // 1234567.
  const std::string path = dir.write("l.dat", long_line);
  ASSERT_EQ(Table_Read(o.fresh(), path.c_str(), 0), 200000);
  EXPECT_EQ(std::count(o.t.data, o.t.data + o.t.columns, 1234567.0), o.t.columns);
}

TEST(TableRead, BinaryGarbageGivesFiniteValues) {
  TempDir dir;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 gen(seed);
    std::string text(4096, '\0');
    // Random bytes, with every third byte replaced by a digit or separator so that parts of it
    // parse. Whatever is read must give n >= 0, n equal to rows times columns, and only finite
    // values, since infinities and overflow read as plus or minus FLT_MAX_D and NaN words as 0.
    // Warnings on stderr are captured and discarded.
    for (char& c : text) c = static_cast<char>(gen() % 256);
    // Mostly digits and separators, so that some of it parses.
    for (std::size_t i = 0; i < text.size(); i += 3) text[i] = "0123456789 .e-\n"[gen() % 15];
    const std::string path = dir.write("g.dat", text);
    Owned o;
    CaptureStderr();
    const int64_t n = Table_Read(o.fresh(), path.c_str(), 0);
    GetCapturedStderr();
    ASSERT_GE(n, 0) << seed;
    ASSERT_EQ(n, o.t.rows * o.t.columns) << seed;
    for (int64_t k = 0; k < n; ++k) ASSERT_TRUE(std::isfinite(o.t.data[k])) << seed;
  }
}

TEST(TableReadArray, ThreeBlocks) {
  TempDir dir;
  const std::string path = dir.write("a.dat", "# h\n1 2\n3 4\n# s\n5 6\n# t\n7\n8\n9\n");
  // Count starts at -5 so the test can see the call overwrite it.
  int64_t count = -5;
  Table* array = Table_Read_Array(path.c_str(), &count);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(count, 3);
  const int64_t rows[] = {2, 1, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(array[i].file_name), path + "#" + std::to_string(i));
    // Array elements take the blocks after each comment line, numbered from 1, and file_name gets
    // "#" and the element index. The third block's 7, 8 and 9 each stand on their own line, so it
    // has 3 rows of 1.
    EXPECT_EQ(array[i].block_number, i + 1);
    EXPECT_EQ(array[i].array_length, 3);
    EXPECT_EQ(array[i].rows, rows[i]);
  }
  EXPECT_EQ(Table_Index(array[1], 0, 1), 6);
  EXPECT_EQ(Table_Index(array[2], 2, 0), 9);
  // A fourth element follows the three, with null data and no values but the same array_length 3.
  EXPECT_EQ(array[3].data, nullptr);
  EXPECT_EQ(array[3].rows * array[3].columns, 0);
  EXPECT_EQ(array[3].array_length, 3);
  CaptureStdout();
  EXPECT_EQ(Table_Info_Array(array), 3);
  const std::string info = GetCapturedStdout();
  EXPECT_NE(info.find("This Table array contains 3 elements\n"), std::string::npos);
  Table_Free_Array(array);
}

TEST(TableReadArray, MissingFile) {
  int64_t count = -5;
  CaptureStderr();
  Table* array = Table_Read_Array("/nonexistent/kolvane/none.dat", &count);
  EXPECT_EQ(
      GetCapturedStderr(),
      "Error: Could not open input file '/nonexistent/kolvane/none.dat' (Table_Read_Offset)\n");
  // Even when the file cannot be opened, an array comes back: count 0 and a first element with
  // null data. Table_Free_Array also accepts null.
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(array[0].data, nullptr);
  Table_Free_Array(array);
  Table_Free_Array(nullptr);
}

TEST(TableSearchPath, CandidatesInOrder) {
  ondrix::tables::SearchContext ctx;
  ctx.source = "inst/Kolvane.instr";
  ctx.exe = "/opt/bin/kolvane";
  ctx.home = "/home/u";
  ctx.install = nullptr;
  ctx.program_dir = "/opt/bin";
  bool too_long = true;
  // too_long starts true so the test sees the call clear it. Candidates are joined with a
  // separator even when the directory already ends in one, so "inst//f.dat" is expected. With
  // install null, a built-in root supplies the data and contrib entries.
  const std::vector<std::string> got = ondrix::tables::search_candidates("f.dat", ctx, &too_long);
  EXPECT_FALSE(too_long);
  ASSERT_GE(got.size(), 8u);
  const std::vector<std::string> documented = {
      "f.dat",
      "inst//f.dat",
      "/opt/bin//f.dat",
      "/home/u/f.dat",
      "/usr/local/lib/velmora-2.1-rc8//data/f.dat",
      "/usr/local/lib/velmora-2.1-rc8//contrib/f.dat",
      "/opt/bin/../share/kolvane/data/f.dat",
      "/opt/bin/../../../data/f.dat",
  };
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 8), documented);
  // Without a directory in the source or program names, without HOME, with VELMORA.
  ctx.source = "Kolvane.instr";
  ctx.exe = "kolvane";
  ctx.home = nullptr;
  ctx.install = "/v";
  ctx.program_dir.clear();
  const std::vector<std::string> plain = ondrix::tables::search_candidates("f.dat", ctx, nullptr);
  ASSERT_GE(plain.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + 4),
            (std::vector<std::string>{"f.dat", "./f.dat", "/v/data/f.dat", "/v/contrib/f.dat"}));
}

TEST(TableSearchPath, LongNamesAreNotShortened) {
  ondrix::tables::SearchContext ctx;
  ctx.home = "/home/u";
  // With a 1020-character name, every candidate that adds a directory passes PATH_LIMIT. Those
  // candidates are left out rather than cut short, too_long is set, and the name itself is still
  // tried first.
  const std::string name(1020, 'a');
  bool too_long = false;
  const auto got = ondrix::tables::search_candidates(name.c_str(), ctx, &too_long);
  EXPECT_TRUE(too_long);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], name);  // the name itself is always tried as given
  for (const std::string& c : got) EXPECT_LT(c.size(), ondrix::tables::PATH_LIMIT);

  Owned o;
  CaptureStderr();
  // The read then reports the name as too long to search for and also that it could not open it.
  EXPECT_EQ(Table_Read(o.fresh(), name.c_str(), 0), -1);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("is too long to be searched for (more than 1023 characters with its "
                     "directory) (Table_Read_Offset)\n"),
            std::string::npos);
  EXPECT_NE(err.find("Error: Could not open input file '" + name + "' (Table_Read_Offset)\n"),
            std::string::npos);
}

TEST(TableSearchPath, FoundUnderHome) {
  TempDir dir;
  dir.write("spectrum_kolvane_test.dat", "1 2\n");
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  // HOME is pointed at the temporary directory so the file can only be found there. It is restored
  // before the expectations so that a failing check cannot leave HOME changed for later tests.
  setenv("HOME", dir.path().c_str(), 1);
  Owned o;
  CaptureStdout();
  const int64_t n = Table_Read(o.fresh(), "spectrum_kolvane_test.dat", 0);
  const std::string out = GetCapturedStdout();
  if (old != nullptr)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_EQ(n, 2);
  // The read prints the full path it opened, while file_name keeps the name as given.
  EXPECT_EQ(out, "Opening input file '" + dir.path().string() +
                     "/spectrum_kolvane_test.dat' (Table_Read)\n");
  EXPECT_STREQ(o.t.file_name, "spectrum_kolvane_test.dat");
}

}  // namespace
