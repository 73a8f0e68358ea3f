// generator/liquid.cpp: S(q,w) files of a simple liquid.
#include "liquid.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

#include "../../src/runtime/constants.h"
#include "text.h"

namespace ondrix::datagen {

namespace {

constexpr double EV_J = 1.602176634e-19;  // exact SI

// sin(x)/x, j1(x)/x and their small-x limits.
double j0(double x) {
  return std::fabs(x) < 1e-4 ? 1.0 - x * x / 6.0 : std::sin(x) / x;
}
double j1_over_x(double x) {
  return std::fabs(x) < 1e-2 ? 1.0 / 3.0 - x * x / 30.0 : (std::sin(x) / x - std::cos(x)) / (x * x);
}

// Units inside the model: energies and hbar w in meV, times in hbar/meV, q in 1/Angs.
struct Constants {
  double kt;       // meV, with the reader's Boltzmann constant
  double recoil;   // hbar^2/2M, meV Angs^2
  double v2;       // hbar^2 kT/M, meV^2 Angs^2: (hbar q)^2 <v_x^2> = v2 q^2
  double hbar_d;   // hbar D, meV Angs^2
  double omega_e;  // hbar Omega_E, meV
};

// A classical spectrum, even in w: mean over the cell [w - dw/2, w + dw/2], meV^-1.
using CellMean = std::function<double(double w, double dw)>;

struct Row {
  std::vector<double> s_sym;  // symmetrised S at w_j = j w_step, j = 0 .. n (w >= 0)
  double outside = 0;         // share of the zeroth moment beyond the table
};

// Quantum row from the classical spectrum g: S(w) = 2x/(1 - exp(-2x)) A s g(s w), x = w/2kT.
// The factor is the only one with detailed balance whose odd part is x, so the first
// moment is (1/2kT) times the second moment of A s g(s w); A and the stretch s of the
// frequency axis (s - 1 < 1.5 %) make the table's own sums hit the zeroth moment `m0`
// and the first moment hbar^2 q^2/2M exactly.
Row quantum_row(const CellMean& g, double m0, double m2, double kt, int n, double dw,
                double w_far) {
  std::vector<double> cell(static_cast<std::size_t>(n) + 1);
  // s solves r(s) = 1, r = sqrt(A (second moment) / m2): a first step s = r, then secants
  // (a narrow line moving across the table's cells makes r(s) far from 1/s).
  auto evaluate = [&](double s, double* a) {
    double z = 0.0, second = 0.0;
    for (int j = 0; j <= n; ++j) {
      const double w = j * dw;
      const double x = w / (2.0 * kt);
      const double v = s * g(s * w, s * dw);
      cell[static_cast<std::size_t>(j)] = v;
      const double weight = j ? 2.0 : 1.0;  // both signs of w
      z += weight * (x > 0 ? x / std::tanh(x) : 1.0) * v * dw;
      second += weight * w * w * v * dw;
    }
    *a = m0 / z;
    return std::sqrt(second * *a / m2) - 1.0;
  };
  double a = 1.0;
  double s_old = 1.0;
  double f_old = evaluate(s_old, &a);
  double s = s_old;  // the stretch of the values in `cell`
  double next = s_old * (1.0 + f_old);
  for (int it = 0; it < 8 && f_old != 0.0; ++it) {
    s = next;
    const double f = evaluate(s, &a);
    if (std::fabs(f) < 1e-10 || f == f_old) break;
    next = s - f * (s - s_old) / (f - f_old);
    s_old = s;
    f_old = f;
  }
  Row row;
  row.s_sym.resize(cell.size());
  for (int j = 0; j <= n; ++j) {
    const double x = j * dw / (2.0 * kt);
    const double v = a * (x > 0 ? x / std::sinh(x) : 1.0) * cell[static_cast<std::size_t>(j)];
    // Far tails below any use: a positive floor keeps every value's detailed-balance partner.
    row.s_sym[static_cast<std::size_t>(j)] = std::max(v, 1e-200);
  }
  // Weight beyond the table, from the model in cells of 2 meV out to w_far.
  const double wide = 2.0;
  double out = 0.0;
  for (double w = n * dw + 0.5 * dw + 0.5 * wide; w < w_far; w += wide) {
    const double x = w / (2.0 * kt);
    out += 2.0 * a * x / std::tanh(x) * s * g(s * w, s * wide) * wide;
  }
  row.outside = out / m0;
  return row;
}

// Coherent part: memory-function model with a Gaussian memory K(t) = D2 exp(-alpha^2 t^2).
// Classical S(w) = S(q)/pi w0^2 K'(w) / [(w^2 - w0^2 - w K''(w))^2 + (w K'(w))^2], where
// K' + i K'' is the one-sided Fourier transform of K.
struct Viscoelastic {
  double s_q, w02, d2, alpha;
  double operator()(double w) const {
    const double kp = d2 * std::sqrt(PI) / (2.0 * alpha) * std::exp(-w * w / (4.0 * alpha * alpha));
    const double kpp = d2 / alpha * dawson(w / (2.0 * alpha));
    const double re = w * w - w02 - w * kpp;
    const double im = w * kp;
    return s_q / PI * w02 * kp / (re * re + im * im);
  }
};

// Mean over a cell by Simpson's rule on 32 intervals: the sound lines at the smallest q are
// about a third of a cell wide.
double simpson_cell(const Viscoelastic& f, double w, double dw) {
  const int n = 32;
  const double h = dw / n;
  double sum = f(w - 0.5 * dw) + f(w + 0.5 * dw);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(w - 0.5 * dw + i * h);
  return sum * h / (3.0 * dw);
}

// Self part in the Gaussian approximation: F_s(q,t) = exp(-q^2 W(t)), W(t) = <v_x^2>
// integral_0^t (t-u) psi(u) du, with the velocity autocorrelation psi of the generalised
// Langevin equation with exponential memory: psi~(s) = (s + 1/tm) / (s^2 + s/tm + Omega_E^2),
// 1/tm = Omega_E^2 tau_D, tau_D = M D/kT. psi(0) = 1, psi'(0) = 0, psi''(0) = -Omega_E^2,
// integral psi = tau_D. For t > 0, W = hbar D t - Wc + sum_k r_k exp(p_k t) v2/p_k^2.
class SelfPart {
 public:
  SelfPart(const Constants& c, double q) : q2_(q * q) {
    const double tau_d = c.hbar_d / c.v2;
    const double inv_tm = c.omega_e * c.omega_e * tau_d;
    const std::complex<double> disc =
        std::sqrt(std::complex<double>(inv_tm * inv_tm - 4.0 * c.omega_e * c.omega_e, 0.0));
    p_[0] = 0.5 * (-inv_tm + disc);
    p_[1] = 0.5 * (-inv_tm - disc);
    std::complex<double> wc = 0.0;
    for (int k = 0; k < 2; ++k) {
      const std::complex<double> r = (p_[k] + inv_tm) / (p_[k] - p_[1 - k]);
      coef_[k] = c.v2 * r / (p_[k] * p_[k]);
      wc += coef_[k];
    }
    gamma_ = c.hbar_d * q2_;
    amplitude_ = std::exp(q2_ * wc.real());
    // The rest of F_s decays as exp(Re p t) or faster: out to 1e-17.
    const double rate = -std::max(p_[0].real(), p_[1].real());
    const int steps = static_cast<int>(std::ceil(39.0 / rate / STEP));
    rest_.resize(static_cast<std::size_t>(steps) + 1);
    for (int k = 0; k <= steps; ++k) {
      const double t = k * STEP;
      const double w_t = c.hbar_d * t - wc.real() +
                         (coef_[0] * std::exp(p_[0] * t) + coef_[1] * std::exp(p_[1] * t)).real();
      rest_[static_cast<std::size_t>(k)] =
          std::exp(-q2_ * w_t) - amplitude_ * std::exp(-gamma_ * t);
    }
  }

