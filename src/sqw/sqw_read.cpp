// sqw/sqw_read.cpp: reading an S(q,w) file onto a regular grid, the classical/quantum
// decision, the temperature guess, detailed balance and normalisation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/messages.h"
#include "sqw/sqw.h"
#include "sqw/sqw_internal.h"
#include "tables/table.h"

namespace {

// Relative difference below which a guessed temperature matches the requested one.
constexpr double TEMPERATURE_MATCH = 1e-3;

using namespace ondrix::sqw;

// Header value as a number: not a number (or not finite) reads as 0; *ok tells which.
double header_number(char* text, bool* ok = nullptr) {
  if (ok) *ok = false;
  if (text == nullptr) return 0.0;
  char* s = str_dup_numeric(text);
  if (s == nullptr) return 0.0;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || !std::isfinite(v)) return 0.0;
  if (ok) *ok = true;
  return v;
}

int header_int(char* text) {
  if (text == nullptr) return 0;
  char* s = str_dup_numeric(text);
  if (s == nullptr) return 0;
  return static_cast<int>(std::strtol(s, nullptr, 10));
}

// What one file's header gave that the rest of the reading needs.
struct HeaderFacts {
  double n_u = 1.0;  // atoms per scattering unit
  bool took_abs = false, took_inc = false, took_coh = false;
};

enum HeaderKey {
  K_VC,
  K_V0,
  K_SABS,
  K_SA,
  K_SINC,
  K_SI,
  K_CJ,
  K_CD,
  K_CF2,
  K_CDW,
  K_CDD,
  K_CINV2D,
  K_CHALF,
  K_CSINTH,
  K_CQ,
  K_SCOH,
  K_SC,
  K_TEMP,
  K_CSQ,
  K_CF,
  K_VRHO,
  K_DENS,
  K_WEIGHT,
  K_NBAT,
  K_MULT,
  K_CLASSICAL
};

HeaderFacts apply_header(SqwVars& v, const char* header) {
  HeaderFacts f;
  char** val = Table_ParseHeader(
      header, "Vc", "V_0", "sigma_abs", "sigma_a ", "sigma_inc", "sigma_i ", "column_j", "column_d",
      "column_F2", "column_DW", "column_Dd", "column_inv2d", "column_1/2d",
      "column_sintheta_lambda", "column_q", "sigma_coh", "sigma_c ", "Temperature", "column_Sq",
      "column_F ", "V_rho", "density", "weight", "nb_atoms", "multiplicity", "classical");
  if (val == nullptr) return f;
  // A cell volume of 0 would give an infinite density: it counts as absent.
  for (int k : {K_VC, K_V0}) {
    if (val[k] && v.rho == 0) {
      const double vc = header_number(val[k]);
      if (vc != 0) v.rho = 1.0 / vc;
    }
  }
  auto take = [&](int key, double& target, bool* took) {
    if (val[key] && target == 0) {
      target = header_number(val[key]);
      if (took && target != 0) *took = true;
    }
  };
  take(K_SABS, v.sigma_abs, &f.took_abs);
  take(K_SA, v.sigma_abs, &f.took_abs);
  take(K_SINC, v.sigma_inc, &f.took_inc);
  take(K_SI, v.sigma_inc, &f.took_inc);
  const int slots[] = {SQW_COL_J, SQW_COL_D, SQW_COL_F2, SQW_COL_DW, SQW_COL_DD};
  for (int k = 0; k < 5; ++k)
    if (val[K_CJ + k]) v.columns[slots[k]] = header_int(val[K_CJ + k]);
  for (int k : {K_CINV2D, K_CHALF, K_CSINTH})
    if (val[k]) v.columns[SQW_COL_INV2D] = header_int(val[k]);
  if (val[K_CQ]) v.columns[SQW_COL_Q] = header_int(val[K_CQ]);
  take(K_SCOH, v.sigma_coh, &f.took_coh);
  take(K_SC, v.sigma_coh, &f.took_coh);
  take(K_TEMP, v.T, nullptr);
  if (val[K_CSQ]) v.columns[SQW_COL_SQ] = header_int(val[K_CSQ]);
  if (val[K_CF]) v.columns[SQW_COL_F] = header_int(val[K_CF]);
  take(K_VRHO, v.rho, nullptr);
  take(K_DENS, v.density, nullptr);
  take(K_WEIGHT, v.weight, nullptr);
  for (int k : {K_NBAT, K_MULT})
    if (val[k]) f.n_u = header_number(val[k]);
  if (val[K_CLASSICAL]) {
    bool ok = false;
    const double c = header_number(val[K_CLASSICAL], &ok);
    if (ok)
      v.classical = c;
    else if (v.classical < 0)
      v.classical = 1;
  }
  ondrix::tables::free_header_values(val);
  return f;
}

