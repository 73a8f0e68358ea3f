// The generic source: band forms, configuration errors, bad files, and its physics against
// analytic solid angles and spectra.
#include "instrument/components/source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/mt.h"
#include "support/tmpdir.h"

namespace {

using ondrix::instrument::source_init;
using ondrix::instrument::source_trace;
using ondrix::instrument::SourceGen;

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The instrument's source: a disc of 2 cm towards a 2 x 5 cm window 7 m away.
SourceGen instrument_source() {
  SourceGen s;
  s.radius = 0.02;
  s.xwidth = s.yheight = 0.1;
  s.dist = 7;
  s.focus_xw = 0.02;
  s.focus_yh = 0.05;
  s.E0 = 20.4511;
  s.dE = 0.05;
  s.T1 = 300;
  s.I1 = 1;
  s.target_index = 1;
  return s;
}

void init_quiet(SourceGen& s, double ncount) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  source_init(s, "csource", std::nullopt, ncount);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

NeutronState fresh_ray() {
  return NeutronState{0, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1};
}

double speed_to_lambda(const NeutronState& r) {
  return 629.622368 * 2 * M_PI / std::sqrt(r.vx * r.vx + r.vy * r.vy + r.vz * r.vz);
}

// Cosine-weighted solid angle of a w x h window at distance d seen on its axis:
// integral of d^2 / S^4 over the window, from the view factor of a differential element
// to a parallel rectangle (corner form, times four).
double window_factor(double w, double h, double d) {
  const double A = w / 2 / d, B = h / 2 / d;
  const double a1 = std::sqrt(1 + A * A), b1 = std::sqrt(1 + B * B);
  return 2 * (A / a1 * std::atan(B / a1) + B / b1 * std::atan(A / b1));
}

// Integral of the Maxwellian 2 a^2 exp(-a/l^2) / l^5 from l1 to l2 (a = 949/T).
double maxwell_integral(double l1, double l2, double T) {
  const double a = 949 / T;
  auto G = [a](double l) { return (1 + a / (l * l)) * std::exp(-a / (l * l)); };
  return G(l2) - G(l1);
}

TEST(Source, EnergyBandBecomesAWavelengthBand) {
  SourceGen s = instrument_source();
  s.E0 = 20;
  s.dE = 1;
  init_quiet(s, 1000);
  EXPECT_DOUBLE_EQ(s.Lmin, std::sqrt(81.81 / 21));
  EXPECT_DOUBLE_EQ(s.Lmax, std::sqrt(81.81 / 19));
  mt_srandom(7);
  for (int i = 0; i < 2000; ++i) {
    NeutronState r = fresh_ray();
    ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
    const double l = speed_to_lambda(r);
    EXPECT_GE(l, s.Lmin * (1 - 1e-12));
    EXPECT_LE(l, s.Lmax * (1 + 1e-12));
    EXPECT_EQ(r.t, 0.5);  // time and spin untouched
  }
}

// The first event of a seeded run, rebuilt from the reference generator's outputs in the
// documented draw order: angle and radius on the disc, wavelength, then the two offsets
// in the window (which, seen along +z with no rotation, map to -x and -y).
TEST(Source, FirstEventFromTheReferenceStream) {
  SourceGen s = instrument_source();
  init_quiet(s, 1000);
  mt_srandom(2024);
  NeutronState r = fresh_ray();
  ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));

  std::mt19937 ref(2024);
  const double u1 = ref() * 0x1p-32, u2 = ref() * 0x1p-32;
  const double u3 = ref() * 0x1p-31 - 1;
  const double L = (ref() * 0x1p-31 - 1) * 0.02 / 2, M = (ref() * 0x1p-31 - 1) * 0.05 / 2;
  const double chi = 2 * M_PI * u1, rad = std::sqrt(u2) * 0.02;
  const double x = rad * std::cos(chi), y = rad * std::sin(chi);
  const double lambda = s.lambda0 + s.dlambda * u3;
  const double dx = -L - x, dy = -M - y, d = 7;
  const double S2 = dx * dx + dy * dy + d * d;
  const double omega = 0.02 * 0.05 / S2 * (d * d / S2);
  const double a = 949.0 / 300;
  const double maxwell = 2 * a * a * std::exp(-a / (lambda * lambda)) / std::pow(lambda, 5);
  const double v = 629.622368 * 2 * M_PI / lambda;
  const double p_in = M_PI * 0.02 * 0.02 * 1e4 * (2 * s.dlambda) / 1000;
  EXPECT_NEAR(r.x, x, 1e-15);
  EXPECT_NEAR(r.y, y, 1e-15);
  EXPECT_EQ(r.z, 0);
  EXPECT_NEAR(r.vx, v * dx / std::sqrt(S2), 1e-9);
  EXPECT_NEAR(r.vy, v * dy / std::sqrt(S2), 1e-9);
  EXPECT_NEAR(r.vz, v * d / std::sqrt(S2), 1e-9);
  EXPECT_NEAR(r.p / (p_in * omega * maxwell), 1, 1e-12);
  EXPECT_EQ(mt_random(), ref());  // exactly five draws
}

