// Parameter types, prompts, case-insensitive text helpers and the ray count, in process.
#include "runtime/cmdline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/phases.h"
#include "runtime/run.h"
#include "support/tmpdir.h"

// A parameter table of one row per type, handed to the run frame as an instrument's.
namespace {
// Storage that the table rows point at. zqreadparams writes the parsed answers into these, and the
// prompt tests read them back.
int ask_count;
double ask_length;
char* ask_name;
// Each row holds a name, the address of its storage, a type index (0 double, 1 int, 2 string, as
// TableRowsAndNames checks) and default text. The count row's empty default makes its prompt show
// no default, and an empty answer to it is asked again. The null row ends the table.
zqinputtable_row ask_table[] = {
    {"count", &ask_count, 1, ""},
    {"length", &ask_length, 0, "2.5"},
    {"name", &ask_name, 2, "x.sqw"},
    {nullptr, nullptr, 0, nullptr},
};
// This static initialiser runs before any test and registers the table as the instrument's. The
// bool only forces the lambda to run. parameter_count 3 matches the rows before the null row.
const bool ask_table_set = [] {
  ondrix::runtime::InstrumentPhases phases;
  phases.parameters = ask_table;
  phases.parameter_count = 3;
  ondrix::runtime::set_instrument(phases);
  return true;
}();
}  // namespace

