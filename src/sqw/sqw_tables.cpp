// sqw/sqw_tables.cpp: the tables the scattering draws from (cross section against
// incident energy, P(w), P(Q|w) and their lookups) and the two searches over them.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "runtime/constants.h"
#include "runtime/inline_math.h"
#include "sqw/sqw.h"
#include "sqw/sqw_internal.h"

namespace {

using namespace ondrix::sqw;

// Slot of the lookup for a uniform number, range-checked before the conversion.
int64_t lookup_slot(double randnum, int64_t length) {
  const double x = ondrix::floor_exact(static_cast<double>(length) * randnum);
  if (!(x > 0)) return 0;
  return x >= static_cast<double>(length - 1) ? length - 1 : static_cast<int64_t>(x);
}

// The first index at or after s whose cumulated value reaches randnum (n if none).
template <class Bin>
inline int64_t walk_from(const Bin* bins, int64_t s, int64_t n, double randnum) {
  while (s < n && randnum > bins[s].cumul_proba) ++s;
  return s;
}

// Slot of a finer start table (`slots` a power of two) for a number: floor(randnum slots),
// which is exact, so the slot's lower edge is never above randnum; 0 below the table or for
// NaN (where the walk stops at once), `slots` from 1 on.
inline int64_t start_slot(double randnum, int64_t slots) {
  const double x = randnum * static_cast<double>(slots);
  if (!(x >= 0)) return 0;
  return x < static_cast<double>(slots) ? static_cast<int64_t>(x) : slots;
}

// Where the cumulated values rise, the bins below randnum come first, then those that
// reach it: a walk from any index at or below the first that reaches it ends there. So the
// searches may start from the finer tables instead of the lookups.

// Whether the cumulated probabilities never fall and hold no NaN.
template <class Bin>
bool rising(const std::vector<Bin>& bins) {
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const double c = bins[i].cumul_proba;
    if (c != c || (i > 0 && !(c >= bins[i - 1].cumul_proba))) return false;
  }
  return true;
}

// Where the walks of the two searches below start: the quotient's index, clamped to
// [0, n]. Since q_i = i q_step only rises for q_step > 0, the walks end at the same index
// from any start.
inline int64_t walk_start(double y, int64_t n) {
  if (!(y > 0)) return 0;
  return y >= static_cast<double>(n) ? n : static_cast<int64_t>(y);
}

// Smallest i with q_i >= x (q_bins if none), with the comparisons of the direct sum.
int64_t first_at_or_above(const SqwDataSet& d, double x) {
  auto q = [&](int64_t i) { return static_cast<double>(i) * d.q_step; };
  int64_t i;
  if (d.q_step > 0) {
    if (x <= 0) return 0;  // q_0 = 0
    i = walk_start(x / d.q_step, d.q_bins);
  } else {
    double g = ondrix::ceil_exact(x / d.q_step);
    if (!(g > 0)) g = 0;
    i = g >= static_cast<double>(d.q_bins) ? d.q_bins : static_cast<int64_t>(g);
  }
  while (i > 0 && q(i - 1) >= x) --i;
  while (i < d.q_bins && !(q(i) >= x)) ++i;
  return i;
}

// Smallest i with q_i > x (q_bins if none).
int64_t first_above(const SqwDataSet& d, double x) {
  auto q = [&](int64_t i) { return static_cast<double>(i) * d.q_step; };
  int64_t i;
  if (d.q_step > 0) {
    i = walk_start(x / d.q_step + 1, d.q_bins);
  } else {
    double g = ondrix::floor_exact(x / d.q_step) + 1;
    if (!(g > 0)) g = 0;
    i = g >= static_cast<double>(d.q_bins) ? d.q_bins : static_cast<int64_t>(g);
  }
  while (i > 0 && q(i - 1) > x) --i;
  while (i < d.q_bins && !(q(i) > x)) ++i;
  return i;
}

// Per energy column j the cumulated sums of S(q_i, w_j) q_i over i (q_bins + 1 entries
// per column, the first 0).
std::vector<double> cumulated_q_sums(const SqwDataSet& d) {
  const std::size_t stride = static_cast<std::size_t>(d.q_bins) + 1;
  std::vector<double> cumul(stride * static_cast<std::size_t>(d.w_bins), 0.0);
  for (int64_t j = 0; j < d.w_bins; ++j) {
    double* c = &cumul[static_cast<std::size_t>(j) * stride];
    for (int64_t i = 0; i < d.q_bins; ++i)
      c[i + 1] = c[i] + grid(d.Sqw, i, j) * (static_cast<double>(i) * d.q_step);
  }
  return cumul;
}