// The window computed at set-up is the one each event would compute for any rotation the
// identity test passes (also a turn too small to move the diagonal off 1), at the
// distance's magnitude.
TEST(Source, SetUpWindowIsTheUnrotatedOne) {
  SourceGen s = instrument_source();
  s.dist = -7;
  init_quiet(s, 1000);
  const double e = 1e-9;  // cos(e) rounds to 1
  const Rotation turned = {{1, e, 0}, {-e, 1, 0}, {0, 0, 1}};
  for (const auto* R : {IDENTITY, turned}) {
    ASSERT_TRUE(rot_test_identity(R));
    const ondrix::runtime::RectTarget want = ondrix::runtime::rect_target(0, 0, 7, R);
    EXPECT_EQ(std::memcmp(&s.focus_target, &want, sizeof want), 0);
  }
}

TEST(Source, DefaultBandMeanWavelength) {
  SourceGen s = instrument_source();
  const double v = 629.622368 * M_PI;  // 2 Angs
  s.E0 = 5.22703725e-6 * v * v;
  init_quiet(s, 1);
  // The band comes from E = 81.81 / lambda^2 while the nominal energy comes from
  // 5.22703725e-6 v^2: the nominal energy reads as 2.000071 Angs, and the middle of the
  // wavelength band of +-0.05 meV lies a little further up.
  EXPECT_NEAR(std::sqrt(81.81 / s.E0), 2.000071, 5e-7);
  EXPECT_NEAR(s.lambda0, 2.0000753, 5e-7);
}

// The mean solid-angle factor equals the cosine-weighted solid angle of the window.
TEST(Source, MeanSolidAngleOfTheWindow) {
  for (const double d : {7.0, 0.5}) {
    SourceGen s;
    s.radius = 1e-6;  // a point on the axis
    s.dist = d;
    s.focus_xw = 0.3;
    s.focus_yh = 0.2;
    s.lambda0 = 2;
    s.dlambda = 0.5;
    const int n = 20000;
    init_quiet(s, n);  // flat spectrum of intensity 0: p = p_in * omega, p_in = 1/(4 pi n)
    mt_srandom(11);
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
      NeutronState r = fresh_ray();
      ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
      const double omega = r.p * n * 4 * M_PI;
      sum += omega;
      sum2 += omega * omega;
    }
    const double mean = sum / n;
    const double sigma = std::sqrt((sum2 / n - mean * mean) / n);
    EXPECT_NEAR(mean, window_factor(0.3, 0.2, d), 5 * sigma + 1e-12) << "distance " << d;
  }
}

