// The shipped liquid rubidium S(q,w) files against physics, as the table reader reads them:
// detailed balance at the file's temperature, the zeroth, first (f-sum) and second moments,
// the hard-sphere static structure factor, sound modes at small q only, the recoil line of
// the self part at large q, and the grids and keywords the S(q,w) reader needs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/data_files.h"

namespace ondrix::test {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double KB = 1 / 11.605;           // Boltzmann constant as the program applies it, meV/K
constexpr double AVOGADRO = 6.02214076e23;  // 1/mol (CODATA 2018)
// hbar^2/2M of rubidium (85.468 g/mol), meV Angs^2, from CODATA 2018 hbar, u and e.
constexpr double RECOIL =
    1.054571817e-34 * 1.054571817e-34 / (2 * 85.468 * 1.66053906660e-27) / 1.602176634e-22 * 1e20;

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

// Symmetrised row exp(-w/2kT) S(q,w) at w >= 0 (the row's second half).
std::vector<double> symmetrised(const Sqw& d, std::size_t i, double kt) {
  std::vector<double> out;
  for (std::size_t j = d.w.size() / 2; j < d.w.size(); ++j)
    out.push_back(d(i, j) * std::exp(-d.w[j] / (2 * kt)));
  return out;
}

// Position (in grid steps) of the first local maximum after a rise, by a parabola through
// it and its neighbours; NaN when the values never rise by more than their printed digits.
double first_side_peak(const std::vector<double>& v) {
  for (std::size_t j = 1; j + 1 < v.size(); ++j) {
    if (!(v[j] > v[j - 1] * (1 + 1e-5))) continue;
    while (j + 1 < v.size() && v[j + 1] > v[j]) ++j;
    if (j + 1 == v.size()) return NAN;
    const double a = v[j - 1], b = v[j], c = v[j + 1];
    return static_cast<double>(j) + 0.5 * (a - c) / (a - 2 * b + c);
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

// f-sum rule: sum_w hbar w S(q,w) dw = hbar^2 q^2/2M for the coherent and the self part
// alike; and the symmetrised form's second moment is the classical q^2 kT/M.
TEST_F(LiquidRb, FirstMomentIsTheRecoilEnergyAndSecondTheClassicalOne) {
  const double kt = KB * 320;
  for (const Sqw* d : {coh_, inc_}) {
    const double dw = d->w[1] - d->w[0];
    for (std::size_t i = 0; i < d->q.size(); ++i) {
      const double q = d->q[i];
      double first = 0, second = 0;
      for (std::size_t j = 0; j < d->w.size(); ++j) {
        first += d->w[j] * (*d)(i, j) * dw;
        second += d->w[j] * d->w[j] * std::exp(-d->w[j] / (2 * kt)) * (*d)(i, j) * dw;
      }
      if (q >= 0.3) {
        EXPECT_NEAR(first / (RECOIL * q * q), 1, 0.02) << "f-sum, q=" << q;
      }
      if (q >= 0.3 && q <= 5) {
        EXPECT_NEAR(second / (2 * RECOIL * q * q * kt), 1, 0.03) << "second moment, q=" << q;
      }
    }
  }
}

// Collective modes: from 0.3 to 0.8 1/Angs the symmetrised coherent S has a side peak whose
// w/q lies between 0.85 and 1.5 times the sound speed c0 = sqrt(gamma kT/(M S(0))) of the
// model's S(0) (gamma = 1: at these q temperature fluctuations of a liquid metal relax far
// faster than the sound period); from 1.25 to 5.5 1/Angs none, as measured in liquid Rb.
TEST_F(LiquidRb, CoherentSidePeaksAtSmallQOnly) {
  const double kt = KB * 320, eta = 0.45;
  const double s0 = std::pow(1 - eta, 4) / std::pow(1 + 2 * eta, 2);  // Percus-Yevick S(0)
  const double c0 = std::sqrt(2 * RECOIL * kt / s0);                  // meV Angs
  const double dw = coh_->w[1] - coh_->w[0];
  int with_peak = 0, without = 0;
  for (std::size_t i = 0; i < coh_->q.size(); ++i) {
    const double q = coh_->q[i];
    const double peak = first_side_peak(symmetrised(*coh_, i, kt)) * dw;
    if (q >= 0.3 && q <= 0.8) {
      ASSERT_FALSE(std::isnan(peak)) << "no side peak at q=" << q;
      EXPECT_GT(peak / q, 0.85 * c0) << "q=" << q;
      EXPECT_LT(peak / q, 1.5 * c0) << "q=" << q;
      ++with_peak;
    } else if (q >= 1.25 && q <= 5.5) {
      EXPECT_TRUE(std::isnan(peak)) << "side peak at " << peak << " meV, q=" << q;
      ++without;
    }
  }
  EXPECT_EQ(with_peak, 8);
  EXPECT_EQ(without, 69);
}

// Single-particle motion at large q: the self part at 10 1/Angs peaks at the recoil
// energy hbar^2 q^2/2M (parabola through the largest value and its neighbours).
TEST_F(LiquidRb, SelfPartAtLargeQPeaksAtTheRecoilEnergy) {
  const std::size_t i = inc_->q.size() - 1;
  ASSERT_DOUBLE_EQ(inc_->q[i], 10);
  std::size_t top = 1;
  for (std::size_t j = 1; j + 1 < inc_->w.size(); ++j)
    if ((*inc_)(i, j) > (*inc_)(i, top)) top = j;
  const double a = (*inc_)(i, top - 1), b = (*inc_)(i, top), c = (*inc_)(i, top + 1);
  const double w = inc_->w[top] + 0.5 * (a - c) / (a - 2 * b + c) * (inc_->w[1] - inc_->w[0]);
  EXPECT_NEAR(w, RECOIL * 100, 0.1 * RECOIL * 100);
}

}  // namespace
}  // namespace ondrix::test