// Sqw_integrate_iqSq from the cumulated sums: one pass over the energy columns instead of
// one over the whole grid (elastic data: one column).
double integrate_cumulated(const SqwDataSet& d, const std::vector<double>& cumul, double Ei) {
  const std::size_t stride = static_cast<std::size_t>(d.q_bins) + 1;
  const double ki = SQRT_K2 * std::sqrt(Ei);
  double sum = 0;
  for (int64_t j = 0; j < d.w_bins; ++j) {
    const double w = static_cast<double>(j) * d.w_step - d.w_max;
    if (w > Ei) continue;
    const double kf = SQRT_K2 * std::sqrt(Ei - w);
    const int64_t first = first_at_or_above(d, ki - kf);
    const int64_t last = first_above(d, ki + kf);  // one past the last q <= ki + kf
    if (last > first) {
      const double* c = &cumul[static_cast<std::size_t>(j) * stride];
      sum += c[last] - c[first];
    }
  }
  return sum * d.q_step * d.w_step;
}

inline double clamp01(double x) {
  return x >= 0 ? (x <= 1 ? x : 1) : 0;
}

// Bin index from a double, range-checked before the conversion.
inline int64_t index_in(double x, int64_t n) {
  if (!(x > 0)) return 0;
  return x >= static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(x);
}

}  // namespace

double Sqw_integrate_iqSq(const SqwDataSet* data, double Ei) {
  if (data == nullptr || data->Sqw.data == nullptr) return 0;
  const SqwDataSet& d = *data;
  const double ki = SQRT_K2 * std::sqrt(Ei);
  double sum = 0;
  for (int64_t j = 0; j < d.w_bins; ++j) {
    const double w = static_cast<double>(j) * d.w_step - d.w_max;
    if (w > Ei) continue;
    const double kf = SQRT_K2 * std::sqrt(Ei - w);
    const double lo = ki - kf, hi = ki + kf;
    for (int64_t i = 0; i < d.q_bins; ++i) {
      const double q = static_cast<double>(i) * d.q_step;
      if (lo <= q && q <= hi) sum += grid(d.Sqw, i, j) * q;
    }
  }
  return sum * d.q_step * d.w_step;
}

namespace {

// Sqw_search_SW where SW_slots is set.
[[gnu::always_inline]] inline int search_sw_started(const SqwDataSet& d, double randnum) {
  if (!(randnum >= 0)) randnum = 0;
  if (randnum > 1) randnum = 1;
  const int64_t n = d.w_bins;
  const int64_t first = d.SW_start[static_cast<int64_t>(randnum * static_cast<double>(d.SW_slots))];
  const int64_t s = walk_from(d.SW.data(), first, n, randnum);
  return static_cast<int>(s < n ? s : n - 1);
}

// Sqw_search_Q_proba_per_w where QW_slots is set and row index_w rises.
[[gnu::always_inline]] inline int search_q_started(const SqwDataSet& d, double randnum,
                                                   int index_w) {
  const int32_t* start = d.QW_start.data() + index_w * (d.QW_slots + 1);
  const int64_t first = start[start_slot(randnum, d.QW_slots)];
  return static_cast<int>(walk_from(d.QW[index_w].data(), first, d.q_bins, randnum));
}

}  // namespace

int Sqw_search_SW(const SqwDataSet* data, double randnum) {
  const SqwDataSet& d = *data;
  if (d.SW_slots > 0) return search_sw_started(d, randnum);  // rising, more than one entry
  if (!(randnum >= 0)) randnum = 0;
  if (randnum > 1) randnum = 1;
  if (d.w_bins == 1) return 0;
  int64_t s = 0;
  if (!d.SW_lookup.empty()) {
    s = d.SW_lookup[lookup_slot(randnum, d.lookup_length)] - 1;
    if (s < 0) s = 0;
  }
  if (d.SW.empty()) {
    std::fprintf(stderr,
                 "Isotropic_Sqw: Warning: No corresponding value in the SW. randnum too big.\n");
    std::fprintf(stderr,
                 "  index_w=%i ; randnum=%f ; Sqw.SW[index_w-1].cumul_proba=%f (Sqw_search_SW)\n",
                 static_cast<int>(s), randnum, 0.0);
    return static_cast<int>(s - 1);
  }
  const int64_t n = d.w_bins;
  s = walk_from(d.SW.data(), s, n, randnum);
  return static_cast<int>(s < n ? s : n - 1);
}

