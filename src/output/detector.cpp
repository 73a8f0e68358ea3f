// output/detector.cpp: building a data record from a monitor's arrays, and its
// statistics.
#include "output/detector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "output/siminfo.h"
#include "output/text.h"
#include "runtime/banner.h"
#include "runtime/messages.h"
#include "runtime/run.h"

using ondrix::output::contains_nocase;
using ondrix::output::strprintf;

// For N weights summing to p1 with squares summing to p2, the result is sqrt(N/(N-1) * |p2 -
// (p1/N)^2|). For example N=4, p1=8, p2=20 gives (8/4)^2 = 4, then 4/3 * 16 = 21.33, so about
// 4.62. With one weight or none, the sum p1 itself is the error.
double zqestimate_error(double N, double p1, double p2) {
  if (N <= 1) return p1;
  return std::sqrt(N / (N - 1) * std::fabs(p2 - (p1 / N) * (p1 / N)));
}

// The per-bin errors and the total error both go through this pointer. Assigning another function
// with the same signature changes every error computed after that point.
double (*zqestimate_error_p)(double N, double p1, double p2) = zqestimate_error;

namespace ondrix::output {
namespace {

// A null text and an empty text both give the fallback.
std::string text_or(const char* text, const char* fallback) {
  return text && *text ? std::string(text) : std::string(fallback);
}

// Zero-filled storage of `count` doubles; out of memory ends the program with the
// negated length of the message.
std::shared_ptr<double[]> allocate(int64_t count, const DetectorData& d, bool four_columns) {
  try {
    return std::make_shared<double[]>(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    // The byte count is only for the message. The four-column table of a 1D set gets its own
    // wording.
    const long bytes = static_cast<long>(count) * static_cast<long>(sizeof(double));
    if (four_columns) {
      fatal_count(true, stderr,
                  "Error: Out of memory creating %li 1D " ZQ_BANNER
                  " data set for file '%s' (zqdetector_import)\n",
                  bytes, d.filename.c_str());
    }
    fatal_count(true, stderr,
                "Error: Out of memory creating %li bytes of errors for file '%s' "
                "(zqdetector_import)\n",
                bytes, d.filename.c_str());
  }
}

// Events traced so far and requested, as the records show them.
std::string ncount_text() {
  // During an interim save the traced count is nonzero and below the requested one, so 2500 of
  // 10000 shows as "2500/10000". Otherwise only the requested count is shown, as in "10000".
  if (zqrun().zqrun_num != 0 && zqrun().zqrun_num < zqrun().zqncount) {
    return strprintf("%g/%g", static_cast<double>(zqrun().zqrun_num),
                     static_cast<double>(zqrun().zqncount));
  }
  return strprintf("%llu", static_cast<unsigned long long>(zqrun().zqncount));
}

}  // namespace
}  // namespace ondrix::output

// Fills the texts first, then resolves storage order and rank from the signed dimensions, and then
// builds the column names and limits. Only after that are the statistics run, which may replace
// the array pointers. The "Detector:" line reads the totals that the statistics set.
DetectorData zqdetector_import(const char* format, const char* component, const char* title,
                               int64_t m, int64_t n, int64_t p, const char* xlabel,
                               const char* ylabel, const char* zlabel, const char* xvar,
                               const char* yvar, const char* zvar, double x1, double x2, double y1,
                               double y2, double z1, double z2, const char* filename,
                               const double* p0, const double* p1, const double* p2,
                               Coords position) {
  using ondrix::output::text_or;
  DetectorData d;

  d.filename = filename ? filename : "";
  // Only a non-empty name without a dot gets the extension: "mon" becomes "mon.dat", while
  // "mon.psd" is kept as it is.
  if (!d.filename.empty() && d.filename.find('.') == std::string::npos) d.filename += ".dat";
  d.format = text_or(format, "Ondrix");
  d.component = text_or(component, ZQ_BANNER " component");
  d.source = strprintf("%s (%s)", zqinstrument_name, zqinstrument_source);
  const char* user = std::getenv("USER");
  const char* host = std::getenv("HOST");
  d.creator = strprintf("%s on %s", user ? user : ZQ_PRODUCT, host ? host : "localhost");
  const std::time_t now = std::time(nullptr);
  d.date_seconds = static_cast<int64_t>(now);
  char date[64] = "";
  // ctime_r writes a fixed-width line that ends in a newline, and pop_back drops that newline. The
  // 64-byte buffer is larger than that line.
  if (ctime_r(&now, date)) {
    d.date = date;
    if (!d.date.empty()) d.date.pop_back();
  }
  d.ncount = ondrix::output::ncount_text();

  // These are borrowed. The statistics may point error_array, and for 1D sets intensity_array, at
  // storage the record owns.
  d.events_array = p0;
  d.intensity_array = p1;
  d.error_array = p2;

  // Storage order: negative dimensions mark arrays stored column by column.
  if (contains_nocase(d.format.c_str(), "NeXus")) {
    d.transposed = 0;
  } else {
    bool swap = m < 0 || n < 0 || p < 0;
    if (contains_nocase(d.format.c_str(), "transpose")) swap = !swap;
    if (swap) {
      std::swap(m, n);
      d.transposed = 1;
    }
  }
  // The signs only carried the order flag; from here on the dimensions are magnitudes.
  m = std::llabs(m);
  n = std::llabs(n);
  p = std::llabs(p);

  // A zero dimension or missing intensities give the empty record: rank 4, no type and no file
  // name. Setting m=0 also makes the statistics and the "Detector:" line skip it.
  if (m == 0 || n == 0 || p == 0 || !p1) {
    d.rank = 4;
    d.type.clear();
    d.filename.clear();
    m = 0;
  } else if (m * n * p == 1) {
    d.rank = 0;
    d.type = "array_0d";
    m = n = p = 1;
  } else if (m == 1 || n == 1) {
    d.rank = 1;
    m = m * n * p;
    n = 1;
    p = 1;
    d.type = strprintf("array_1d(%ld)", static_cast<long>(m));
  } else if (p == 1) {
    d.rank = 2;
    d.type = strprintf("array_2d(%ld, %ld)", static_cast<long>(m), static_cast<long>(n));
  } else {
    d.rank = 3;
    d.type = strprintf("array_3d(%ld, %ld, %ld)", static_cast<long>(m), static_cast<long>(n),
                       static_cast<long>(p));
  }
  d.dim_m = m;
  d.dim_n = n;
  d.dim_p = p;

  d.position = strprintf("%g %g %g", position.x, position.y, position.z);

  // The title falls back to the component text as passed (empty if null), not to the default
  // component name.
  d.title = title && *title ? std::string(title) : std::string(component ? component : "");
  d.xlabel = text_or(xlabel, "X");
  d.ylabel = text_or(ylabel, "Y");
  d.zlabel = text_or(zlabel, "Z");
  d.xvar = text_or(xvar, "x");
  // The variable names chain: yvar defaults to xvar and zvar to yvar, so xvar="t" alone makes all
  // three "t".
  d.yvar = text_or(yvar, d.xvar.c_str());
  d.zvar = text_or(zvar, d.yvar.c_str());
  std::string value_name = !d.zvar.empty()   ? d.zvar
                           : !d.yvar.empty() ? d.yvar
                           : !d.xvar.empty() ? d.xvar
                                             : std::string("I ");
  // The value name is cut to 32 characters before "_err" is appended to it.
  if (value_name.size() > 32) value_name.resize(32);
  if (d.rank == 1) {
    d.variables =
        strprintf("%s %s %s_err N", d.xvar.c_str(), value_name.c_str(), value_name.c_str());
  } else {
    d.variables = strprintf("%s %s_err N", value_name.c_str(), value_name.c_str());
  }

  d.xmin = x1;
  d.xmax = x2;
  d.ymin = y1;
  d.ymax = y2;
  d.zmin = z1;
  d.zmax = z2;
  // The limits have two numbers for rank 1 and four for rank 2. Every other rank, 0 and 3
  // included, gets six numbers.
  if (d.rank == 1) {
    d.limits = strprintf("%g %g", x1, x2);
  } else if (d.rank == 2) {
    d.limits = strprintf("%g %g %g %g", x1, x2, y1, y2);
  } else {
    d.limits = strprintf("%g %g %g %g %g %g", x1, x2, y1, y2, z1, z2);
  }

  // This may redirect error_array to converted errors. For a 1D set in the default format it also
  // replaces the intensities with a 4 x m table.
  d = zqdetector_statistics(std::move(d));

  if (m != 0 && !contains_nocase(d.format.c_str(), "list")) {
    // The component name is used unless it equals the instrument name. In that case the file name
    // is used, if there is one.
    const std::string& name = d.component != zqinstrument_name ? d.component
                              : !d.filename.empty()            ? d.filename
                                                               : d.component;
    std::printf("Detector: %s_I=%g %s_ERR=%g %s_N=%g", name.c_str(), d.total_intensity,
                name.c_str(), d.total_error, name.c_str(), d.total_events);
    std::printf(" \"%s\"\n", d.filename.empty() ? d.component.c_str() : d.filename.c_str());
  }
  return d;
}

namespace ondrix::output {
namespace {

// Where the per-bin values go while the bins are summed.
struct BinOutputs {
  bool per_bin;           // errors, columns and moments per bin are wanted
  bool convert;           // squared-weight sums become errors
  const double* squares;  // the caller's squared-weight sums (may be null)
  double* errors;         // the converted errors, or null
  double* columns;        // rows x, I, error, N of a 1D set in the default format, or null
};

// Sums over the finite bins of a record, and whether other bins were seen.
struct BinSums {
  double i = 0, n = 0, e = 0;  // intensities, events, squared weights
  double xi = 0, yi = 0, x2i = 0, y2i = 0;
  // These flags record that a NaN or infinite bin was skipped in the sums.
  bool seen_nan = false, seen_inf = false;
};

// The storage of the per-bin values. The caller's squared-weight sums stay as they are:
// errors go into a copy.
BinOutputs prepare_outputs(DetectorData& d) {
  const bool list = contains_nocase(d.format.c_str(), "list");
  const int64_t cells = d.dim_m * d.dim_n * d.dim_p;
  BinOutputs o{};
  // Without output files only the totals are printed: no errors, columns or moments per bin.
  o.per_bin = zqrun().zqdisable_output_files == 0;
  // The four-column table is made only when per-bin output is on, for rank 1, in a format
  // containing "Ondrix" and not "list". It holds 4 doubles per cell.
  if (o.per_bin && d.rank == 1 && contains_nocase(d.format.c_str(), "Ondrix") && !list) {
    d.owned_columns = allocate(4 * cells, d, true);
    o.columns = d.owned_columns.get();
  }
  o.squares = d.error_array;
  // Formats with "raw" keep the squared-weight sums as the error column, unconverted.
  o.convert = o.per_bin && o.squares && !contains_nocase(d.format.c_str(), "raw");
  // With a four-column table the converted errors go only into its third column, so no separate
  // error copy is made.
  if (o.convert && !o.columns) {
    d.owned_errors = allocate(cells, d, false);
    o.errors = d.owned_errors.get();
    // Later writers read error_array, which now holds the errors and not the caller's squares.
    d.error_array = o.errors;
  }
  return o;
}

// Sums every bin, keeps the extreme intensities in `d`, and writes the per-bin outputs.
BinSums sum_bins(DetectorData& d, const BinOutputs& o) {
  const int64_t m = d.dim_m, n = d.dim_n, p = d.dim_p;
  BinSums s;
  // The extremes are seeded from the first bin. Event lists return right after this with all sums
  // zero.
  d.min_value = d.max_value = d.intensity_array[0];
  if (contains_nocase(d.format.c_str(), "list") || n * p < 1) return s;
  for (int64_t j = 0; j < n * p; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      // By default the x index is major, at i*n*p + j; transposed storage puts it at i + j*m. With
      // m=3, n=2, p=1, bin (1, 0) is element 2 by default and element 1 when transposed.
      const int64_t index = d.transposed ? i + j * m : i * n * p + j;
      const double value = d.intensity_array[index];
      // Without an events array each bin counts as one event.
      const double count = d.events_array ? d.events_array[index] : 1;
      const double square = o.squares ? o.squares[index] : 0;
      double x = 0, y = 0;
      if (o.per_bin) {
        // This is the bin centre: xmin=0, xmax=10, m=5 and i=2 give 0 + 2.5/5*10 = 5.
        if (m != 0)
          x = d.xmin + (static_cast<double>(i) + 0.5) / static_cast<double>(m) * (d.xmax - d.xmin);
        // The y centres spread the n*p columns evenly over the y range: (j + 0.5) / (n*p).
        if (n != 0 && p != 0)
          y = d.ymin + (static_cast<double>(j) + 0.5) / static_cast<double>(n) /
                           static_cast<double>(p) * (d.ymax - d.ymin);
        // With no squares or a raw format the stored value is the square itself, and 0 when there
        // are no squares.
        const double error = o.convert ? zqestimate_error_p(count, value, square) : square;
        if (o.errors) o.errors[index] = error;
        if (o.columns) {
          double* row = o.columns + 4 * index;
          row[0] = x;
          row[1] = value;
          row[2] = o.squares ? error : 0;
          row[3] = count;
        }
      }
      // Bad bins already got their per-bin outputs above. Here they are only left out of the sums
      // and the extremes.
      if (std::isnan(value) || std::isnan(square) || std::isnan(count)) {
        s.seen_nan = true;
        continue;
      }
      if (std::isinf(value) || std::isinf(square) || std::isinf(count)) {
        s.seen_inf = true;
        continue;
      }
      s.i += value;
      s.n += count;
      s.e += square;
      if (value > d.max_value) d.max_value = value;
      if (value < d.min_value) d.min_value = value;
      if (!o.per_bin) continue;
      s.xi += x * value;
      s.yi += y * value;
      s.x2i += x * x * value;
      s.y2i += y * y * value;
    }
  }
  return s;
}

// Centres, widths, mean and totals from the sums.
void set_moments(DetectorData& d, const BinSums& s) {
  const int64_t m = d.dim_m, n = d.dim_n, p = d.dim_p;
  // Centre = sum(x*I) / sum(I), and width = sqrt of the variance, where rounding below zero gives
  // 0. Bins at x=1 and 3 with I=1 each give centre 2, variance 10/2 - 4 = 1, width 1. Zero total
  // intensity zeroes them all.
  if (s.i != 0 && m * n * p != 0) {
    d.x_centre = s.xi / s.i;
    const double vx = s.x2i / s.i - d.x_centre * d.x_centre;
    d.x_width = vx > 0 ? std::sqrt(vx) : 0;
    d.y_centre = s.yi / s.i;
    const double vy = s.y2i / s.i - d.y_centre * d.y_centre;
    d.y_width = vy > 0 ? std::sqrt(vy) : 0;
    d.mean_value = s.i / static_cast<double>(n) / static_cast<double>(m) / static_cast<double>(p);
  } else {
    d.x_centre = d.x_width = d.y_centre = d.y_width = d.mean_value = 0;
  }
  d.total_intensity = s.i;
  // The total error comes from the estimator applied to the totals; zero events give 0.
  d.total_error = s.n != 0 ? zqestimate_error_p(s.n, s.i, s.e) : 0;
  d.total_events = s.n;
}

// The record now holds the four-column table in place of its arrays.
void use_columns(DetectorData& d, double* columns) {
  // The 4 x m table is stored as rows (x, I, error, N) per bin. With transposed=1, element (column
  // c, bin b) sits at c + 4*b. The events and errors now live in the table, so their pointers are
  // cleared.
  d.intensity_array = columns;
  d.dim_n = d.dim_m;
  d.dim_m = 4;
  d.events_array = nullptr;
  d.error_array = nullptr;
  d.transposed = 1;
}

// The header texts of the statistics.
void set_statistics_texts(DetectorData& d) {
  d.signal = d.dim_m * d.dim_n * d.dim_p > 1
                 ? strprintf("Min=%g; Max=%g; Mean=%g;", d.min_value, d.max_value, d.mean_value)
                 : std::string("None");
  d.values = strprintf("%g %g %g", d.total_intensity, d.total_error, d.total_events);
  if (d.rank == 1) {
    d.statistics = strprintf("X0=%g; dX=%g;", d.x_centre, d.x_width);
  } else if (d.rank == 2 || d.rank == 3) {
    d.statistics =
        strprintf("X0=%g; dX=%g; Y0=%g; dY=%g;", d.x_centre, d.x_width, d.y_centre, d.y_width);
  } else {
    d.statistics = "None";
  }
}

}  // namespace
}  // namespace ondrix::output

DetectorData zqdetector_statistics(DetectorData d) {
  using namespace ondrix::output;
  // Empty records pass through unchanged.
  if (!d.intensity_array || d.dim_m == 0) return d;
  const BinOutputs outputs = prepare_outputs(d);
  const BinSums sums = sum_bins(d, outputs);
  set_moments(d, sums);
  // This must follow sum_bins and set_moments, because it changes dim_m and dim_n, which both of
  // them read.
  if (outputs.columns) use_columns(d, outputs.columns);
  set_statistics_texts(d);
  // The warnings come after the texts and report skipped bins only; the totals exclude those bins.
  if (sums.seen_nan) {
    std::printf("WARNING: Nan detected in component/file %s %s\n", d.component.c_str(),
                d.filename.c_str());
  }
  if (sums.seen_inf) {
    std::printf("WARNING: Inf detected in component/file %s %s\n", d.component.c_str(),
                d.filename.c_str());
  }
  return d;
}
