// The Isotropic_Sqw component: attenuation and forced-interaction weights, isotropic
// scattering, kinematics of single and multiple scattering, shapes, hand-traced draw
// sequences, bad set-ups, drawing and report.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/constants.h"
#include "runtime/inline_math.h"
#include "runtime/mt.h"
#include "runtime/run.h"
#include "sqw/isotropic_sqw.h"
#include "support/tmpdir.h"

using ondrix::Fate;
using ondrix::runtime::process_stream;

namespace {

constexpr double VS2E = 5.22703725e-6;
constexpr double V2K = 1.58825361e-3;
constexpr double K2V = 629.622368;
constexpr double PI = ondrix::PI;

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::string captured_out() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// One instance with the instrument's common values; the set-up's output is captured.
struct Sample {
  std::unique_ptr<IsotropicSqw> c = std::make_unique<IsotropicSqw>();
  std::string setup_out;
  Sample() {
    IsotropicSqwParams& p = c->par;
    std::strcpy(p.Sqw_coh, "NULL");
    std::strcpy(p.Sqw_inc, "NULL");
    p.threshold = 1e-6;
    p.classical = -1;
    p.powder_barns = 1;
  }
  void init() {
    testing::internal::CaptureStdout();
    isotropic_sqw_init(*c, "S", 7, IDENTITY);
    setup_out = captured_out();
  }
  ~Sample() {
    testing::internal::CaptureStdout();
    isotropic_sqw_finally(*c);
    captured_out();
    for (SqwDataSet* d : {&c->VarSqw.data_coh, &c->VarSqw.data_inc}) {
      Table_Free(&d->Sqw);
      Sqw_release_tables(d);
    }
    off_free(&c->offdata);
  }
  SqwVars& V() { return c->VarSqw; }
};

// An isotropic elastic incoherent slab: mu_s = 25 /m, mu_a = 16.5 /m at 2000 m/s.
void slab(Sample& s, double p_interact, int order = 1) {
  IsotropicSqwParams& p = s.c->par;
  p.xwidth = p.yheight = 0.1;
  p.zdepth = 0.01;
  p.sigma_inc = 5;
  p.sigma_abs = 3;
  p.rho = 0.05;
  p.order = order;
  p.p_interact = p_interact;
  s.init();
}

NeutronState ray(double x, double y, double v) {
  NeutronState r{};
  r.x = x;
  r.y = y;
  r.z = -0.1;
  r.vz = v;
  r.p = 1;
  return r;
}

std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// A coherent/incoherent model whose only non-zero grid value S0 sits at q = 2, w = 5:
// every draw has w in [4.875, 5.125] and q in [1.9375, 2.0625] (the grid cell centred on it).
// `qi` moves the value to q = qi / 8.
std::string cell_file(double S0, int qi = 16) {
  std::string t = "# q\n";
  for (int i = 0; i <= 32; ++i) t += num(0.125 * i) + " ";
  t += "\n# w\n";
  for (int j = 0; j <= 80; ++j) t += num(-10 + 0.25 * j) + " ";
  t += "\n# sqw\n";
  for (int i = 0; i <= 32; ++i) {
    for (int j = 0; j <= 80; ++j) t += (i == qi && j == 60) ? num(S0) + " " : "0 ";
    t += "\n";
  }
  return t;
}

struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double x) {
    n += 1;
    sum += x;
    sum2 += x * x;
  }
};

// Mean of per-ray contributions over `rays` rays, with its standard error.
void expect_mean(const Moments& m, double rays, double expected, const char* what) {
  const double mean = m.sum / rays;
  const double var = m.sum2 / rays - mean * mean;
  const double se = std::sqrt(var / rays);
  EXPECT_NEAR(mean, expected, 5 * se + 1e-12) << what;
}

}  // namespace

// ---- Attenuation and forced interaction ---------------------------------------------

class ForcedInteraction : public ::testing::TestWithParam<double> {};

// Whatever p_interact, transmitted rays carry on average the Beer-Lambert weight and
// scattered rays the single-scattering probability (mu_s/mu_t)(1 - exp(-mu_t l)).
TEST_P(ForcedInteraction, WeightsAreUnbiased) {
  Sample s;
  slab(s, GetParam());
  mt_srandom(1000 + static_cast<uint64_t>(GetParam() * 100));
  const double mu_s = 25, mu_t = 25 + 16.5, l = 0.01;
  const int N = 20000;
  Moments trans, scat;
  for (int n = 0; n < N; ++n) {
    NeutronState r = ray(0.01, 0.02, 2000);
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
    if (scattered == 0) {
      trans.add(r.p);
      scat.add(0);
      ASSERT_NEAR(r.z, 0.005, 1e-12);  // left at the exit face
      ASSERT_EQ(s.V().type, 't');
    } else {
      trans.add(0);
      scat.add(r.p);
      ASSERT_EQ(s.V().type, 'v');
    }
  }
  expect_mean(trans, N, std::exp(-mu_t * l), "transmitted");
  expect_mean(scat, N, mu_s / mu_t * (1 - std::exp(-mu_t * l)), "scattered");
}

INSTANTIATE_TEST_SUITE_P(PInteract, ForcedInteraction, ::testing::Values(0.0, 0.5, 0.95));

