// Reading S(q,w) and powder files, detailed balance, normalisation, sampling tables and
// searches, checked against analytic models written as small files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/constants.h"
#include "runtime/run.h"
#include "sqw/sqw.h"
#include "sqw/sqw_internal.h"
#include "support/tmpdir.h"

using namespace ondrix::sqw;

namespace {

constexpr double KB = 0.08616975441619991;

std::vector<double> range(double lo, double step, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(lo + step * i);
  return v;
}

std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// An S(q,w) file: header lines, then the q row, the w row and the S matrix.
std::string sqw_text(const std::vector<double>& q, const std::vector<double>& w,
                     const std::function<double(double, double)>& S,
                     const std::string& header = "") {
  std::string t = header + "# q\n";
  for (double x : q) t += num(x) + " ";
  t += "\n# w\n";
  for (double x : w) t += num(x) + " ";
  t += "\n# sqw\n";
  for (double qq : q) {
    for (double ww : w) t += num(S(qq, ww)) + " ";
    t += "\n";
  }
  return t;
}

double gauss(double x, double s) {
  return std::exp(-x * x / (2 * s * s)) / (s * std::sqrt(2 * ondrix::PI));
}

// One instance record with the set-up's constants; releases everything it read.
struct Reader {
  SqwVars v{};
  explicit Reader(char type = 'i') {
    std::strcpy(v.compname, "S");
    v.kB = KB;
    v.k2_per_meV = K2_PER_MEV;
    v.lookup_length = 100;
    v.max_tries = 100;
    v.classical = -1;
    v.type = type;
    Sqw_Data_init(&v.data_inc);
    Sqw_Data_init(&v.data_coh);
  }
  ~Reader() {
    for (SqwDataSet* d : {&v.data_inc, &v.data_coh}) {
      Table_Free(&d->Sqw);
      Sqw_release_tables(d);
    }
  }
  SqwDataSet* read(const std::string& file) {
    return Sqw_readfile(&v, file.c_str(), v.type == 'c' ? &v.data_coh : &v.data_inc);
  }
  SqwDataSet& data() { return v.type == 'c' ? v.data_coh : v.data_inc; }
  double S(int64_t i, int64_t j) { return Table_Index(data().Sqw, i, j); }
  double w_of(int64_t j) { return j * data().w_step - data().w_max; }
};

std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Exactly representable grids: q 0..4 step 0.125, w -10..10 step 0.25.
const std::vector<double> Q = range(0, 0.125, 33);
const std::vector<double> W = range(-10, 0.25, 81);

// A quantum S(q,w) at temperature T: symmetric part times exp(w / 2kT), so that
// S(q,-w) = exp(-w/kT) S(q,w).
std::function<double(double, double)> quantum(double T, double amp) {
  return [=](double q, double w) {
    return amp * (1 + q) * gauss(w, 2.0) * std::exp(w / (2 * KB * T));
  };
}

class SqwFiles : public ::testing::Test {
 protected:
  ondrix::test::TempDir dir;
};

}  // namespace

TEST_F(SqwFiles, QuantumDataGiveBackTheirTemperature) {
  for (double T : {20.0, 50.0, 300.0}) {
    Reader r;
    r.v.T = -1;
    r.v.classical = 0;
    ASSERT_NE(r.read(dir.write("q.sqw", sqw_text(Q, W, quantum(T, 1)))), nullptr);
    EXPECT_NEAR(r.v.T, T, 1e-6 * T) << T;
  }
}

// A guess within its accuracy of the requested temperature is no mismatch; a real
// difference is reported.
TEST_F(SqwFiles, TemperatureMismatchWarnsOnlyBeyondTheGuessAccuracy) {
  const struct {
    double requested;
    bool warns;
  } cases[] = {{50.0, false}, {50.01, false}, {60.0, true}};
  for (const auto& c : cases) {
    Reader r;
    r.v.T = c.requested;
    r.v.classical = 0;
    testing::internal::CaptureStdout();
    ASSERT_NE(r.read(dir.write("q.sqw", sqw_text(Q, W, quantum(50, 1)))), nullptr);
    const std::string out = captured();
    EXPECT_EQ(out.find("does not match the requested") != std::string::npos, c.warns)
        << c.requested << "\n"
        << out;
  }
}

// Decimal energies whose grid ends just beyond the file's last value: the edge values
// are copies of their mirrors and must not enter the temperature guess.
TEST_F(SqwFiles, TemperatureGuessIgnoresMirroredValues) {
  std::string t = "# q\n";
  for (int i = 1; i <= 20; ++i) t += std::to_string(0.1 * i) + " ";
  t += "\n# w\n";
  char b[32];
  for (int j = 0; j < 400; ++j) {
    std::snprintf(b, sizeof b, "%g ", -20 + 0.1 * j);
    t += b;
  }
  t += "\n# sqw\n";
  for (int i = 1; i <= 20; ++i) {
    for (int j = 0; j < 400; ++j) {
      std::snprintf(b, sizeof b, "%g ", quantum(300, 1)(0.1 * i, -20 + 0.1 * j));
      t += b;
    }
    t += "\n";
  }
  Reader r;
  r.v.T = -1;
  r.v.classical = 0;
  ASSERT_NE(r.read(dir.write("e.sqw", t)), nullptr);
  EXPECT_NEAR(r.v.T, 300, 0.3);
}

// A free recoil of mass M shifts S(q,w) to w = E_r(q) = hbar^2 q^2 / 2M: its first moment is
// E_r M0. Data carrying that moment are quantum; a quarter of it is undecided (classical).
double recoil(double q) {
  return 1.00866491 * 2.0725 * q * q;
}  // M = 1 g/mol

TEST_F(SqwFiles, ClassicalOrQuantumDecision) {
  const auto q_low = range(0, 0.125, 17);  // 0 .. 2
  struct Case {
    const char* what;
    std::function<double(double, double)> S;
    double weight, expected;
    bool undecided;
  } cases[] = {
      {"symmetric", [](double q, double w) { return (1 + q) * gauss(w, 2.0); }, 0, 1, false},
      {"quantum, strong", quantum(30, 500), 0, 0, false},
      {"symmetric, recoil reference",
       [](double q, double w) { return 500 * (1 + q) * gauss(w, 1.5); }, 1, 1, false},
      {"free recoil", [](double q, double w) { return 500 * gauss(w - recoil(q), 1.5); }, 1, 0,
       false},
      {"quarter recoil", [](double q, double w) { return 500 * gauss(w - 0.25 * recoil(q), 1.5); },
       1, 1, true},
  };
  for (const Case& c : cases) {
    Reader r;
    r.v.weight = c.weight;
    testing::internal::CaptureStdout();
    SqwDataSet* d = r.read(dir.write("d.sqw", sqw_text(c.weight ? q_low : Q, W, c.S)));
    const std::string out = captured();
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(r.v.classical, c.expected) << c.what;
    EXPECT_EQ(out.find("I do not know if S(q,w) data is classical or quantum.\nWARNING        "
                       "First moment M1=") != std::string::npos,
              c.undecided)
        << c.what << out;
  }
  // The header key without a number only sets an undecided instance to classical.
  Reader r;
  r.v.classical = -1;
  ASSERT_NE(r.read(dir.write("h.sqw", sqw_text(Q, W, quantum(30, 500), "# classical yes\n"))),
            nullptr);
  EXPECT_EQ(r.v.classical, 1);
}

