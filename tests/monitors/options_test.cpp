// Option language, labels, storage mode and instance set-up of the monitors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "monitor_fixture.h"
#include "monitors/monitor_nd.h"

namespace {

using ondrix::monitors::MonitorParams;
using ondrix::test::Extents;
using ondrix::test::Monitor;

// Kind codes as stored in Var_Kind. LOG, ABS and AUTO are bit flags OR'd onto a kind, so "abs log
// x" expects 1 | 128 | 64 = 193. FMAX is the largest finite float and the default upper limit of
// the intensity slot.
constexpr int32_t P = 8, X = 1, Y = 2, Z = 3, T = 7, ENERGY = 17, ANGLE = 22, USER1 = 26,
                  USER2 = 27, PIXEL = 38;
constexpr int32_t LOG = 64, ABS = 128, AUTO = 512;
constexpr double FMAX = 3.4028234663852886e38;

// Expected kind, limits and bin count of one variable slot.
struct Slot {
  int32_t kind;
  double min, max;
  int64_t bins;
};

// n is the expected Var_Count; list_mode, multiple and shape are compared with List_Mode, Multiple
// and Shape.
struct Case {
  const char* options;
  int64_t n;
  int list_mode;
  int multiple;
  int shape;
  std::vector<Slot> slots;  // slot 0 first
};

// Geometry: xwidth 0.02, yheight 0.05, flat.
const Case CASES[] = {
    {"x y", 2, 0, 0, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"x y all bins=100",
     2,
     0,
     0,
     0,
     {{P, 0, FMAX, 100}, {X, -0.01, 0.01, 100}, {Y, -0.025, 0.025, 100}}},
    {"x bins=7 limits=[5 1]", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X, 1, 5, 7}}},
    // A lower limit is always followed by its upper limit; "max" then reads the next value.
    {"x min=0 max=10", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X, 0, 10, 20}}},
    // "all" before a lower limit applies the upper one to every slot too.
    {"x y all limits=[0 1]", 2, 0, 0, 0, {{P, 0, 1, 1}, {X, 0, 1, 20}, {Y, 0, 1, 20}}},
    {"x y all min=-1 2", 2, 0, 0, 0, {{P, -1, 2, 1}, {X, -1, 2, 20}, {Y, -1, 2, 20}}},
    {"x y z",
     3,
     0,
     1,
     0,
     {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}, {Z, 0, 0, 20}}},
    {"x y multiple", 2, 0, 1, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"x y list", 2, 1, 0, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"list all x y", 2, 2, 0, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"id", 1, 1, 0, 0, {{P, 0, FMAX, 1}, {PIXEL, 0, FMAX, 1}}},
    {"auto x y",
     2,
     0,
     0,
     0,
     {{P, 0, FMAX, 1}, {X | AUTO, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"all auto x y",
     2,
     0,
     0,
     0,
     {{P | AUTO, 0, FMAX, 1}, {X | AUTO, -0.01, 0.01, 20}, {Y | AUTO, -0.025, 0.025, 20}}},
    {"x y auto",
     2,
     0,
     0,
     0,
     {{P | AUTO, 0, FMAX, 1}, {X | AUTO, -0.01, 0.01, 20}, {Y | AUTO, -0.025, 0.025, 20}}},
    {"signal=energy x", 1, 0, 1, 0, {{ENERGY, 0, 100, 1}, {X, -0.01, 0.01, 20}}},
    {"abs log x", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X | ABS | LOG, -0.01, 0.01, 20}}},
    {"x y log", 2, 0, 0, 0, {{P | LOG, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"TIME Limits=[0.5 , 2] BINS:(3)", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {T, 0.5, 2, 3}}},
    {"", 0, 0, 1, 0, {{P, 0, FMAX, 1}}},
    // Deactivated: integral only, with no list and no map left behind.
    {"x y no file", 0, 0, 1, 0, {{P, 0, FMAX, 1}}},
    {"x unactivate y", 0, 0, 1, 0, {{P, 0, FMAX, 1}}},
    {"x y list auto unactivate", 0, 0, 1, 0, {{P | AUTO, 0, FMAX, 1}}},
    {"sphere banana x", 1, 0, 1, -4, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}}},
    {"banana incoming x", 1, 0, 1, 4, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}}},
    // Malformed texts: missing numbers, unbalanced brackets, words for numbers.
    {"x limits=[0", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X, 0, 0.01, 20}}},
    {"x bins=abc", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 0}}},
    {"x ]]]] ((( y {", 2, 0, 0, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}, {Y, -0.025, 0.025, 20}}},
    {"x list=-5", 1, 1, 0, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, 20}}},
    {"x bins=-3", 1, 0, 1, 0, {{P, 0, FMAX, 1}, {X, -0.01, 0.01, -3}}},
};