TEST(IsotropicSqw, LaterScatteringsUseTheReducedInteractionProbability) {
  // With p_interact 1 the first pass always scatters; after n scatterings a step
  // scatters with probability 1/(1 + 4n): 1/5, then 1/9.
  const struct {
    int order;
    double p;  // of reaching `order` scatterings
  } cases[] = {{2, 1.0 / 5}, {3, 1.0 / 5 / 9}};
  for (const auto& c : cases) {
    Sample s;
    slab(s, 1.0, c.order);
    mt_srandom(77);
    int reached = 0;
    const int N = 4000;
    for (int n = 0; n < N; ++n) {
      NeutronState r = ray(0, 0, 2000);
      double scattered = 0;
      isotropic_sqw_trace(*s.c, r, scattered, process_stream());
      ASSERT_GE(scattered, 1);
      reached += scattered == c.order;
    }
    const double se = std::sqrt(c.p * (1 - c.p) / N);
    EXPECT_NEAR(reached / double(N), c.p, 5 * se) << c.order;
  }
}

TEST(IsotropicSqw, TransparentWithoutCrossSections) {
  Sample s;
  s.c->par.xwidth = s.c->par.yheight = s.c->par.zdepth = 0.1;
  s.init();
  EXPECT_NE(s.setup_out.find("Scattering cross section is zero\nERROR          (sigma_coh, "
                             "sigma_inc).\n"),
            std::string::npos);
  NeutronState r = ray(0, 0, 1000), before = r;
  double scattered = 0;
  EXPECT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(scattered, 0);
}

// ---- Isotropic elastic incoherent ---------------------------------------------------

TEST(IsotropicSqw, IsotropicElasticIsUniformInCosThetaWithoutEnergyChange) {
  Sample s;
  slab(s, 1.0);
  mt_srandom(4242);
  const int N = 20000, B = 20;
  std::vector<int> bins(B, 0);
  for (int n = 0; n < N; ++n) {
    NeutronState r = ray(0, 0, 2000);
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
    ASSERT_EQ(scattered, 1);
    const double v = std::sqrt(r.vx * r.vx + r.vy * r.vy + r.vz * r.vz);
    ASSERT_NEAR(v, 2000, 1e-9);
    const double ct = r.vz / v;
    ++bins[std::min(B - 1, static_cast<int>((ct + 1) / 2 * B))];
  }
  double chi2 = 0;
  for (int b : bins) chi2 += (b - N / double(B)) * (b - N / double(B)) / (N / double(B));
  EXPECT_LT(chi2, (B - 1) + 5 * std::sqrt(2.0 * (B - 1)));
}

// Vertical focusing (order 1): isotropic scattering stays within +-d_phi/2 of the
// horizontal plane and the weight carries the solid-angle share Omega / 4 pi.
TEST(IsotropicSqw, FocusedIsotropicScattering) {
  Sample s;
  s.c->par.d_phi = 20;
  slab(s, 1.0);
  mt_srandom(31);
  const double half = 10 * ondrix::DEG2RAD;
  const double omega = 2 * 2 * PI * std::sin(half);
  for (int n = 0; n < 2000; ++n) {
    NeutronState r = ray(0, 0, 2000);
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
    ASSERT_EQ(scattered, 1);
    ASSERT_LE(std::fabs(r.vy) / 2000, std::sin(half) + 1e-12);
    // The weight is (mu_s / mu_t)(1 - P_trans) times Omega / 4 pi.
    ASSERT_NEAR(r.p, 25 / 41.5 * (1 - std::exp(-0.415)) * omega / (4 * PI), 1e-12);
  }
}

// ---- Kinematics ------------------------------------------------------------------

// Every scattering, single or multiple, closes the triangle on the drawn transfer: the
// energy lost lies in the model's cell [4.875, 5.125] meV and |ki - kf| in
// [1.9375, 2.0625] 1/Angs.
TEST(IsotropicSqw, EveryScatteringClosesTheTriangle) {
  ondrix::test::TempDir dir;
  for (bool coherent : {true, false}) {
    Sample s;
    IsotropicSqwParams& p = s.c->par;
    std::strcpy(coherent ? p.Sqw_coh : p.Sqw_inc, dir.write("cell.sqw", cell_file(100)).c_str());
    (coherent ? p.sigma_coh : p.sigma_inc) = 5;
    p.rho = 0.5;
    p.sigma_abs = 0.1;  // below 5 meV nothing scatters: absorption keeps mu_t > 0
    p.xwidth = p.yheight = 0.1;
    p.zdepth = 0.05;
    p.p_interact = 0.9;
    s.init();
    mt_srandom(coherent ? 11 : 12);
    const double v0 = std::sqrt(20 / VS2E);
    zqrun().zqdotrace = 1;
    testing::internal::CaptureStdout();
    int multiple = 0;
    for (int n = 0; n < 300; ++n) {
      NeutronState r = ray(0, 0, v0);
      double scattered = 0;
      isotropic_sqw_trace(*s.c, r, scattered, process_stream());
      multiple += scattered > 1;
      std::printf("END\n");
    }
    zqrun().zqdotrace = 0;
    std::istringstream out(captured_out());
    std::string line;
    double vx = 0, vy = 0, vz = v0;
    int events = 0;
    while (std::getline(out, line)) {
      if (line == "END") {
        vx = vy = 0, vz = v0;
        continue;
      }
      double x, y, z, nx, ny, nz;
      ASSERT_EQ(std::sscanf(line.c_str(), "SCATTER: %lf, %lf, %lf, %lf, %lf, %lf", &x, &y, &z, &nx,
                            &ny, &nz),
                6)
          << line;
      const double e_lost = VS2E * ((vx * vx + vy * vy + vz * vz) - (nx * nx + ny * ny + nz * nz));
      const double q =
          V2K * std::sqrt((vx - nx) * (vx - nx) + (vy - ny) * (vy - ny) + (vz - nz) * (vz - nz));
      EXPECT_GE(e_lost, 4.875 - 2e-3) << line;
      EXPECT_LE(e_lost, 5.125 + 2e-3) << line;
      EXPECT_GE(q, 1.9375 - 1e-4) << line;
      EXPECT_LE(q, 2.0625 + 1e-4) << line;
      vx = nx, vy = ny, vz = nz;
      ++events;
    }
    EXPECT_GT(events, 300);
    EXPECT_GT(multiple, 10);
  }
}

