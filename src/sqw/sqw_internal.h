// sqw/sqw_internal.h: helpers shared by the files of the S(q,w) library.
#ifndef ONDRIX_SQW_SQW_INTERNAL_H
#define ONDRIX_SQW_SQW_INTERNAL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/constants.h"
#include "sqw/sqw.h"

namespace ondrix::sqw {

// A file name that means "no file".
inline bool no_file(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, "NULL") == 0 ||
         std::strcmp(name, "0") == 0;
}

inline const char* coh_inc(char type) {
  return type == 'c' ? "coh" : "inc";
}

// Grid value S(i, j) of a q_bins x w_bins table (no clamping: callers stay in range).
inline double grid(const Table& t, int64_t i, int64_t j) {
  return t.data[i * t.columns + j];
}

// Cross section [barns] at energy E from the kinematic integral.
inline double cross_section(double sigma, double E, double integral) {
  const double k = ondrix::V2K * std::sqrt(E / ondrix::VS2E);
  return k <= 0 ? 0 : (sigma / 2) / k / k * integral;
}

// Cell of a finite energy E >= -0 among the iq_cells cells of sqrt(E) (the last for
// those beyond).
inline int64_t elastic_cell(const SqwDataSet& d, double E) {
  const double x = std::sqrt(E) * d.iq_cell_scale;
  return x < static_cast<double>(d.iq_cells) ? static_cast<int64_t>(x) : d.iq_cells;
}

// Sqw_sigma_elastic of data with iq_integral. Its single energy w = +0 is in reach unless
// Ei < w, and then kf = ki (Ei - (+0) is Ei), so for a finite ki the range starts at
// q_0 = 0, where the cumulated sum is 0; it holds the q values whose thresholds are at
// most Ei, counted on from those of the earlier cells.
[[gnu::always_inline]] inline double sigma_elastic_summed(const SqwDataSet& d, double Ei) {
  double integral = d.iq_integral[0];
  if (!(0.0 > Ei)) {
    if (!(Ei <= std::numeric_limits<double>::max())) [[unlikely]]  // infinite or NaN
      return Sqw_sigma_elastic(&d, Ei);
    int64_t held = d.iq_cell_start[elastic_cell(d, Ei)];
    while (d.iq_threshold[held] <= Ei) ++held;  // the last threshold, infinite, stops it
    integral = d.iq_integral[held];
  }
  return cross_section(d.iq_sigma, Ei, integral);
}

// Cross section [barns] of a data set at incident energy Ei [meV]: exact for elastic data,
// otherwise interpolated in iqSq. The fractional row is clamped before the lookup (the
// lookup clamps too; an Ei_max of 0 would otherwise hand it an infinite row). Where
// iq_rows_direct is set, the lookup's interpolation between two rows is written out: with
// t = row - floor(row) in [0, 1) and values >= +0, its terms of the next column are +0.
[[gnu::always_inline]] inline double sigma_at_energy(const SqwDataSet& D, double Ei) {
  if (!D.iq_integral.empty()) return sigma_elastic_summed(D, Ei);
  if (D.w_bins == 1 && !D.iq_cumul.empty()) return Sqw_sigma_elastic(&D, Ei);
  double row = Ei / D.iq_row_step;
  const double last = static_cast<double>(D.iqSq_length);
  if (!(row < last)) row = last;
  if (!(row > 0)) row = 0;
  if (D.iq_rows_direct) {
    const auto x1 = static_cast<int64_t>(row);
    if (x1 < D.iqSq_length - 2) {
      const double* const z = D.iqSq.data + x1;
      const double t = row - static_cast<double>(x1);
      return (1 - t) * z[0] + t * z[1];
    }
  }
  return Table_Value2d(D.iqSq, row, 0);
}

// Last stage of Sqw_readfile: builds iqSq, SW, QW and the lookups from the normalised grid
// `full`, which becomes data.Sqw. false (tables released) on failure.
bool build_sampling_tables(SqwVars& vars, SqwDataSet& data, Table& full, const char* file);

// Empties the sampling tables and their derived values (not the cross-section table).
void clear_sampling_tables(SqwDataSet& data);

}  // namespace ondrix::sqw

#endif