int Sqw_search_Q_proba_per_w(const SqwDataSet* data, double randnum, int index_w) {
  const SqwDataSet& d = *data;
  if (d.QW_slots > 0 && index_w >= 0 && index_w < d.w_bins && d.QW_rising[index_w])
    return search_q_started(d, randnum, index_w);
  int64_t s = 0;
  const bool row_ok =
      index_w >= 0 && static_cast<std::size_t>(index_w) < d.QW.size() && !d.QW[index_w].empty();
  if (row_ok && static_cast<std::size_t>(index_w) < d.QW_lookup.size() &&
      !d.QW_lookup[index_w].empty()) {
    s = d.QW_lookup[index_w][lookup_slot(randnum, d.lookup_length)] - 1;
    if (s < 0) s = 0;
  }
  if (!row_ok) return -1;
  return static_cast<int>(walk_from(d.QW[index_w].data(), s, d.q_bins, randnum));
}

SqwTransfer Sqw_draw_transfer(const SqwDataSet& D, double Ei, double u_w, double u_q, double& rho_w,
                              double& rho_q) {
  // Every field is written on every path (no zeroing of the whole first).
  SqwTransfer t;
  t.bad_rho_w = t.bad_rho_q = 0;
  t.rho_w_bad = t.rho_q_bad = false;
  const int64_t wb = D.w_bins, qb = D.q_bins;
  // Energy: below the largest transfer that Ei can give. (Clamped into [0, wb - 1], the
  // quotient's floor gives the same entry as the quotient; a single entry is the one.)
  const int64_t j_max =
      wb == 1 ? 0 : index_in((Ei / D.w_max + 1) * 0.5 * static_cast<double>(wb), wb);
  const double cj = D.SW[j_max].cumul_proba;
  const double r_wmax = cj < 1 ? cj : 1;
  t.r_w = u_w * r_wmax;
  // An entry of SW (SW holds w_bins entries): the search of a single one gives it.
  int j = 0;
  if (D.SW_slots > 0)
    j = search_sw_started(D, t.r_w);
  else if (wb != 1)
    j = Sqw_search_SW(&D, t.r_w);
  t.index_w = j;
  if (wb < 2) {
    t.w = D.SW[j].w;
  } else {
    double rw;
    if (j >= 1) {
      rw = (t.r_w - D.SW[j - 1].cumul_proba) / (D.SW[j].cumul_proba - D.SW[j - 1].cumul_proba);
    } else {
      rw = D.SW[0].cumul_proba != 0 ? t.r_w / D.SW[0].cumul_proba : 0;
    }
    if (!(rw >= 0 && rw <= 1)) {
      t.rho_w_bad = true;
      t.bad_rho_w = rw;
      rw = clamp01(rw);
    }
    rho_w = rw;
    if (j >= 1) {
      // Entry j owns the probability between its predecessor's cumulated value and its
      // own: spread it over the cell centred on w[j], not between w[j-1] and w[j].
      t.w = D.SW[j - 1].w * (1 - rho_w) + D.SW[j].w * rho_w + 0.5 * D.w_step;
      if (t.w > D.w_max) t.w = D.w_max;
    } else {
      const double w0 = D.SW[0].w != 0 ? D.SW[0].w : D.SW[1].w;
      t.w = w0 * rho_w;
    }
  }
  // Momentum: from the whole row, as the energy was drawn from q S(q,w) summed over the
  // whole row; the caller's triangle test rejects what is out of reach. Cutting the row
  // short would weigh each energy by (whole row) / (row up to the cut).
  t.r_q = u_q;
  const bool started = D.QW_slots > 0 && D.QW_rising[j];
  int i = started ? search_q_started(D, t.r_q, j) : Sqw_search_Q_proba_per_w(&D, t.r_q, j);
  t.index_q = i;
  if (i == -1) {
    t.q = 0;
    return t;
  }
  if (i >= qb) i = static_cast<int>(qb - 1);  // beyond the row: its last entry
  t.index_q = i;
  if (qb < 2 || i < 1) {
    t.q = D.QW[j][i].Q;
    return t;
  }
  const std::vector<QBin>& row = D.QW[j];
  double rq = (t.r_q - row[i - 1].cumul_proba) / (row[i].cumul_proba - row[i - 1].cumul_proba);
  if (!(rq >= 0 && rq <= 1)) {
    t.rho_q_bad = true;
    t.bad_rho_q = rq;
    rq = clamp01(rq);
  }
  rho_q = rq;
  // Between rows j - 1 and j, or 0 and 1, wherever there are two; every row holds the same
  // Q values (i q_step), so both give the same value.
  const double q_row = row[i - 1].Q * (1 - rho_q) + row[i].Q * rho_q;
  t.q = wb > 1 ? q_row * (1 - rho_w) + q_row * rho_w : q_row;
  // Likewise the share of Q entry i is centred on Q[i].
  t.q += 0.5 * D.q_step;
  if (t.q > D.q_max) t.q = D.q_max;
  return t;
}

