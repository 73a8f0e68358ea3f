// Physics of the whole default instrument against independent truths: Bragg angles of
// aluminium, the self part of the liquid (centre and sum rule of its line), the hard-sphere
// structure factor, detailed balance at 320 K, and the share of the sample in the total. One run
// feeds all cases; docs/validation.md shows the same checks with long runs and figures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOLVANE_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLVANE_SLOW_BUILD 1
#endif
#endif

namespace {

using ondrix::test::run_program;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
using ondrix::test::TempDir;

#ifdef KOLVANE_SLOW_BUILD
constexpr const char* RAYS = "300000";
#else
constexpr const char* RAYS = "1000000";
#endif

// The default beam: lambda = 2 Angs.
constexpr double LAMBDA = 2.0;
constexpr double KI = 2 * M_PI / LAMBDA;
constexpr double E_PER_K2 = 2.0721247;  // meV Angs^2
constexpr double EI = E_PER_K2 * KI * KI;
constexpr double kT = 8.617333262e-2 * 320;  // meV
// Bank radius 4 m, counted half height 0.99 * 1.5 m.
constexpr double TAN_ALPHA = 0.99 * 1.5 / 4;

// One 2D data file: intensities and their errors, rows = y bins.
struct Map {
  std::vector<std::vector<double>> I, err;
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::size_t nx() const { return I.empty() ? 0 : I[0].size(); }
  std::size_t ny() const { return I.size(); }
  double x(std::size_t i) const { return xmin + (i + 0.5) * (xmax - xmin) / nx(); }
  double y(std::size_t j) const { return ymin + (j + 0.5) * (ymax - ymin) / ny(); }
};

Map read_map(const std::filesystem::path& dir, const std::string& component) {
  Map m;
  const std::regex name(component + R"(_\d+\..*)");
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!std::regex_match(e.path().filename().string(), name)) continue;
    std::ifstream in(e.path());
    std::vector<std::vector<double>>* block = nullptr;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# xylimits:", 0) == 0) {
        std::istringstream(line.substr(11)) >> m.xmin >> m.xmax >> m.ymin >> m.ymax;
      } else if (line.rfind("# Data", 0) == 0) {
        block = &m.I;
      } else if (line.rfind("# Errors", 0) == 0) {
        block = &m.err;
      } else if (line.rfind("#", 0) == 0) {
        block = nullptr;
      } else if (block != nullptr) {
        std::istringstream l(line);
        block->emplace_back();
        for (double v; l >> v;) block->back().push_back(v);
      }
    }
  }
  return m;
}

struct Total {
  double I = 0, N = 0;
};