  // Cell mean of the classical S_s: (1/pi) integral_0^inf F_s(t) cos(w t) sinc(dw t/2) dt
  // by the trapezoidal rule, which converges faster than any power of the step for a
  // smooth even F_s. The sum runs over the rest R = F_s - A exp(-gamma t), which dies out,
  // and over A exp(-gamma t) to infinity in closed form:
  // sum_k>=1 r^k sin(b k)/k = atan2(r sin b, 1 - r cos b).
  double operator()(double w, double dw) const {
    const double theta = w * STEP;
    const double phi = 0.5 * dw * STEP;
    // cos(k theta) and sin(k phi) by the Chebyshev recurrence.
    const double two_cos = 2.0 * std::cos(theta);
    const double two_cos_phi = 2.0 * std::cos(phi);
    double c_prev = std::cos(theta), c_k = 1.0;
    double s_prev = -std::sin(phi), s_k = 0.0;
    double sum = 0.5 * rest_[0];
    for (std::size_t k = 1; k < rest_.size(); ++k) {
      const double c_next = two_cos * c_k - c_prev;
      c_prev = c_k;
      c_k = c_next;
      const double s_next = two_cos_phi * s_k - s_prev;
      s_prev = s_k;
      s_k = s_next;
      sum += rest_[k] * c_k * s_k / (static_cast<double>(k) * phi);
    }
    const double decay = gamma_ * STEP;
    const double r = std::exp(-decay);
    auto series = [&](double b) {
      const double sb = std::sin(0.5 * b);
      return std::atan2(r * std::sin(b), -std::expm1(-decay) + 2.0 * r * sb * sb);
    };
    const double diffusive = 0.5 + (series(phi + theta) + series(phi - theta)) / (2.0 * phi);
    return (sum + amplitude_ * diffusive) * STEP / PI;
  }

