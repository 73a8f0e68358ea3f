// The strict check of S(q,w) and powder line files: every malformed file names its line
// and value; sound files, the shipped ones among them, pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sqw/sqw.h"
#include "support/tmpdir.h"

namespace {

using ondrix::sqw::check_data_file;
using ondrix::sqw::DATA_LINE_MAX;

// Lines 1-2 header, 3-4 q, 5-6 w, 7-10 S.
const std::string SQW_HEAD = "# sigma_coh 1\n# Temperature 100\n# q\n0.5 1 1.5\n# w\n-1 0 1\n# S\n";
const std::string SQW = SQW_HEAD + "1 2 1\n1 2 1\n1 2 1\n";
// Lines 1-3 header, 4-6 lines.
const std::string POWDER_HEAD = "# column_d 1\n# column_j 2\n# column_F2 3\n";
const std::string POWDER = POWDER_HEAD + "2.3 8 1.9\n2.0 6 1.9\n1.4 12 1.9\n";

// One malformed input together with the exact fault the check must report for it.
struct Case {
  const char* what;
  std::string text;
  // The line the fault must name, or 0 where the fault concerns the whole file rather than one
  // line, as with empty files and wrong block counts.
  int64_t line;
  // The full expected message, compared character for character with the fault's text.
  std::string fault;
};

// Expected both for the empty and header-only cases here and for /dev/null below.
const std::string NO_NUMBERS = "holds no numbers";
// Appended after the quoted token, so every non-finite fault has the form "'<token>' is not a
// finite number".
const std::string NOT_FINITE = " is not a finite number";

TEST(DataFileCheck, MalformedFilesNameTheirLineAndValue) {
  const Case cases[] = {
      {"empty", "", 0, NO_NUMBERS},
      {"header without data", "# sigma_coh 1\n# q\n", 0, NO_NUMBERS},
      {"binary with NUL bytes",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\n",
                   11),
       1, "a NUL byte: this is not a text file"},
      {"binary without NUL bytes", "\x89PNG\r\n\x1a\n", 1, "'\\x89PNG' is not a number"},
      {"text after a number", SQW_HEAD + "1 2 1\n1 2x 1\n1 2 1\n", 9, "'2x' is not a number"},
      {"inf in an S row", SQW_HEAD + "1 2 1\n1 inf 1\n1 2 1\n", 9, "'inf'" + NOT_FINITE},
      {"-Infinity in an S row", SQW_HEAD + "1 2 1\n1 2 -Infinity\n1 2 1\n", 9,
       "'-Infinity'" + NOT_FINITE},
      {"nan in an S row", SQW_HEAD + "1 2 1\nnan 2 1\n1 2 1\n", 9, "'nan'" + NOT_FINITE},
      {"overflowing number", SQW_HEAD + "1 2 1\n1 1e999 1\n1 2 1\n", 9, "'1e999'" + NOT_FINITE},
      {"header value nan", "# sigma_coh nan\n" + SQW.substr(14), 1, "'sigma_coh nan'" + NOT_FINITE},
      {"negative density", "# density -1.46\n" + SQW, 1, "'density -1.46' is negative"},
      {"negative cross section", "# sigma_abs -0.38\n" + SQW, 1, "'sigma_abs -0.38' is negative"},
      {"negative atoms per unit", "# nb_atoms -4\n" + SQW, 1, "'nb_atoms -4' is negative"},
      {"four blocks", SQW + "# extra\n1 2 3\n", 12,
       "a 4th block of numbers (4 in all), where an S(q,w) file has 3 (q, w and S) and a "
       "powder line file 1"},
      {"two blocks", "# q\n0.5 1\n# w\n0\n", 0,
       "holds 2 blocks of numbers, where an S(q,w) file has 3 (q, w and S) and a powder line "
       "file 1"},
      {"cut short in the S block", SQW_HEAD + "1 2 1\n1 2 1\n", 9,
       "the S block ends after 2 rows where the q block has 3 values"},
      {"cut short in an S row", SQW_HEAD + "1 2 1\n1 2 1\n1 2\n", 10,
       "an S row of 2 values where the w block has 3"},
      {"S rows beyond the q values", SQW + "1 2 1\n", 11, "S row 4 of a q block of 3 values"},
      {"negative S", SQW_HEAD + "1 2 1\n1 -2 1\n1 2 1\n", 9, "negative S value -2"},
      {"q not increasing", "# q\n0.5 1 1\n# w\n0\n# S\n1\n1\n1\n", 2,
       "q value 1 after 1: q values must increase"},
      {"q decreasing", "# q\n1.5\n1\n0.5\n# w\n0\n# S\n1\n1\n1\n", 3,
       "q value 1 after 1.5: q values must increase"},
      {"w not monotonic", "# q\n0.5 1\n# w\n-1 1 0\n# S\n1 1 1\n1 1 1\n", 4,
       "w value 0 after 1: w values must increase or decrease throughout"},
      {"a single q value", "# q\n1\n# w\n0\n# S\n1\n", 2,
       "a single q value (1): the q block needs at least 2"},
      {"a line longer than the limit", std::string(DATA_LINE_MAX + 1, '1') + "\n" + SQW, 1,
       "a line longer than 1048576 bytes"},
      {"powder: inf", POWDER_HEAD + "2.3 8 1.9\n2.0 inf 1.9\n1.4 12 1.9\n", 5,
       "'inf'" + NOT_FINITE},
      {"powder: nan", POWDER_HEAD + "2.3 8 1.9\n2.0 6 NaN\n1.4 12 1.9\n", 5, "'NaN'" + NOT_FINITE},
      {"powder: header value inf", "# sigma_coh inf\n" + POWDER, 1, "'sigma_coh inf'" + NOT_FINITE},
      {"powder: negative density", "# density -2.7\n" + POWDER, 1, "'density -2.7' is negative"},
      {"powder: negative multiplicity", POWDER_HEAD + "2.3 8 1.9\n2.0 -6 1.9\n1.4 12 1.9\n", 5,
       "negative multiplicity -6 (column 2)"},
      {"powder: negative |F|^2", POWDER_HEAD + "2.3 8 1.9\n2.0 6 1.9\n1.4 12 -1.9\n", 6,
       "negative |F|^2 -1.9 (column 3)"},
      {"powder: negative S(q)", "# column_q 1\n# column_Sq 2\n1 0.5\n2 -0.1\n", 4,
       "negative S(q) -0.1 (column 2)"},
      {"powder: lines of different lengths", POWDER_HEAD + "2.3 8 1.9\n2.0 6\n1.4 12 1.9\n", 5,
       "2 values where the line 4 has 3"},
  };
  // Each case overwrites the same file, bad.sqw, before it is checked, so every check sees only
  // that case's text.
  ondrix::test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.sqw", c.text);
    const auto f = check_data_file(path.c_str());
    // ASSERT stops the test at the first case the check accepts, because the two lines below would
    // dereference an empty optional.
    ASSERT_TRUE(f.has_value()) << c.what;
    EXPECT_EQ(f->line, c.line) << c.what;
    EXPECT_EQ(f->what, c.fault) << c.what;
  }
}