// S(q,-w) = exp(-w/kT) S(q,w) on the grid after reading, whatever the data's form.
TEST_F(SqwFiles, DetailedBalanceHoldsAfterReading) {
  const double T = 50;
  struct Case {
    const char* what;
    std::vector<double> w;
    std::function<double(double, double)> S;
    double classical, T_param;
  } cases[] = {
      {"classical, T given", W, [](double q, double w) { return (1 + q) * gauss(w, 2.0); }, -1, T},
      {"quantum, w >= 0 only, T given", range(0, 0.25, 41), quantum(T, 1), 0, T},
      {"quantum, T from data", W, quantum(T, 1), 0, -1},
  };
  for (const Case& c : cases) {
    Reader r;
    r.v.T = c.T_param;
    r.v.classical = c.classical;
    ASSERT_NE(r.read(dir.write("b.sqw", sqw_text(Q, c.w, c.S))), nullptr) << c.what;
    const SqwDataSet& d = r.data();
    ASSERT_EQ(d.w_bins, 81) << c.what;
    for (int64_t i = 1; i < d.q_bins; i += 7)
      for (int64_t j = 41; j < d.w_bins; j += 3) {
        const double w = r.w_of(j);
        const double ratio = r.S(i, d.w_bins - 1 - j) / r.S(i, j);
        EXPECT_NEAR(ratio, std::exp(-w / (KB * T)), 1e-6 * ratio) << c.what << " w=" << w;
      }
  }
}

// The automatic factor makes sum q^2 S dq dw equal q_max^3/3 (incoherent) or
// q_max^3/3 - 2 pi^2 rho (coherent); a unit-area S(w) per q comes back as itself.
TEST_F(SqwFiles, AutomaticNormalisationMeetsItsSumRule) {
  for (char type : {'i', 'c'}) {
    Reader r(type);
    r.v.norm = -1;
    r.v.rho = 0.02;
    r.v.T = 0;
    ASSERT_NE(r.read(dir.write("n.sqw",
                               sqw_text(Q, W, [](double, double w) { return 7 * gauss(w, 1.5); }))),
              nullptr);
    const SqwDataSet& d = r.data();
    double J = 0;
    for (int64_t i = 0; i < d.q_bins; ++i)
      for (int64_t j = 0; j < d.w_bins; ++j) {
        const double q = i * d.q_step;
        J += q * q * r.S(i, j) * d.q_step * d.w_step;
      }
    const double target = 64.0 / 3 - (type == 'c' ? 2 * ondrix::PI * ondrix::PI * 0.02 : 0);
    EXPECT_NEAR(J, target, 1e-9 * target) << type;
    if (type == 'i') {
      // Discrete sum of q^2 over the grid vs the integral: a known O(dq) bias.
      const double disc = 0.125 * 0.125 * 0.125 * (32.0 * 33 * 65 / 6) / (64.0 / 3);
      EXPECT_NEAR(r.S(10, 40), gauss(0, 1.5) / disc, 1e-3 * gauss(0, 1.5));
    }
  }
}

TEST_F(SqwFiles, UserOrNoNormalisationKeepsTheScale) {
  for (double norm : {0.0, 1.0, 2.5}) {
    Reader r;
    r.v.norm = norm;
    testing::internal::CaptureStdout();
    r.v.verbose = 1;
    ASSERT_NE(r.read(dir.write("u.sqw",
                               sqw_text(Q, W, [](double, double w) { return 3 * gauss(w, 1.5); }))),
              nullptr);
    const std::string out = captured();
    const double f = norm == 0 ? 1 : norm;
    EXPECT_NEAR(r.S(5, 40), f * 3 * gauss(0, 1.5), 1e-9);
    EXPECT_EQ(out.find("normalization factor S(q,w)*2.5 (user)") != std::string::npos, norm == 2.5);
  }
}

TEST_F(SqwFiles, HeaderKeywordsAndAtomsPerUnit) {
  const std::string header =
      "# sigma_coh 2.5\n# sigma_inc 0.5\n# sigma_abs 1.5\n# V_rho 0.01\n# Temperature 77\n"
      "# nb_atoms 2\n";
  Reader r('i');
  r.v.sigma_inc = 3;  // instance value: neither replaced nor multiplied
  ASSERT_NE(r.read(dir.write("k.sqw", sqw_text(Q, W, quantum(77, 1), header))), nullptr);
  EXPECT_EQ(r.v.sigma_inc, 3);
  EXPECT_EQ(r.v.sigma_coh, 5);
  EXPECT_EQ(r.v.sigma_abs, 3);
  EXPECT_EQ(r.v.rho, 0.01);
  EXPECT_EQ(r.v.T, 77);
  // The second file of the instance repeats the header: the values taken before stay.
  r.v.type = 'c';
  ASSERT_NE(r.read(dir.write("k2.sqw", sqw_text(Q, W, quantum(77, 1), header))), nullptr);
  EXPECT_EQ(r.v.sigma_coh, 5);
  EXPECT_EQ(r.v.sigma_abs, 3);
}

TEST_F(SqwFiles, DensityFromMassDensityAndWeight) {
  Reader r;
  r.v.verbose = 1;
  testing::internal::CaptureStdout();
  ASSERT_NE(r.read(dir.write("m.sqw",
                             sqw_text(Q, W, quantum(50, 1), "# density 1.53\n# weight 85.47\n"))),
            nullptr);
  const std::string out = captured();
  // Rubidium: 1.53 g/cm^3 / 85.47 g/mol * N_A = 0.01078 atoms per Angs^3.
  EXPECT_NEAR(r.v.rho, 1.53 / 85.47 * 6.02214179e23 / 1e24, 1e-15);
  EXPECT_NE(out.find("Computing scattering unit density V_rho="), std::string::npos);
}

// ---- Bad files ---------------------------------------------------------------------