double Sqw_sigma_elastic(const SqwDataSet* data, double Ei) {
  if (data == nullptr || data->iq_cumul.empty()) return 0;
  return cross_section(data->iq_sigma, Ei, integrate_cumulated(*data, data->iq_cumul, Ei));
}

void Sqw_release_tables(SqwDataSet* data) {
  if (data == nullptr) return;
  Table_Free(&data->iqSq);
  ondrix::sqw::clear_sampling_tables(*data);
}

void ondrix::sqw::clear_sampling_tables(SqwDataSet& data) {
  std::vector<double>().swap(data.iq_cumul);
  data.iq_sigma = 0;
  std::vector<double>().swap(data.iq_integral);
  std::vector<double>().swap(data.iq_threshold);
  std::vector<int32_t>().swap(data.iq_cell_start);
  data.iq_cell_scale = 0;
  data.iq_cells = 0;
  data.iq_row_step = 0;
  data.iq_rows_direct = false;
  std::vector<SwBin>().swap(data.SW);
  std::vector<std::vector<QBin>>().swap(data.QW);
  std::vector<int64_t>().swap(data.SW_lookup);
  std::vector<std::vector<int64_t>>().swap(data.QW_lookup);
  data.SW_rising = false;
  std::vector<char>().swap(data.QW_rising);
  data.SW_slots = data.QW_slots = 0;
  std::vector<int32_t>().swap(data.SW_start);
  std::vector<int32_t>().swap(data.QW_start);
}

