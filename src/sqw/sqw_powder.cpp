// sqw/sqw_powder.cpp: powder diffraction lines (or a static S(q)) turned into an elastic
// S(q,w) in the three-block form of an S(q,w) file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/constants.h"
#include "sqw/sqw.h"
#include "sqw/sqw_internal.h"

namespace {

using namespace ondrix::sqw;

struct PowderLine {
  double F2;  // |F|^2, or the S value in S(q) mode
  double q;
  int j;  // multiplicity
  double DW;
  double Dd;
};

bool same(double a, double b) {
  const double m = std::fmax(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= 1e-4 * m;
}

// Multiplicity from a table value, range-checked before the conversion.
int to_int(double x) {
  if (!(x > -2e9)) return x < 0 ? -2000000000 : 0;
  return x < 2e9 ? static_cast<int>(x) : 2000000000;
}

char* dup_text(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

// Duplicated lines (verbose > 2): runs of lines equal to a reference line, whose length
// equals their multiplicity, are one reflection listed per equivalent plane.
void merge_duplicates(const char* name, std::vector<PowderLine>& lines) {
  const int n = static_cast<int>(lines.size());
  if (n == 0) return;
  int ref = 0, run = 0;
  auto close_run = [&](int l) {  // the run ends just before line l
    const int first = l - run, last = l - 1;
    std::printf(
        "Isotropic_Sqw: %s: Setting multiplicity to 1 for lines [%i:%i]\n"
        "         (d-spacing %g is duplicated %i times)\n",
        name, first, last, lines[last].q, run);
    for (int k = first; k <= last; ++k) lines[k].j = 1;
  };
  for (int l = 0; l < n; ++l) {
    const PowderLine& a = lines[l];
    const PowderLine& r = lines[ref];
    if (same(a.q, r.q) && same(a.F2, r.F2) && a.j == r.j) {
      ++run;
    } else if (l > 0 && run == lines[l - 1].j) {
      close_run(l);
      ref = l;
      run = 1;
    }
  }
  // The run that reaches the last line is closed like any other.
  if (run > 0 && run == lines[n - 1].j) close_run(n);
}

// Warns of a file whose column layout suggests the other unit of |F|^2.
void warn_f2_unit(const SqwVars& v) {
  const int* col = v.columns;
  if (col[SQW_COL_J] == 4 && v.powder_barns != 0)
    std::printf(
        "Isotropic_sqw: %s: Powder file probably of type Crystallographica/Fullprof (lau)\n"
        "WARNING:       but F2 unit is set to powder_barns=1 (barns). Intensity might be 100 "
        "times too high.\n",
        v.compname);
  if (col[SQW_COL_J] == 17 && v.powder_barns == 0)
    std::printf(
        "Isotropic_sqw: %s: Powder file probably of type Lazy Pulver (laz)\n"
        "WARNING:       but F2 unit is set to powder_barns=0 (fm^2). Intensity might be 100 "
        "times too low.\n",
        v.compname);
}

// The valid lines of the block, and the q range and finest spacing the grid must resolve.
struct PowderLines {
  std::vector<PowderLine> lines;
  double q_min = 0, q_max = 0, dq_min = ondrix::FLT_MAX_D;
};

PowderLines read_lines(const SqwVars& v, const Table& table, bool sq_mode) {
  const int* col = v.columns;
  PowderLines r;
  std::vector<PowderLine>& lines = r.lines;
  lines.reserve(static_cast<std::size_t>(table.rows));
  auto cell = [&](int64_t l, int slot) { return Table_Index(table, l, col[slot] - 1); };
  for (int64_t l = 0; l < table.rows; ++l) {
    int mult = col[SQW_COL_J] > 0 ? to_int(cell(l, SQW_COL_J)) : 0;
    double d = col[SQW_COL_D] > 0 ? cell(l, SQW_COL_D) : 0;
    double F2 = col[SQW_COL_F2] > 0 ? cell(l, SQW_COL_F2) : 0;
    double DW = col[SQW_COL_DW] > 0 ? cell(l, SQW_COL_DW) : (v.powder_DW > 0 ? v.powder_DW : 0);
    double Dd = col[SQW_COL_DD] > 0 ? cell(l, SQW_COL_DD) : (v.powder_Dd >= 0 ? v.powder_Dd : 0);
    if (col[SQW_COL_INV2D] > 0) {
      d = cell(l, SQW_COL_INV2D);
      if (d != 0) d = 0.5 / d;
    }
    double q = col[SQW_COL_Q] > 0 ? cell(l, SQW_COL_Q) : 0;
    if (col[SQW_COL_F] > 0 && F2 == 0) {
      const double F = cell(l, SQW_COL_F);
      F2 = F * F;
    }
    if (col[SQW_COL_SQ] > 0 && q > 0) {
      const double s = cell(l, SQW_COL_SQ);
      if (s >= 0) F2 = s;
    }
    if (d > 0 && q <= 0) q = ondrix::TWO_PI / d;
    if (mult < 0) mult = 0;
    if (sq_mode) mult = 1;
    if (DW <= 0) DW = 1;
    if (Dd <= 0) Dd = 0;
    if (F2 < 0) F2 = 0;
    if (!(q > 0) || mult == 0) {
      std::printf(
          "Isotropic_sqw: %s: Warning: line %i has invalid definition\n"
          "         (mult=0 or q=0 or d=0)\n",
          v.compname, static_cast<int>(l));
      continue;
    }
    // 2 pi / d, infinite for a line given by q only.
    const bool d_given = d != 0;
    const double q_of_d = d_given ? ondrix::TWO_PI / d : 0;
    if (!d_given || q_of_d > r.q_max) r.q_max = q;
    if (d_given && q_of_d < r.q_min) r.q_min = q;
    // Every gap between neighbouring lines, and the first line's distance from q = 0,
    // must be resolved by the grid; a single line is a valid file.
    const double spacing = std::fabs(q - (lines.empty() ? 0.0 : lines.back().q));
    if (spacing > 1e-5 && spacing < r.dq_min) r.dq_min = spacing;
    lines.push_back({F2, q, mult, DW, Dd});
  }
  return r;
}

// The four tables of the converted file: q axis and S of n_q values, the w axis with one
// value, an empty end. Null (reported) when one cannot be allocated.
Table* make_powder_tables(int64_t n_q) {
  Table* out = static_cast<Table*>(std::calloc(4, sizeof(Table)));
  if (out == nullptr) {
    std::printf("Isotropic_Sqw: ERROR: Cannot allocate PowderN->Sqw table.\n");
    return nullptr;
  }
  if (Table_Init(&out[0], n_q, 1) == 0) {
    std::printf("Isotropic_Sqw: ERROR Cannot allocate q-axis [%li] from Powder lines.\n",
                static_cast<long>(n_q));
    Sqw_free_powder(out);
    return nullptr;
  }
  if (Table_Init(&out[1], 1, 1) == 0) {
    std::printf("Isotropic_Sqw: ERROR Cannot allocate w-axis from Powder lines.\n");
    Sqw_free_powder(out);
    return nullptr;
  }
  if (Table_Init(&out[2], n_q, 1) == 0) {
    std::printf("Isotropic_Sqw: ERROR Cannot allocate Sqw [%li] from Powder lines.\n",
                static_cast<long>(n_q));
    Sqw_free_powder(out);
    return nullptr;
  }
  Table_Init(&out[3], 0, 0);
  const char* headers[3] = {"q", "w", "Sqw"};
  for (int k = 0; k < 4; ++k) {
    if (k < 3) out[k].header = dup_text(headers[k]);
    out[k].block_number = k + 1;
    out[k].array_length = 3;
  }
  return out;
}

// Puts the lines on the grid of n_q points up to q_max (n_steps steps): in S(q) mode each
// value at its point, else each line's integrated intensity, spread over its Gaussian
// width where that exceeds a step.
void spread_lines(const SqwVars& v, const std::vector<PowderLine>& lines, bool sq_mode,
                  double q_max, double n_steps, int64_t n_q, double* qa, double* sa) {
  const double step = q_max / n_steps;
  if (!sq_mode)
    for (int64_t i = 0; i < n_q; ++i) qa[i] = static_cast<double>(i) * step;
  auto bin = [&](double x) {
    const double b = std::floor(n_steps * x / q_max);
    if (!(b > 0)) return int64_t{0};
    return b >= static_cast<double>(n_q - 1) ? n_q - 1 : static_cast<int64_t>(b);
  };
  // The sampler spreads the value of grid point b over the cell centred on it. Sharing
  // `amount` between the two points that bracket x centres the drawn momenta on x itself;
  // putting it all at the point below x would move a line down by half a step on average
  // (one to five angle bins for a Bragg ring in the default instrument).
  auto deposit = [&](double x, double amount) {
    const double u = x / step;
    const int64_t b = bin((std::floor(u) + 0.5) * step);
    const double f = u - std::floor(u);
    if (!(f > 0) || b + 1 >= n_q) {
      sa[b] += amount;
      return;
    }
    sa[b] += (1 - f) * amount;
    sa[b + 1] += f * amount;
  };
  const double sigma = v.type == 'c' ? v.sigma_coh : v.sigma_inc;
  for (const PowderLine& L : lines) {
    if (sq_mode) {
      const int64_t b = bin(L.q);
      sa[b] += L.F2;
      qa[b] = L.q;
      continue;
    }
    // A line of j reflections carries the powder cross section per cell
    // sigma = (lambda^2 / 2 V0) j |F|^2 d. The sampling tables give
    // sigma(E) = sigma_file / (2 k^2) * I q for a line of integrated intensity I at
    // q = 2 pi / d; with k = 2 pi / lambda and rho = 1 / V0 the two agree for
    // I = 8 pi^3 rho j |F|^2 / (sigma_file q^2), |F|^2 in barns (1 barn = 100 fm^2).
    const double F2_barns = v.powder_barns != 0 ? L.F2 : L.F2 / 100;
    const double I = 8 * ondrix::PI * ondrix::PI * ondrix::PI * v.rho * L.j * L.DW * F2_barns /
                     (sigma * L.q * L.q);
    if (L.Dd == 0 || L.q * L.Dd < step) {
      deposit(L.q, I / step);  // narrower than a bin: all of it at its q
      continue;
    }
    const double width = L.q * L.Dd;
    for (double x = (1 - 3 * L.Dd) * L.q; x <= (1 + 3 * L.Dd) * L.q; x += step)
      deposit(x, I * Sqw_powder_gauss(x, L.q, width));
  }
}

}  // namespace

double Sqw_powder_gauss(double x, double mean, double sigma) {
  return std::exp(-(x - mean) * (x - mean) / (2 * sigma * sigma)) / (sigma * 2.5066282746310002);
}

void Sqw_free_powder(Table* array) {
  if (array == nullptr) return;
  for (int k = 0; k < 4; ++k) Table_Free(&array[k]);
  std::free(array);
}

Table* Sqw_read_PowderN(SqwVars* vars, Table table) {
  if (vars == nullptr) return nullptr;
  SqwVars& v = *vars;
  const int* col = v.columns;
  const bool sq_mode = col[SQW_COL_SQ] > 0 && col[SQW_COL_Q] > 0;
  warn_f2_unit(v);
  if (v.verbose >= 1)
    std::printf("Isotropic_sqw: Converting %ld %s from %s into S(q,w) data\n",
                static_cast<long>(table.rows), sq_mode ? "S(q)" : "powder lines", table.file_name);
  if (table.rows <= 0) return nullptr;

  PowderLines pl = read_lines(v, table, sq_mode);
  if (v.verbose > 2) merge_duplicates(v.compname, pl.lines);
  const double q_min = pl.q_min, q_max = pl.q_max, dq_min = pl.dq_min;

  if (dq_min == 0 || q_min == q_max) return nullptr;
  // Outside S(q) mode the grid runs from 0 to q_max in steps of a third of the smallest
  // spacing or less, both ends included, so that the largest line lies on it.
  const double steps = std::trunc(3 * q_max / dq_min);
  const double nq_d = sq_mode ? static_cast<double>(pl.lines.size()) : steps + 1;
  if (v.verbose >= 1)
    std::printf("Isotropic_sqw: q range [%g:%g], creating %li elements vector\n", q_min, q_max,
                nq_d < 9e18 ? static_cast<long>(nq_d) : -1L);
  // Fewer than one bin cannot make a grid.
  if (!(nq_d >= 1) || (!sq_mode && !(steps >= 1))) return nullptr;
  if (nq_d > MAX_GRID_POINTS) {
    std::printf("Isotropic_Sqw: ERROR Cannot allocate q-axis [%li] from Powder lines.\n",
                nq_d < 9e18 ? static_cast<long>(nq_d) : -1L);
    return nullptr;
  }
  const int64_t n_q = static_cast<int64_t>(nq_d);
  Table* out = make_powder_tables(n_q);
  if (out == nullptr) return nullptr;
  spread_lines(v, pl.lines, sq_mode, q_max, sq_mode ? static_cast<double>(n_q) : steps, n_q,
               out[0].data, out[2].data);
  for (int k = 0; k < 3; ++k) Table_Stat(&out[k]);
  v.norm = 0;
  return out;
}