// Fractional index of energy w in the file's w values (see the reading steps); the
// mirrored flag says that the value is the one of -w.
double w_file_index(const double* W, int64_t n_w, double w, bool& mirrored) {
  mirrored = false;
  for (int pass = 0; pass < 2; ++pass) {
    const double x = pass == 0 ? w : -w;
    for (int64_t k = 0; k < n_w; ++k) {
      const double a = W[k], b = W[k + 1 < n_w ? k + 1 : n_w - 1];
      const double lo = a < b ? a : b, hi = a < b ? b : a;
      // The last pair is closed at its top, so that the largest energy of the file is
      // found (and -w_max mirrored from it) rather than falling through to n_w.
      const bool last = k + 2 >= n_w;
      if ((lo <= x && x < hi) || (last && x == hi)) {
        mirrored = pass == 1;
        return static_cast<double>(k) + (hi > lo ? (x - lo) / (hi - lo) : 0.0);
      }
    }
  }
  return static_cast<double>(n_w);
}

double q_file_index(const double* Q, int64_t n_q, double q, double q_min, double q_max,
                    bool sorted) {
  if (q <= q_min) return 0.0;
  if (q >= q_max) return static_cast<double>(n_q - 1);
  int64_t from = 0;
  if (sorted) {
    // The first pair k with Q[k] <= q <= Q[k+1] is the one before the first Q[k+1] >= q:
    // found by bisection, so that a long q axis is resampled in n log n, not n^2.
    const double* it = std::lower_bound(Q + 1, Q + n_q, q);
    from = std::max<int64_t>(0, (it - Q) - 1);
  }
  for (int64_t k = from; k + 1 < n_q; ++k) {
    if (Q[k] <= q && q <= Q[k + 1])
      return Q[k + 1] == Q[k] ? static_cast<double>(k)
                              : static_cast<double>(k) + (q - Q[k]) / (Q[k + 1] - Q[k]);
  }
  return static_cast<double>(n_q);
}

// Releases the blocks of the file, whichever reader made them.
void free_blocks(Table* blocks, bool powder) {
  if (powder)
    Sqw_free_powder(blocks);
  else
    Table_Free_Array(blocks);
}

long to_long(double x) {
  if (!(x > 0)) return 0;
  return x > 9.0e18 ? 9000000000000000000L : static_cast<long>(x);
}

// Header of the file's first block, then what follows from it: the density from the mass
// density, and the cross sections the header gave per atom scaled to the scattering unit.
void take_file_header(SqwVars& v, const Table& first) {
  HeaderFacts facts;
  if (first.header && first.header[0]) facts = apply_header(v, first.header);
  if (v.rho == 0 && v.density > 0 && v.weight > 0 && facts.n_u > 0) {
    v.rho = v.density / (v.weight * facts.n_u) / 1e24 * AVOGADRO;
    if (v.verbose >= 1)
      std::printf(
          "Isotropic_Sqw: %s: Computing scattering unit density V_rho=%g [AA^-3] from "
          "density=%g [g/cm^3] weight=%g [g/mol].\n",
          v.compname, v.rho, v.density, v.weight);
  }
  // Only the cross sections this file's header gave are per atom.
  if (facts.n_u > 0) {
    if (facts.took_abs) v.sigma_abs *= facts.n_u;
    if (facts.took_inc) v.sigma_inc *= facts.n_u;
    if (facts.took_coh) v.sigma_coh *= facts.n_u;
  }
}