TEST_F(SqwFiles, BadFilesGiveTheirMessages) {
  struct Case {
    const char* what;
    std::string text;
    bool data_returned;  // Sqw_readfile returns the set (possibly empty) or null
    const char* message;
  } cases[] = {
      {"two blocks", "# q\n0 1 2\n# w\n0 1\n", false, "contains 2 blocks instead of 3"},
      {"one q value", "# q\n1\n# w\n0\n# s\n1\n", true,
       "has incomplete q or omega information (1x1)"},
      {"all S negative", sqw_text(Q, W, [](double, double) { return -1.0; }), false,
       "No valid data in the selected (Q,w) range"},
      {"huge grid", "# q\n0 1e-9 4\n# w\n0\n# s\n1\n1\n1\n", false,
       "Cannot allocate Sqw_full Table"},
      {"four blocks", sqw_text(Q, W, quantum(50, 1)) + "# extra\n1 2 3\n", true,
       "contains 4 blocks instead of 3"},
  };
  for (const Case& c : cases) {
    Reader r;
    testing::internal::CaptureStdout();
    SqwDataSet* d = r.read(dir.write("bad.sqw", c.text));
    const std::string out = captured();
    EXPECT_EQ(d != nullptr, c.data_returned) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
  }
}

TEST_F(SqwFiles, NoFileOrMissingFile) {
  for (const char* name : {"", "NULL", "0"}) {
    Reader r;
    EXPECT_EQ(r.read(name), &r.v.data_inc);
    EXPECT_EQ(r.v.data_inc.intensity, 0);
  }
  // Any other name that is not found is a typing mistake: the set-up ends.
  const std::string absent = (dir.path() / "absent.sqw").string();
  EXPECT_EXIT(
      {
        Reader r;
        r.read(absent);
      },
      testing::ExitedWithCode(1),
      "^Error: Could not open input file '" + absent + "' \\(Table_Read_Offset\\)\n$");
}

TEST_F(SqwFiles, UnsortedQAndNegativeValuesStayFinite) {
  Reader r;
  ASSERT_NE(r.read(dir.write("u.sqw",
                             "# q\n0 2 1 3\n# w\n-1 0 1\n# s\n1 2 1\n-3 4 1\n1 1 1\n"
                             "2 2 2\n")),
            nullptr);
  const SqwDataSet& d = r.data();
  for (int64_t i = 0; i < d.q_bins; ++i)
    for (int64_t j = 0; j < d.w_bins; ++j) {
      EXPECT_TRUE(std::isfinite(r.S(i, j)));
      EXPECT_GE(r.S(i, j), 0);
    }
}

TEST_F(SqwFiles, ElasticDataHaveOneEnergy) {
  Reader r;
  ASSERT_NE(r.read(dir.write("e.sqw", sqw_text(Q, {0.0}, [](double q, double) { return 1 + q; }))),
            nullptr);
  const SqwDataSet& d = r.data();
  EXPECT_EQ(d.w_bins, 1);
  EXPECT_EQ(d.w_step, 1);
  EXPECT_EQ(d.iqSq_length, d.q_bins);
  EXPECT_EQ(Sqw_search_SW(&d, 0.7), 0);
}

// ---- Powder lines ------------------------------------------------------------------

namespace {

// Reads a powder file's block and converts it with the given columns.
struct Powder {
  Reader r{'c'};
  Table block{};
  Table* out = nullptr;
  Powder(const std::string& file, double Dd) {
    r.v.rho = 0.06;
    r.v.sigma_coh = 1.5;
    r.v.powder_barns = 1;
    r.v.powder_Dd = Dd;
    r.v.columns[SQW_COL_D] = 1;
    r.v.columns[SQW_COL_J] = 2;
    r.v.columns[SQW_COL_F2] = 3;
    Table_Read(&block, file.c_str(), 1);
    out = Sqw_read_PowderN(&r.v, block);
  }
  ~Powder() {
    Sqw_free_powder(out);
    Table_Free(&block);
  }
  // Expected integrated intensity of a line: sigma / (2 k^2) * I q must be the powder
  // cross section (lambda^2 / 2 V0) j |F|^2 d (rho = 1/V0, k = 2 pi / lambda, q = 2 pi / d).
  double I(double d, int j, double F2) const {
    const double q = 2 * ondrix::PI / d;
    const double k = 1.0;  // any: lambda^2 / (2 V0) j F2 d = sigma / (2 k^2) I q
    const double lambda = 2 * ondrix::PI / k;
    const double textbook = lambda * lambda / 2 * 0.06 * j * F2 * d;
    return textbook * 2 * k * k / (1.5 * q);
  }
};

// The close pair at d = 6.0 and 5.9 (third line) sets the grid step.
const char* LINES =
    "# d j F2\n3.0 6 2.0\n6.0 2 1.0\n5.9 2 1.0\n2.0 8 1.0\n1.5 12 4.0\n1.2 24 0.5\n";

}  // namespace

// Each line lands at q = 2 pi / d with the integrated intensity of the line formula, both
// as one bin (narrow) and as a Gaussian (wide).
TEST_F(SqwFiles, PowderLinesLandAtTheirQWithTheirIntensity) {
  const std::string file = dir.write("p.laz", LINES);
  for (double Dd : {0.0, 1e-4, 0.03}) {
    Powder p(file, Dd);
    ASSERT_NE(p.out, nullptr);
    const Table& q = p.out[0];
    const Table& s = p.out[2];
    ASSERT_EQ(p.out[1].rows * p.out[1].columns, 1);
    EXPECT_EQ(Table_Index(p.out[1], 0, 0), 0);
    const int64_t n = s.rows;
    const double step = Table_Index(q, 1, 0) - Table_Index(q, 0, 0);
    EXPECT_EQ(p.r.v.norm, 0);
    struct Line {
      double d;
      int j;
      double F2;
    } lines[] = {{3.0, 6, 2.0}, {2.0, 8, 1.0}, {1.5, 12, 4.0}, {1.2, 24, 0.5}};
    for (const Line& L : lines) {
      const double q0 = 2 * ondrix::PI / L.d;
      // A value at grid point i is drawn over the cell centred on Q_i, and the line's
      // drawn momenta must centre on q0.
      double sum = 0, peak = 0, q_peak = 0, centre = 0;
      for (int64_t i = 0; i < n; ++i) {
        const double qi = Table_Index(q, i, 0);
        if (std::fabs(qi - q0) > 0.1 * q0) continue;
        const double v = Table_Index(s, i, 0);
        sum += v * step;
        centre += v * step * qi;
        if (v > peak) peak = v, q_peak = qi;
      }
      EXPECT_NEAR(sum, p.I(L.d, L.j, L.F2), (Dd > 0.01 ? 0.01 : 1e-9) * sum) << L.d << " " << Dd;
      EXPECT_NEAR(q_peak, q0, 2 * step) << L.d << " " << Dd;
      // The grid reaches the largest line's q; a wide line there is cut at the grid's end.
      if (L.d > 1.2 || Dd <= 0.01) {
        EXPECT_NEAR(centre / sum, q0, (Dd > 0.01 ? 0.01 * q0 : 1e-9 * q0)) << L.d << " " << Dd;
      }
    }
  }
}

