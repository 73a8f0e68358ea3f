// generator/liquid.cpp: S(q,w) files of a simple liquid.
#include "liquid.h"

#include <cmath>
#include <vector>

#include "../../src/runtime/constants.h"
#include "text.h"

namespace ondrix::datagen {

namespace {

// Mean over one w cell of width dw centred on w of a unit-area Lorentzian of half width g.
double lorentzian_cell(double w, double dw, double g) {
  const double a = (w + 0.5 * dw) / g;
  const double b = (w - 0.5 * dw) / g;
  // atan(a) - atan(b) without cancellation when both ends lie on the same side.
  const double angle =
      a * b > -1.0 ? std::atan((a - b) / (1.0 + a * b)) : std::atan(a) - std::atan(b);
  return angle / (PI * dw);
}

// One S(q,w) file: rows of s_q[i] * exp(w/2kT) * Lorentzian(width[i]), scaled per row so
// that the sum over w times w_step equals s_q[i].
std::string sqw_blocks(const Liquid& liq, const std::vector<double>& s_q,
                       const std::vector<double>& width) {
  const int n_w = static_cast<int>(std::lround(2.0 * liq.w_max / liq.w_step)) + 1;
  const double kt = CODATA_KB_MEV_PER_K * liq.T;
  std::string s;
  s += format("# q [Angs^-1], %d values\n", liq.q_count);
  for (int i = 0; i < liq.q_count; ++i) s += format(i ? " %.10g" : "%.10g", (i + 1) * liq.q_step);
  s +=
      format("\n# w [meV], energy transfer (positive: the neutron loses energy), %d values\n", n_w);
  for (int j = 0; j < n_w; ++j) s += format(j ? " %.10g" : "%.10g", j * liq.w_step - liq.w_max);
  s += format("\n# S(q,w) [meV^-1], %d rows (q) of %d columns (w)\n", liq.q_count, n_w);
  std::vector<double> row(static_cast<std::size_t>(n_w));
  for (int i = 0; i < liq.q_count; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n_w; ++j) {
      const double w = j * liq.w_step - liq.w_max;
      row[j] = lorentzian_cell(w, liq.w_step, width[i]) * std::exp(0.5 * w / kt);
      sum += row[j];
    }
    const double scale = s_q[i] / (sum * liq.w_step);
    for (int j = 0; j < n_w; ++j) s += format(j ? " %.6g" : "%.6g", row[j] * scale);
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
    const double j0 = arg < 1e-8 ? 1.0 : std::sin(arg) / arg;
    return c * x * x * j0;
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

LiquidFiles liquid_files(const Liquid& liq) {
  const double rho = number_density(liq);
  const double eta = liq.eta;
  const double sigma = hard_sphere_diameter(rho, eta);
  // hbar D q^2 in meV with q in 1/Angs (1 Angs^-2 = 1e20 m^-2).
  const double hbar_d = CODATA_HBAR_MEV_S * liq.D * 1e20;
  std::vector<double> s_q;
  std::vector<double> w_coh;
  std::vector<double> w_inc;
  std::vector<double> ones;
  for (int i = 0; i < liq.q_count; ++i) {
    const double q = (i + 1) * liq.q_step;
    s_q.push_back(percus_yevick_sq(q, eta, sigma));
    w_inc.push_back(hbar_d * q * q);
    w_coh.push_back(hbar_d * q * q / s_q.back());  // de Gennes narrowing
    ones.push_back(1.0);
  }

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
                  percus_yevick_peak(eta, sigma),
                  std::pow(1.0 - eta, 4) / ((1.0 + 2.0 * eta) * (1.0 + 2.0 * eta)));
      s += format("# hard_sphere_eta %.8g\n", eta);
      s += format("# hard_sphere_diameter %.8g Angs\n", sigma);
      s += format(
          "# Dynamics: de Gennes narrowed diffusion, a Lorentzian in w of half width\n"
          "#   hbar D q^2 / S(q) with D = %g m^2/s, normalised to S(q).\n",
          liq.D);
    } else {
      s += format(
          "# Dynamics: self-diffusion, a Lorentzian in w of half width hbar D q^2\n"
          "#   with D = %g m^2/s, normalised to 1.\n",
          liq.D);
    }
    s += "# Quantum form: S(q,w) = exp(hbar w / 2kT) S_sym(q,w), so that\n"
         "#   S(q,w) = exp(hbar w / kT) S(q,-w); each value is the mean over its w cell, and\n"
         "#   each q row is scaled so that sum_w S(q,w) * w_step is the zeroth moment.\n";
    s += "# Made by kolvane-datagen from published constants (see data/README.md); do not edit.\n";
    return s;
  };

  return {head(true) + sqw_blocks(liq, s_q, w_coh), head(false) + sqw_blocks(liq, ones, w_inc)};
}

}  // namespace ondrix::datagen