namespace {

// Whether the kinematic range of elastic data at energy E holds q = x: whether x <= ki + kf,
// with kf = ki, as integrate_cumulated has them for w = +0.
bool range_holds(double x, double E) {
  const double ki = SQRT_K2 * std::sqrt(E);
  return x <= ki + ki;
}

// The least energy whose range holds q = x (infinite: none): the range only grows with
// the energy, and non-negative doubles are ordered as their bits.
double threshold_energy(double x) {
  constexpr double LARGEST = std::numeric_limits<double>::max();
  if (!range_holds(x, LARGEST)) return std::numeric_limits<double>::infinity();
  uint64_t lo = 0, hi = std::bit_cast<uint64_t>(LARGEST);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (range_holds(x, std::bit_cast<double>(mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return std::bit_cast<double>(lo);
}

// The tables sigma_elastic_summed reads, for elastic data whose single energy is +0 on a
// rising q grid; `cumul` holds the cumulated sums.
void build_elastic_sums(SqwDataSet& data, const std::vector<double>& cumul) {
  const int64_t n = data.q_bins;
  // The sums integrate_cumulated forms from q_0 to q_i, with its operations.
  data.iq_integral.resize(static_cast<std::size_t>(n) + 1);
  for (int64_t i = 0; i <= n; ++i) {
    double sum = 0;
    if (i > 0) sum += cumul[i] - cumul[0];
    data.iq_integral[i] = sum * data.q_step * data.w_step;
  }
  // One more, infinite, ends the count without a bound to test.
  data.iq_threshold.assign(static_cast<std::size_t>(n) + 1, INFINITY);
  for (int64_t i = 0; i < n; ++i)
    data.iq_threshold[i] = threshold_energy(static_cast<double>(i) * data.q_step);
  // Cells of sqrt(E), twice as many as q values up to the last one held: about one
  // threshold in two cells. Any positive scale gives the same counts.
  int64_t cells = 1;
  while (cells < 2 * n) cells *= 2;
  double top = 0;
  for (const double t : data.iq_threshold)
    if (std::isfinite(t)) top = t;
  const double scale = top > 0 ? static_cast<double>(cells) / std::sqrt(top) : 1;
  data.iq_cells = cells;
  data.iq_cell_scale = scale;
  // Entry g counts the thresholds whose cell is below g: each lies below any energy of
  // cell g, since the cell only rises with the energy.
  std::vector<int32_t>& start = data.iq_cell_start;
  start.assign(static_cast<std::size_t>(cells) + 1, 0);
  for (const double t : data.iq_threshold) {
    const int64_t g = elastic_cell(data, t);
    if (g < cells) ++start[g + 1];
  }
  for (int64_t g = 1; g <= cells; ++g) start[g] += start[g - 1];
}

// The cross section against incident energy (iqSq); `full` becomes data.Sqw. false
// (reported, `full` released) when it cannot be allocated.
bool build_iqsq(const SqwVars& vars, SqwDataSet& data, Table& full, const char* file) {
  const char* name = vars.compname;
  Table iq{};
  if (Table_Init(&iq, data.iqSq_length, 1) == 0) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate [int q S(q,w) dq dw] array (%li bytes).\n"
        "ERROR          Exiting.\n",
        name, static_cast<long>(data.lookup_length * 8));
    Table_Free(&full);
    return false;
  }
  if (vars.verbose >= 3)
    std::printf("Isotropic_Sqw: %s: Creating Sigma(Ei=0:%g [meV]) with %li entries...(%s %s)\n",
                name, data.Ei_max, static_cast<long>(data.iqSq_length), file, coh_inc(vars.type));
  data.Sqw = full;
  const double sigma = vars.type == 'c' ? vars.sigma_coh : vars.sigma_inc;
  const double e_step = data.Ei_max / static_cast<double>(data.iqSq_length);
  std::vector<double> cumul = cumulated_q_sums(data);
  for (int64_t n = 0; n < data.iqSq_length; ++n) {
    const double E = static_cast<double>(n) * e_step;
    const double s = cross_section(sigma, E, integrate_cumulated(data, cumul, E));
    Table_SetElement(&iq, n, 0, s);
  }
  std::snprintf(iq.file_name, sizeof iq.file_name, "[sigma/2Ki^2 int q S(q,w) dq dw] from %s",
                file);
  Table_Stat(&iq);
  iq.x_min = 0;
  iq.x_max = data.Ei_max;
  iq.x_step = e_step;
  iq.block_number = 1;
  data.iqSq = iq;
  bool direct =
      iq.columns == 1 && iq.rows >= 3 && std::strncmp(iq.method, "linear", sizeof iq.method) == 0;
  for (int64_t n = 0; direct && n < iq.rows; ++n)
    direct = std::isfinite(iq.data[n]) && !std::signbit(iq.data[n]);
  data.iq_rows_direct = direct;
  // Elastic data: the cross section is a staircase in energy (a line joins at
  // E = (hbar q)^2 / 8m), which no table interpolation follows; keep what gives it exactly.
  if (data.w_bins == 1) {
    const double w = 0 * data.w_step - data.w_max;  // as integrate_cumulated has it
    if (std::bit_cast<uint64_t>(w) == 0 && data.q_step > 0) build_elastic_sums(data, cumul);
    data.iq_cumul.swap(cumul);
    data.iq_sigma = sigma;
  }
  return true;
}

// SW: the probability of each energy transfer and its normalised cumulation. false
// (reported) when it cannot be had or holds nothing.
bool build_sw(const SqwVars& vars, SqwDataSet& data, const Table& full) {
  const char* name = vars.compname;
  const int64_t q_bins = data.q_bins, w_bins = data.w_bins;
  try {
    data.SW.assign(static_cast<std::size_t>(w_bins), SwBin{0, 0, 0});
  } catch (const std::bad_alloc&) {
    std::printf("Isotropic_Sqw: %s: Cannot allocate SW (%li bytes).\nERROR          Exiting.\n",
                name, static_cast<long>(w_bins * 24));
    return false;
  }
  double total = 0;
  for (int64_t j = 0; j < w_bins; ++j) {
    SwBin& b = data.SW[j];
    b.w = static_cast<double>(j) * data.w_step - data.w_max;
    // Momenta are drawn at fixed w from Q S(Q,w), so the energy must be drawn from the
    // same weight summed over Q: from S alone, energies where S sits at small Q (the
    // elastic line) would be favoured and every inelastic line drawn too narrow.
    for (int64_t i = 0; i < q_bins; ++i)
      b.proba += grid(full, i, j) * (static_cast<double>(i) * data.q_step) * data.q_step;
    b.cumul_proba = j == 0 ? 0 : b.proba + data.SW[j - 1].cumul_proba;
    total += b.proba;
  }
  if (total == 0) {
    std::printf("Isotropic_Sqw: %s: Total S(q,w) intensity is NULL.\nERROR          Exiting.\n",
                name);
    return false;
  }
  const double last_sw = data.SW[w_bins - 1].cumul_proba;
  for (SwBin& b : data.SW) b.cumul_proba /= last_sw;  // 0/0 for elastic data: never read
  data.SW_rising = rising(data.SW);
  if (vars.verbose >= 3)
    std::printf("Isotropic_Sqw: %s: Generated normalized SW[%li] in range [0:%g]\n", name,
                static_cast<long>(w_bins), data.SW[w_bins - 1].cumul_proba);

  return true;
}

// QW: per energy transfer, the momentum distribution and its normalised cumulation.
// false (reported) when it cannot be allocated.
bool build_qw(const SqwVars& vars, SqwDataSet& data, const Table& full) {
  const char* name = vars.compname;
  const int64_t q_bins = data.q_bins, w_bins = data.w_bins;
  try {
    data.QW.resize(static_cast<std::size_t>(w_bins));
  } catch (const std::bad_alloc&) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate P(Q|w) array (%li bytes).\nERROR          Exiting.\n",
        name, static_cast<long>(w_bins * 8));
    return false;
  }
  for (int64_t j = 0; j < w_bins; ++j) {
    std::vector<QBin>& row = data.QW[j];
    try {
      row.assign(static_cast<std::size_t>(q_bins), QBin{0, 0, 0});
    } catch (const std::bad_alloc&) {
      std::printf(
          "Isotropic_Sqw: %s: Cannot allocate P(Q|w)[%li] (%li bytes).\nERROR          "
          "Exiting.\n",
          name, static_cast<long>(j), static_cast<long>(q_bins * 24));
      return false;
    }
    for (int64_t i = 0; i < q_bins; ++i) {
      QBin& b = row[i];
      b.Q = static_cast<double>(i) * data.q_step;
      b.proba = grid(full, i, j);
      b.cumul_proba = i == 0 ? 0 : b.Q * b.proba + row[i - 1].cumul_proba;
    }
    const double last = row[q_bins - 1].cumul_proba;
    for (QBin& b : row) b.cumul_proba /= last;  // an empty row gives 0/0: never drawn
  }
  data.QW_rising.resize(data.QW.size());
  for (std::size_t j = 0; j < data.QW.size(); ++j) data.QW_rising[j] = rising(data.QW[j]) ? 1 : 0;
  if (vars.verbose >= 3) std::printf("Isotropic_Sqw: %s: Generated P(Q|w)\n", name);