// Total weight of a Maxwellian source = area * window factor * integral of the spectrum;
// its weighted wavelength histogram follows the Maxwellian.
TEST(Source, MaxwellianTotalWeightAndShape) {
  SourceGen s;
  s.radius = 1e-3;
  s.dist = 7;
  s.focus_xw = 0.02;
  s.focus_yh = 0.05;
  s.Lmin = 0.5;
  s.Lmax = 4.5;
  s.T1 = 300;
  s.I1 = 1;
  const int n = 40000;
  init_quiet(s, n);
  const double area_cm2 = M_PI * 1e-6 * 1e4;
  mt_srandom(3);
  const int nb = 8;
  std::vector<double> w(nb), w2(nb);
  double total = 0, total2 = 0;
  for (int i = 0; i < n; ++i) {
    NeutronState r = fresh_ray();
    ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
    const int b = static_cast<int>((speed_to_lambda(r) - 0.5) / 0.5);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, nb);
    w[b] += r.p;
    w2[b] += r.p * r.p;
    total += r.p;
    total2 += r.p * r.p;
  }
  const double omega = window_factor(0.02, 0.05, 7);
  const double expected = area_cm2 * omega * maxwell_integral(0.5, 4.5, 300);
  EXPECT_NEAR(total, expected, 5 * std::sqrt(total2) + 1e-3 * expected);
  for (int b = 0; b < nb; ++b) {
    const double l1 = 0.5 + 0.5 * b, l2 = l1 + 0.5;
    const double e = area_cm2 * omega * maxwell_integral(l1, l2, 300);
    EXPECT_NEAR(w[b], e, 5 * std::sqrt(w2[b]) + 1e-3 * e) << "bin " << l1 << " to " << l2;
  }
}

// An energy band of no width is a monochromatic beam: every ray has the band's
// wavelength, and the weights add up to the flux per Angs there, area * window factor *
// Maxwellian(lambda).
TEST(Source, BandOfNoWidthIsMonochromatic) {
  SourceGen s = instrument_source();
  s.dE = 0;
  const int n = 20000;
  init_quiet(s, n);
  const double lambda = std::sqrt(81.81 / 20.4511);
  mt_srandom(9);
  double total = 0, total2 = 0;
  for (int i = 0; i < n; ++i) {
    NeutronState r = fresh_ray();
    ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
    ASSERT_NEAR(speed_to_lambda(r), lambda, 1e-9 * lambda);
    total += r.p;
    total2 += r.p * r.p;
  }
  const double expected =
      M_PI * 0.02 * 0.02 * 1e4 * window_factor(0.02, 0.05, 7) * zqccsource_M(lambda, 300);
  const double a = 949.0 / 300;  // the Maxwellian, written out
  EXPECT_NEAR(zqccsource_M(lambda, 300),
              2 * a * a * std::exp(-a / (lambda * lambda)) / std::pow(lambda, 5), 1e-12);
  EXPECT_GT(expected, 0);
  EXPECT_NEAR(total, expected, 5 * std::sqrt(total2) + 1e-3 * expected);
}

// A flat spectrum of intensity I1: every weight carries I1, the histogram is flat.
TEST(Source, FlatSpectrumCarriesIntensityAndIsFlat) {
  SourceGen s;
  s.xwidth = 0.01;
  s.yheight = 0.02;
  s.dist = 3;
  s.focus_xw = 0.05;
  s.focus_yh = 0.05;
  s.lambda0 = 3;
  s.dlambda = 1;
  s.T1 = 0;
  s.I1 = 5;
  const int n = 40000;
  init_quiet(s, n);
  EXPECT_DOUBLE_EQ(s.p_in, 0.01 * 0.02 * 10000 * 2 / n * 5);
  mt_srandom(5);
  const int nb = 4;
  std::vector<double> w(nb), w2(nb);
  double total = 0;
  for (int i = 0; i < n; ++i) {
    NeutronState r = fresh_ray();
    ASSERT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
    const int b = static_cast<int>((speed_to_lambda(r) - 2) / 0.5);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, nb);
    w[b] += r.p;
    w2[b] += r.p * r.p;
    total += r.p;
  }
  for (int b = 0; b < nb; ++b) EXPECT_NEAR(w[b], total / nb, 5 * std::sqrt(w2[b])) << b;
  // Rectangle source 1 x 2 cm, 3 m from a 5 x 5 cm window: factor close to w h / d^2.
  EXPECT_NEAR(total, 2 * 2 * 5 * window_factor(0.05, 0.05, 3), 0.01 * total);
}