 private:
  static constexpr double STEP = 0.02;  // hbar/meV
  double q2_;
  std::complex<double> p_[2];
  std::complex<double> coef_[2];
  double gamma_ = 0, amplitude_ = 1;
  std::vector<double> rest_;
};

std::string sqw_blocks(const Liquid& liq, const std::vector<Row>& rows) {
  const int n_w = static_cast<int>(std::lround(2.0 * liq.w_max / liq.w_step)) + 1;
  const int half = n_w / 2;
  const double kt = READER_KB_MEV_PER_K * liq.T;
  std::string s;
  s += format("# q [Angs^-1], %d values\n", liq.q_count);
  for (int i = 0; i < liq.q_count; ++i) s += format(i ? " %.10g" : "%.10g", (i + 1) * liq.q_step);
  s +=
      format("\n# w [meV], energy transfer (positive: the neutron loses energy), %d values\n", n_w);
  for (int j = 0; j < n_w; ++j) s += format(j ? " %.10g" : "%.10g", j * liq.w_step - liq.w_max);
  s += format("\n# S(q,w) [meV^-1], %d rows (q) of %d columns (w)\n", liq.q_count, n_w);
  for (const Row& row : rows) {
    for (int j = 0; j < n_w; ++j) {
      const double w = j * liq.w_step - liq.w_max;
      const double v =
          row.s_sym[static_cast<std::size_t>(std::abs(j - half))] * std::exp(0.5 * w / kt);
      s += format(j ? " %.6g" : "%.6g", v);
    }
    s += "\n";
  }
  return s;
}

}  // namespace

double number_density(const Liquid& liq) {
  return liq.mass_density / liq.molar_mass * CODATA_AVOGADRO * 1e-24;
}

double percus_yevick_sq(double q, double eta, double sigma) {
  // Direct correlation function inside the core, x = r/sigma < 1 (zero outside):
  // c(x) = -l1 - 6 eta l2 x - eta l1 x^3 / 2 (Wertheim 1963, Thiele 1963).
  const double m4 = std::pow(1.0 - eta, 4);
  const double l1 = (1.0 + 2.0 * eta) * (1.0 + 2.0 * eta) / m4;
  const double l2 = -(1.0 + 0.5 * eta) * (1.0 + 0.5 * eta) / m4;
  const double qs = q * sigma;
  auto f = [&](double x) {
    const double c = -l1 - 6.0 * eta * l2 * x - 0.5 * eta * l1 * x * x * x;
    const double arg = qs * x;
    const double j = arg < 1e-8 ? 1.0 : std::sin(arg) / arg;
    return c * x * x * j;
  };
  // rho c(q) = 4 pi rho sigma^3 integral_0^1 c(x) x^2 j0(q sigma x) dx, 4 pi rho sigma^3 = 24 eta.
  const int n = 2000;
  const double h = 1.0 / n;
  double sum = f(0.0) + f(1.0);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(i * h);
  const double rho_c = 24.0 * eta * sum * h / 3.0;
  return 1.0 / (1.0 - rho_c);
}

double hard_sphere_diameter(double rho, double eta) {
  return std::cbrt(6.0 * eta / (PI * rho));
}

// A scan from 0.5 to 4 1/Angs, then a parabola through the best point and its neighbours.
double percus_yevick_peak(double eta, double sigma) {
  const double step = 0.002;
  double best_q = 0.5;
  double best_s = -1.0;
  for (int i = 0; i <= 1750; ++i) {
    const double q = 0.5 + i * step;
    const double s = percus_yevick_sq(q, eta, sigma);
    if (s > best_s) {
      best_s = s;
      best_q = q;
    }
  }
  const double s0 = percus_yevick_sq(best_q - step, eta, sigma);
  const double s2 = percus_yevick_sq(best_q + step, eta, sigma);
  const double curve = s0 - 2.0 * best_s + s2;
  return curve < 0.0 ? best_q + 0.5 * step * (s0 - s2) / curve : best_q;
}

// Rybicki's sum F(x) = lim_{h->0} pi^-1/2 sum_{n odd} exp(-(x - n h)^2)/n, whose error
// falls as exp(-(pi/2h)^2); beyond x = 50 the asymptotic series.
double dawson(double x) {
  const double ax = std::fabs(x);
  if (ax > 50.0) {
    const double u = 1.0 / (2.0 * x * x);
    return (1.0 + u * (1.0 + 3.0 * u * (1.0 + 5.0 * u))) / (2.0 * x);
  }
  const double h = 0.25;
  const long lo = static_cast<long>(std::floor((x - 6.5) / h));
  const long hi = static_cast<long>(std::ceil((x + 6.5) / h));
  double sum = 0.0;
  for (long n = lo; n <= hi; ++n) {
    if (n % 2 == 0) continue;
    const double d = x - static_cast<double>(n) * h;
    sum += std::exp(-d * d) / static_cast<double>(n);
  }
  return sum / std::sqrt(PI);
}

LiquidFiles liquid_files(const Liquid& liq) {
  const double rho = number_density(liq);
  const double eta = liq.eta;
  const double sigma = hard_sphere_diameter(rho, eta);
  Constants c{};
  c.kt = READER_KB_MEV_PER_K * liq.T;
  const double mass = liq.molar_mass * CODATA_AMU_KG;
  c.recoil = CODATA_HBAR_J_S * CODATA_HBAR_J_S / (2.0 * mass) / EV_J * 1e3 * 1e20;
  c.v2 = 2.0 * c.recoil * c.kt;
  c.hbar_d = CODATA_HBAR_MEV_S * liq.D * 1e20;
  c.omega_e = liq.einstein_meV;
  const double s0 = std::pow(1.0 - eta, 4) / ((1.0 + 2.0 * eta) * (1.0 + 2.0 * eta));

  // Fourth moment, neighbours on one shell at the hard-sphere diameter with central forces:
  // w_L^2 = 3 v2 q^2 + Omega_E^2 [1 - 3 j0(q sigma) + 6 j1(q sigma)/(q sigma)], which tends
  // to the free particle's 3 v2 q^2 at large q and to c_inf^2 q^2, c_inf^2 = 3 v2 +
  // 0.3 Omega_E^2 sigma^2, at small q.
  const double c_inf2 = 3.0 * c.v2 + 0.3 * c.omega_e * c.omega_e * sigma * sigma;
  // Memory rate at small q from the longitudinal viscosity nu_L = 4 eta_s/(3 rho_m) (bulk
  // viscosity left out): integral K = q^2 nu_L.
  const double rho_m = liq.mass_density * 1e3;                                         // kg/m^3
  const double nu_l = 4.0 * liq.viscosity / (3.0 * rho_m) * 1e20 * CODATA_HBAR_MEV_S;  // meV Angs^2
  const double alpha0 = (c_inf2 - c.v2 / s0) * std::sqrt(PI) / (2.0 * nu_l);

  const int n = static_cast<int>(std::lround(liq.w_max / liq.w_step));
  const double w_far = 250.0;
  std::vector<Row> coh_rows;
  std::vector<Row> inc_rows;
  LiquidFiles out;
  for (int i = 0; i < liq.q_count; ++i) {
    const double q = (i + 1) * liq.q_step;
    const double s_q = percus_yevick_sq(q, eta, sigma);
    const double m2 = c.v2 * q * q;
    const double x = q * sigma;
    const double wl2 = 3.0 * m2 + c.omega_e * c.omega_e * (1.0 - 3.0 * j0(x) + 6.0 * j1_over_x(x));
    Viscoelastic v{s_q, m2 / s_q, wl2 - m2 / s_q, 0.0};
    // The memory's rate, an empirical interpolation: alpha0 from the viscosity at small q;
    // at large q, where D2 -> 2 q^2 kT/M, sqrt(2) q v, with which the line is the free
    // particle's Gaussian to within 11 % (the exact sixth moment, alpha = q v, peaks it at
    // w = 0 twice too sharply); the D2/4 damps the modes where the fourth moment is large.
    v.alpha = std::sqrt(alpha0 * alpha0 + 1.5 * m2 + 0.25 * v.d2);
    coh_rows.push_back(quantum_row([&v](double w, double dw) { return simpson_cell(v, w, dw); },
                                   s_q, m2, c.kt, n, liq.w_step, w_far));
    const SelfPart self(c, q);
    inc_rows.push_back(quantum_row([&self](double w, double dw) { return self(w, dw); }, 1.0, m2,
                                   c.kt, n, liq.w_step, w_far));
    out.coherent_outside.push_back(coh_rows.back().outside);
    out.incoherent_outside.push_back(inc_rows.back().outside);
  }
  const double sound_speed = std::sqrt(c.v2 / s0) / CODATA_HBAR_MEV_S * 1e-10;  // m/s
  const double sound_inf = std::sqrt(c_inf2) / CODATA_HBAR_MEV_S * 1e-10;

  auto head = [&](bool coherent) {
    std::string s;
    // Keyword lines first: the reader takes the first occurrence of each keyword.
    s += format("# Temperature %g\n", liq.T);
    s += "# classical 0\n";
    s += format("# density %g\n", liq.mass_density);
    s += format("# weight %g\n", liq.molar_mass);
    s += format("# sigma_coh %g\n", liq.sigma_coh);
    s += format("# sigma_inc %g\n", liq.sigma_inc);
    s += format("# sigma_abs %g\n", liq.sigma_abs);
    s += format("# Liquid %s at %g K: %s dynamic structure factor S(q,w) [meV^-1].\n",
                liq.name.c_str(), liq.T, coherent ? "coherent" : "incoherent (self)");
    s += format("# Atoms per Angs^3: %.6g (mass per volume [g/cm^3] and molar mass above).\n", rho);
    if (coherent) {
      s += "# Static structure factor S(q): Percus-Yevick hard spheres at the number of atoms\n";
      s += format("#   per volume above; main peak at %.3f Angs^-1, S(0) = %.6g.\n",
                  percus_yevick_peak(eta, sigma), s0);
      s += format("# hard_sphere_eta %.8g\n", eta);
      s += format("# hard_sphere_diameter %.8g Angs\n", sigma);
      s += format(
          "# Dynamics: memory function with a Gaussian memory D2 exp(-alpha^2 t^2); exact\n"
          "#   second moment q^2 kT/(M S(q)); fourth moment of neighbours on one shell at the\n"
          "#   hard-sphere diameter, Einstein frequency hbar Omega_E = %g meV; alpha^2 =\n"
          "#   alpha0^2 + 1.5 q^2 kT/M + D2/4, alpha0 from the shear viscosity %g Pa s.\n"
          "#   Sound speed: %.0f m/s at low frequency (S(0), isothermal), %.0f m/s at high.\n",
          liq.einstein_meV, liq.viscosity, sound_speed, sound_inf);
    } else {
      s += format(
          "# Dynamics: Gaussian approximation, velocity autocorrelation of the generalised\n"
          "#   Langevin equation with exponential memory: self-diffusion D = %g m^2/s at long\n"
          "#   times, free motion with Einstein frequency hbar Omega_E = %g meV at short times.\n",
          liq.D, liq.einstein_meV);
    }
    const std::vector<double>& outside = coherent ? out.coherent_outside : out.incoherent_outside;
    const auto worst = std::max_element(outside.begin(), outside.end());
    s += "# Quantum form: S(q,w) = 2x/(1 - exp(-2x)) g(q,w), x = hbar w/2kT, g even, so that\n"
         "#   S(q,w) = exp(hbar w/kT) S(q,-w) and sum_w hbar w S(q,w) w_step = hbar^2 q^2/2M;\n"
         "#   each q row's sum_w S(q,w) w_step is the zeroth moment; values are cell means.\n";
    s += format("# Model weight beyond the table: at most %.2g of a row (q = %g Angs^-1).\n",
                *worst, static_cast<double>(worst - outside.begin() + 1) * liq.q_step);
    s += "# Made by kolvane-datagen from published constants (see data/README.md); do not edit.\n";
    return s;
  };

  out.coherent = head(true) + sqw_blocks(liq, coh_rows);
  out.incoherent = head(false) + sqw_blocks(liq, inc_rows);
  return out;
}

}  // namespace ondrix::datagen
