// The shipped liquid rubidium S(q,w) files against physics: detailed balance at the file's
// temperature, the zeroth-moment sum rules, the hard-sphere static structure factor, the
// diffusive line widths, and the grids and keywords the S(q,w) reader needs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/data_files.h"

namespace ondrix::test {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double KB = 8.617333262e-2;       // Boltzmann constant, meV/K (CODATA 2018)
constexpr double HBAR = 6.582119569e-13;    // meV s (CODATA 2018)
constexpr double AVOGADRO = 6.02214076e23;  // 1/mol (CODATA 2018)
constexpr double SELF_DIFFUSION = 2.6e-9;   // m^2/s, liquid Rb near melting

struct Sqw {
  DataFile file;
  std::vector<double> q, w;
  const Block* s = nullptr;
  double operator()(std::size_t i, std::size_t j) const {
    return s->at(static_cast<int64_t>(i), static_cast<int64_t>(j));
  }
};

Sqw load(const char* name) {
  Sqw out;
  out.file = read_data_file(name);
  if (out.file.blocks.size() != 3) return out;
  out.q = out.file.blocks[0].values;
  out.w = out.file.blocks[1].values;
  out.s = &out.file.blocks[2];
  return out;
}

double header_number(const std::string& header, const char* key) {
  bool found = false;
  const std::string v = header_value(header, key, &found);
  EXPECT_TRUE(found) << key;
  return std::strtod(v.c_str(), nullptr);
}

// Percus-Yevick S(q) of hard spheres in closed form (Ashcroft and Lekner 1966).
double percus_yevick(double q, double eta, double sigma) {
  const double x = q * sigma, s = std::sin(x), c = std::cos(x);
  const double m4 = std::pow(1 - eta, 4);
  const double alpha = (1 + 2 * eta) * (1 + 2 * eta) / m4;
  const double beta = -6 * eta * (1 + eta / 2) * (1 + eta / 2) / m4;
  const double gamma = eta * alpha / 2;
  const double bracket =
      alpha * x * x * x * (s - x * c) + beta * x * x * (2 * x * s - (x * x - 2) * c - 2) +
      gamma * ((4 * x * x * x - 24 * x) * s - (x * x * x * x - 12 * x * x + 24) * c + 24);
  const double rho_c = -24 * eta * bracket / std::pow(x, 6);
  return 1 / (1 - rho_c);
}

// Half width at half maximum of the symmetrised row (detailed balance factor removed),
// interpolated linearly on the w > 0 side.
double half_width(const Sqw& d, std::size_t i, double kt) {
  const std::size_t zero = d.w.size() / 2;
  const double peak = d(i, zero);
  for (std::size_t j = zero + 1; j < d.w.size(); ++j) {
    const double v = d(i, j) * std::exp(-d.w[j] / (2 * kt));
    if (v < peak / 2) {
      const double u = d(i, j - 1) * std::exp(-d.w[j - 1] / (2 * kt));
      return d.w[j - 1] + (u - peak / 2) / (u - v) * (d.w[j] - d.w[j - 1]);
    }
  }
  return NAN;
}

class LiquidRb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    coh_ = new Sqw(load("Rb_liq_coh.sqw"));
    inc_ = new Sqw(load("Rb_liq_inc.sqw"));
  }
  static void TearDownTestSuite() {
    delete coh_;
    delete inc_;
  }
  void SetUp() override {
    ASSERT_EQ(coh_->file.blocks.size(), 3u) << "Rb_liq_coh.sqw: q, w and S blocks";
    ASSERT_EQ(inc_->file.blocks.size(), 3u) << "Rb_liq_inc.sqw: q, w and S blocks";
  }
  static Sqw* coh_;
  static Sqw* inc_;
};
Sqw* LiquidRb::coh_ = nullptr;
Sqw* LiquidRb::inc_ = nullptr;

TEST_F(LiquidRb, HeadersCarryTheSampleConstantsForTheReader) {
  // Explicitly quantum ("classical 0"): the reader would otherwise guess from the data.
  const std::vector<std::pair<std::string, double>> want = {
      {"Temperature", 320}, {"classical", 0},   {"density", 1.46},  {"weight", 85.468},
      {"sigma_coh", 6.32},  {"sigma_inc", 0.5}, {"sigma_abs", 0.38}};
  expect_header_keywords("Rb_liq_coh.sqw", coh_->file.header, want);
  expect_header_keywords("Rb_liq_inc.sqw", inc_->file.header, want);
}