// One or two lines are a valid file: the grid runs from 0 to the largest line's q, which
// lies on it, and each line keeps its intensity.
TEST_F(SqwFiles, OneOrTwoPowderLinesMakeAGrid) {
  for (const char* text : {"3.0 6 2.0\n", "3.0 6 2.0\n2.0 8 1.0\n"}) {
    Powder p(dir.write("few.laz", text), 0);
    ASSERT_NE(p.out, nullptr) << text;
    const Table& q = p.out[0];
    const Table& s = p.out[2];
    const int64_t n = q.rows;
    const double step = Table_Index(q, 1, 0) - Table_Index(q, 0, 0);
    const double q_last = 2 * ondrix::PI / (std::strchr(text, '\n')[1] ? 2.0 : 3.0);
    EXPECT_NEAR(Table_Index(q, n - 1, 0), q_last, 1e-12) << text;
    double total = 0, expected = p.I(3.0, 6, 2.0);
    if (std::strchr(text, '\n')[1]) expected += p.I(2.0, 8, 1.0);
    for (int64_t i = 0; i < n; ++i) total += Table_Index(s, i, 0) * step;
    EXPECT_NEAR(total, expected, 1e-9 * expected) << text;
    EXPECT_GT(Table_Index(s, n - 1, 0), 0) << text;
  }
  // Read as a data set, the grid's last row is the line.
  Reader r('c');
  r.v.rho = 0.06;
  r.v.sigma_coh = 1.5;
  r.v.powder_barns = 1;
  testing::internal::CaptureStdout();
  SqwDataSet* d =
      r.read(dir.write("one.laz", "# column_d 1\n# column_j 2\n# column_F2 3\n3 6 2\n"));
  captured();
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->q_max, 2 * ondrix::PI / 3, 1e-12);
  EXPECT_GT(r.S(d->q_bins - 1, 0), 0);
  EXPECT_GT(d->intensity, 0);
}

TEST_F(SqwFiles, PowderWithoutColumnsFails) {
  struct Case {
    const char* what;
    std::string text;
    bool with_columns;
  } cases[] = {
      {"no column keywords", LINES, false},
  };
  for (const Case& c : cases) {
    Reader r('c');
    r.v.rho = 0.06;
    r.v.sigma_coh = 1.5;
    if (c.with_columns) {
      r.v.columns[SQW_COL_D] = 1;
      r.v.columns[SQW_COL_J] = 2;
      r.v.columns[SQW_COL_F2] = 3;
    }
    Table block{};
    Table_Read(&block, dir.write("f.laz", c.text).c_str(), 1);
    testing::internal::CaptureStdout();
    Table* out = Sqw_read_PowderN(&r.v, block);
    captured();
    EXPECT_EQ(out, nullptr) << c.what;
    Sqw_free_powder(out);
    Table_Free(&block);
  }
}

TEST_F(SqwFiles, BrokenPowderFileEndsTheProgram) {
  const std::string file = dir.write("b.laz", "# column_d 1\n# column_j 2\n# column_F2 3\n3 0 2\n");
  EXPECT_EXIT(
      {
        Reader r('c');
        r.v.rho = 0.06;
        r.v.sigma_coh = 1.5;
        std::fflush(stdout);
        dup2(2, 1);
        r.read(file);
      },
      testing::ExitedWithCode(255), "ERROR importing powder line file .*b.laz");
}

TEST_F(SqwFiles, PowderFileReadsAsElasticSqw) {
  Reader r('c');
  r.v.rho = 0.06;
  r.v.sigma_coh = 1.5;
  r.v.powder_barns = 1;
  r.v.norm = -1;
  ASSERT_NE(r.read(dir.write("l.laz",
                             std::string("# column_d 1\n# column_j 2\n# column_F2 3\n") + LINES)),
            nullptr);
  EXPECT_EQ(r.data().w_bins, 1);
  EXPECT_GT(r.data().intensity, 0);
  EXPECT_EQ(r.v.norm, 0);  // powder data are never renormalised
}

// The Bragg cross section of the shipped aluminium file is the textbook powder cross
// section sigma = (lambda^2 / 2 V0) sum j |F|^2 d over the lines with 2 d > lambda
// (Squires), computed here from the lattice: fcc a = 4.0495 Angs, F = 4 b with
// b = 3.449 fm, Debye-Waller exp(-B / 2 d^2) with B = 0.7207 Angs^2. At 2 Angs six lines
// scatter; at 5 Angs (beyond 2 d_max = 4.68 Angs) none does.
TEST(SqwShippedData, AluminiumBraggCrossSectionIsTheTextbookOne) {
  const char* dir = std::getenv("KOLVANE_DATA");
  if (dir == nullptr) GTEST_SKIP() << "KOLVANE_DATA not set";
  const std::string path = std::string(dir) + "/Al.laz";
  Reader r('c');
  r.v.powder_barns = 1;
  r.v.norm = -1;
  r.v.threshold = 1e-10;
  testing::internal::CaptureStdout();
  SqwDataSet* d = r.read(path);
  captured();
  ASSERT_NE(d, nullptr);
  const double a = 4.0495, V0 = a * a * a, b_fm = 3.449, B = 0.7207;
  const double F2 = 16 * b_fm * b_fm / 100;  // barns
  struct Family {
    int h, k, l, j;
  } families[] = {{1, 1, 1, 8}, {2, 0, 0, 6}, {2, 2, 0, 12}, {3, 1, 1, 24},
                  {2, 2, 2, 8}, {4, 0, 0, 6}, {3, 3, 1, 24}, {4, 2, 0, 24}};
  for (const double lambda : {2.0, 5.0}) {
    double textbook = 0;
    int lines = 0;
    for (const Family& f : families) {
      const double dd = a / std::sqrt(f.h * f.h + f.k * f.k + f.l * f.l);
      if (2 * dd <= lambda) continue;
      ++lines;
      textbook += lambda * lambda / (2 * V0) * f.j * F2 * std::exp(-B / (2 * dd * dd)) * dd;
    }
    EXPECT_EQ(lines, lambda == 2.0 ? 6 : 0);
    const double k = 2 * ondrix::PI / lambda;
    const double E = k * k / K2_PER_MEV;
    const double sigma = r.v.sigma_coh / (2 * k * k) * Sqw_integrate_iqSq(d, E);
    EXPECT_NEAR(sigma, textbook, 2e-6 * (textbook + 1)) << lambda;
    // What the scattering reads (exact, where a table would smooth the Bragg edges).
    EXPECT_NEAR(Sqw_sigma_elastic(d, E), textbook, 2e-6 * (textbook + 1)) << lambda;
    EXPECT_NEAR(r.v.rho, 1 / V0, 1e-9);
  }
}

