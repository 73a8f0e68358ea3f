// tables/lookup.cpp: element access, interpolation, first-column statistics, rebinning.
#include "tables/table.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/constants.h"
#include "runtime/inline_math.h"

namespace {

// Position of element (i, j) under the clamping rule; the table has data.
[[gnu::always_inline]] inline int64_t element_position(const Table& t, int64_t i, int64_t j) {
  if (t.rows == 1 || t.columns == 1) {
    const int64_t last = t.rows * t.columns - 1;
    // i + j cannot overflow for the indices tables are read with; saturate anyway.
    int64_t k = 0;
    if (__builtin_add_overflow(i, j, &k)) k = i > 0 ? last : 0;
    return k < 0 ? 0 : (k > last ? last : k);
  }
  const int64_t r = i < 0 ? 0 : (i >= t.rows ? t.rows - 1 : i);
  const int64_t c = j < 0 ? 0 : (j >= t.columns ? t.columns - 1 : j);
  return r * t.columns + c;
}

bool has_elements(const Table& t) {
  return t.data != nullptr && t.rows > 0 && t.columns > 0;
}

bool is_method(const Table& t, const char* m) {
  return std::strncmp(t.method, m, sizeof t.method) == 0;
}

// is_method(t, "linear") without the library call: the text and its terminator, seven
// bytes, as two overlapping words of four.
inline bool is_linear(const Table& t) {
  static constexpr char LINEAR[] = "linear";
  static_assert(sizeof t.method >= sizeof LINEAR && sizeof LINEAR == 7);
  uint32_t head, tail, want_head, want_tail;
  std::memcpy(&head, t.method, 4);
  std::memcpy(&tail, t.method + 3, 4);
  std::memcpy(&want_head, LINEAR, 4);
  std::memcpy(&want_tail, LINEAR + 3, 4);
  return head == want_head && tail == want_tail;
}

[[gnu::always_inline]] inline double interp2d(double x, double y, double x1, double y1, double x2,
                                              double y2, double z11, double z12, double z21,
                                              double z22) {
  if (x1 == x2) {
    if (y1 == y2) return (z11 + z12) / 2;
    if (z11 == z12) return z11;
    return z11 + (z12 - z11) / (y2 - y1) * (y - y1);
  }
  if (y1 == y2) {
    if (z11 == z21) return z11;
    return z11 + (z21 - z11) / (x2 - x1) * (x - x1);
  }
  const double t = (x - x1) / (x2 - x1);
  const double u = (y - y1) / (y2 - y1);
  return (1 - t) * (1 - u) * z11 + t * (1 - u) * z21 + t * u * z22 + (1 - t) * u * z12;
}

// Row index floor(v) for a fractional index; values outside every row map to -1 or
// `beyond`, where the clamped lookups give the same elements.
int64_t floor_index(double v, int64_t beyond) {
  const double f = ondrix::floor_exact(v);
  if (!(f >= 0.0)) return -1;  // negative or NaN
  if (f >= static_cast<double>(beyond)) return beyond;
  return static_cast<int64_t>(f);
}

// The interval k (1 <= k <= rows - 1) with x[k-1] <= X < x[k]; rows - 1 when none does.
// The table has data and at least two rows, so x[i] is data[i * columns] for every row.
int64_t find_interval(const Table& t, double X) {
  const double* const d = t.data;
  const int64_t stride = t.columns;
  const int64_t last = t.rows - 1;
  auto x = [&](int64_t i) { return d[i * stride]; };
  auto brackets = [&](int64_t k) { return x(k - 1) <= X && X < x(k); };
  if (t.has_constant_step && t.x_max > t.x_min) {
    const double f =
        ondrix::floor_exact((X - t.x_min) / (t.x_max - t.x_min) * static_cast<double>(last));
    if (f >= 0.0 && f < static_cast<double>(last)) {
      const int64_t guess = static_cast<int64_t>(f) + 1;
      if (brackets(guess)) return guess;
      if (t.is_monotonic) {
        // Steps vary by up to 4 %: the bracket is a neighbour (one at most for a rising axis).
        if (guess > 1 && brackets(guess - 1)) return guess - 1;
        if (guess < last && brackets(guess + 1)) return guess + 1;
      }
    }
  }
  if (t.is_monotonic && last > 1 && (t.rows > 100 || t.has_constant_step)) {
    // Bisection keeps left + 1 <= k <= right for the bracket k of a rising axis, so when
    // it narrows to one interval without a hit, no interval brackets X.
    int64_t left = 0, right = last;
    while (right - left > 1) {
      const int64_t mid = left + (right - left) / 2;
      if (brackets(mid)) return mid;
      if (x(mid - 1) > X)
        right = mid;
      else
        left = mid;
    }
    if (brackets(right)) return right;
    if (!std::isnan(X)) return last;
  }
  for (int64_t k = 1; k <= last; ++k) {
    if (brackets(k)) return k;
  }
  return last;
}

}  // namespace