TEST_F(LiquidRb, BlocksAndGridsMatchAndCoverTheDefaultInstrument) {
  for (const Sqw* d : {coh_, inc_}) {
    const Block& s = *d->s;
    ASSERT_EQ(s.rows, static_cast<int64_t>(d->q.size()));
    ASSERT_EQ(s.columns, static_cast<int64_t>(d->w.size()));
    // q on multiples of its step (so the reader's grid from 0 hits every file row),
    // w symmetric about 0 with a constant step (no value taken from a mirrored energy).
    const double dq = d->q[0];
    for (std::size_t i = 0; i < d->q.size(); ++i) ASSERT_DOUBLE_EQ(d->q[i], (i + 1) * dq);
    const double dw = d->w[1] - d->w[0];
    for (std::size_t j = 0; j < d->w.size(); ++j) {
      ASSERT_DOUBLE_EQ(d->w[j], d->w[0] + j * dw);
      ASSERT_DOUBLE_EQ(d->w[j], -d->w[d->w.size() - 1 - j]);
    }
    for (double v : s.values) ASSERT_GE(v, 0);
  }
  EXPECT_EQ(coh_->q, inc_->q);
  EXPECT_EQ(coh_->w, inc_->w);
  // Default beam: 2 Angs, k_i = pi 1/Angs, E_i = 20.45 meV. Energy gain up to 3 E_i means
  // k_f up to 2 k_i, so q reaches 3 k_i.
  const double lambda = 2, ki = 2 * PI / lambda, ei = 81.804 / (lambda * lambda);
  EXPECT_GE(coh_->q.back(), 3 * ki);
  EXPECT_LE(coh_->w.front(), -3 * ei);
  EXPECT_GT(coh_->w.back(), ei);
}

TEST_F(LiquidRb, DetailedBalanceAtTheHeaderTemperature) {
  for (const Sqw* d : {coh_, inc_}) {
    const double kt = KB * header_number(d->file.header, "Temperature");
    const std::size_t n = d->w.size();
    for (std::size_t i = 0; i < d->q.size(); ++i) {
      for (std::size_t j = n / 2 + 1; j < n; ++j) {
        const double loss = (*d)(i, j), gain = (*d)(i, n - 1 - j);
        ASSERT_GT(gain, 0);
        ASSERT_NEAR(loss / gain / std::exp(d->w[j] / kt), 1, 2e-5)
            << "q=" << d->q[i] << " w=" << d->w[j];
      }
    }
  }
}

TEST_F(LiquidRb, IncoherentZerothMomentIsOne) {
  const double dw = inc_->w[1] - inc_->w[0];
  for (std::size_t i = 0; i < inc_->q.size(); ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < inc_->w.size(); ++j) sum += (*inc_)(i, j) * dw;
    EXPECT_NEAR(sum, 1, 1e-4) << "q=" << inc_->q[i];
  }
}

TEST_F(LiquidRb, CoherentZerothMomentIsTheHardSphereStructureFactor) {
  const std::string& h = coh_->file.header;
  const double rho = header_number(h, "density") / header_number(h, "weight") * AVOGADRO * 1e-24;
  const double eta = header_number(h, "hard_sphere_eta");
  const double sigma = std::cbrt(6 * eta / (PI * rho));
  const double dw = coh_->w[1] - coh_->w[0];
  double peak_q = 0, peak_s = 0;
  for (std::size_t i = 0; i < coh_->q.size(); ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < coh_->w.size(); ++j) sum += (*coh_)(i, j) * dw;
    const double q = coh_->q[i];
    EXPECT_NEAR(sum, percus_yevick(q, eta, sigma), 1e-4 * sum + 1e-6) << "q=" << q;
    if (sum > peak_s) {
      peak_s = sum;
      peak_q = q;
    }
    if (q > 8) {
      EXPECT_NEAR(sum, 1, 0.05) << "S(q) -> 1 at large q, q=" << q;
    }
  }
  // Liquid Rb near melting: main peak near 1.5 1/Angs, height below the freezing value
  // of about 2.85 (Hansen-Verlet) but well above 2.
  EXPECT_NEAR(peak_q, 1.53, 0.07);
  EXPECT_GT(peak_s, 2.0);
  EXPECT_LT(peak_s, 2.85);
}

TEST_F(LiquidRb, LineWidthsAreDiffusiveAndDeGennesNarrowed) {
  const double kt = KB * 320;
  const double dw = coh_->w[1] - coh_->w[0];
  int checked_inc = 0, checked_coh = 0;
  for (std::size_t i = 0; i < inc_->q.size(); ++i) {
    const double q = inc_->q[i];
    const double gamma = HBAR * SELF_DIFFUSION * 1e20 * q * q;  // meV
    if (gamma < 8 * dw || gamma > 8) continue;  // resolved by the grid, well inside the window
    EXPECT_NEAR(half_width(*inc_, i, kt), gamma, 0.02 * gamma) << "q=" << q;
    ++checked_inc;
    double s_q = 0;
    for (std::size_t j = 0; j < coh_->w.size(); ++j) s_q += (*coh_)(i, j) * dw;
    if (gamma / s_q < 8 * dw || gamma / s_q > 8) continue;
    EXPECT_NEAR(half_width(*coh_, i, kt), gamma / s_q, 0.02 * gamma / s_q) << "q=" << q;
    ++checked_coh;
  }
  EXPECT_GT(checked_inc, 20);
  EXPECT_GT(checked_coh, 20);
}

}  // namespace
}  // namespace ondrix::test