// Single incoherent scattering at Ei = 5 meV from a model whose energy width grows with
// q, S(q,w) = g(w; 0.4 + 0.6 q) (a normal density in w, meV). Accepted events follow
// q S(q,w) over the kinematically reachable (q, w): at fixed q their energy transfers
// follow S(q,w) up to the reachable edge, tails included. The model's rows reach far
// beyond 2 ki, where only broad energies lie, so a momentum draw cut below the end of the
// row would raise the tails.
TEST(IsotropicSqw, EnergyTransferAtFixedQFollowsTheModel) {
  ondrix::test::TempDir dir;
  auto width = [](double q) { return 0.4 + 0.6 * q; };
  auto S = [&](double q, double w) {
    const double sw = width(q);
    return std::exp(-w * w / (2 * sw * sw)) / (sw * std::sqrt(2 * PI));
  };
  std::string t = "# q\n";
  for (int i = 0; i <= 48; ++i) t += num(0.125 * i) + " ";
  t += "\n# w\n";
  for (int j = 0; j <= 80; ++j) t += num(-10 + 0.25 * j) + " ";
  t += "\n# sqw\n";
  for (int i = 0; i <= 48; ++i) {
    for (int j = 0; j <= 80; ++j) t += num(S(0.125 * i, -10 + 0.25 * j)) + " ";
    t += "\n";
  }
  Sample s;
  IsotropicSqwParams& p = s.c->par;
  std::strcpy(p.Sqw_inc, dir.write("wide.sqw", t).c_str());
  p.sigma_inc = 5;
  p.rho = 0.05;
  p.classical = 1;
  p.threshold = 0;
  p.xwidth = p.yheight = 0.1;
  p.zdepth = 0.001;
  p.p_interact = 1;
  p.order = 1;
  s.init();

  const double Ei = 5, ki = std::sqrt(Ei * 0.48259643301875965);
  const double q_lo = 1.5, q_hi = 2.5, w_lo = -9, bin = 1;
  const int B = 14;  // w from -9 to 5 meV (the neutron cannot lose more than Ei)
  std::vector<double> seen(B, 0), model(B, 0);
  mt_srandom(2024);
  const int N = 150000;
  double in_band = 0;
  for (int n = 0; n < N; ++n) {
    NeutronState r = ray(0, 0, std::sqrt(Ei / VS2E));
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
    ASSERT_EQ(scattered, 1);
    const double q = s.V().dq, w = -s.V().dw;
    const int b = static_cast<int>(std::floor((w - w_lo) / bin));
    if (q < q_lo || q >= q_hi || b < 0 || b >= B) continue;
    seen[b] += 1;
    in_band += 1;
  }
  // The model: q S(q,w) over the reachable part of each (q, w) cell, by the midpoint rule.
  double model_sum = 0;
  const int nq = 100, nw = 50;
  for (int b = 0; b < B; ++b) {
    for (int iw = 0; iw < nw; ++iw) {
      const double w = w_lo + bin * (b + (iw + 0.5) / nw);
      if (w >= Ei) continue;
      const double kf = std::sqrt((Ei - w) * 0.48259643301875965);
      for (int iq = 0; iq < nq; ++iq) {
        const double q = q_lo + (q_hi - q_lo) * (iq + 0.5) / nq;
        if (q < std::fabs(ki - kf) || q > ki + kf) continue;
        model[b] += q * S(q, w);
      }
    }
    model_sum += model[b];
  }
  ASSERT_GT(in_band, 10000);
  for (int b = 0; b < B; ++b) {
    const double expected = model[b] / model_sum;
    const double got = seen[b] / in_band;
    const double se = std::sqrt(expected * (1 - expected) / in_band);
    EXPECT_NEAR(got, expected, 5 * se + 0.02 * expected)
        << "w in [" << w_lo + b * bin << ", " << w_lo + (b + 1) * bin << ") meV";
  }
}