// A single block is a powder line file: it is replaced by the three blocks it converts
// to (a broken one ends the program). Other counts than 3 are reported and read as far
// as they go.
Table* as_three_blocks(SqwVars& v, Table* blocks, int64_t& n_blocks, bool& powder,
                       const char* file) {
  powder = false;
  if (n_blocks == 1) {
    Table* converted = Sqw_read_PowderN(&v, blocks[0]);
    if (converted == nullptr) {
      Table_Free_Array(blocks);
      ondrix::fatal(-1, stdout,
                    "Isotropic_Sqw: %s: ERROR importing powder line file %s.\n"
                    "               Check format definition.\n",
                    v.compname, file);
    }
    Table_Free_Array(blocks);
    powder = true;
    n_blocks = 3;
    return converted;
  }
  if (n_blocks != 3)
    std::printf("Isotropic_Sqw: %s: ERROR File %s contains %li block%s instead of 3.\n", v.compname,
                file, static_cast<long>(n_blocks), "s");
  return blocks;
}

// The regular grid the file is resampled onto, and the file's own ranges.
struct GridAxes {
  double q_min, q_max;            // the file's q range
  double w_min_file, w_max_file;  // the file's w range
  double w_max, w_step;           // the grid's w runs -w_max ... w_max
  double q_step;                  // the grid's q runs 0 ... q_max
  int64_t q_bins, w_bins;
  double q_at(int64_t i) const { return static_cast<double>(i) * q_step; }
  double w_at(int64_t j) const { return static_cast<double>(j) * w_step - w_max; }
};

// Sizes the grid from the q and w blocks (after Table_Stat), in double before any
// conversion, and allocates `full` for it. false (reported) when it cannot be had.
bool make_grid(const SqwVars& v, const Table& qt, const Table& wt, int64_t n_q, Table& full,
               GridAxes& g, const char* file) {
  g.q_min = qt.x_min;
  g.q_max = qt.x_max;
  g.w_min_file = wt.x_min;
  g.w_max_file = wt.x_max;
  double dq = std::fabs(qt.x_step);
  if (dq == 0) dq = (g.q_max - g.q_min) / static_cast<double>(n_q);
  // A quotient a rounding below a whole number is that number: the grid must reach the
  // file's largest q (a powder line may sit there).
  const double qb =
      dq == 0 ? static_cast<double>(n_q + 1) : std::trunc(g.q_max / dq * (1 + 1e-12) + 1);
  g.w_max = std::fmax(std::fabs(g.w_min_file), std::fabs(g.w_max_file));
  const double dw = std::fabs(wt.x_step);
  double wb = 1;
  g.w_step = 1;
  if (dw != 0) {
    const double n = std::trunc(2 * g.w_max / dw);
    wb = n + 1;
    g.w_step = wb > 1 ? 2 * g.w_max / n : 1;
  }
  const bool size_ok =
      std::isfinite(qb) && std::isfinite(wb) && qb >= 1 && wb >= 1 && qb * wb <= MAX_GRID_POINTS;
  if (!size_ok || Table_Init(&full, static_cast<int64_t>(qb), static_cast<int64_t>(wb)) == 0) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate Sqw_full Table (%lix%li).\n"
        "ERROR          Exiting.\n",
        v.compname, to_long(qb), to_long(wb));
    return false;
  }
  g.q_bins = full.rows;
  g.w_bins = full.columns;
  g.q_step = g.q_bins > 1 ? g.q_max / static_cast<double>(g.q_bins - 1) : 1;
  std::snprintf(full.file_name, sizeof full.file_name, "S(q,w) from %s (dynamic structure factor)",
                file);
  full.block_number = 1;
  return true;
}