// Lets googletest show each parameter by its option text in test output instead of dumping the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.options << '"';
}

class OptionTable : public testing::TestWithParam<Case> {};

TEST_P(OptionTable, YieldsSlotsAndStorage) {
  const Case& c = GetParam();
  // Default extents are 2 cm wide, 5 cm high and no depth, which give the x and y limits of ±0.01
  // and ±0.025 m in the table.
  Monitor m(c.options);
  const MonitorVars& v = m.v;
  EXPECT_EQ(v.Var_Count, c.n);
  EXPECT_EQ(v.List_Mode, c.list_mode);
  EXPECT_EQ(v.Multiple, c.multiple);
  EXPECT_EQ(v.Shape, c.shape);
  // Only the listed slots are checked, so the deactivated cases check slot 0 alone.
  for (size_t i = 0; i < c.slots.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "slot " << i);
    EXPECT_EQ(v.Var_Kind[i], c.slots[i].kind);
    // Near-equality within a few units in the last place, so limits parsed from text need not
    // match bit for bit.
    EXPECT_DOUBLE_EQ(v.Var_Min[i], c.slots[i].min);
    EXPECT_DOUBLE_EQ(v.Var_Max[i], c.slots[i].max);
    EXPECT_EQ(v.Var_Bins[i], c.slots[i].bins);
  }
  // Storage matches the mode: a map, one histogram per variable, or neither.
  if (v.Multiple && v.Var_Count_No_Pixel > 0 && v.Var_Count > 0) {
    // With Multiple set, some storage must still exist behind Mon2D_N. Neither branch demands a
    // null map otherwise.
    EXPECT_NE(v.Mon2D_N, nullptr);
  } else if (v.Var_Count_No_Pixel == 2) {
    EXPECT_NE(v.Mon2D_N, nullptr);
  }
  // The event buffer exists exactly when a list or automatic limits are asked for and a variable
  // survives. For example, "x y list auto unactivate" keeps AUTO on slot 0 but has Var_Count 0, so
  // it gets no buffer.
  EXPECT_EQ(v.Mon2D_Buffer != nullptr, (v.List_Mode != 0 || v.Auto_Limits != 0) && v.Var_Count > 0);
}

// One test per CASES entry.
INSTANTIATE_TEST_SUITE_P(MonitorTexts, OptionTable, testing::ValuesIn(CASES));