TEST(DataFileCheck, DevicesThatAreNoDataFiles) {
  // /dev/null reads as an empty file, so it must get the same whole-file fault as the empty
  // string.
  const auto null = check_data_file("/dev/null");
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(null->line, 0);
  EXPECT_EQ(null->what, NO_NUMBERS);
  // An endless line is refused once it passes the limit, not read until memory runs out.
  const auto zero = check_data_file("/dev/zero");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->line, 1);
  EXPECT_EQ(zero->what, "a line longer than 1048576 bytes");
}

TEST(DataFileCheck, SoundFilesPass) {
  // Each entry covers a variation the check must accept: CR LF endings with commas between values,
  // q written one per line with blank lines, decreasing w, a single w, and a line exactly at the
  // limit.
  const std::pair<const char*, std::string> sound[] = {
      {"S(q,w)", SQW},
      {"powder lines", POWDER},
      {"CR LF line ends", "# q\r\n0.5,1\r\n# w\r\n0\r\n# S\r\n1\r\n2\r\n"},
      {"q in a column, w decreasing, blank lines",
       "# q\n0.5\n\n1\n# w\n1 0 -1\n# S\n1 2 1\n1 2 1\n"},
      {"one energy", "# q\n0 1 2\n# w\n0\n# S\n1\n1\n1\n"},
      {"a comment line of the largest length",
       "#" + std::string(DATA_LINE_MAX - 1, 'x') + "\n" + SQW},
      {"a temperature below 0 (taken from the data)", "# Temperature -1\n" + SQW},
      {"zero multiplicity (the line is skipped)", POWDER_HEAD + "2.3 0 1.9\n"},
      {"header words that are no numbers", "# density of states, weight unknown\n" + SQW},
  };
  ondrix::test::TempDir dir;
  for (const auto& [what, text] : sound) {
    const auto f = check_data_file(dir.write("good.sqw", text).c_str());
    // The message after << is evaluated only when the expectation fails, and f then holds a value,
    // so dereferencing f there is sound.
    EXPECT_FALSE(f.has_value()) << what << ": line " << f->line << ": " << f->what;
  }
  // No file, and a file that is not found (which the table reader reports).
  for (const char* name : {"", "NULL", "0", "/nonexistent/x.sqw"})
    EXPECT_FALSE(check_data_file(name).has_value()) << name;
  // A null pointer also yields no fault.
  EXPECT_FALSE(check_data_file(nullptr).has_value());
}

TEST(DataFileCheck, ShippedFilesPass) {
  const char* dir = std::getenv("KOLVANE_DATA");
  // The test is skipped, not failed, when the directory of shipped files is not configured.
  if (dir == nullptr) GTEST_SKIP() << "KOLVANE_DATA not set";
  // Each named file is checked in that directory, and the loop expects no fault from any of them.
  for (const char* name : {"Rb_liq_coh.sqw", "Rb_liq_inc.sqw", "Al.laz", "Nb.laz", "V.laz"}) {
    const auto f = check_data_file((std::string(dir) + "/" + name).c_str());
    EXPECT_FALSE(f.has_value()) << name << ": line " << f->line << ": " << f->what;
  }
}

}  // namespace