// Fills the grid from the file's S block; values below the threshold or negative are
// no intensity. Returns, per grid energy, whether its value is the mirror of -w.
std::vector<char> resample(const SqwVars& v, const Table& qt, const Table& wt, const Table& st,
                           int64_t n_q, int64_t n_w, const GridAxes& g, Table& full,
                           const char* file) {
  std::vector<double> w_idx(static_cast<std::size_t>(g.w_bins));
  std::vector<char> mirrored(static_cast<std::size_t>(g.w_bins));
  for (int64_t j = 0; j < g.w_bins; ++j) {
    bool m = false;
    w_idx[j] = w_file_index(wt.data, n_w, g.w_at(j), m);
    mirrored[j] = m;
  }
  std::vector<double> q_idx(static_cast<std::size_t>(g.q_bins));
  const bool q_sorted = std::is_sorted(qt.data, qt.data + n_q);
  for (int64_t i = 0; i < g.q_bins; ++i)
    q_idx[i] = q_file_index(qt.data, n_q, g.q_at(i), g.q_min, g.q_max, q_sorted);
  const double threshold = v.threshold;
  for (int64_t i = 0; i < g.q_bins; ++i) {
    for (int64_t j = 0; j < g.w_bins; ++j) {
      double s = Table_Value2d(st, q_idx[i], w_idx[j]);
      if (s < threshold || !(s >= 0)) s = 0;  // negative values are no intensity
      if (!Table_SetElement(&full, i, j, s))
        std::printf(
            "Isotropic_Sqw: %s: Error when setting Sqw[%li q=%g,%li w=%g]=%g from file %s\n",
            v.compname, static_cast<long>(i), g.q_at(i), static_cast<long>(j), g.w_at(j), s, file);
    }
  }
  return mirrored;
}

// What the grid says of its temperature and of being classical.
struct GridMoments {
  double t_guess;  // K, 0: no pair (w, -w) tells
  double m1;       // mean first moment
  double m1_cl;    // the same of the classical form (or half a free recoil's)
};

// Moments and temperature, over every pair (w, -w) of the whole energy range.
GridMoments moments_of(const SqwVars& v, const Table& full, const GridAxes& g,
                       const std::vector<char>& mirrored) {
  double t_sum = 0, m1 = 0, m1_cl = 0;
  long t_n = 0, m1_n = 0, m1_cl_n = 0;
  const int64_t w_bins = g.w_bins;
  for (int64_t i = 0; i < g.q_bins; ++i) {
    const double q = g.q_at(i);
    const double e_recoil = v.weight != 0 ? (MN_KG / v.weight) / AMU_KG * HBAR2_2M * q * q : 0;
    for (int64_t j = 0; j < w_bins; ++j) {
      const double w = g.w_at(j);
      const double s1 = grid(full, i, j), s2 = grid(full, i, w_bins - 1 - j);
      // A mirrored value counts as not positive: it is its partner's copy.
      if (!(s1 > 0 && s2 > 0) || mirrored[j] || mirrored[w_bins - 1 - j]) continue;
      if (s2 != s1) {
        t_sum += std::fabs(w / std::log(s2 / s1) / v.kB);
        ++t_n;
      }
      m1 += w * s1 * g.w_step;
      ++m1_n;
      if (v.T > 0) {
        m1_cl += std::exp(-w / (2 * v.kB * v.T)) * s1 * w * g.w_step;
        ++m1_cl_n;
      } else if (v.weight != 0) {
        // Half the first moment of a free recoil of the scattering unit: data that carry
        // at least half the recoil's first moment are taken as non-classical.
        m1_cl += 0.5 * e_recoil * s1 * g.w_step;
        ++m1_cl_n;
      }
    }
  }
  if (t_n) t_sum /= static_cast<double>(t_n);
  if (m1_n) m1 /= static_cast<double>(m1_n);
  if (m1_cl_n) m1_cl /= static_cast<double>(m1_cl_n);
  return {t_sum, m1, m1_cl};
}