// label0 is the signal slot's label and label1 the first variable's. Monitor_Label joins the slot
// words and the shape, starting with a space.
TEST(MonitorOptions, LabelsAndMonitorLabel) {
  struct LabelCase {
    const char* options;
    const char* label0;
    const char* label1;
    const char* monitor_label;
  };
  const LabelCase cases[] = {
      {"x y", "Intensity [n/s/bin]", "x [m]", " Intensity Position Position Monitor (Square)"},
      {"x y log", "Intensity (log) [n/s/bin]", "x [m]",
       " Intensity Position Position Monitor (Square) [log] "},
      // An explicitly named intensity is one value per event: no "/bin" on it.
      {"cm2 p x", "Intensity [n/s/cm2/bin]", "Intensity [n/s/cm2]",
       " Intensity Intensity Position Monitor (Square)"},
      {"", "Intensity [n/s]", "", " Intensity Monitor (Square)"},
      {"signal=energy angle", "Energy [meV]", "Angle [deg]", " Energy Angle Monitor (Square)"},
      // The longest built-in label, with both modifiers, is kept whole.
      {"abs log kxy", "Intensity [n/s/bin]", "Radial Wavevector (xy) [Angs-1] (abs) (log)",
       " Intensity Wavevector Monitor (Square)"},
      {"banana t", "Intensity [n/s/bin]", "TOF [s]",
       " Intensity Time_Of_Flight Monitor (Banana) [out]"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.options);
    Monitor m(c.options);
    EXPECT_STREQ(m.v.Var_Label[0], c.label0);
    // With no variable there is no slot 1 label to compare, so the empty label1 of the "" case is
    // never read.
    if (m.v.Var_Count > 0) {
      EXPECT_STREQ(m.v.Var_Label[1], c.label1);
    }
    EXPECT_STREQ(m.v.Monitor_Label, c.monitor_label);
  }
}

TEST(MonitorOptions, AreaShapesAndActivation) {
  Monitor square("x y");
  // Area is kept in square centimetres.
  EXPECT_DOUBLE_EQ(square.v.Area, 10.0);  // 2 cm x 5 cm
  // An xwidth of 0.02 on a disk is its diameter.
  Monitor disk("disk x", Extents{0.02, 0.02});
  EXPECT_DOUBLE_EQ(disk.v.Area, M_PI);  // radius 1 cm
  EXPECT_DOUBLE_EQ(disk.v.Radius, 0.01);
  Monitor flat_box("box x", Extents{0.02, 0.05, 0});  // no depth: a square
  EXPECT_EQ(flat_box.v.Shape, 0);
  Monitor box("x", Extents{0.02, 0.05, 0.1});
  EXPECT_EQ(box.v.Shape, -5);  // a box, recording the outgoing crossing
  Monitor zero("x y", Extents{0, 0, 0});
  EXPECT_EQ(zero.v.Var_Count, 0);  // no area: integral only
  // previous keeps both variables although every extent is zero, and it leaves Area at 0.
  Monitor previous("previous x y", Extents{0, 0, 0});
  EXPECT_EQ(previous.v.Var_Count, 2);
  EXPECT_DOUBLE_EQ(previous.v.Area, 0);
  // Explicit extents given in either order.
  Monitor extents("x y", Extents{0, 0, 0, 0.3, -0.1, 0.2, 0.4});
  // Extents{0, 0, 0, 0.3, -0.1, 0.2, 0.4} sets xmin 0.3 and xmax -0.1, which get swapped. The area
  // is (0.3 + 0.1) m x (0.4 - 0.2) m = 0.08 m², that is 800 cm².
  EXPECT_DOUBLE_EQ(extents.v.X_Min, -0.1);
  EXPECT_DOUBLE_EQ(extents.v.X_Max, 0.3);
  EXPECT_DOUBLE_EQ(extents.v.Area, 0.4 * 0.2 * 10000);
  // Strides of the pixel identifiers.
  Monitor pixels("x bins=3 y bins=4 id");
  // Each stride is the product of the bins up to that slot: 3, then 3 x 4 = 12.
  EXPECT_EQ(pixels.v.Var_Stride[1], 3);
  EXPECT_EQ(pixels.v.Var_Stride[2], 12);
}