TEST(SqwPowder, GaussIsTheNormalDensity) {
  EXPECT_NEAR(Sqw_powder_gauss(2.0, 2.0, 0.02), 1 / (0.02 * std::sqrt(2 * ondrix::PI)), 1e-12);
  EXPECT_NEAR(Sqw_powder_gauss(2.02, 2.0, 0.02) / Sqw_powder_gauss(2.0, 2.0, 0.02), std::exp(-0.5),
              1e-12);
}

// ---- Sampling tables ---------------------------------------------------------------

namespace {

double chi2_bound(int df) {
  return df + 5 * std::sqrt(2.0 * df);
}

// A smooth model with structure in q and w; its energy width grows with q, so that the
// energy distribution depends on the weight given to q.
double model(double q, double w) {
  return q * std::exp(-(q - 2) * (q - 2)) * (gauss(w - 1, 0.5 + 0.5 * q) + 0.5 * gauss(w + 3, 1.0));
}

// The model with empty bins: an energy column (w = 2.5), energies -4 < w < -3 and momenta
// 1 < q < 1.5.
double gapped(double q, double w) {
  return w == 2.5 || (w > -4 && w < -3) || (q > 1 && q < 1.5) ? 0.0 : model(q, w);
}

// A data set of d's cumulations whose searches walk from 0.
SqwDataSet plain_walks(const SqwDataSet& d) {
  SqwDataSet p{};
  p.SW = d.SW;
  p.QW = d.QW;
  p.w_bins = d.w_bins;
  p.q_bins = d.q_bins;
  p.lookup_length = d.lookup_length;
  return p;
}

// A copy of d whose searches start from the lookups, as without the finer tables.
SqwDataSet without_finer_tables(const SqwDataSet& d) {
  SqwDataSet c = d;
  c.SW_slots = c.QW_slots = 0;
  return c;
}

}  // namespace

// Draws of w through SW follow sum_q q S(q,w); draws of q at a given w through QW follow
// q S(q,w): together the pair follows q S(q,w). Expected probabilities come from the
// model, not from the tables.
TEST_F(SqwFiles, SearchesReproduceTheTabulatedDistributions) {
  Reader r;
  r.v.T = 0;
  r.v.classical = 1;
  ASSERT_NE(r.read(dir.write("m.sqw", sqw_text(Q, W, model))), nullptr);
  const SqwDataSet& d = r.data();
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(0, 1);
  const int N = 40000;

  std::vector<double> pw(d.w_bins, 0);
  double tot = 0;
  for (int64_t j = 1; j < d.w_bins; ++j) {
    for (double q : Q) pw[j] += q * model(q, r.w_of(j));
    tot += pw[j];
  }
  std::vector<int> nw(d.w_bins, 0);
  for (int k = 0; k < N; ++k) ++nw[Sqw_search_SW(&d, u(gen))];
  double chi2 = 0;
  int df = -1;
  for (int64_t j = 1; j < d.w_bins; ++j) {
    const double e = N * pw[j] / tot;
    if (e < 5) continue;
    chi2 += (nw[j] - e) * (nw[j] - e) / e;
    ++df;
  }
  EXPECT_EQ(nw[0], 0);
  EXPECT_LT(chi2, chi2_bound(df)) << df;

  const int j = 44;  // w = 1
  std::vector<double> pq(d.q_bins, 0);
  tot = 0;
  for (int64_t i = 1; i < d.q_bins; ++i) tot += pq[i] = Q[i] * model(Q[i], r.w_of(j));
  std::vector<int> nq(d.q_bins + 1, 0);
  for (int k = 0; k < N; ++k) ++nq[Sqw_search_Q_proba_per_w(&d, u(gen), j)];
  chi2 = 0;
  df = -1;
  for (int64_t i = 1; i < d.q_bins; ++i) {
    const double e = N * pq[i] / tot;
    if (e < 5) continue;
    chi2 += (nq[i] - e) * (nq[i] - e) / e;
    ++df;
  }
  EXPECT_LT(chi2, chi2_bound(df)) << df;
}

TEST_F(SqwFiles, SearchesEdgesAndLookupsChangeNothing) {
  Reader r;
  r.v.T = 0;
  ASSERT_NE(r.read(dir.write("m.sqw", sqw_text(Q, W, model))), nullptr);
  const SqwDataSet& d = r.data();
  EXPECT_EQ(Sqw_search_SW(&d, 0), 0);
  EXPECT_EQ(Sqw_search_SW(&d, -3), 0);
  EXPECT_EQ(Sqw_search_SW(&d, std::nan("")), 0);
  EXPECT_EQ(Sqw_search_SW(&d, 1), d.w_bins - 1);
  EXPECT_EQ(Sqw_search_SW(&d, 7), d.w_bins - 1);
  EXPECT_EQ(Sqw_search_Q_proba_per_w(&d, 2.0, 40), d.q_bins);
  EXPECT_EQ(Sqw_search_Q_proba_per_w(&d, 0.5, -1), -1);
  EXPECT_EQ(Sqw_search_Q_proba_per_w(&d, 0.5, static_cast<int>(d.w_bins)), -1);
  ASSERT_EQ(d.SW_lookup.size(), 100u);
  ASSERT_EQ(d.QW_lookup.size(), static_cast<std::size_t>(d.w_bins));
  // The lookups, and rising rows without start tables, against the plain walk from the start.
  ASSERT_TRUE(d.SW_rising);
  ASSERT_EQ(d.QW_rising.size(), static_cast<std::size_t>(d.w_bins));
  ASSERT_TRUE(d.QW_rising[50]);
  SqwDataSet plain = plain_walks(d);
  for (int k = 0; k <= 1000; ++k) {
    const double x = k / 1000.0;
    ASSERT_EQ(Sqw_search_SW(&d, x), Sqw_search_SW(&plain, x)) << x;
    for (int j = 0; j < d.w_bins; ++j)
      ASSERT_EQ(Sqw_search_Q_proba_per_w(&d, x, j), Sqw_search_Q_proba_per_w(&plain, x, j))
          << x << " " << j;
  }
  // Equal cumulated values: the first of them, as the walk finds it.
  for (QBin& b : plain.QW[50]) b.cumul_proba = b.cumul_proba < 0.5 ? b.cumul_proba : 0.5;
  SqwDataSet flat = plain;
  flat.QW_rising.assign(plain.QW.size(), 1);
  for (const double x : {0.25, 0.5, 0.75})
    EXPECT_EQ(Sqw_search_Q_proba_per_w(&flat, x, 50), Sqw_search_Q_proba_per_w(&plain, x, 50));
}