double Table_Index(const Table& t, int64_t i, int64_t j) {
  if (!has_elements(t)) return 0.0;
  return t.data[element_position(t, i, j)];
}

int Table_SetElement(Table* t, int64_t i, int64_t j, double value) {
  if (t == nullptr || !has_elements(*t)) return 0;
  t->data[element_position(*t, i, j)] = value;
  return 1;
}

double Table_Interp1d(double x, double x1, double y1, double x2, double y2) {
  if (x1 == x2) return (y1 + y2) / 2;
  if (y1 == y2) return y1;
  return y1 + (y2 - y1) / (x2 - x1) * (x - x1);
}

double Table_Interp1d_nearest(double x, double x1, double y1, double x2, double y2) {
  return std::fabs(x - x1) < std::fabs(x - x2) ? y1 : y2;
}

double Table_Interp2d(double x, double y, double x1, double y1, double x2, double y2, double z11,
                      double z12, double z21, double z22) {
  return interp2d(x, y, x1, y1, x2, y2, z11, z12, z21, z22);
}

void Table_Stat(Table* t) {
  if (t == nullptr || t->rows <= 0 || t->columns <= 0) return;
  const Table& tab = *t;
  const bool row_axis = tab.rows == 1;
  const int64_t n = row_axis ? tab.columns : tab.rows;
  // Element k of the axis: data[k] along a single row, data[k * columns] down the first
  // column (also for a single column); 0 without data, as Table_Index gives.
  const double* const data = tab.data;
  const int64_t stride = row_axis ? 1 : tab.columns;
  auto axis = [&](int64_t k) { return data != nullptr ? data[k * stride] : 0.0; };
  double x_max = -ondrix::FLT_MAX_D, x_min = ondrix::FLT_MAX_D;
  for (int64_t k = 0; k < n; ++k) {
    const double v = axis(k);
    if (v > x_max) x_max = v;
    if (v < x_min) x_min = v;
  }
  t->x_max = x_max;
  t->x_min = x_min;
  if (n <= 1) {
    t->x_step = 0.0;
    t->is_monotonic = 1;
    t->has_constant_step = 1;
    return;
  }
  const double range = x_max - x_min;
  double step = range / static_cast<double>(n - 1);
  char monotonic = 1;
  for (int64_t k = 1; k < n; ++k) {
    const double d = axis(k) - axis(k - 1);
    if (std::fabs(d) < std::fabs(step)) step = d;
    if (d * range < 0) monotonic = 0;
  }
  char constant = 1;
  if (step == 0.0) {
    constant = 0;
  } else if (monotonic) {
    const double s = std::fabs(step);
    for (int64_t k = 1; k < n; ++k) {
      const double d = std::fabs(axis(k) - axis(k - 1));
      if (d > 1.04 * s || d < 0.96 * s) {
        constant = 0;
        break;
      }
    }
  }
  t->x_step = step;
  t->is_monotonic = monotonic;
  t->has_constant_step = constant;
}

double Table_Value(const Table& t, double X, int64_t j) {
  if (X > t.x_max) return Table_Index(t, t.rows - 1, j);
  if (X < t.x_min) return Table_Index(t, 0, j);
  // Without two rows there is no interval: the last (clamped) one is used.
  const int64_t k =
      t.data != nullptr && t.columns > 0 && t.rows >= 2 ? find_interval(t, X) : t.rows - 1;
  const double X1 = Table_Index(t, k - 1, 0), X2 = Table_Index(t, k, 0);
  const double Y1 = Table_Index(t, k - 1, j), Y2 = Table_Index(t, k, j);
  if (is_linear(t)) return Table_Interp1d(X, X1, Y1, X2, Y2);
  if (is_method(t, "nearest")) return Table_Interp1d_nearest(X, X1, Y1, X2, Y2);
  return 0.0;
}

