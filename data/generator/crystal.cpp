// generator/crystal.cpp: powder line files of cubic elements.
#include "crystal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include "../../src/runtime/constants.h"
#include "text.h"

namespace ondrix::datagen {

namespace {

bool allowed(Centring centring, int h, int k, int l) {
  if (centring == Centring::Face) {
    const int odd = (h & 1) + (k & 1) + (l & 1);
    return odd == 0 || odd == 3;  // all even or all odd
  }
  return ((h + k + l) & 1) == 0;
}

// phi(x) = (1/x) * integral_0^x t / (e^t - 1) dt of the Debye model (Simpson's rule).
double debye_phi(double x) {
  const int n = 2000;
  const double h = x / n;
  auto f = [](double t) { return t == 0.0 ? 1.0 : t / std::expm1(t); };
  double sum = f(0.0) + f(x);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(i * h);
  return sum * h / 3.0 / x;
}

}  // namespace

int atoms_per_cell(Centring centring) {
  return centring == Centring::Face ? 4 : 2;
}

std::vector<Reflection> reflections(Centring centring, double a, double d_min) {
  const int n_max = static_cast<int>(std::floor((a / d_min) * (a / d_min) * (1.0 + 1e-12)));
  const int m = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n_max))));
  // Count every lattice vector into its family (sorted absolute indices).
  std::map<std::tuple<int, int, int>, int> families;
  for (int h = -m; h <= m; ++h) {
    for (int k = -m; k <= m; ++k) {
      for (int l = -m; l <= m; ++l) {
        const int n = h * h + k * k + l * l;
        if (n == 0 || n > n_max || !allowed(centring, h, k, l)) continue;
        int v[3] = {std::abs(h), std::abs(k), std::abs(l)};
        std::sort(v, v + 3, [](int x, int y) { return x > y; });
        ++families[{v[0], v[1], v[2]}];
      }
    }
  }
  std::vector<Reflection> out;
  for (const auto& [key, count] : families) {
    const auto [h, k, l] = key;
    out.push_back({h, k, l, h * h + k * k + l * l, count});
  }
  std::sort(out.begin(), out.end(), [](const Reflection& x, const Reflection& y) {
    if (x.n != y.n) return x.n < y.n;
    if (x.h != y.h) return x.h > y.h;
    return x.k > y.k;
  });
  return out;
}

double debye_b(double molar_mass, double debye_T, double T) {
  const double mass = molar_mass * 1e-3 / CODATA_AVOGADRO;  // kg per atom
  const double x = debye_T / T;
  const double u2 = 3.0 * CODATA_HBAR_J_S * CODATA_HBAR_J_S / (mass * CODATA_KB_J_PER_K * debye_T) *
                    (debye_phi(x) / x + 0.25);  // m^2
  return 8.0 * PI * PI * u2 * 1e20;
}

std::string powder_file(const CubicElement& e) {
  const int atoms = atoms_per_cell(e.centring);
  const double vc = e.a * e.a * e.a;
  const double b_dw = debye_b(e.molar_mass, e.debye_T, e.T);
  // |F|^2 of the cell: every allowed reflection has F = atoms * b; 1 barn = 100 fm^2.
  const double f2 = (atoms * e.b_coh) * (atoms * e.b_coh) / 100.0;
  const bool fcc = e.centring == Centring::Face;

  std::string s;
  // Keyword lines first: the reader takes the first occurrence of each keyword.
  s += format("# Vc %.8g\n", vc);
  s += format("# nb_atoms %d\n", atoms);
  s += format("# sigma_coh %g\n", e.sigma_coh);
  s += format("# sigma_inc %g\n", e.sigma_inc);
  s += format("# sigma_abs %g\n", e.sigma_abs);
  s += format("# Temperature %g\n", e.T);
  s += "# column_d 4\n";
  s += "# column_j 5\n";
  s += "# column_F2 6\n";
  s += "# column_DW 7\n";
  s += format("# Powder lines of %s, %s cubic (%s), a = %g Angs, at %g K.\n", e.name.c_str(),
              fcc ? "face-centred" : "body-centred", fcc ? "Fm-3m" : "Im-3m", e.a, e.T);
  s +=
      format("# One line per family {hkl} of equivalent reflections with d >= %g Angs.\n", e.d_min);
  s += format("# Scattering unit: the cubic cell of %d atoms, Vc its volume [Angs^3];\n", atoms);
  s += "#   the cross sections above are per atom [barns], the reader scales them to the cell.\n";
  s += format("# F2 = |F(hkl)|^2 of the cell [barns] = (%d b)^2 with b = %g fm.\n", atoms, e.b_coh);
  s +=
      format("# DW = exp(-B / (2 d^2)), B = %.4f Angs^2 from the Debye model with a Debye\n", b_dw);
  s += format("#   temperature of %g K and a molar mass of %g g/mol.\n", e.debye_T, e.molar_mass);
  s += "# Made by kolvane-datagen from published constants (see data/README.md); do not edit.\n";
  s += "# h k l d[Angs] j(equivalent reflections) F2[barns] DW\n";
  for (const Reflection& r : reflections(e.centring, e.a, e.d_min)) {
    const double d = e.a / std::sqrt(static_cast<double>(r.n));
    const double dw = std::exp(-b_dw / (2.0 * d * d));
    s += format("%d %d %d %.7g %d %.7g %.7g\n", r.h, r.k, r.l, d, r.equivalent, f2, dw);
  }
  return s;
}

}  // namespace ondrix::datagen