// The searches of rising cumulations start from the finer tables; they must end where the
// walk from 0 and the walk from the lookups end: at slot edges and beside them, at and
// beside every cumulated value, beyond both ends, for NaN; with plateaus (empty bins) in
// SW and in the QW rows, and with a row that does not rise (an empty energy column).
TEST_F(SqwFiles, StartTablesFindWhatTheWalksFind) {
  Reader r;
  r.v.T = 0;
  ASSERT_NE(r.read(dir.write("g.sqw", sqw_text(Q, W, gapped))), nullptr);
  const SqwDataSet& d = r.data();
  const int empty_row = 50;  // w = 2.5
  ASSERT_EQ(r.w_of(empty_row), 2.5);
  ASSERT_GT(d.SW_slots, 0);
  ASSERT_GT(d.QW_slots, 0);
  ASSERT_FALSE(d.QW_rising[empty_row]);
  ASSERT_TRUE(d.QW_rising[44]);
  const SqwDataSet lookups = without_finer_tables(d);
  const SqwDataSet plain = plain_walks(d);

  // The lookups are the plain walks' ends at k / lookup_length.
  ASSERT_EQ(d.SW_lookup.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(d.SW_lookup[k], Sqw_search_SW(&plain, k / 100.0)) << k;
    for (int j = 0; j < d.w_bins; ++j)
      ASSERT_EQ(d.QW_lookup[j][k], Sqw_search_Q_proba_per_w(&plain, k / 100.0, j)) << k << " " << j;
  }
  std::vector<double> xs = {-INFINITY, -1, -0.0, 0, 4.9e-324, 1e-300, 1, 1.5, INFINITY, NAN};
  auto add_around = [&](double x) {
    xs.insert(xs.end(), {std::nextafter(x, -1.0), x, std::nextafter(x, 2.0)});
  };
  for (const int64_t slots : {d.SW_slots, d.QW_slots})
    for (int64_t k = 0; k <= slots; ++k) add_around(static_cast<double>(k) / slots);
  for (const SwBin& b : d.SW) add_around(b.cumul_proba);
  for (const std::vector<QBin>& row : d.QW)
    for (const QBin& b : row) add_around(b.cumul_proba);

  for (const double x : xs) {
    const int w = Sqw_search_SW(&d, x);
    ASSERT_EQ(w, Sqw_search_SW(&lookups, x)) << x;
    ASSERT_EQ(w, Sqw_search_SW(&plain, x)) << x;
    for (int j = 0; j < d.w_bins; ++j) {
      const int q = Sqw_search_Q_proba_per_w(&d, x, j);
      ASSERT_EQ(q, Sqw_search_Q_proba_per_w(&lookups, x, j)) << x << " " << j;
      ASSERT_EQ(q, Sqw_search_Q_proba_per_w(&plain, x, j)) << x << " " << j;
    }
  }
}

// The draw of a transfer searches through the finer tables where they exist; without
// them it must give the same transfer, bit for bit, for energies and uniforms at and
// beyond the ends, on data with empty bins and an empty energy column.
TEST_F(SqwFiles, TransferDrawWithAndWithoutTheFinerTables) {
  Reader r;
  r.v.T = 0;
  ASSERT_NE(r.read(dir.write("g.sqw", sqw_text(Q, W, gapped))), nullptr);
  const SqwDataSet& d = r.data();
  ASSERT_GT(d.SW_slots, 0);
  ASSERT_GT(d.QW_slots, 0);
  const SqwDataSet lookups = without_finer_tables(d);
  const double tiny = 4.9e-324, below1 = std::nextafter(1.0, 0.0);
  const double us[] = {0, tiny, 0.1, 0.5, 0.77, below1, 1, -0.5, 1.5, NAN};
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  const double energies[] = {-1.0, 0.0, tiny, 1.0, 5.0, 20.0, 1e3, INFINITY, NAN};
  for (const double Ei : energies)
    for (const double u_w : us)
      for (const double u_q : us) {
        double rw[2] = {0.25, 0.25}, rq[2] = {0.75, 0.75};
        const SqwTransfer a = Sqw_draw_transfer(d, Ei, u_w, u_q, rw[0], rq[0]);
        const SqwTransfer b = Sqw_draw_transfer(lookups, Ei, u_w, u_q, rw[1], rq[1]);
        const std::string at =
            std::to_string(Ei) + " " + std::to_string(u_w) + " " + std::to_string(u_q);
        ASSERT_EQ(a.index_w, b.index_w) << at;
        ASSERT_EQ(a.index_q, b.index_q) << at;
        ASSERT_EQ(bits(a.w), bits(b.w)) << at;
        ASSERT_EQ(bits(a.q), bits(b.q)) << at;
        ASSERT_EQ(bits(a.r_w), bits(b.r_w)) << at;
        ASSERT_EQ(bits(a.r_q), bits(b.r_q)) << at;
        ASSERT_EQ(a.rho_w_bad, b.rho_w_bad) << at;
        ASSERT_EQ(a.rho_q_bad, b.rho_q_bad) << at;
        ASSERT_EQ(bits(a.bad_rho_w), bits(b.bad_rho_w)) << at;
        ASSERT_EQ(bits(a.bad_rho_q), bits(b.bad_rho_q)) << at;
        ASSERT_EQ(bits(rw[0]), bits(rw[1])) << at;
        ASSERT_EQ(bits(rq[0]), bits(rq[1])) << at;
      }
}

// sigma(E) = sigma/2/k^2 int q S dq dw over the kinematic range: for S = 1 on a grid of
// w = 0 only (elastic), the integral over 0 <= q <= 2k is 2k^2, so sigma(E) = sigma.
TEST_F(SqwFiles, CrossSectionOfAFlatElasticSqw) {
  Reader r;
  r.v.sigma_inc = 4;
  const auto q = range(0, 0.0625, 161);  // 0 .. 10
  ASSERT_NE(r.read(dir.write("f.sqw", sqw_text(q, {0.0}, [](double, double) { return 1.0; }))),
            nullptr);
  const SqwDataSet& d = r.data();
  for (int64_t n = 20; n < d.iqSq_length; n += 20) {
    const double E = n * d.Ei_max / d.iqSq_length;
    const double k = SQRT_K2 * std::sqrt(E);
    if (2 * k > 9.5) continue;
    EXPECT_NEAR(Table_Index(d.iqSq, n, 0), 4, 4 * 2 * 0.0625 / k) << E;
  }
}