TEST(MonitorOptions, FileNames) {
  Monitor named("File=MyRun.dat x");
  // The name given after File= is lower-cased.
  EXPECT_STREQ(named.v.File_Name, "myrun.dat");
  Monitor dflt("x y", Extents{}, "SampleIn");
  const std::string name = dflt.v.File_Name;
  // The default name is the component name, an underscore and a number. substr(9) skips the nine
  // characters of "SampleIn_", and stol stops at the first non-digit.
  ASSERT_EQ(name.rfind("SampleIn_", 0), 0u) << name;
  EXPECT_GT(std::stol(name.substr(9)), 1600000000L);  // seconds since the epoch
  // A file name longer than the field is cut and terminated.
  const std::string long_name(600, 'q');
  Monitor cut("x file=" + long_name);
  // The 600 characters are cut to one less than the field's size, which leaves room for the
  // terminator.
  EXPECT_EQ(std::string(cut.v.File_Name), long_name.substr(0, sizeof cut.v.File_Name - 1));
}

TEST(MonitorOptions, VariableLimitAndTokenLimit) {
  std::string many;
  for (int i = 0; i < 31; ++i) many += "t ";
  Monitor vars(many);
  EXPECT_EQ(vars.v.Var_Count, 29);  // the 30th and 31st are not stored
  std::string tokens;
  for (int i = 0; i < 200; ++i) tokens += "borders ";
  // 200 "borders" and a final x make 201 tokens, more than the cap named in the message.
  tokens += "x";
  testing::internal::CaptureStdout();
  Monitor capped(tokens);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Monitor_nD: Mon reached max number of tokens (128). Skipping.\n");
  EXPECT_EQ(capped.v.Var_Count, 0);  // the x after 127 tokens is never read
  // Exactly 127 tokens: all are read and nothing is skipped, so nothing is said.
  std::string all_read;
  for (int i = 0; i < 126; ++i) all_read += "borders ";
  // 126 "borders" and the x make the 127 tokens. The expectations require that the trailing ";;"
  // adds no token and no message.
  all_read += "x ;;";
  testing::internal::CaptureStdout();
  Monitor full(all_read);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(full.v.Var_Count, 1);
}

// Unknown words are lower-cased in the message, as "FrobNicate" shows, and known words such as cm2
// and incoming are never reported.
TEST(MonitorOptions, UnknownWordsAreReportedOnlyWhenVerbose) {
  testing::internal::CaptureStdout();
  Monitor quiet("x frobnicate");
  // Without verbose, the same kind of unknown word prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  Monitor loud("verbose x FrobNicate cm2 incoming");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Monitor_nD: Mon: unknown 'frobnicate' keyword in 'options'. Ignoring.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("'cm2'"), std::string::npos);
  EXPECT_EQ(out.find("'incoming'"), std::string::npos);
}

TEST(MonitorOptions, RandomTextsKeepTheRecordsConsistent) {
  // Token soup from the language's own words, numbers, brackets and overlong words; run
  // under the sanitizers this also checks every buffer bound.
  const char* const words[] = {
      "x",       "y",       "kxy",      "user1",    "id",   "n",           "signal",
      "all",     "auto",    "log",      "abs",      "list", "events",      "limits",
      "min",     "max",     "bins",     "file",     "no",   "multiple",    "borders",
      "banana",  "sphere",  "previous", "incoming", "cm2",  "mantid",      "premonitor",
      "capture", "verbose", "-3",       "0",        "2.5",  "17",          "1e3",
      "[",       "]",       "=",        ",",        "(",    "unactivate",  "parallel",
      "absorb",  "energy",  "angle",    "Radius",   "tof",  "3He_pressure"};
  // A fixed seed makes each trial's text the same on every run, so a failure can be replayed from
  // its trace.
  std::mt19937 rng(12345);
  const std::string long_word(300, 'w');
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    // Between 0 and 59 words, so empty texts are included.
    const int count = static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      // About one word in 50 is the 300-character word, to stress the length checks below.
      text += (rng() % 50 == 0) ? long_word : words[rng() % std::size(words)];
      // One joint in three is "=", so words pair up as key=value at random.
      text += (rng() % 3 == 0) ? "=" : " ";
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << text);
    testing::internal::CaptureStdout();
    // All three extents are nonzero, unlike the zero-extent case that drops every variable.
    Monitor m(text, Extents{0.1, 0.1, 0.1});
    testing::internal::GetCapturedStdout();
    const MonitorVars& v = m.v;
    ASSERT_GE(v.Var_Count, 0);
    // 29 is the cap on stored variables seen in VariableLimitAndTokenLimit.
    ASSERT_LE(v.Var_Count, 29);
    ASSERT_LE(v.Var_Count_No_Pixel, 29);
    // Each text field must hold a terminator within its size.
    EXPECT_LT(strnlen(v.File_Name, sizeof v.File_Name), sizeof v.File_Name);
    EXPECT_LT(strnlen(v.Monitor_Label, sizeof v.Monitor_Label), sizeof v.Monitor_Label);
    // Covers slots 0 to Var_Count inclusive, that is the signal slot and every variable.
    for (int64_t i = 0; i <= v.Var_Count; ++i) {
      EXPECT_LT(strnlen(v.Var_Label[i], MONND_LABEL_LEN), static_cast<size_t>(MONND_LABEL_LEN));
      // Limits are ordered after set-up, as the reversed "limits=[5 1]" case in CASES shows.
      EXPECT_LE(v.Var_Min[i], v.Var_Max[i]) << "slot " << i;
    }
    // A few rays through whatever storage was chosen, then a save-free release.
    testing::internal::CaptureStdout();
    // Three rays with weight 0.5 go through whatever map, list or buffer the text produced, and
    // their output is captured and dropped.
    for (int r = 0; r < 3; ++r) m.record(0.01 * r, -0.02, 0.03, 100, 50, 1000 + r, 1e-3, 0.5);
    testing::internal::GetCapturedStdout();
  }
}