TEST(Source, InactiveSourceLeavesTheRay) {
  SourceGen s = instrument_source();
  s.verbose = -1;
  testing::internal::CaptureStdout();
  source_init(s, "csource", std::nullopt, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Source_gen: component csource unactivated\n");
  NeutronState r = fresh_ray();
  mt_srandom(1);
  const uint64_t next = mt_random();
  mt_srandom(1);
  EXPECT_TRUE(source_trace(s, r, IDENTITY, ondrix::runtime::process_stream()));
  EXPECT_EQ(r.vz, 1);
  EXPECT_EQ(r.p, 1);
  EXPECT_EQ(mt_random(), next);  // no draw
}

TEST(Source, TargetIndexSetsTheDistance) {
  SourceGen s = instrument_source();
  s.dist = 0;
  init_quiet(s, 10);
  EXPECT_EQ(s.dist, 0);  // no target component given: no distance, but a window
  SourceGen t = instrument_source();
  t.dist = 0;
  testing::internal::CaptureStdout();
  source_init(t, "csource", Coords{0, 3, 4}, 10);
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(t.dist, 5);
}

TEST(Source, VerboseDescription) {
  SourceGen s = instrument_source();
  s.verbose = 1;
  s.T2 = 100;
  s.I2 = 0.5;
  testing::internal::CaptureStdout();
  source_init(s, "csource", std::nullopt, 10);
  const std::string out = testing::internal::GetCapturedStdout();
  // Both the disc radius and the rectangle are given: the text names a square.
  EXPECT_EQ(out,
            "Source_gen: component csource (square 0.1 x 0.1)\n"
            "            focusing distance dist=7 area=0.02 x 0.05\n"
            "            spectra 1.998 to 2.003 AA (20.401 to 20.501 meV)\n"
            "            T1=300.0 K (1.779 AA), T2=100.0 K (3.081 AA)\n"
            "  Flux is dPhi/dlambda in [n/s/cm2].\n");
}

struct ErrorCase {
  const char* what;
  void (*change)(SourceGen&);
  const char* regex;
};

TEST(SourceDeathTest, ConfigurationErrorsExitMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ErrorCase cases[] = {
      {"negative band", [](SourceGen& s) { s.dE = -1; }, "Error: Negative average"},
      {"zero minimal energy",
       [](SourceGen& s) {
         s.E0 = s.dE = 0;
         s.Emin = 0;
         s.Emax = 10;
       },
       "csource: Error: minimal energy cannot be less or equal zero"},
      {"wavelength range",
       [](SourceGen& s) {
         s.E0 = s.dE = 0;
         s.lambda0 = 2;
         s.dlambda = 3;
       },
       "Wavelength range 2.000 \\+/- 3.000 AA calculated"},
      {"no focusing", [](SourceGen& s) { s.focus_xw = s.focus_yh = 0; },
       "Error: No focusing information"},
      {"angular focusing only",
       [](SourceGen& s) {
         s.focus_yh = 0;
         s.focus_aw = 2;
       },
       "Please specify source target \\(focus_xw, focus_yh\\)"},
      {"no geometry", [](SourceGen& s) { s.radius = s.xwidth = s.yheight = 0; },
       "Please specify source geometry"},
  };
  for (const ErrorCase& c : cases) {
    SourceGen s = instrument_source();
    c.change(s);
    EXPECT_EXIT(source_init(s, "csource", std::nullopt, 10), testing::ExitedWithCode(255), c.regex)
        << c.what;
  }
}

TEST(SourceDeathTest, UnreadableFilesExitWithTheMessageLength) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ondrix::test::TempDir dir;
  const std::string one = dir.write("one.dat", "# lambda only\n1\n2\n3\n");
  const std::string empty = dir.write("empty.dat", "# nothing here\n");
  const std::string missing = (dir.path() / "missing.dat").string();
  struct FileCase {
    std::string file;
    std::string message;
    bool phase_space;
  } cases[] = {
      {missing, "Source_gen: csource: can not read file " + missing + "\n", false},
      {empty, "Source_gen: csource: can not read file " + empty + "\n", false},
      {one,
       "Source_gen: csource: Flux file " + one +
           " should contain at least 2 columns [lambda,flux].\n",
       false},
      {missing, "Source_gen: csource: can not read file " + missing + "\n", true},
  };
  for (const FileCase& c : cases) {
    SourceGen s = instrument_source();
    if (c.phase_space)
      s.xdiv_file = c.file;
    else
      s.flux_file = c.file;
    EXPECT_EXIT(source_init(s, "csource", std::nullopt, 10),
                testing::ExitedWithCode(static_cast<int>(c.message.size())),
                c.phase_space ? "can not read file" : "Source_gen: csource: ")
        << c.message;
  }
}