TEST_F(SqwFiles, SqwInitReadsBothAndDetectsIsotropicIncoherent) {
  Reader r;
  r.v.sigma_inc = 2;
  r.v.sigma_coh = 1;
  r.v.rho = 0.01;
  const std::string coh = dir.write("c.sqw", sqw_text(Q, W, quantum(50, 1)));
  EXPECT_EQ(Sqw_init(&r.v, coh.c_str(), "NULL"), 1);
  EXPECT_EQ(r.v.data_coh.type, 'c');
  EXPECT_GT(r.v.data_coh.intensity, 0);

  Reader m;
  const std::string other = dir.write("o.sqw", sqw_text(range(0, 0.25, 9), W, quantum(50, 1)));
  testing::internal::CaptureStdout();
  const double sum = Sqw_init(&m.v, coh.c_str(), other.c_str());
  const std::string out = captured();
  EXPECT_EQ(sum, m.v.data_inc.intensity + m.v.data_coh.intensity);
  EXPECT_NE(out.find("do not match\nWARNING        wrong Q axis limits"), std::string::npos) << out;
}

// The unit of a powder file's F^2 is the instance's powder_barns, whatever the other file
// of the instance is: an S(q,w) file read first as the incoherent part changes nothing in
// the coherent Bragg lines.
TEST_F(SqwFiles, PowderUnitDoesNotDependOnTheOtherFile) {
  const std::string inc = dir.write("i.sqw", sqw_text(Q, W, quantum(50, 1)));
  const std::string coh =
      dir.write("l.laz", std::string("# column_d 1\n# column_j 2\n# column_F2 3\n") + LINES);
  double intensity[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    Reader r;
    r.v.sigma_inc = 2;
    r.v.sigma_coh = 1.5;
    r.v.rho = 0.06;
    r.v.powder_barns = 1;
    testing::internal::CaptureStdout();
    EXPECT_NE(Sqw_init(&r.v, coh.c_str(), k == 0 ? "NULL" : inc.c_str()), 0);
    captured();
    intensity[k] = r.v.data_coh.intensity;
    EXPECT_EQ(r.v.powder_barns, 1);
  }
  EXPECT_GT(intensity[0], 0);
  EXPECT_EQ(intensity[1], intensity[0]);
}

// The cross-section table is built from cumulated sums in linear time; each row equals
// the direct kinematic sum sigma/(2 k^2) * Sqw_integrate_iqSq at its energy, for
// inelastic data and for elastic (powder) data, where the table has one row per q.
TEST_F(SqwFiles, CrossSectionTableEqualsTheDirectSums) {
  const std::string files[] = {
      dir.write("m.sqw", sqw_text(Q, W, quantum(50, 1))),
      dir.write("l.laz", std::string("# column_d 1\n# column_j 2\n# column_F2 3\n") + LINES)};
  for (const std::string& file : files) {
    Reader r('c');
    r.v.rho = 0.06;
    r.v.sigma_coh = 1.5;
    r.v.powder_barns = 1;
    testing::internal::CaptureStdout();
    SqwDataSet* d = r.read(file);
    captured();
    ASSERT_NE(d, nullptr) << file;
    ASSERT_GT(d->iqSq_length, 50) << file;
    double largest = 0;
    for (int64_t n = 0; n < d->iqSq_length; ++n)
      largest = std::max(largest, Table_Index(d->iqSq, n, 0));
    ASSERT_GT(largest, 0);
    for (int64_t n = 1; n < d->iqSq_length; ++n) {
      const double E = static_cast<double>(n) * d->Ei_max / static_cast<double>(d->iqSq_length);
      const double k = ondrix::V2K * std::sqrt(E / ondrix::VS2E);  // as the table's rows
      const double direct = 1.5 / 2 / k / k * Sqw_integrate_iqSq(d, E);
      EXPECT_NEAR(Table_Index(d->iqSq, n, 0), direct, 1e-12 * largest) << file << " row " << n;
    }
  }
}

// The cross section of elastic data from the thresholds and the table of sums up to each
// q is the one from the cumulated sums, bit for bit: at and beside every energy where 2 k
// reaches a q value and every threshold, at the ends and outside the range. Data whose
// single energy is not 0 have no tables.
TEST_F(SqwFiles, ElasticCrossSectionFromTheTableOfSums) {
  const struct {
    std::string file;
    bool table;
  } cases[] = {
      {dir.write("l.laz", std::string("# column_d 1\n# column_j 2\n# column_F2 3\n") + LINES),
       true},
      {dir.write("e.sqw", sqw_text(Q, {0.0}, [](double q, double) { return 1 + q; })), true},
      {dir.write("s.sqw", sqw_text(Q, {0.5}, [](double q, double) { return 1 + q; })), false},
  };
  for (const auto& c : cases) {
    Reader r('c');
    r.v.rho = 0.06;
    r.v.sigma_coh = 1.5;
    r.v.powder_barns = 1;
    testing::internal::CaptureStdout();
    const SqwDataSet* d = r.read(c.file);
    captured();
    ASSERT_NE(d, nullptr) << c.file;
    ASSERT_EQ(d->w_bins, 1);
    ASSERT_EQ(!d->iq_integral.empty(), c.table) << c.file;
    std::vector<double> energies = {-INFINITY,     -1,    -0.0,     0,  4.9e-324, 1e-300, d->Ei_max,
                                    2 * d->Ei_max, 1e300, INFINITY, NAN};
    for (int64_t i = 0; i <= d->q_bins; ++i) {
      const double q = static_cast<double>(i) * d->q_step;
      const double E = (q / (2 * SQRT_K2)) * (q / (2 * SQRT_K2));
      double below = E, above = E;
      for (int k = 0; k < 3; ++k) {
        below = std::nextafter(below, -1.0);
        above = std::nextafter(above, INFINITY);
        energies.insert(energies.end(), {below, above});
      }
      energies.push_back(E);
    }
    for (const double t : d->iq_threshold)
      energies.insert(energies.end(), {std::nextafter(t, -1.0), t, std::nextafter(t, INFINITY)});
    for (const double E : energies) {
      const double fast = sigma_at_energy(*d, E), general = Sqw_sigma_elastic(d, E);
      ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(general))
          << c.file << " E=" << E << ": " << fast << " " << general;
    }
  }
}