TEST(MonitorOptions, UserLabelsAreCutToThirtyCharacters) {
  Monitor m;
  // The user label is written before init, because init reads it when labelling the user1 slot.
  std::strcpy(m.v.User_Name1, "A user label that is much longer than thirty characters");
  m.init("user1 premonitor");
  // Cut to exactly 30 characters: "A user label that is much long".
  EXPECT_STREQ(m.v.Var_Label[1], "A user label that is much long");
  // premonitor appends " at " and the user label to the monitor label.
  EXPECT_STREQ(m.v.Monitor_Label,
               " Intensity A user label that is much long Monitor (Square) at A user label that "
               "is much long");
}

TEST(MonitorOptions, HugeListIsRefusedWithAMessage) {
  testing::internal::CaptureStdout();
  // A list of 1e300 entries cannot be allocated.
  Monitor m("x y list=1e300");
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind(..., 0) == 0 tests for a prefix; the byte count in parentheses is left unchecked.
  EXPECT_EQ(out.rfind("Monitor_nD: Mon cannot allocate Vars->Mon2D_Buffer (", 0), 0u) << out;
  EXPECT_NE(out.find("). No list and auto limits.\n"), std::string::npos);
  // List_Mode is reset to 0, and the buffer stays null.
  EXPECT_EQ(m.v.List_Mode, 0);
  EXPECT_EQ(m.v.Mon2D_Buffer, nullptr);
  EXPECT_NE(m.v.Mon2D_N, nullptr);  // the map is still there
}

TEST(MonitorOptionsDeath, AbsurdBinCountsEndWithTheAllocationMessage) {
  // Two variables take the 2D allocation path and one takes the n1D path. Both end the process
  // with status 255, and the regex escapes the brackets and parentheses of the message.
  EXPECT_EXIT(
      Monitor("x bins=99999999999999999999999 y bins=99999999"), testing::ExitedWithCode(255),
      "Monitor_nD: Mon 2D cannot allocate x Vars->Mon2D_N/p/p2\\[0\\] \\([0-9]+\\). Fatal.");
  EXPECT_EXIT(
      Monitor("x bins=99999999999999999999999"), testing::ExitedWithCode(255),
      "Monitor_nD: Mon n1D cannot allocate x Vars->Mon2D_N/p/p2\\[0\\] \\([0-9]+\\). Fatal.");
}

// ---- Instance set-up ----------------------------------------------------------