namespace {

// Table_Value2d of a single-column table at Y = +0, linear: the same corners and the same
// arithmetic with the terms that are constant there worked out. The corners (x1, 0), (x1, 1), (x2,
// 0), (x2, 1) of a single column are its elements x1, x1 + 1, x2, x2 + 1, clamped.
double column_value(const Table& t, double X) {
  const int64_t x1 = floor_index(X, t.rows);
  const int64_t last = t.rows - 1;
  if (x1 >= 0 && x1 < last - 1) {  // no corner clamped
    const double* const z = t.data + x1;
    return interp2d(X, 0.0, static_cast<double>(x1), 0.0, static_cast<double>(x1 + 1), 1.0, z[0],
                    z[1], z[1], z[2]);
  }
  const int64_t x2 = x1 >= 0 && x1 < t.rows ? x1 + 1 : x1;
  auto at = [&](int64_t k) { return t.data[k < 0 ? 0 : (k > last ? last : k)]; };
  const double z11 = at(x1), z12 = at(x1 + 1);
  const double z21 = x2 == x1 ? z11 : at(x2);
  const double z22 = at(x2 + 1);
  return interp2d(X, 0.0, static_cast<double>(x1), 0.0, static_cast<double>(x2), 1.0, z11, z12, z21,
                  z22);
}

}  // namespace

double Table_Value2d(const Table& t, double X, double Y) {
  if (t.columns == 1 && std::bit_cast<uint64_t>(Y) == 0 && has_elements(t) && is_linear(t))
    return column_value(t, X);
  const int64_t x1 = floor_index(X, t.rows);
  const int64_t y1 = floor_index(Y, t.columns);
  const int64_t x2 = x1 >= 0 && x1 < t.rows ? x1 + 1 : x1;
  int64_t y2 = y1;
  // Table_Index of each corner, the data test made once.
  const bool data = has_elements(t);
  auto at = [&](int64_t i, int64_t j) { return data ? t.data[element_position(t, i, j)] : 0.0; };
  double z11 = 0.0, z12 = 0.0;
  if (y1 >= 0 && y1 < t.columns) {
    y2 = y1 + 1;
    z11 = at(x1, y1);
    z12 = at(x1, y2);
  } else {
    z11 = z12 = at(x1, y1);
  }
  const double z21 = x2 == x1 ? z11 : at(x2, y1);
  const double z22 = y2 == y1 ? z21 : at(x2, y2);
  const auto dx1 = static_cast<double>(x1), dx2 = static_cast<double>(x2);
  const auto dy1 = static_cast<double>(y1), dy2 = static_cast<double>(y2);
  if (is_linear(t)) return interp2d(X, Y, dx1, dy1, dx2, dy2, z11, z12, z21, z22);
  if (std::fabs(X - dx1) < std::fabs(X - dx2))
    return std::fabs(Y - dy1) < std::fabs(Y - dy2) ? z11 : z12;
  return std::fabs(Y - dy1) < std::fabs(Y - dy2) ? z21 : z22;
}

int64_t Table_Rebin(Table* t) {
  if (t == nullptr) return -1;
  if (t->data == nullptr || t->rows * t->columns == 0 || t->x_step == 0.0) return 0;
  Table_Stat(t);
  if (t->has_constant_step) return t->rows * t->columns;
  // Only a rising axis gets here (any other has a constant step by Table_Stat); its
  // smallest step can still be 0 after the data were changed in place.
  const double step = std::fabs(t->x_step);
  if (step == 0.0) return 0;
  const double span = std::ceil(std::fabs(t->x_max - t->x_min) / step) + 1;
  const double limit = static_cast<double>(std::numeric_limits<int64_t>::max() /
                                           static_cast<int64_t>(sizeof(double))) /
                       static_cast<double>(t->columns);
  double* data = nullptr;
  int64_t length = 0;
  if (span < limit) {
    length = static_cast<int64_t>(span);
    data = static_cast<double*>(
        std::malloc(static_cast<std::size_t>(length * t->columns) * sizeof(double)));
  }
  if (data == nullptr) {
    std::fprintf(stderr, "Error: allocating %g double elements.Too big (Table_Rebin).\n",
                 span * static_cast<double>(t->columns));
    return 0;
  }
  for (int64_t i = 0; i < length; ++i) {
    const double X = t->x_min + static_cast<double>(i) * step;
    data[i * t->columns] = X;
    for (int64_t j = 1; j < t->columns; ++j) data[i * t->columns + j] = Table_Value(*t, X, j);
  }
  std::free(t->data);
  t->data = data;
  t->rows = length;
  t->x_max = t->x_min + static_cast<double>(length - 1) * step;
  t->has_constant_step = 1;
  return length * t->columns;
}