// The cross section of inelastic data read from two rows of iqSq is the table lookup's
// interpolation at the clamped fractional row, bit for bit: at, beside and between the
// rows, at the last rows and outside the range. Values below +0 (a negative bound cross
// section) keep the lookup.
TEST_F(SqwFiles, TabulatedCrossSectionIsTheLookupsInterpolation) {
  const std::string file = dir.write("m.sqw", sqw_text(Q, W, quantum(50, 1)));
  for (const double sigma : {1.5, -1.5}) {
    Reader r('c');
    r.v.rho = 0.06;
    r.v.sigma_coh = sigma;
    testing::internal::CaptureStdout();
    const SqwDataSet* d = r.read(file);
    captured();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->iqSq_length, 100);
    ASSERT_EQ(d->iq_rows_direct, sigma > 0);
    const double step = d->Ei_max / static_cast<double>(d->iqSq_length);
    std::vector<double> energies = {-INFINITY, -1, -0.0, 0, 4.9e-324, 1e300, INFINITY, NAN};
    for (int64_t n = 0; n <= d->iqSq_length + 1; ++n) {
      const double E = static_cast<double>(n) * step;
      energies.insert(energies.end(), {std::nextafter(E, -1.0), E, std::nextafter(E, INFINITY),
                                       E + 0.25 * step, E + 0.5 * step});
    }
    for (const double E : energies) {
      double row = E / step;  // as the lookup is handed it
      if (!(row < 100)) row = 100;
      if (!(row > 0)) row = 0;
      const double fast = sigma_at_energy(*d, E), lookup = Table_Value2d(d->iqSq, row, 0);
      ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(lookup))
          << sigma << " E=" << E << ": " << fast << " " << lookup;
    }
  }
}

// A data set whose sampling tables cannot be built holds no data: S only at q = 0 has a
// grid intensity but no q S(q,w) to draw from.
TEST_F(SqwFiles, FailedTableBuildLeavesNoIntensity) {
  Reader r;
  r.v.T = 0;
  testing::internal::CaptureStdout();
  SqwDataSet* d = r.read(dir.write(
      "z.sqw", sqw_text(Q, W, [](double q, double w) { return q == 0 ? gauss(w, 2) : 0; })));
  const std::string out = captured();
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(out.find("Total S(q,w) intensity is NULL"), std::string::npos) << out;
  EXPECT_EQ(r.data().intensity, 0);
}

// The shipped files read without errors or warnings; a quantum file's own temperature
// comes back.
TEST(SqwShippedData, ReadCleanly) {
  const char* dir = std::getenv("KOLVANE_DATA");
  if (dir == nullptr) GTEST_SKIP() << "KOLVANE_DATA not set";
  for (const char* f : {"Rb_liq_coh.sqw", "Rb_liq_inc.sqw", "Al.laz"}) {
    const std::string path = std::string(dir) + "/" + f;
    if (std::FILE* fp = std::fopen(path.c_str(), "r"))
      std::fclose(fp);
    else
      GTEST_SKIP() << path << " not present";
    Reader r(std::strstr(f, "inc") ? 'i' : 'c');
    r.v.powder_barns = 1;
    r.v.norm = -1;
    r.v.threshold = 1e-10;
    r.v.T = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SqwDataSet* d = r.read(path);
    const std::string out = captured() + testing::internal::GetCapturedStderr();
    ASSERT_NE(d, nullptr) << f << "\n" << out;
    EXPECT_GT(d->intensity, 0) << f;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << f << "\n" << out;
    EXPECT_EQ(out.find("I do not know"), std::string::npos) << f << "\n" << out;
    EXPECT_EQ(out.find("does not match"), std::string::npos) << f << "\n" << out;
    if (std::strstr(f, "Rb")) {
      EXPECT_NEAR(r.v.T, 320, 0.5) << f;
    }
  }
}

// ---- Diagnosis ---------------------------------------------------------------------

namespace {

// Numeric rows of a data file: (x, value) from the first two columns.
std::vector<std::pair<double, double>> data_rows(const std::string& text) {
  std::vector<std::pair<double, double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    double x, y;
    if (std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2) rows.emplace_back(x, y);
  }
  return rows;
}

}  // namespace

// Classical data A(q) g(w) at T: the grid holds A g(w) exp(a w), a = 1/2kT, whose moments
// are M0 = A exp(a^2 s^2 / 2), M1 = a s^2 M0, and the classical M0_cl = A.
TEST_F(SqwFiles, DiagnosisMomentsMatchTheModel) {
  const double T = 40, s = 1.5, a = 1 / (2 * KB * T);
  auto A = [](double q) { return 1 + q; };
  Reader r('c');
  r.v.T = T;
  r.v.classical = 1;
  ASSERT_NE(r.read(dir.write(
                "d.sqw", sqw_text(Q, W, [&](double q, double w) { return A(q) * gauss(w, s); }))),
            nullptr);
  r.v.data_coh.type = 'c';  // as Sqw_init sets it
  const std::string out_dir = (dir.path() / "out").string();
  std::filesystem::create_directory(out_dir);
  std::vector<char> dirname(out_dir.begin(), out_dir.end());
  dirname.push_back('\0');
  zqrun().zqdirname = dirname.data();
  testing::internal::CaptureStdout();
  Sqw_diagnosis(&r.v, &r.v.data_coh);
  const std::string printed = captured();
  zqrun().zqdirname = nullptr;
  EXPECT_NE(printed.find("Physical constants from the S(q,w)"), std::string::npos);
  for (const char* f : {"S_coh.sq", "S_coh.m1", "S_coh.w_l", "S_coh.sqw", "S_coh_cl.sqw",
                        "S_coh.gqw", "S_coh.w_c", "S_coh_cl.sq", "S_coh.gw", "S_coh.sigma"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / f)) << f;
  const double boost = std::exp(a * a * s * s / 2);
  const auto m0 = data_rows(dir.read("out/S_coh.sq"));
  const auto m1 = data_rows(dir.read("out/S_coh.m1"));
  const auto m0cl = data_rows(dir.read("out/S_coh_cl.sq"));
  ASSERT_EQ(m0.size(), Q.size());
  ASSERT_EQ(m1.size(), Q.size());
  ASSERT_EQ(m0cl.size(), Q.size());
  for (std::size_t i = 0; i < Q.size(); i += 8) {
    EXPECT_NEAR(m0[i].second, A(Q[i]) * boost, 1e-4 * A(Q[i])) << Q[i];
    EXPECT_NEAR(m1[i].second, a * s * s * A(Q[i]) * boost, 1e-4 * A(Q[i])) << Q[i];
    EXPECT_NEAR(m0cl[i].second, A(Q[i]), 1e-4 * A(Q[i])) << Q[i];
  }
  const auto gw = data_rows(dir.read("out/S_coh.gw"));
  for (const auto& row : gw) EXPECT_TRUE(std::isfinite(row.second));
}