struct Instance {
  // Like Monitor but left uninitialised, for the set-up functions to fill in; Monitor_nD_Finally
  // still releases it.
  MonitorDefs defs{};
  std::unique_ptr<MonitorVars> holder = std::make_unique<MonitorVars>();
  MonitorVars& v = *holder;
  // Starts at 7 so a test can see set-up overwrite it; DefaultAngleTimeDetector expects 0.
  int64_t dim_m = 7;
  ~Instance() { Monitor_nD_Finally(&defs, &v); }
};

// A banana bank of radius 4 and height 3 with 468 bins. Index -7 is accepted by monitor_sqw_setup
// with 11 as its last argument, while 2 and -11 are fatal in MissingGeometryAndBadReference.
MonitorParams bank(const char* options) {
  MonitorParams p;
  p.radius = 4;
  p.yheight = 3;
  p.bins = 468;
  p.index = -7;
  p.options = options;
  return p;
}

TEST(MonitorSetup, DefaultAngleTimeDetector) {
  Instance in;
  MonitorParams p = bank("angle limits=[-30 140], time limits=[0.00101111 0.00404445]");
  p.restore_neutron = 1;
  // Set-up appends " all bins=468  banana" to the given text, with the bin count taken from
  // p.bins.
  ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "M_total", Coords{0, 0, 7}, p);
  const MonitorVars& v = in.v;
  EXPECT_STREQ(v.Options,
               "angle limits=[-30 140], time limits=[0.00101111 0.00404445] all bins=468  banana");
  EXPECT_EQ(v.Var_Count, 2);
  EXPECT_EQ(v.Var_Kind[1], ANGLE);
  EXPECT_EQ(v.Var_Kind[2], T);
  EXPECT_DOUBLE_EQ(v.Var_Min[1], -30);
  EXPECT_DOUBLE_EQ(v.Var_Max[1], 140);
  EXPECT_DOUBLE_EQ(v.Var_Min[2], 0.00101111);
  EXPECT_DOUBLE_EQ(v.Var_Max[2], 0.00404445);
  EXPECT_EQ(v.Var_Bins[1], 468);
  EXPECT_EQ(v.Var_Bins[2], 468);
  // -4 is the banana recording the outgoing crossing, which matches "[out]" in the label; "banana
  // incoming" gives 4 in CASES.
  EXPECT_EQ(v.Shape, -4);
  EXPECT_DOUBLE_EQ(v.Radius, 4);
  EXPECT_DOUBLE_EQ(v.Height, 3);
  EXPECT_EQ(v.Multiple, 0);
  EXPECT_EQ(v.Parallel, 1);
  EXPECT_NE(v.Mon2D_N, nullptr);
  // Set-up overwrote the starting 7 with 0.
  EXPECT_EQ(in.dim_m, 0);
  EXPECT_STREQ(v.Monitor_Label, " Intensity Angle Time_Of_Flight Monitor (Banana) [out]");
  EXPECT_EQ(std::string(v.File_Name).rfind("M_total_", 0), 0u);
  EXPECT_DOUBLE_EQ(v.Component_Position.z, 7);
}