std::map<std::string, Total> totals(const std::string& out) {
  std::map<std::string, Total> t;
  const std::regex line(R"(Detector: (\w+)_I=(\S+) \w+_ERR=\S+ \w+_N=(\S+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    t[(*it)[1]] = Total{std::stod((*it)[2]), std::stod((*it)[3])};
  return t;
}

// Share of the cone of half angle psi about the beam that meets the bank.
double coverage(double psi) {
  const double s = std::fabs(std::sin(psi));
  const double sin_alpha = TAN_ALPHA / std::sqrt(1 + TAN_ALPHA * TAN_ALPHA);
  return s <= sin_alpha ? 1.0 : 2 / M_PI * std::asin(sin_alpha / s);
}

// Scattering angle for momentum q and energy gain w; NaN where the triangle cannot close.
double scattering_angle(double q, double w_gain) {
  const double kf2 = (EI + w_gain) / E_PER_K2;
  if (kf2 <= 0) return NAN;
  const double c = (KI * KI + kf2 - q * q) / (2 * KI * std::sqrt(kf2));
  return std::fabs(c) < 1 ? std::acos(c) : NAN;
}

// Hard spheres in the Percus-Yevick closure (Wertheim, Thiele) at the liquid's density.
double percus_yevick(double q) {
  const double eta = 0.45, rho = 0.010287;
  const double sigma = std::cbrt(6 * eta / (M_PI * rho));
  const double x = q * sigma, s = std::sin(x), c = std::cos(x);
  const double a = (1 + 2 * eta) * (1 + 2 * eta) / std::pow(1 - eta, 4);
  const double b = -6 * eta * (1 + eta / 2) * (1 + eta / 2) / std::pow(1 - eta, 4);
  const double g = eta * a / 2;
  const double rc =
      -24 * eta / std::pow(x, 6) *
      (a * x * x * x * (s - x * c) + b * x * x * (2 * x * s - (x * x - 2) * c - 2) +
       g * (-x * x * x * x * c + 4 * ((3 * x * x - 6) * c + (x * x * x - 6 * x) * s + 6)));
  return 1 / (1 - rc);
}

// One run per way of tracing: the single stream, and blocks traced by two threads.
struct Traced {
  TempDir dir;
  RunResult result;
};

class Validation : public ::testing::TestWithParam<const char*> {
 protected:
  static void TearDownTestSuite() { runs_.clear(); }
  void SetUp() override {
    std::unique_ptr<Traced>& run = runs_[GetParam()];
    if (run == nullptr) {
      run = std::make_unique<Traced>();
      RunOptions o;
      o.args = {"-n", RAYS, "-s", "2718", "-d", "out", "beam_wavelength_Angs=2"};
      if (*GetParam() != '\0') o.args.insert(o.args.begin(), GetParam());
      o.cwd = run->dir.path();
      o.env = {{"KOLVANE_DATA", KOLVANE_SOURCE_DIR "/data"}};
      run->result = run_program(o, std::chrono::seconds(300));
    }
    dir_ = &run->dir;
    result_ = &run->result;
    ASSERT_EQ(result_->status, 0) << result_->out << result_->err;
  }
  Map map(const std::string& component) const { return read_map(dir_->path() / "out", component); }

  const TempDir* dir_ = nullptr;
  const RunResult* result_ = nullptr;
  static std::map<std::string, std::unique_ptr<Traced>> runs_;
};
std::map<std::string, std::unique_ptr<Traced>> Validation::runs_;

// The aluminium rings sit at 2 theta = 2 asin(lambda / 2d): the intensity-weighted
// centroid within 1.5 deg of each Bragg angle lies within half an angle bin of it, plus
// five standard errors of the centroid.
TEST_P(Validation, AluminiumRingsAtTheBraggAngles) {
  const Map m = map("M_env_container");
  ASSERT_EQ(m.nx(), 468u);
  ASSERT_EQ(m.err.size(), m.ny());
  std::vector<double> prof(m.nx(), 0.0), var(m.nx(), 0.0);
  for (std::size_t j = 0; j < m.ny(); ++j)
    for (std::size_t i = 0; i < m.nx(); ++i) {
      prof[i] += m.I[j][i];
      var[i] += m.err[j][i] * m.err[j][i];
    }
  const double bin = (m.xmax - m.xmin) / m.nx();
  const double a = 4.0495;  // fcc aluminium, Angs
  const int hkl[][3] = {{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}};
  for (const auto& r : hkl) {
    const double d = a / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double bragg = 2 * std::asin(LAMBDA / (2 * d)) * 180 / M_PI;
    double sum = 0, first = 0;
    for (std::size_t i = 0; i < m.nx(); ++i)
      if (std::fabs(m.x(i) - bragg) < 1.5) sum += prof[i], first += prof[i] * m.x(i);
    ASSERT_GT(sum, 0) << bragg;
    const double c = first / sum;
    double v = 0;
    for (std::size_t i = 0; i < m.nx(); ++i)
      if (std::fabs(m.x(i) - bragg) < 1.5) v += (m.x(i) - c) * (m.x(i) - c) * var[i];
    const double sd = std::sqrt(v) / sum;
    EXPECT_NEAR(c, bragg, 0.5 * bin + 5 * sd)
        << "(" << r[0] << r[1] << r[2] << ") centroid " << c << " +- " << sd;
  }
}

// Sums of a transfer map over q in [qlo, qhi) for each energy bin.
std::vector<double> energy_profile(const Map& m, double qlo, double qhi, bool errors) {
  std::vector<double> p(m.ny(), 0.0);
  for (std::size_t j = 0; j < m.ny(); ++j)
    for (std::size_t i = 0; i < m.nx(); ++i)
      if (m.x(i) >= qlo && m.x(i) < qhi) p[j] += errors ? m.err[j][i] * m.err[j][i] : m.I[j][i];
  return p;
}

// The quasi-elastic line of self-diffusion is centred on zero energy transfer: at small
// q (half width hbar D q^2 < 0.2 meV) its centroid within 1.5 meV is 0, to within five
// standard errors and a tenth of the table's 0.25 meV energy step.
TEST_P(Validation, QuasiElasticLineCentredOnZero) {
  const Map m = map("Detector_nM_inc");
  ASSERT_EQ(m.ny(), 468u);
  const auto p = energy_profile(m, 0.3, 1.0, false);
  const auto e2 = energy_profile(m, 0.3, 1.0, true);
  double sum = 0, first = 0;
  for (std::size_t j = 0; j < m.ny(); ++j)
    if (std::fabs(m.y(j)) < 1.5) sum += p[j], first += p[j] * m.y(j);
  ASSERT_GT(sum, 0);
  const double c = first / sum;
  double v = 0;
  for (std::size_t j = 0; j < m.ny(); ++j)
    if (std::fabs(m.y(j)) < 1.5) v += (m.y(j) - c) * (m.y(j) - c) * e2[j];
  EXPECT_NEAR(c, 0.0, 0.025 + 5 * std::sqrt(v) / sum) << "centroid [meV]";
}

// Width of the self part from an exact sum rule: whatever the dynamics, the symmetrised
// S_s(q,w) exp(-hbar w/2kT) has the second moment of free motion, (hbar q)^2 kT/M: the
// variance of the free particle's Gaussian line. (The diffusion width hbar D q^2 holds only
// where it is far below the 0.25 meV cells of the tables.) For q in [2, 3) the line is 2.3
// to 3.5 meV wide in rms and every transfer within 15 meV is reachable; the intensity per
// (q, w) bin, divided by q and by the bank's share of the scattering cone, is S_s. Within
// 2 % (the model's moment beyond 15 meV, up to 1.7 %, its quantum correction, 0.3 %, the
// resolution, +0.2 %; rays also Bragg-scattered by the aluminium after the sample, at the
// wrong q, raise it by a few per cent: 0.998 +- 0.022 in 10^7 rays) plus five standard
// errors.
TEST_P(Validation, QuasiElasticSecondMomentIsFreeMotion) {
  const Map m = map("Detector_nM_inc");
  ASSERT_EQ(m.ny(), 468u);
  // hbar^2/M of rubidium (85.468 g/mol) in meV Angs^2, CODATA 2018 hbar, u and e.
  const double hbar2_m =
      1.054571817e-34 * 1.054571817e-34 / (85.468 * 1.66053906660e-27) / 1.602176634e-22 * 1e20;
  double m0 = 0, m2 = 0, exact = 0, var0 = 0, var2 = 0;
  for (std::size_t i = 0; i < m.nx(); ++i) {
    const double q = m.x(i);
    if (q < 2 || q >= 3) continue;
    for (std::size_t j = 0; j < m.ny(); ++j) {
      const double w = m.y(j);  // energy gain
      if (std::fabs(w) >= 15) continue;
      const double psi = scattering_angle(q, w);
      ASSERT_FALSE(std::isnan(psi)) << "q=" << q << " w=" << w;
      const double f = 1 / (q * coverage(psi)), g = w * w * std::exp(w / (2 * kT));
      const double s = m.I[j][i] * f, e = m.err[j][i] * f;
      m0 += s;
      m2 += g * s;
      exact += s * hbar2_m * q * q * kT;
      var0 += e * e;
      var2 += g * g * e * e;
    }
  }
  ASSERT_GT(m2, 0);
  const double ratio = m2 / exact;
  const double sd = ratio * std::sqrt(var2 / (m2 * m2) + var0 / (m0 * m0));
  EXPECT_NEAR(ratio, 1.0, 0.02 + 5 * sd) << "second moment over q^2 kT/M, +- " << sd;
}

// The q profile of single coherent scattering, divided by q and by the share of the
// scattering cone that meets the bank, follows the Percus-Yevick S(q) of the model: its
// peak sits at the model's 1.559 1/Angs and has the model's height relative to large q.
TEST_P(Validation, CoherentMapFollowsTheStructureFactor) {
  const Map m = map("Detector_nM_coh");
  ASSERT_EQ(m.nx(), 468u);
  std::vector<double> sq(m.nx(), 0.0), var(m.nx(), 0.0);
  for (std::size_t j = 0; j < m.ny(); ++j)
    for (std::size_t i = 0; i < m.nx(); ++i) {
      sq[i] += m.I[j][i];
      var[i] += m.err[j][i] * m.err[j][i];
    }
  double peak_q = 0, peak = 0, tail = 0, tail_var = 0, tail_model = 0;
  for (std::size_t i = 0; i < m.nx(); ++i) {
    const double q = m.x(i);
    if (q < 0.5 || q > 5) continue;
    const double f = q * coverage(scattering_angle(q, 0));
    sq[i] /= f;
    var[i] /= f * f;
    if (q > 1.2 && q < 2 && sq[i] > peak) peak = sq[i], peak_q = q;
    if (q > 3 && q < 5) tail += sq[i], tail_var += var[i], tail_model += percus_yevick(q);
  }
  // Peak position from the centroid of the points above 80 % of the top, for stability.
  double sum = 0, sum_var = 0, first = 0;
  for (std::size_t i = 0; i < m.nx(); ++i) {
    const double q = m.x(i);
    if (std::fabs(q - peak_q) < 0.2 && sq[i] > 0.8 * peak)
      sum += sq[i], sum_var += var[i], first += sq[i] * q;
  }
  const double q_peak = first / sum;
  // Standard error of that centroid, from the errors of its points.
  double centroid_var = 0;
  for (std::size_t i = 0; i < m.nx(); ++i) {
    const double q = m.x(i);
    if (std::fabs(q - peak_q) < 0.2 && sq[i] > 0.8 * peak)
      centroid_var += (q - q_peak) * (q - q_peak) * var[i];
  }
  const double q_peak_sd = std::sqrt(centroid_var) / sum;
  double model_peak_q = 0, model_peak = 0;
  for (double q = 1.2; q < 2; q += 1e-4)
    if (percus_yevick(q) > model_peak) model_peak = percus_yevick(q), model_peak_q = q;
  EXPECT_NEAR(model_peak_q, 1.559, 0.002);  // data/README.md: 1.559
  EXPECT_NEAR(q_peak, model_peak_q, 0.015 + 5 * q_peak_sd) << "+- " << q_peak_sd;
  // Height of the peak region against the mean over 3..5 1/Angs, data against model,
  // within five standard errors and 5 % for the self-shielding of the slab, which the
  // model leaves out.
  double model_sum = 0;
  for (std::size_t i = 0; i < m.nx(); ++i) {
    const double q = m.x(i);
    if (std::fabs(q - peak_q) < 0.2 && sq[i] > 0.8 * peak) model_sum += percus_yevick(q);
  }
  const double sd = std::sqrt(sum_var / (sum * sum) + tail_var / (tail * tail));
  EXPECT_NEAR((sum / tail) / (model_sum / tail_model), 1.0, 0.05 + 5 * sd)
      << "peak height vs model";
}

// Detailed balance at 320 K: for q in [1.5, 4.5) the intensity at energy gain w equals
// that at loss w times exp(-w/kT). In a map of q and w the intensity per bin is
// proportional to q S(q, w) (the kf/ki of the cross section cancels against the Jacobian
// of solid angle to q), times the share of the scattering cone that meets the bank,
// which differs between gain and loss at the same q.
TEST_P(Validation, DetailedBalanceAt320K) {
  const Map m = map("Detector_nM_coh");
  ASSERT_EQ(m.ny(), 468u);
  const double step = (m.ymax - m.ymin) / m.ny();
  const auto zero = static_cast<std::size_t>(std::lround(-m.ymin / step));  // lower edge 0
  const double bands[][2] = {{0.5, 2}, {2, 4}, {4, 8}};
  for (const auto& band : bands) {
    double gain = 0, predicted = 0, var_g = 0, var_l = 0, loss = 0;
    for (std::size_t k = 0; zero + k < m.ny() && k < zero; ++k) {
      const std::size_t g = zero + k, l = zero - 1 - k;
      const double w = m.y(g);
      if (w < band[0] || w >= band[1]) continue;
      for (std::size_t i = 0; i < m.nx(); ++i) {
        const double q = m.x(i);
        if (q < 1.5 || q >= 4.5) continue;
        const double pg = scattering_angle(q, m.y(g)), pl = scattering_angle(q, m.y(l));
        if (std::isnan(pg) || std::isnan(pl)) continue;
        const double f = coverage(pg) / coverage(pl);
        gain += m.I[g][i];
        loss += m.I[l][i];
        predicted += m.I[l][i] * std::exp(-w / kT) * f;
        var_g += m.err[g][i] * m.err[g][i];
        var_l += m.err[l][i] * m.err[l][i] * std::exp(-2 * w / kT) * f * f;
      }
    }
    ASSERT_GT(loss, 0);
    const double sd = std::sqrt(var_g / (gain * gain) + var_l / (predicted * predicted));
    EXPECT_NEAR(gain / predicted, 1.0, 5 * sd + 0.02)
        << "w in [" << band[0] << ", " << band[1] << ") meV";
  }
}

// With container and environment the classes overlap only through rays that scattered
// in both the sample and its surroundings: total = sample + environment - both. "Both" is
// at most the chance of a Bragg scattering in the aluminium on the way: the walls give
// 2 x 2 mm of aluminium with about 0.08 /cm of Bragg scattering at 2 Angs, and the
// container far less, so less than 4 % of the sample's intensity.
TEST_P(Validation, SampleShareOfTheTotal) {
  auto t = totals(result_->out);
  for (const auto& names :
       {std::vector<std::string>{"M_total", "M_single_coh", "M_single_inc", "M_multi",
                                 "M_env_container"},
        std::vector<std::string>{"Detector_nM", "Detector_nM_coh", "Detector_nM_inc",
                                 "Detector_nM_multi", "Detector_nM_env"}}) {
    const double total = t[names[0]].I, env = t[names[4]].I;
    const double sample = t[names[1]].I + t[names[2]].I + t[names[3]].I;
    ASSERT_GT(sample, 0) << names[0];
    const double both = sample + env - total;
    EXPECT_GE(both, -1e-5 * total) << names[0];
    EXPECT_LT(both, 0.04 * sample) << names[0];
    const double n_both =
        t[names[1]].N + t[names[2]].N + t[names[3]].N + t[names[4]].N - t[names[0]].N;
    EXPECT_GE(n_both, 0) << names[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Tracing, Validation, ::testing::Values("", "--threads=2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "Threads2" : "SingleStream");
                         });

}  // namespace

namespace {

// A monochromatic beam (beam_resolution_meV=0, no time spread at the sample): the
// container's Bragg scattering, elastic, reaches the bank at t0 = R / vi, within the few
// microseconds that the container's size adds, and it is not empty. (The rest of the map
// is rays that also scattered, inelastically, in the liquid.)
TEST(MonochromaticBeam, ElasticScatteringAtTheElasticTime) {
  TempDir dir;
  RunOptions o;
  o.args = {"-n",
            "20000",
            "-s",
            "5",
            "-d",
            "out",
            "beam_wavelength_Angs=2",
            "beam_resolution_meV=0",
            "environment_thickness_m=0"};
  o.cwd = dir.path();
  o.env = {{"KOLVANE_DATA", KOLVANE_SOURCE_DIR "/data"}};
  const RunResult r = run_program(o, std::chrono::seconds(300));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Map m = read_map(dir.path() / "out", "M_env_container");
  ASSERT_GT(m.ny(), 0u);
  const double vi = 629.622368 * KI, t0 = 4 / vi;
  const double bin = (m.ymax - m.ymin) / m.ny();
  double all = 0, near = 0, peak = 0, t_peak = 0;
  for (std::size_t j = 0; j < m.ny(); ++j) {
    double row = 0;
    for (std::size_t i = 0; i < m.nx(); ++i) row += m.I[j][i];
    all += row;
    if (std::fabs(m.y(j) - t0) <= 3 * bin) near += row;
    if (row > peak) peak = row, t_peak = m.y(j);
  }
  EXPECT_GT(all, 0);
  EXPECT_NEAR(t_peak, t0, bin);
  EXPECT_GE(near, 0.9 * all) << "t0 " << t0 << " bin " << bin;
}

}  // namespace