  return true;
}

// Entries k < count of a table over rising cumulated values: where the walk from 0 for
// k / divisor ends, carried on from the entry before (the ends only rise with k).
template <class Bin, class Index>
void fill_first_reaching(const Bin* bins, int64_t n, int64_t count, int64_t divisor, Index* out) {
  int64_t i = 0;
  for (int64_t k = 0; k < count; ++k) {
    const double r = static_cast<double>(k) / static_cast<double>(divisor);
    while (i < n && r > bins[i].cumul_proba) ++i;
    out[k] = static_cast<Index>(i);
  }
}

// The lookups that start the searches of SW and QW; without memory they are left out
// (searches are then slower, not different).
void build_lookups(const SqwVars& vars, SqwDataSet& data) {
  const char* name = vars.compname;
  const int64_t w_bins = data.w_bins;
  // Lookups: built by plain walks (none exists yet), stored only when complete; over rising
  // cumulations each walk carries on from the one before.
  const int64_t L = data.lookup_length;
  std::vector<int64_t> sw_lookup;
  try {
    sw_lookup.resize(static_cast<std::size_t>(L));
    if (data.SW_rising && w_bins > 1) {
      fill_first_reaching(data.SW.data(), w_bins, L, L, sw_lookup.data());
      for (int64_t& s : sw_lookup) s = s < w_bins ? s : w_bins - 1;
    } else {
      for (int64_t k = 0; k < L; ++k)
        sw_lookup[k] = Sqw_search_SW(&data, static_cast<double>(k) / static_cast<double>(L));
    }
  } catch (const std::bad_alloc&) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate SW_lookup (%li bytes).\nWarning        Will be "
        "slower.\n",
        name, static_cast<long>(L * 8));
    sw_lookup.clear();
  }
  std::vector<std::vector<int64_t>> qw_lookup;
  try {
    qw_lookup.resize(static_cast<std::size_t>(w_bins));
    for (int64_t j = 0; j < w_bins; ++j) {
      qw_lookup[j].resize(static_cast<std::size_t>(L));
      if (data.QW_rising[j] && data.q_bins > 0) {
        fill_first_reaching(data.QW[j].data(), data.q_bins, L, L, qw_lookup[j].data());
        continue;
      }
      for (int64_t k = 0; k < L; ++k)
        qw_lookup[j][k] = Sqw_search_Q_proba_per_w(
            &data, static_cast<double>(k) / static_cast<double>(L), static_cast<int>(j));
    }
  } catch (const std::bad_alloc&) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate QW_lookup (%li bytes).\nWarning        Will be "
        "slower.\n",
        name, static_cast<long>(w_bins * 8));
    qw_lookup.clear();
  }
  data.SW_lookup.swap(sw_lookup);
  data.QW_lookup.swap(qw_lookup);
  if ((!data.SW_lookup.empty() || !data.QW_lookup.empty()) && vars.verbose >= 3)
    std::printf("Isotropic_Sqw: %s: Generated lookup tables with %li entries\n", name,
                static_cast<long>(L));
}