namespace {

// A double parses only if the whole text is a number. "3x" is refused but still stores 3, and
// leading blanks are accepted. Overflow is refused with HUGE_VAL stored. Null text is accepted and
// stores 0.
TEST(ParameterTypes, DoubleParse) {
  struct Case {
    const char* text;
    int valid;
    double stored;
  } const cases[] = {
      {"2", 1, 2.0},  {"1e-3", 1, 1e-3}, {" 4.0", 1, 4.0},       {"", 0, 0.0},
      {"3x", 0, 3.0}, {"abc", 0, 0.0},   {"1e999", 0, HUGE_VAL}, {nullptr, 1, 0.0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(zqparm_double(c.text, &v), c.valid) << (c.text ? c.text : "(null)");
    EXPECT_EQ(v, c.stored) << (c.text ? c.text : "(null)");
  }
}

// Ints must lie in the 32-bit range: one past either end is refused and stores 0. "1.5" is refused
// but stores 1. As with doubles, null text is accepted and stores 0.
TEST(ParameterTypes, IntParse) {
  struct Case {
    const char* text;
    int valid;
    int stored;
  } const cases[] = {
      {"42", 1, 42},
      {"-7", 1, -7},
      {"2147483647", 1, 2147483647},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999", 0, 0},
      {"1.5", 0, 1},
      {"", 0, 0},
      {nullptr, 1, 0},
  };
  for (const Case& c : cases) {
    int v = -1;
    EXPECT_EQ(zqparm_int(c.text, &v), c.valid) << (c.text ? c.text : "(null)");
    EXPECT_EQ(v, c.stored) << (c.text ? c.text : "(null)");
  }
}

// The string is copied to new storage at any length, since the pointer differs from the source.
// Empty text stays an empty string, and null text stores null.
TEST(ParameterTypes, StringParseCopiesAnyLength) {
  char* v = nullptr;
  const std::string long_text(100000, 'q');
  EXPECT_EQ(zqparm_string(long_text.c_str(), &v), 1);
  EXPECT_EQ(std::string(v), long_text);
  EXPECT_NE(v, long_text.c_str());
  EXPECT_EQ(zqparm_string("", &v), 1);
  EXPECT_STREQ(v, "");
  EXPECT_EQ(zqparm_string(nullptr, &v), 1);
  EXPECT_EQ(v, nullptr);
}

// The type table is indexed by the type number used in parameter rows. Each entry bundles its
// name, parser, printer and error reporter.
TEST(ParameterTypes, TableRowsAndNames) {
  EXPECT_STREQ(zqinputtypes[0].info("a"), "double");
  EXPECT_STREQ(zqinputtypes[1].info("a"), "int");
  EXPECT_STREQ(zqinputtypes[2].info("a"), "string");
  EXPECT_EQ(zqinputtypes[0].parse, &zqparm_double);
  EXPECT_EQ(zqinputtypes[1].print, &zqparmprinter_int);
  EXPECT_EQ(zqinputtypes[2].error, &zqparmerror_string);
}

// Each reporter prints one line to standard error with the value in quotes, the type's wording and
// its own function name.
TEST(ParameterTypes, ErrorMessages) {
  testing::internal::CaptureStderr();
  zqparmerror_double("beam", "x");
  zqparmerror_int("n", "");
  zqparmerror_string("file", "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Invalid value 'x' for floating point parameter beam (zqparmerror_double)\n"
            "Error: Invalid value '' for integer parameter n (zqparmerror_int)\n"
            "Error: Invalid value 'y' for string parameter file (zqparmerror_string)\n");
}

// Printers replace the whole target string, so "old" does not survive. A double prints in shortest
// form (50e-6 gives "5e-05"). Strings escape newline, carriage return, quote and backslash. Null
// prints empty text, and there is no length cap.
TEST(ParameterTypes, Printers) {
  std::string out = "old";
  const double d = 50e-6;
  zqparmprinter_double(out, &d);
  EXPECT_EQ(out, "5e-05");
  const int i = -12;
  zqparmprinter_int(out, &i);
  EXPECT_EQ(out, "-12");
  const char* s = "a\nb\rc\"d\\e";
  zqparmprinter_string(out, &s);
  EXPECT_EQ(out, "a\\nb\\rc\\\"d\\\\e");
  const char* none = nullptr;
  zqparmprinter_string(out, &none);
  EXPECT_EQ(out, "");
  const std::string long_text(5000, 'z');
  const char* l = long_text.c_str();
  zqparmprinter_string(out, &l);
  EXPECT_EQ(out, long_text);
}

// strcasestr returns a pointer into the text at the first case-insensitive match. For example,
// "LIST" is found at offset 7 of "Ondrix_list_RAW". An empty needle matches at the start, and a
// needle longer than the text finds nothing.
TEST(TextHelpers, CaseInsensitiveCompareAndSearch) {
  using ondrix::runtime::strcasecmp;
  using ondrix::runtime::strcasestr;
  EXPECT_EQ(strcasecmp("PGPLOT", "pgplot"), 0);
  EXPECT_LT(strcasecmp("abc", "ABD"), 0);
  EXPECT_GT(strcasecmp("abcd", "ABC"), 0);
  EXPECT_LT(strcasecmp("", "a"), 0);
  const char* text = "Ondrix_list_RAW";
  EXPECT_EQ(strcasestr(text, "LIST"), text + 7);
  EXPECT_EQ(strcasestr(text, "raw"), text + 12);
  EXPECT_EQ(strcasestr(text, ""), text);
  EXPECT_EQ(strcasestr(text, "nexus"), nullptr);
  EXPECT_EQ(strcasestr("ab", "abc"), nullptr);
}

// Only "--" arguments are checked, and any "=value" is ignored. A name within two single-character
// insertions, deletions or replacements of a known option is reported. A swap costs two, and ties
// go to the option listed first in the help. Names that are known or farther away give null.
TEST(LongOptions, NearMissesNameTheNearestOption) {
  struct Case {
    const char* arg;
    const char* near;  // null: not a near miss
  } const cases[] = {
      {"--thread=2", "threads"},
      {"--checkpoint-minute=10", "checkpoint-minutes"},
      {"--no-output-file", "no-output-files"},
      {"--nthreads", "threads"},  // one insertion
      {"--tread", "threads"},
      {"--threace", "trace"},    // trace and threads both 2 away: the first in the help
      {"--versoin", "version"},  // a swap is two replacements
      {"--seeds=3", "seed"},
      {"--sed", "seed"},
      {"--verbose", nullptr},  // 4 edits from version
      {"--quiet=1", nullptr},
      {"--", nullptr},
      {"--seed", nullptr},  // known: its rule wanted a value after it
      {"--format", nullptr},
      {"--threads=x", nullptr},
      {"-thread", nullptr},  // one dash: not a long option
      {"thread", nullptr},
  };
  for (const Case& c : cases) {
    const char* near = ondrix::runtime::near_long_option(c.arg);
    EXPECT_EQ(near == nullptr ? std::string("(none)") : std::string(near),
              c.near == nullptr ? std::string("(none)") : std::string(c.near))
        << c.arg;
  }
}

// A ray count is a number with at most one k, M or G after it. Negative values, NaN and values
// below 1 give 0. Fractions are truncated, as in 10.9 giving 10. Values at or beyond 2^64,
// including "inf", saturate at UINT64_MAX. 2^53 is kept exactly. "k" alone counts as 0.
TEST(RayCount, ConversionAndLimits) {
  using ondrix::runtime::parse_ncount;
  struct Case {
    const char* text;
    uint64_t count;
  } const cases[] = {
      {"5k", 5000},
      {"5M", 5000000},
      {"1.5G", 1500000000},
      {"2.5M", 2500000},
      {"-2k", 0},
      {"infG", UINT64_MAX},
      {"k", 0},  // no number at all
      {"1e6", 1000000},
      {"2.5e3", 2500},
      {"10.9", 10},
      {"foo", 0},
      {"", 0},
      {"-1", 0},
      {"0.5", 0},
      {"nan", 0},
      {"-inf", 0},
      {"inf", UINT64_MAX},
      {"1e30", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"9007199254740992", 9007199254740992ull},
  };
  for (const Case& c : cases) {
    uint64_t count = 12345;
    EXPECT_TRUE(parse_ncount(c.text, count)) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  // Any other trailing text, including lowercase "m", spaces or a second suffix, returns false and
  // leaves the count untouched at 12345.
  for (const char* typo : {"5m", "1,000,000", "3x", "5 ", "5MM", "2kG", "1e6 k"}) {
    uint64_t count = 12345;
    EXPECT_FALSE(parse_ncount(typo, count)) << typo;
    EXPECT_EQ(count, 12345u) << typo;
  }
}

// For each of three clock values, including 0 and all ones, the seeds of process ids 1 to 2^22 in
// steps of 97 (about 43,000 ids) must lie in [1, 0xffffffff] and must all differ. Sorting puts any
// duplicate next to its twin, where adjacent_find catches it.
TEST(ClockSeed, DifferentProcessesNeverShareALow32BitSeed) {
  using ondrix::runtime::clock_seed;
  for (const uint64_t ns : {uint64_t{0}, uint64_t{1765600000123456789}, ~uint64_t{0}}) {
    std::vector<int64_t> seeds;
    for (uint32_t pid = 1; pid < 4194304; pid += 97) seeds.push_back(clock_seed(ns, pid));
    for (const int64_t s : seeds) {
      EXPECT_GE(s, 1);
      EXPECT_LE(s, 0xffffffffLL);
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end()) << ns;
  }
  // The clock counts too: the same process id a moment later seeds differently.
  EXPECT_NE(clock_seed(1765600000000000000, 4242), clock_seed(1765600000001000000, 4242));
}

// Prompts read from a file put in place of standard input.
class Prompts : public testing::Test {
 protected:
  // The answer text is written to a temp file and reopened as standard input. Each later read by
  // zqreadparams takes from it.
  void answer(const std::string& text) {
    ASSERT_NE(std::freopen(dir_.write("in", text).c_str(), "r", stdin), nullptr);
  }
  ondrix::test::TempDir dir_;
};

// "abc" is refused for count, which has no default, so the same prompt is shown again and "7" is
// taken. The empty answer keeps length at 2.5. "file.sqw" arrives without its carriage return.
TEST_F(Prompts, InvalidAnswerWithoutDefaultIsAskedAgain) {
  answer("abc\n7\n\nfile.sqw\r\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zqreadparams();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Invalid value 'abc' for integer parameter count (zqparmerror_int)\n");
  EXPECT_EQ(out,
            "Instrument parameters for Kolvane (Kolvane.instr)\n"
            "Set value of instrument parameter count (int):\n"
            "Set value of instrument parameter count (int):\n"
            "Set value of instrument parameter length (double) [default='2.5']:\n"
            "Set value of instrument parameter name (string) [default='x.sqw']:\n");
  EXPECT_EQ(ask_count, 7);
  EXPECT_EQ(ask_length, 2.5);
  EXPECT_STREQ(ask_name, "file.sqw");
}

// Carriage-return line ends count as empty answers, so length and name keep their defaults. count
// still needs its value, 7.
TEST_F(Prompts, EmptyCrLfAnswerKeepsTheDefault) {
  answer("7\r\n\r\n\r\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zqreadparams();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ask_count, 7);
  EXPECT_EQ(ask_length, 2.5);
  EXPECT_STREQ(ask_name, "x.sqw");
}

// The first line has 1024 characters and is refused, and the error echoes only its first 1023. The
// second line has 1023 characters (1022 zeros and an 8) and is accepted as 8. "3" then answers
// length, and the empty line keeps the name default.
TEST_F(Prompts, OverlongAnswerIsInvalidAndDoesNotSpill) {
  // 1023 characters before the line end are accepted; one more and the line is refused
  // whole, its rest is not taken as the next answer.
  const std::string ok = std::string(1022, '0') + "8";
  answer(std::string(1024, '1') + "\n" + ok + "\n3\n\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zqreadparams();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Invalid value '" + std::string(1023, '1') +
                "' for integer parameter count (zqparmerror_int)\n");
  EXPECT_EQ(ask_count, 8);
  EXPECT_EQ(ask_length, 3.0);
  EXPECT_STREQ(ask_name, "x.sqw");
}

// A refused answer for a parameter that has a default ends the process with status 1 and a hint to
// change the default. Standard output is closed inside the child, so only the standard error text
// is matched against the pattern.
TEST_F(Prompts, InvalidAnswerWithDefaultEndsTheRun) {
  answer("1\nzz\n");
  EXPECT_EXIT(
      {
        std::fclose(stdout);
        zqreadparams();
      },
      testing::ExitedWithCode(1),
      "Error: Invalid value 'zz' for floating point parameter length \\(zqparmerror_double\\)\n"
      "       Change length default value in instrument definition.\n$");
}

// Input runs out after count's answer, so the prompt for length reads nothing and the process
// exits with status 1.
TEST_F(Prompts, EndOfInputIsAnError) {
  answer("1\n");
  EXPECT_EXIT(zqreadparams(), testing::ExitedWithCode(1),
              "^Error: empty input for paramater length \\(zqreadparams\\)\n$");
}

}  // namespace