// The report counts events that ended without a scattering, not failed tries. Cell at
// q = 1.5, w = 5 and Ei = 5.1 meV: a tenth of the tries draw w > Ei (no real kf), yet every
// event scatters within a few tries. Cell at q = 3: out of reach, every event fails.
TEST(IsotropicSqw, ExhaustedTriesCountEvents) {
  ondrix::test::TempDir dir;
  for (const int qi : {12, 24}) {
    Sample s;
    IsotropicSqwParams& p = s.c->par;
    std::strcpy(p.Sqw_inc, dir.write("cell.sqw", cell_file(100, qi)).c_str());
    p.sigma_inc = 5;
    p.rho = 0.5;
    p.xwidth = p.yheight = 0.1;
    p.zdepth = 0.01;
    p.sigma_abs = 0.1;
    p.p_interact = 1;
    p.order = qi == 12 ? 1 : 0;  // order 0: a failed event leaves unscattered
    s.init();
    // Out of reach the tables give no cross section: give one, so that rays try.
    Table& iq = s.V().data_inc.iqSq;
    if (qi == 24)
      for (int64_t n = 0; n < iq.rows; ++n) iq.data[n] = 5;
    mt_srandom(qi);
    const int N = 2000;
    int unscattered = 0;
    for (int n = 0; n < N; ++n) {
      NeutronState r = ray(0, 0, std::sqrt(5.1 / VS2E));
      double scattered = 0;
      ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
      unscattered += scattered == 0;
    }
    EXPECT_EQ(unscattered, qi == 12 ? 0 : N);
    EXPECT_EQ(s.V().tries_exhausted, unscattered);
    testing::internal::CaptureStdout();
    isotropic_sqw_finally(*s.c);
    const std::string out = captured_out();
    if (qi == 24) {
      EXPECT_NE(out.find("Isotropic_Sqw: S: 2000 neutron events (out of 2000) that should have\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out.find("neutron events"), std::string::npos) << out;
      EXPECT_GE(s.V().scatter_count, N);
    }
  }
}

class ForcedTransmission : public ::testing::TestWithParam<double> {};

// A grazing path through the edge of a slab: the line x + z = 0.055 - a cuts the corner
// (0.05, 0.005) over a chord of a sqrt(2), so short that mu_s l <= 4e-7 and the ray is
// transmitted without a choice. Its weight is the natural transmission exp(-mu_t l),
// whatever p_interact, and it leaves at the slab's side face.
TEST_P(ForcedTransmission, CertainTransmissionCarriesTheNaturalProbability) {
  Sample s;
  slab(s, GetParam());
  const double a = 2e-9, l = a * std::sqrt(2.0), mu_t = 41.5, v = 2000;
  NeutronState r{};
  r.z = 0.1;
  r.x = 0.055 - a - r.z;
  r.vx = v / std::sqrt(2.0);
  r.vz = -v / std::sqrt(2.0);
  r.p = 1;
  mt_srandom(5);
  double scattered = 0;
  ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
  EXPECT_EQ(scattered, 0);
  EXPECT_EQ(s.V().type, 't');
  EXPECT_NEAR(r.p, std::exp(-mu_t * l), 1e-13);
  EXPECT_LT(r.p, 1 - 1e-7);
  EXPECT_NEAR(r.x, 0.05, 1e-12);
  EXPECT_NEAR(r.z, 0.005 - a, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(PInteract, ForcedTransmission, ::testing::Values(0.0, 0.5, 0.95));

// Forced interaction raises a weight when the natural scattering probability exceeds
// p_interact: a plain line of the instance's report says how often and by how much,
// and nothing warns about the data.
TEST(IsotropicSqw, ForcedWeightsAboveOneAreReportedPlainly) {
  Sample s;
  s.c->par.verbose = 1;
  slab(s, 0.1);  // natural P_s = 1 - exp(-0.415) = 0.34 > 0.1
  mt_srandom(8);
  for (int n = 0; n < 2000; ++n) {
    NeutronState r = ray(0, 0, 2000);
    double scattered = 0;
    isotropic_sqw_trace(*s.c, r, scattered, process_stream());
  }
  const double factor = 25 / 41.5 * (1 - std::exp(-0.415)) / 0.1;
  EXPECT_DOUBLE_EQ(s.V().largest_factor, factor);
  EXPECT_EQ(s.V().unrealistic_count, s.V().scatter_count);
  testing::internal::CaptureStdout();
  isotropic_sqw_finally(*s.c);
  const std::string out = captured_out();
  char line[200];
  std::snprintf(line, sizeof line,
                "Isotropic_Sqw: S: %ld scattering events (out of %ld) had a forced-interaction\n"
                "               weight factor above 1 (largest %g)\n",
                static_cast<long>(s.V().scatter_count), static_cast<long>(s.V().scatter_count),
                factor);
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// The draw of one (w, q) is a function of the data set, the energy and two uniform
// numbers: with all of S at the grid point q = 2, w = 5, u_w and u_q place the transfer
// linearly in the cell centred on that point, w = 4.875 + 0.25 u_w, q = 1.9375 + 0.125 u_q.
TEST(IsotropicSqw, TransferDrawFromTwoUniforms) {
  ondrix::test::TempDir dir;
  Sample s;
  IsotropicSqwParams& p = s.c->par;
  std::strcpy(p.Sqw_coh, dir.write("cell.sqw", cell_file(100)).c_str());
  p.sigma_coh = 5;
  p.rho = 0.5;
  p.xwidth = p.yheight = p.zdepth = 0.1;
  s.init();
  const SqwDataSet& D = s.V().data_coh;
  const double cases[][2] = {{0.5, 0.5}, {0.1, 0.9}, {0.75, 0.25}, {0.999, 0.001}};
  for (const auto& u : cases) {
    double rho_w = 0, rho_q = 0;
    const SqwTransfer t = Sqw_draw_transfer(D, 20, u[0], u[1], rho_w, rho_q);
    EXPECT_NEAR(t.w, 4.875 + 0.25 * u[0], 1e-12) << u[0];
    EXPECT_NEAR(t.q, 1.9375 + 0.125 * u[1], 1e-12) << u[1];
    EXPECT_EQ(t.index_w, 60);
    EXPECT_EQ(t.index_q, 16);
    EXPECT_FALSE(t.rho_w_bad || t.rho_q_bad);
  }
}

// ---- Hand-traced draw sequences -----------------------------------------------------

namespace {

// The uniforms of the reference generator, drawn in the documented order.
struct Draws {
  std::mt19937 gen;
  explicit Draws(uint32_t seed) : gen(seed) {}
  double u01() { return gen() * (1.0 / 4294967296.0); }
  double upm1() { return gen() * (1.0 / 2147483648.0) - 1; }
};

}  // namespace

// A slab 1 cm thick, p_interact 1 (no decision draw), order 1, 16 meV along z. Draws:
// scattering point, process, then w and q (data) and the azimuth, or the two angles of
// the isotropic direction. The generator must be left exactly after them.
TEST(IsotropicSqw, HandTracedCoherentIncoherentAndIsotropicEvents) {
  ondrix::test::TempDir dir;
  const std::string cell = dir.write("cell.sqw", cell_file(100));
  const double E0 = 16, v0 = std::sqrt(E0 / VS2E), l = 0.01, rho = 0.05, sigma = 5;
  for (char kind : {'c', 'i', 'v'}) {
    Sample s;
    IsotropicSqwParams& p = s.c->par;
    if (kind == 'c') std::strcpy(p.Sqw_coh, cell.c_str());
    if (kind == 'i') std::strcpy(p.Sqw_inc, cell.c_str());
    (kind == 'c' ? p.sigma_coh : p.sigma_inc) = sigma;
    p.rho = rho;
    p.xwidth = p.yheight = 0.1;
    p.zdepth = l;
    p.order = 1;
    p.p_interact = 1;
    s.init();

    // Cross section: for data, sigma/2/k^2 times S0 q0 dq dw at the table row of 16 meV.
    const double k = V2K * v0;
    const double sig = kind == 'v' ? sigma : sigma / 2 / (k * k) * 100 * 2.0 * 0.125 * 0.25;
    const double mu = 100 * rho * sig, P = std::exp(-mu * l);

    const uint32_t seed = 2024 + kind;
    mt_srandom(seed);
    Draws d(seed);
    NeutronState r = ray(0, 0, v0);
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass) << kind;
    ASSERT_EQ(scattered, 1) << kind;
    EXPECT_EQ(s.V().type, kind);

    const double path = -std::log(1 - d.u01() * (1 - P)) / mu;
    d.u01();  // process
    double ex, ey, ez;
    if (kind == 'v') {
      const double th = std::acos(1 - 2 * d.u01()), ph = 2 * PI * d.u01();
      ex = v0 * std::sin(th) * std::cos(ph);
      ey = v0 * std::cos(th);
      ez = -v0 * std::sin(th) * std::sin(ph);
    } else {
      const double w = 4.875 + 0.25 * d.u01();
      const double q = 1.9375 + 0.125 * d.u01();
      const double kf = std::sqrt(k * k - 0.48259643301875965 * w);
      const double th = std::acos((kf * kf + k * k - q * q) / (2 * kf * k));
      const double ph = PI * d.upm1();
      const double vf = K2V * kf;
      ex = vf * std::sin(th) * std::cos(ph);
      ey = vf * std::sin(th) * std::sin(ph);
      ez = vf * std::cos(th);
      EXPECT_NEAR(s.V().dq, q, 1e-6) << kind;
      EXPECT_NEAR(s.V().dw, -w, 1e-6) << kind;
    }
    EXPECT_EQ(mt_random(), d.gen()) << kind << ": draws consumed";
    EXPECT_NEAR(r.z, -0.005 + path, 1e-12) << kind;
    EXPECT_NEAR(r.t, (0.095 + path) / v0, 1e-15) << kind;
    EXPECT_NEAR(r.vx, ex, 1e-8) << kind;
    EXPECT_NEAR(r.vy, ey, 1e-8) << kind;
    EXPECT_NEAR(r.vz, ez, 1e-8) << kind;
    EXPECT_NEAR(r.p, 1 - P, 1e-9) << kind;
  }
}

// Without the exit record the rays, their draws and the tallies are those with it; the
// record's kinematic fields are left as they were.
TEST(IsotropicSqw, ExitRecordOffChangesNothingButTheRecord) {
  ondrix::test::TempDir dir;
  const std::string cell = dir.write("cell.sqw", cell_file(100));
  Sample with, without;
  for (Sample* s : {&with, &without}) {
    IsotropicSqwParams& p = s->c->par;
    std::strcpy(p.Sqw_coh, cell.c_str());
    p.sigma_coh = 5;
    p.sigma_inc = 2;  // isotropic events too
    p.rho = 0.05;
    p.xwidth = p.yheight = 0.1;
    p.zdepth = 0.05;
    p.order = 3;
    p.p_interact = 0.9;
    s->init();
  }
  without.c->exit_record = false;
  const double v0 = std::sqrt(16 / VS2E);
  for (int i = 0; i < 200; ++i) {
    without.V().kf_x = without.V().ki_x = without.V().dq = without.V().theta = -7;
    NeutronState a = ray(0, 0, v0), b = a;
    double sa = 0, sb = 0;
    mt_srandom(100 + i);
    const Fate fa = isotropic_sqw_trace(*with.c, a, sa, process_stream());
    mt_srandom(100 + i);
    const Fate fb = isotropic_sqw_trace(*without.c, b, sb, process_stream());
    ASSERT_EQ(fa, fb) << i;
    ASSERT_EQ(sa, sb) << i;
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    ASSERT_EQ(with.V().type, without.V().type) << i;
    for (double f : {without.V().kf_x, without.V().ki_x, without.V().dq, without.V().theta})
      ASSERT_EQ(f, -7) << i;
  }
  const SqwVars &A = with.V(), &B = without.V();
  EXPECT_GT(A.single_coh, 0);
  EXPECT_GT(A.single_inc, 0);
  EXPECT_GT(A.multi, 0);
  EXPECT_EQ(A.single_coh, B.single_coh);
  EXPECT_EQ(A.single_inc, B.single_inc);
  EXPECT_EQ(A.multi, B.multi);
  EXPECT_EQ(A.mean_scatt, B.mean_scatt);
  EXPECT_EQ(A.scatter_count, B.scatter_count);
}

// ---- Shapes -------------------------------------------------------------------------

namespace {

// A cube of edge 2 (the set-up scales it to the instance's size).
const char CUBE_OFF[] =
    "OFF\n8 6 12\n-1 -1 -1\n1 -1 -1\n1 1 -1\n-1 1 -1\n-1 -1 1\n1 -1 1\n1 1 1\n-1 1 1\n"
    "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 1 2 6 5\n4 0 4 7 3\n";

struct ShapeCase {
  const char* what;
  double radius, thickness, xwidth, yheight, zdepth;
  int concentric;
  bool mesh;
  double x;       // ray offset along x; the ray runs along z
  double chord;   // material path [m]
  double z_exit;  // where a transmitted ray leaves the instance
  double z0;      // start of the ray
};

}  // namespace

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

// A transmitted ray with p_interact 0.5 carries 2 exp(-mu_t l): its weight gives the
// material path, compared with the analytic chord of each shape.
TEST_P(Shapes, MaterialPathIsTheAnalyticChord) {
  const ShapeCase& c = GetParam();
  ondrix::test::TempDir dir;
  Sample s;
  IsotropicSqwParams& p = s.c->par;
  p.radius = c.radius;
  p.thickness = c.thickness;
  p.xwidth = c.xwidth;
  p.yheight = c.yheight;
  p.zdepth = c.zdepth;
  p.concentric = c.concentric;
  if (c.mesh) std::strcpy(p.geometry, dir.write("cube.off", CUBE_OFF).c_str());
  p.sigma_inc = 5;
  p.sigma_abs = 3;
  p.rho = 0.05;
  p.p_interact = 0.5;
  p.order = 1;
  s.init();
  mt_srandom(99);
  const double mu_t = 41.5;
  int found = 0;
  for (int n = 0; n < 200 && found < 3; ++n) {
    NeutronState r = ray(c.x, 0, 2000);
    r.z = c.z0;
    double scattered = 0;
    ASSERT_EQ(isotropic_sqw_trace(*s.c, r, scattered, process_stream()), Fate::pass);
    if (scattered != 0) continue;
    ++found;
    EXPECT_NEAR(-std::log(r.p / 2) / mu_t, c.chord, 1e-9) << c.what;
    EXPECT_NEAR(r.z, c.z_exit, 1e-9) << c.what;
    EXPECT_NEAR(r.x, c.x, 1e-12) << c.what;
  }
  EXPECT_EQ(found, 3) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    IsotropicSqw, Shapes,
    ::testing::Values(ShapeCase{"box", 0, 0, 0.1, 0.1, 0.02, 0, false, 0.01, 0.02, 0.01, -0.1},
                      ShapeCase{"hollow box, outer size", 0, 0.002, 0.1, 0.1, 0.02, 0, false, 0.0,
                                0.004, 0.01, -0.1},
                      ShapeCase{"hollow box, inner size", 0, -0.002, 0.1, 0.1, 0.02, 0, false, 0.0,
                                0.004, 0.012, -0.1},
                      ShapeCase{"concentric box: entry wall", 0, 0.002, 0.1, 0.1, 0.02, 1, false,
                                0.0, 0.002, -0.008, -0.1},
                      ShapeCase{"concentric box, inner size: entry wall", 0, -0.002, 0.1, 0.1, 0.02,
                                1, false, 0.0, 0.002, -0.01, -0.1},
                      ShapeCase{"box from the hole: exit wall", 0, -0.002, 0.1, 0.1, 0.02, 0, false,
                                0.0, 0.002, 0.012, -0.005},
                      ShapeCase{"mesh cube", 0, 0, 0.02, 0.02, 0.02, 0, true, 0.005, 0.02, 0.01,
                                -0.1},
                      ShapeCase{"cylinder", 0.05, 0, 0, 0.1, 0, 0, false, 0.03, 0.08, 0.04, -0.1},
                      ShapeCase{"hollow cylinder", 0.05, 0.01, 0, 0.1, 0, 0, false, 0.03,
                                0.08 - 2 * std::sqrt(0.04 * 0.04 - 0.03 * 0.03), 0.04, -0.1},
                      ShapeCase{"hollow cylinder, inner size", 0.04, -0.01, 0, 0.1, 0, 0, false,
                                0.03, 0.08 - 2 * std::sqrt(0.04 * 0.04 - 0.03 * 0.03), 0.04, -0.1},
                      ShapeCase{"concentric cylinder: entry wall", 0.05, 0.01, 0, 0.1, 0, 1, false,
                                0.03, 0.04 - std::sqrt(0.04 * 0.04 - 0.03 * 0.03),
                                -std::sqrt(0.04 * 0.04 - 0.03 * 0.03), -0.1},
                      ShapeCase{"sphere", 0.05, 0, 0, 0, 0, 0, false, 0.03, 0.08, 0.04, -0.1},
                      ShapeCase{"hollow sphere", 0.05, 0.01, 0, 0, 0, 0, false, 0.03,
                                0.08 - 2 * std::sqrt(0.04 * 0.04 - 0.03 * 0.03), 0.04, -0.1},
                      ShapeCase{"concentric sphere: entry wall", 0.05, 0.01, 0, 0, 0, 1, false,
                                0.03, 0.04 - std::sqrt(0.04 * 0.04 - 0.03 * 0.03),
                                -std::sqrt(0.04 * 0.04 - 0.03 * 0.03), -0.1},
                      ShapeCase{"sphere from the hole: exit wall", 0.05, 0.01, 0, 0, 0, 0, false,
                                0.03, 0.04 - std::sqrt(0.04 * 0.04 - 0.03 * 0.03), 0.04, 0.0}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// Tracer copies of a mesh-shaped instance share the mesh but not the ray test's work
// buffers: two copies traced at the same time by two threads give exactly what the
// instance gives for the same streams traced one after the other.
TEST(IsotropicSqw, TracerCopiesOfAMeshTraceTogetherLikeTheInstance) {
  ondrix::test::TempDir dir;
  Sample s;
  IsotropicSqwParams& p = s.c->par;
  p.xwidth = p.yheight = p.zdepth = 0.02;
  std::strcpy(p.geometry, dir.write("cube.off", CUBE_OFF).c_str());
  p.sigma_inc = 5;
  p.sigma_abs = 3;
  p.rho = 0.05;
  p.p_interact = 0.5;
  s.init();
  ASSERT_NE(s.c->offdata.hits, nullptr);

  // Rays across the cube from two seeds; every final state and outcome, in order.
  const auto trace = [](IsotropicSqw& c, uint64_t seed, std::vector<double>& out) {
    ondrix::runtime::RandomStream stream;
    ondrix::runtime::mt_seed(stream.mt, seed);
    for (int n = 0; n < 3000; ++n) {
      NeutronState r = ray(0.02 * (mt_random(stream) / 4294967296.0 - 0.5), 0, 2000);
      double scattered = 0;
      out.push_back(static_cast<double>(isotropic_sqw_trace(c, r, scattered, stream)));
      for (double v : {r.x, r.y, r.z, r.vx, r.vy, r.vz, r.t, r.p, scattered}) out.push_back(v);
    }
  };
  std::vector<double> serial[2], parallel[2];
  for (int i = 0; i < 2; ++i) trace(*s.c, 11 + i, serial[i]);

  std::unique_ptr<IsotropicSqw> copy[2] = {isotropic_sqw_tracer_copy(*s.c),
                                           isotropic_sqw_tracer_copy(*s.c)};
  for (const auto& c : copy) {
    EXPECT_EQ(c->offdata.vertices, s.c->offdata.vertices);
    for (const MeshData* other : {&s.c->offdata, &copy[0]->offdata}) {
      if (other == &c->offdata) continue;
      EXPECT_NE(c->offdata.hits, other->hits);
      EXPECT_NE(c->offdata.vertex_sign, other->vertex_sign);
      EXPECT_NE(c->offdata.polygon_points, other->polygon_points);
    }
  }
  std::thread second([&] { trace(*copy[1], 12, parallel[1]); });
  trace(*copy[0], 11, parallel[0]);
  second.join();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(parallel[i] == serial[i]) << "seed " << 11 + i;
  EXPECT_GT(isotropic_sqw_take_sums(*copy[0]).scatter_count, 100);
}

// ---- Set-up ------------------------------------------------------------------------

TEST(IsotropicSqwSetup, InvalidDimensionsEndTheProgramWithTheMessageLength) {
  const std::string msg =
      "Isotropic_Sqw: S: sample has invalid dimensions.\n"
      "ERROR          Please check parameter values (xwidth, yheight, zdepth, radius).\n";
  const int status = static_cast<int>(msg.size()) & 0xff;
  for (double radius : {0.0, -0.01}) {
    EXPECT_EXIT(
        {
          Sample s;
          s.c->par.radius = radius;
          s.c->par.xwidth = 0.1;
          isotropic_sqw_init(*s.c, "S", 7, IDENTITY);
        },
        testing::ExitedWithCode(status), "sample has invalid dimensions");
  }
}

TEST(IsotropicSqwSetup, WarningsAndTheirConsequences) {
  {  // container wall thicker than the cylinder: solid
    Sample s;
    s.c->par.radius = 0.05;
    s.c->par.yheight = 0.1;
    s.c->par.thickness = 0.06;
    testing::internal::CaptureStderr();
    s.init();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "hollow sample thickness is larger than its volume (sphere/cylinder).\n"
                  "WARNING        Please check parameter values. Using bulk sample "
                  "(thickness=0).\n"),
              std::string::npos);
    EXPECT_EQ(s.c->par.thickness, 0);
  }
  {  // box wall thicker than the box: warned, kept
    Sample s;
    s.c->par.xwidth = 0.02;
    s.c->par.yheight = s.c->par.zdepth = 0.1;
    s.c->par.thickness = -0.03;
    testing::internal::CaptureStderr();
    s.init();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "hollow sample thickness is larger than its volume (box).\n"),
              std::string::npos);
    EXPECT_EQ(s.c->par.thickness, -0.03);
  }
  {  // zero density: transparent; concentric without a hole: cleared
    Sample s;
    s.c->par.xwidth = s.c->par.yheight = s.c->par.zdepth = 0.1;
    s.c->par.sigma_inc = 5;
    s.c->par.concentric = 1;
    s.init();
    EXPECT_NE(s.setup_out.find("Isotropic_Sqw: S: WARNING: Null density (V_rho). Unactivating "
                               "component.\n"),
              std::string::npos);
    EXPECT_NE(s.setup_out.find("Isotropic_Sqw: S:Can not use concentric mode\nWARNING        on "
                               "non hollow shape. Ignoring.\n"),
              std::string::npos);
    EXPECT_EQ(s.V().sigma_inc, 0);
    EXPECT_EQ(s.c->par.concentric, 0);
  }
  {  // data file found but empty: import error, the set-up goes on
    ondrix::test::TempDir dir;
    const std::string empty = dir.write("empty.sqw", "");
    Sample s;
    s.c->par.xwidth = s.c->par.yheight = s.c->par.zdepth = 0.1;
    std::strcpy(s.c->par.Sqw_coh, empty.c_str());
    testing::internal::CaptureStderr();
    s.init();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(s.setup_out.find("Isotropic_Sqw: S: ERROR importing data files (Sqw_init coh=" +
                               empty + " inc=NULL).\n"),
              std::string::npos);
  }
  // A name that is not found ends the set-up with the reader's message and status 1.
  EXPECT_EXIT(
      {
        Sample s;
        s.c->par.xwidth = s.c->par.yheight = s.c->par.zdepth = 0.1;
        std::strcpy(s.c->par.Sqw_coh, "/nonexistent/x.sqw");
        s.init();
      },
      testing::ExitedWithCode(1),
      "^Error: Could not open input file '/nonexistent/x.sqw' \\(Table_Read_Offset\\)\n$");
}

TEST(IsotropicSqwSetup, FocusingAngle) {
  struct Case {
    double d_phi;
    int order;
    double expected;
    int order_after;
  } cases[] = {{200, 1, 0, 1}, {-10, 1, 10 * ondrix::DEG2RAD, 1}, {10, 0, 10 * ondrix::DEG2RAD, 1}};
  for (const Case& c : cases) {
    Sample s;
    s.c->par.radius = 0.01;
    s.c->par.d_phi = c.d_phi;
    s.c->par.order = c.order;
    s.init();
    EXPECT_DOUBLE_EQ(s.c->par.d_phi, c.expected) << c.d_phi;
    EXPECT_EQ(s.c->par.order, c.order_after) << c.d_phi;
    EXPECT_EQ(s.setup_out.find("Focusing can only apply") != std::string::npos, c.order == 0);
  }
}

TEST(IsotropicSqwSetup, ShapeDescriptionAndReport) {
  Sample s;
  s.c->par.radius = 0.05;
  s.c->par.yheight = 0.1;
  s.c->par.thickness = 0.01;
  s.c->par.verbose = 1;
  s.c->par.sigma_inc = 5;
  s.c->par.rho = 0.05;
  s.c->par.p_interact = 1;
  s.c->par.order = 1;
  s.init();
  EXPECT_NE(s.setup_out.find("Isotropic_Sqw: S: is a hollow cylinder: radius=0.050000 "
                             "thickness=0.010000 height=0.100000 [J Comp Phys 228 (2009) 5251]\n"),
            std::string::npos)
      << s.setup_out;
  NeutronState r = ray(0, 0, 2000);
  double scattered = 0;
  isotropic_sqw_trace(*s.c, r, scattered, process_stream());
  testing::internal::CaptureStdout();
  isotropic_sqw_finally(*s.c);
  const std::string out = captured_out();
  EXPECT_EQ(out.rfind("Isotropic_Sqw: S: Scattering fraction=", 0), 0u) << out;
  EXPECT_NE(out.find("\n               Single   scattering intensity ="), std::string::npos);
  EXPECT_NE(out.find("\n               Multiple scattering intensity =0\n"), std::string::npos);
}

// ---- Drawing ------------------------------------------------------------------------

TEST(IsotropicSqwDisplay, HollowCylinderAndTransparentInstance) {
  {
    Sample s;
    s.c->par.radius = 0.05;
    s.c->par.yheight = 0.1;
    s.c->par.thickness = 0.01;
    s.c->par.sigma_inc = 1;
    s.c->par.rho = 0.01;
    s.init();
    testing::internal::CaptureStdout();
    isotropic_sqw_display(*s.c);
    const std::string out = captured_out();
    EXPECT_EQ(out.rfind("ZQDISPLAY: magnify('xyz')\n"
                        "ZQDISPLAY: circle('xz',0,0.05,0,0.05)\n"
                        "ZQDISPLAY: circle('xz',0,-0.05,0,0.05)\n"
                        "ZQDISPLAY: multiline(2,-0.05,-0.05,0,-0.05,0.05,0)\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("ZQDISPLAY: circle('xz',0,0.05,0,0.04)\n"), std::string::npos);
    int lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 1 + 2 * 6);
  }
  {
    Sample s;
    s.c->par.radius = 0.05;
    s.init();
    testing::internal::CaptureStdout();
    isotropic_sqw_display(*s.c);
    EXPECT_EQ(captured_out(), "");
  }
}

// The time in matter between two crossings is fmax's max(0, to - max(from, 0)), bit for
// bit: signed zeros, NaNs and infinities included.
TEST(IsotropicSqw, SegmentIsTheMaximaItReplaces) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  const double values[] = {0.0, -0.0,  1e-300, -1e-300, 4.9e-324, 0.25, -0.25, 3,
                           -3,  1e300, -1e300, inf,     -inf,     nan,  -nan};
  for (double from : values)
    for (double to : values) {
      const double want = ondrix::fmax_exact(0.0, to - ondrix::fmax_exact(from, 0.0));
      const double got = ondrix::sqw::segment(from, to);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << from << " " << to;
    }
  // The trace takes a sum of two segments above 0 for "not both 0": never NaN, never a
  // zero from non-zero terms.
  std::vector<double> segments;
  for (double from : values)
    for (double to : values) segments.push_back(ondrix::sqw::segment(from, to));
  for (double a : segments)
    for (double b : segments) EXPECT_EQ(a + b > 0, !(a == 0 && b == 0)) << a << " " << b;
}