// Decides classical or quantum where undecided, takes the temperature from the data
// where asked, and says so.
void set_kind_and_temperature(SqwVars& v, const GridMoments& mo, const GridAxes& g,
                              const char* file) {
  const char* name = v.compname;
  const double t_guess = mo.t_guess;
  if (v.classical < 0) {
    if (std::fabs(mo.m1) < 2 * g.w_step) {
      v.classical = 1;
    } else if (std::fabs(mo.m1) > std::fabs(mo.m1_cl)) {
      v.classical = 0;
    } else {
      std::printf(
          "Isotropic_Sqw: %s: I do not know if S(q,w) data is classical or quantum.\n"
          "WARNING        First moment M1=%g M1_cl=%g for file %s. Defaulting to classical "
          "case.\n",
          name, mo.m1, mo.m1_cl, file);
      v.classical = 1;
    }
  }
  if (t_guess != 0) {
    if (v.T < 0) v.T = std::fabs(t_guess);
    if (v.verbose >= 1) {
      std::printf(
          "Isotropic_Sqw: %s: Temperature computed from S(q,w) data from %s is T=%g [K] (not "
          "set here).\n",
          name, file, t_guess);
      if (v.T == 0)
        std::printf(
            "Warning:       %s: Use T=-1 to set it. Currently using T=%g, i.e. no detailed "
            "balance.\n",
            name, v.T);
    }
    // The guess comes from rounded data, so it never equals a requested temperature
    // exactly: only a difference beyond its accuracy is a mismatch worth a warning.
    if (v.classical == 0 && v.T > 0 && std::fabs(t_guess - v.T) > TEMPERATURE_MATCH * v.T)
      std::printf(
          "WARNING:       %s: The temperature %g [K] guessed from the non-classical\n"
          "               S(q,w) %s does not match the requested T=%g [K]. Fixing.\n",
          name, t_guess, file, v.T);
  }
  if (v.verbose >= 1 && g.w_bins > 1)
    std::printf("Isotropic_Sqw: %s: S(q,w) data from %s (%s) assumed to be %s.\n", name, file,
                coh_inc(v.type),
                v.classical != 0 ? "classical (symmetrised in energy)"
                                 : "non-classical (includes Bose factor, non symmetric in energy)");
  if (v.classical != 0 && v.verbose >= 1 && v.T > 0)
    std::printf(
        "Isotropic_Sqw: %s: Applying exp(hw/2kT) factor on %s file (classical/symmetric).\n", name,
        file);
}

// Detailed balance: classical data get exp(w/2kT); quantum data get their mirrored half
// from the other side's Bose factor and are moved from the guessed to the requested T.
void apply_detailed_balance(const SqwVars& v, double t_guess, const std::vector<char>& mirrored,
                            const GridAxes& g, Table& full) {
  const double kB = v.kB, T = v.T;
  for (int64_t j = 0; j < g.w_bins; ++j) {
    const double w = g.w_at(j);
    double f = 1;
    if (v.classical != 0) {
      if (T > 0) f = std::exp(w / (2 * kB * T));
    } else {
      if (mirrored[j]) {
        if (t_guess != 0)
          f = std::exp(w / (kB * t_guess));
        else if (T > 0)
          f = std::exp(w / (kB * T));
      }
      if (t_guess != 0 && T > 0 && T != t_guess)
        f *= std::exp(-w / (2 * kB * t_guess)) * std::exp(w / (2 * kB * T));
    }
    if (f == 1) continue;
    for (int64_t i = 0; i < g.q_bins; ++i) full.data[i * g.w_bins + j] *= f;
  }
}

// The normalisation of a grid: its total, and the factor applied to it.
struct Normalisation {
  double intensity;  // after the factor
  double factor;
  double sum_j;  // sum of q^2 S(q,w) dq dw before the factor
};