// Twice as many slots as entries (a power of two, at most `most`): a search then passes on
// average fewer than one entry of its slot.
int64_t start_slots(int64_t n, int64_t most) {
  int64_t slots = 1;
  while (slots < 2 * n && slots < most) slots *= 2;
  return slots;
}

// The finer start tables of the rising cumulations; without memory they are left out.
void build_starts(SqwDataSet& data) {
  constexpr int64_t MOST_SLOTS = 4096;
  constexpr int64_t MOST_QW_ENTRIES = int64_t{1} << 22;
  const int64_t w_bins = data.w_bins, q_bins = data.q_bins;
  try {
    if (data.SW_rising && w_bins > 1) {
      const int64_t slots = start_slots(w_bins, MOST_SLOTS);
      data.SW_start.resize(static_cast<std::size_t>(slots + 1));
      fill_first_reaching(data.SW.data(), w_bins, slots + 1, slots, data.SW_start.data());
      data.SW_slots = slots;
    }
    int64_t most = MOST_SLOTS;
    while (most > 1 && w_bins * (most + 1) > MOST_QW_ENTRIES) most /= 2;
    if (q_bins > 0 && w_bins > 0 && w_bins * 2 <= MOST_QW_ENTRIES) {
      const int64_t slots = start_slots(q_bins, most);
      data.QW_start.resize(static_cast<std::size_t>(w_bins * (slots + 1)));
      for (int64_t j = 0; j < w_bins; ++j)
        if (data.QW_rising[j])
          fill_first_reaching(data.QW[j].data(), q_bins, slots + 1, slots,
                              &data.QW_start[j * (slots + 1)]);
      data.QW_slots = slots;
    }
  } catch (const std::bad_alloc&) {
    data.SW_slots = data.QW_slots = 0;
    std::vector<int32_t>().swap(data.SW_start);
    std::vector<int32_t>().swap(data.QW_start);
  }
}

}  // namespace

namespace ondrix::sqw {

bool build_sampling_tables(SqwVars& vars, SqwDataSet& data, Table& full, const char* file) {
  data.lookup_length = vars.lookup_length > 0 ? vars.lookup_length : 100;
  data.iqSq_length = data.w_bins > 1 ? data.lookup_length : data.q_bins;
  const double kq = ondrix::K2V * data.q_max;
  data.Ei_max = std::fmax(0.5 * ondrix::VS2E * kq * kq, 2 * data.w_max);
  data.iq_row_step = data.Ei_max / static_cast<double>(data.iqSq_length);
  if (!build_iqsq(vars, data, full, file)) return false;
  if (!build_sw(vars, data, full) || !build_qw(vars, data, full)) {
    Table_Free(&data.Sqw);
    Sqw_release_tables(&data);
    return false;
  }
  build_lookups(vars, data);
  build_starts(data);
  return true;
}

}  // namespace ondrix::sqw