TEST(Source, FluxFileWithNegativeAndZeroValues) {
  ondrix::test::TempDir dir;
  const std::string file = dir.write("flux.dat", "# lambda flux\n1 2\n2 -1\n3 0\n4 8\n");
  SourceGen s = instrument_source();
  s.E0 = s.dE = 0;
  s.T1 = 0;
  s.I1 = 0;
  s.flux_file = file;
  s.flux_file_log = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  source_init(s, "csource", std::nullopt, 10);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Source_gen: csource: File " + file + " has negative flux at row 2.\n"),
            std::string::npos)
      << err;
  // Non-positive fluxes become the smallest wavelength / 10 before the logarithm.
  EXPECT_DOUBLE_EQ(s.pTable.data[3], std::log(0.1));
  EXPECT_DOUBLE_EQ(s.pTable.data[5], std::log(0.1));
  EXPECT_DOUBLE_EQ(s.pTable.data[7], std::log(8.0));
  // No band given: the table's range; per row, not per Angs: rows / band.
  EXPECT_DOUBLE_EQ(s.Lmin, 1);
  EXPECT_DOUBLE_EQ(s.Lmax, 4);
  EXPECT_DOUBLE_EQ(s.p_in, M_PI * 0.02 * 0.02 * 10000 * 3 * (4.0 / 3) / 10);
  ondrix::instrument::source_finally(s);
  EXPECT_EQ(s.pTable.data, nullptr);
}

// A uniform phase-space table only divides the weight by its sum; its limits give the
// missing source width.
TEST(Source, UniformPhaseSpaceTable) {
  ondrix::test::TempDir dir;
  const std::string file = dir.write("xdiv.dat", "# xlimits: -0.02 0.02 -0.5 0.5\n1 1\n1 1\n");
  SourceGen plain = instrument_source();
  plain.radius = 0;
  plain.xwidth = 0.04;
  SourceGen table = plain;
  table.xwidth = 0;
  table.xdiv_file = file;
  init_quiet(plain, 100);
  init_quiet(table, 100);
  EXPECT_DOUBLE_EQ(table.xwidth, 0.04);
  EXPECT_EQ(table.pTable_xsum, 4);
  EXPECT_EQ(table.pTable_dxmin, -0.5);
  EXPECT_EQ(table.pTable_dxmax, 0.5);
  for (int i = 0; i < 100; ++i) {
    NeutronState a = fresh_ray(), b = fresh_ray();
    mt_srandom(100 + i);
    ASSERT_TRUE(source_trace(plain, a, IDENTITY, ondrix::runtime::process_stream()));
    mt_srandom(100 + i);
    ASSERT_TRUE(source_trace(table, b, IDENTITY, ondrix::runtime::process_stream()));
    EXPECT_EQ(b.x, a.x);
    EXPECT_DOUBLE_EQ(b.p, a.p / 4);
  }
  ondrix::instrument::source_finally(table);
}

TEST(Source, PhaseSpaceLimitsThatAreNeitherTwoNorFour) {
  ondrix::test::TempDir dir;
  const std::string file = dir.write("ydiv.dat", "# xylimits: 1 2 3\n1 1\n1 1\n");
  SourceGen s = instrument_source();
  s.ydiv_file = file;
  s.verbose = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  source_init(s, "csource", std::nullopt, 10);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Source_gen: csource: invalid xylimits '1 2 3' from file " + file +
                     ". extracted 3 values\n"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("  File " + file +
                     " y=[1:2] [m] ydiv=[3:0] [deg] used as vertical phase space distribution.\n"),
            std::string::npos)
      << out;
  ondrix::instrument::source_finally(s);
}

}  // namespace