// Normalises the grid (user factor, or the automatic one from the sum rule of q^2 S(q)).
// false (reported) when the grid holds no intensity.
bool normalise(const SqwVars& v, int64_t n_q, const GridAxes& g, Table& full, Normalisation& out) {
  double sum_i = 0, sum_j = 0;
  for (int64_t i = 0; i < g.q_bins; ++i) {
    const double q = g.q_at(i);
    double r = 0;
    for (int64_t j = 0; j < g.w_bins; ++j) r += grid(full, i, j);
    sum_i += r * g.w_step * g.q_step;
    sum_j += q * q * r * g.w_step * g.q_step;
  }
  if (sum_i == 0) {
    std::printf(
        "Isotropic_Sqw: %s: No valid data in the selected (Q,w) range.\n"
        "ERROR          Available Sqw data is\n",
        v.compname);
    std::printf("                 q=[%g:%g] w=[%g:%g]\n", g.q_min, g.q_max, g.w_min_file,
                g.w_max_file);
    return false;
  }
  double intensity = sum_i * (g.q_max - g.q_min) / static_cast<double>(n_q);
  double factor = 1;
  if (v.norm > 0) {
    factor = v.norm;
  } else if (v.norm < 0) {
    const double x = v.type == 'c' ? TWO_PI2 * v.rho : 0;
    factor = sum_j != 0 ? (g.q_max * g.q_max * g.q_max / 3 - x) / sum_j : 0;
  }
  if (factor < 0) {
    std::printf(
        "Isotropic_Sqw: %s: normalisation factor is negative. rho=%g [Angs^-3] may be too "
        "high.\n"
        "WARNING        Disabling renormalization i.e. keeping initial S(q,w).\n",
        v.compname, v.rho);
  } else if (factor != 1 && factor != 0) {
    for (int64_t k = 0; k < g.q_bins * g.w_bins; ++k) full.data[k] *= factor;
    intensity *= factor;
  }
  Table_Stat(&full);
  full.x_min = 0;
  full.x_max = g.q_max;
  full.x_step = g.q_step;
  out = {intensity, factor, sum_j};
  return true;
}

void report_grid(const SqwVars& v, const GridAxes& g, const Normalisation& nm, const char* file) {
  if (v.verbose < 1) return;
  std::printf(
      "Isotropic_Sqw: %s: Generated %s %scoherent Sqw\n"
      "                   q=[%g:%g Angs-1] w=[%g:%g meV] |S|=%g size=[%lix%li] sigma=%g "
      "[barns]\n",
      v.compname, file, v.type == 'c' ? "" : "in", g.q_min, g.q_max, g.w_min_file, g.w_max_file,
      nm.intensity, static_cast<long>(g.q_bins), static_cast<long>(g.w_bins),
      v.type == 'c' ? v.sigma_coh : v.sigma_inc);
  if (g.w_max < 0.01) std::printf("               Mainly elastic scattering.\n");
  if (v.norm > 0 && v.norm != 1)
    std::printf("                   normalization factor S(q,w)*%g (user)\n", nm.factor);
  else if (v.norm < 0)
    std::printf("                   normalization factor S(q,w)*%g (auto) \\int q^2 S(q) dq=%g\n",
                nm.factor, nm.sum_j);
}

}  // namespace

void Sqw_Data_init(SqwDataSet* data) {
  if (data == nullptr) return;
  ondrix::sqw::clear_sampling_tables(*data);
  data->q_bins = data->w_bins = 0;
  data->q_max = data->w_max = 0;
  data->q_step = data->w_step = 1;
  data->lookup_length = 100;
  data->filename[0] = '\0';
  data->intensity = 0;
  data->Ei_max = 0;
  data->iqSq_length = 100;
  data->type = ' ';
  data->q_min_file = 0;
}