TEST(MonitorSetup, DefaultTransferDetector) {
  Instance in;
  testing::internal::CaptureStdout();
  ondrix::monitors::monitor_sqw_setup(
      in.defs, in.v, in.dim_m, "Detector_nM", Coords{0, 0, 7},
      bank("user1 limits=[0 9.42478] user2 limits=[-40.9021 81.8042]"), 11);
  const std::string out = testing::internal::GetCapturedStdout();
  const char* options =
      "user1 limits=[0 9.42478] user2 limits=[-40.9021 81.8042] all bins=468  banana";
  // The transfer detector echoes its final option text on stdout.
  EXPECT_EQ(out, std::string("Monitor_nM: Detector_nM: options=\"") + options + "\"\n");
  const MonitorVars& v = in.v;
  EXPECT_STREQ(v.Options, options);
  EXPECT_EQ(v.Var_Count, 2);
  EXPECT_EQ(v.Var_Kind[1], USER1);
  EXPECT_EQ(v.Var_Kind[2], USER2);
  EXPECT_DOUBLE_EQ(v.Var_Max[1], 9.42478);
  EXPECT_DOUBLE_EQ(v.Var_Min[2], -40.9021);
  EXPECT_DOUBLE_EQ(v.Var_Max[2], 81.8042);
  EXPECT_EQ(v.Var_Bins[1], 468);
  EXPECT_EQ(v.Var_Bins[2], 468);
  EXPECT_STREQ(v.Var_Label[1], "Momentum transfer Q [Angs-1]");
  EXPECT_STREQ(v.Var_Label[2], "Energy transfer w [meV]");
  EXPECT_EQ(v.Shape, -4);
  EXPECT_EQ(v.Parallel, 1);
  // Both variables have explicit limits, so automatic limits stay off.
  EXPECT_EQ(v.Auto_Limits, 0);
  EXPECT_STREQ(v.Monitor_Label,
               " Intensity Momentum transfer Q [Angs-1] Energy transfer w [meV] Monitor (Banana) "
               "[out]");
}

TEST(MonitorSetup, TransferDetectorWithoutLimitsFindsThemAutomatically) {
  Instance in;
  MonitorParams p = bank("");
  p.bins = 0;
  testing::internal::CaptureStdout();
  ondrix::monitors::monitor_sqw_setup(in.defs, in.v, in.dim_m, "D", Coords{}, p, 11);
  testing::internal::GetCapturedStdout();
  // With bins 0 no "bins=" is appended, and with no limits "all auto" is added.
  EXPECT_STREQ(in.v.Options, " user1 user2 all auto banana");
  EXPECT_EQ(in.v.Auto_Limits, 1);
  // AUTO is OR'd onto the user kinds, giving 26 | 512 and 27 | 512.
  EXPECT_EQ(in.v.Var_Kind[1], USER1 | AUTO);
  EXPECT_EQ(in.v.Var_Kind[2], USER2 | AUTO);
}

TEST(MonitorSetup, SampleInMapAndOptionAppends) {
  Instance in;
  MonitorParams p;
  p.xwidth = 0.02;
  p.yheight = 0.05;
  p.bins = 100;
  p.options = "x y";
  ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "SampleIn", Coords{}, p);
  // The appended "bins=100 " keeps a trailing space.
  EXPECT_STREQ(in.v.Options, "x y all bins=100 ");
  EXPECT_EQ(in.v.Var_Bins[1], 100);
  EXPECT_EQ(in.v.Var_Bins[2], 100);
  // No radius, so the monitor is a flat square.
  EXPECT_EQ(in.v.Shape, 0);
  EXPECT_EQ(in.v.Parallel, 0);

  struct AppendCase {
    double min, max, radius, yheight;
    const char* options;
    const char* expected;
  };
  // Bounds of ±1e40 add nothing. Finite min and max give limits, and a single finite bound gives
  // min= or max= alone. A radius without height gives sphere, a text that already names a shape is
  // left as is, and source expands to a list of ten variables.
  const AppendCase cases[] = {
      {0, 1, 0, 0.05, "x", "x all limits=[0 1]"},
      {0, 1e40, 0, 0.05, "x", "x all min=0"},
      {-1e40, 2, 0, 0.05, "x", "x all max=2"},
      {-1e40, 1e40, 1, 0, "x", "x sphere"},
      {-1e40, 1e40, 1, 2, "cylinder x", "cylinder x"},
      {-1e40, 1e40, 0, 0.05, "source", "source list, x y z vx vy vz t sx sy sz "},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.expected);
    Instance i2;
    MonitorParams q;
    q.xwidth = 0.02;
    q.yheight = c.yheight;
    q.min = c.min;
    q.max = c.max;
    q.radius = c.radius;
    q.options = c.options;
    ondrix::monitors::monitor_nd_setup(i2.defs, i2.v, i2.dim_m, "M", Coords{}, q);
    EXPECT_STREQ(i2.v.Options, c.expected);
  }
  // An instance's min and max bound every variable, not only the last.
  Instance limited;
  MonitorParams q;
  q.xwidth = 0.02;
  q.yheight = 0.05;
  q.min = 0;
  q.max = 1;
  q.options = "x y";
  ondrix::monitors::monitor_nd_setup(limited.defs, limited.v, limited.dim_m, "M", Coords{}, q);
  // Both x and y carry 0 and 1, since the bound is appended after "all".
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(limited.v.Var_Min[i], 0) << i;
    EXPECT_EQ(limited.v.Var_Max[i], 1) << i;
  }
}