SqwDataSet* Sqw_readfile(SqwVars* vars, const char* file, SqwDataSet* data) {
  if (vars == nullptr || data == nullptr) return nullptr;
  SqwVars& v = *vars;
  const char* name = v.compname;
  Sqw_Data_init(data);
  if (no_file(file)) return data;

  int64_t n_blocks = 0;
  Table* blocks = Table_Read_Array(file, &n_blocks);
  std::snprintf(data->filename, sizeof data->filename, "%s", file);
  if (blocks == nullptr) return nullptr;
  if (n_blocks <= 0) {  // unreadable or empty: the table reader has said why
    Table_Free_Array(blocks);
    // A name that is not found is a typing mistake, not a request for no scattering.
    if (!ondrix::tables::input_found(file)) ondrix::zq_exit(1);
    return nullptr;
  }
  take_file_header(v, blocks[0]);
  bool powder = false;
  blocks = as_three_blocks(v, blocks, n_blocks, powder, file);

  // A missing block (two blocks in the file) reads as an empty table.
  Table empty{};
  Table* qt = &blocks[0];
  Table* wt = n_blocks >= 2 ? &blocks[1] : &empty;
  Table* st = n_blocks >= 3 ? &blocks[2] : &empty;
  if (n_blocks >= 1) std::snprintf(qt->file_name, sizeof qt->file_name, "%s#q", file);
  if (n_blocks >= 2) std::snprintf(wt->file_name, sizeof wt->file_name, "%s#w", file);
  if (n_blocks >= 3) std::snprintf(st->file_name, sizeof st->file_name, "%s#sqw", file);
  if (v.verbose >= 3) {
    std::printf("Isotropic_Sqw: %s file read, analysing...\n", file);
    Table_Info_Array(blocks);
  }

  const int64_t n_q = qt->rows * qt->columns;
  const int64_t n_w = wt->rows * wt->columns;
  if (n_w < 1 || n_q < 2) {
    std::printf(
        "Isotropic_Sqw: %s: Data file %s has incomplete q or omega information (%lix%li).\n"
        "ERROR          Exiting.\n",
        name, file, static_cast<long>(n_q), static_cast<long>(n_w));
    free_blocks(blocks, powder);
    return data;
  }

  Table_Stat(qt);
  Table_Stat(wt);
  Table full{};
  GridAxes g{};
  if (!make_grid(v, *qt, *wt, n_q, full, g, file)) {
    free_blocks(blocks, powder);
    return nullptr;
  }
  data->q_bins = g.q_bins;
  data->q_max = g.q_max;
  data->w_bins = g.w_bins;
  data->q_step = g.q_step;
  data->w_max = g.w_max;
  data->w_step = g.w_step;
  data->q_min_file = g.q_min;
  if (v.verbose >= 3)
    std::printf("Isotropic_Sqw: %s: Creating Sqw_full... (%s, %s)\n", name, file, coh_inc(v.type));
  const std::vector<char> mirrored = resample(v, *qt, *wt, *st, n_q, n_w, g, full, file);
  free_blocks(blocks, powder);

  const GridMoments mo = moments_of(v, full, g, mirrored);
  set_kind_and_temperature(v, mo, g, file);
  apply_detailed_balance(v, mo.t_guess, mirrored, g, full);
  Normalisation nm{};
  if (!normalise(v, n_q, g, full, nm)) {
    Table_Free(&full);
    return nullptr;
  }
  report_grid(v, g, nm, file);

  if (!build_sampling_tables(v, *data, full, file)) return nullptr;
  data->intensity = nm.intensity;  // only a data set with its tables holds data
  return data;
}

double Sqw_init(SqwVars* vars, const char* file_coh, const char* file_inc) {
  if (vars == nullptr) return 0;
  SqwVars& v = *vars;
  v.type = 'i';
  SqwDataSet* inc = Sqw_readfile(vars, file_inc, &v.data_inc);
  v.type = 'c';
  SqwDataSet* coh = Sqw_readfile(vars, file_coh, &v.data_coh);
  if (inc == nullptr) return 0;
  double result = 0;
  if (v.data_inc.intensity == 0 && v.sigma_inc > 0) {
    result = 1;
    if (v.verbose >= 1)
      std::printf(
          "Isotropic_Sqw: %s: Using Isotropic elastic incoherent scattering (sigma=%g [barns])\n",
          v.compname, v.sigma_inc);
  }
  if (coh == nullptr) return 0;
  v.data_coh.type = 'c';
  v.data_inc.type = 'i';
  if (v.data_coh.intensity == 0 && v.sigma_coh != 0)
    std::printf(
        "Isotropic_Sqw: %s: Coherent scattering Sqw intensity is null.\n"
        "Warning        Disabling coherent scattering.\n",
        v.compname);
  if (v.data_inc.intensity != 0 && v.data_coh.intensity != 0) {
    const char* what = nullptr;
    if (v.data_coh.q_bins != v.data_inc.q_bins) what = "Q axis size";
    if (v.data_coh.w_bins != v.data_inc.w_bins) what = "Energy axis size";
    if (v.data_coh.q_max != v.data_inc.q_max) what = "Q axis limits";
    if (v.data_coh.w_max != v.data_inc.w_max) what = "Energy axis limits";
    if (what)
      std::printf(
          "Isotropic_Sqw: %s: Sqw data from files %s and %s do not match\n"
          "WARNING        wrong %s\n",
          v.compname, file_coh, file_inc, what);
  }
  return result == 1 ? result : v.data_inc.intensity + v.data_coh.intensity;
}