TEST(MonitorSetup, FileNameDotBecomesUnderscoreForSeveralFiles) {
  struct FileCase {
    const char* options;
    const char* file;
  };
  // Three variables turn the last dot into an underscore, while one or two keep it. Two variables
  // with a list also change the dot, and only the last one, so "a.b.c" becomes "a.b_c".
  const FileCase cases[] = {{"File=MyRun.dat x y z", "myrun_dat"},
                            {"File=MyRun.dat x", "myrun.dat"},
                            {"File=MyRun.dat x y", "myrun.dat"},
                            {"File=a.b.c x y list", "a.b_c"}};
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.options);
    Instance in;
    MonitorParams p;
    p.xwidth = p.yheight = 0.1;
    p.options = c.options;
    ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "M", Coords{}, p);
    EXPECT_STREQ(in.v.File_Name, c.file);
  }
}

TEST(MonitorSetup, OverlongOptionTextIsCut) {
  Instance in;
  std::string text = "x ";
  // The 3000 spaces push the y past the end of the Options field.
  text += std::string(3000, ' ');
  text += "y";
  MonitorParams p;
  p.xwidth = p.yheight = 0.1;
  p.bins = 5;
  p.options = text.c_str();
  ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "M", Coords{}, p);
  // The field is filled to one less than its size and terminated.
  EXPECT_EQ(strnlen(in.v.Options, sizeof in.v.Options), sizeof in.v.Options - 1);
  EXPECT_EQ(in.v.Var_Count, 1);  // the y and the appended bins fell off the end
  // The appended bins=5 was cut off too, so x keeps the default of 20 bins.
  EXPECT_EQ(in.v.Var_Bins[1], 20);
}

TEST(MonitorSetupDeath, MissingGeometryAndBadReference) {
  const std::string msg =
      "Monitor_nD: M has no dimension specified. Aborting (radius, xwidth, yheight, zdepth, "
      "previous, geometry).\n";
  MonitorParams none;
  none.options = "x y";
  // The expected exit status is the message's length in characters, and the empty pattern accepts
  // any stderr.
  EXPECT_EXIT(
      {
        Instance in;
        ondrix::monitors::monitor_nd_setup(in.defs, in.v, in.dim_m, "M", Coords{}, none);
      },
      testing::ExitedWithCode(static_cast<int>(msg.size())), "");
  MonitorParams later = bank("");
  // A positive index is refused, because the index must point to an earlier component.
  later.index = 2;
  EXPECT_EXIT(
      {
        Instance in;
        ondrix::monitors::monitor_sqw_setup(in.defs, in.v, in.dim_m, "D", Coords{}, later, 11);
      },
      testing::ExitedWithCode(255),
      "Monitor_Sqw: D: index 2 does not point to an earlier component. Fatal.");
  MonitorParams before_start = bank("");
  // -11 reaches back past the start when 11 is passed, while the -7 in bank() is accepted.
  before_start.index = -11;
  EXPECT_EXIT(
      {
        Instance in;
        ondrix::monitors::monitor_sqw_setup(in.defs, in.v, in.dim_m, "D", Coords{}, before_start,
                                            11);
      },
      testing::ExitedWithCode(255), "index -11 does not point");
}

}  // namespace
