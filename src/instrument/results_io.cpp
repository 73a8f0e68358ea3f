// instrument/results_io.cpp: the run's results as bytes and back.
//
// Layout: tag, layout version, instance count; the four counter arrays; the progress
// meter; then per instance a byte saying what it holds (monitor, sample) and that part.
// A monitor starts with its shape (slot count, bins, histogram cells), so that bytes of
// another set-up are refused before anything is read into the results.
#include "instrument/results_io.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "runtime/messages.h"

namespace ondrix::instrument {
namespace {

// The tag and layout are read and checked before anything else, so bytes of another kind or layout
// are refused before any counter is read.
constexpr uint32_t TAG = 0x5352564bu;  // "KVRS"
constexpr uint32_t LAYOUT = 1;
// Bits of the per-instance parts byte. An instance with both parts gets 3, and its monitor part
// comes first in the bytes.
constexpr uint8_t HAS_MONITOR = 1;
constexpr uint8_t HAS_SQW = 2;

using Counters = std::array<double, ZQ_NUM_COMP + 1>;

using Writer = ByteWriter;
using Reader = ByteReader;

// Copies through memcpy because a value inside the byte buffer need not be aligned for double.
double double_at(const unsigned char* b, int64_t i) {
  double v;
  std::memcpy(&v, b + static_cast<std::size_t>(i) * sizeof v, sizeof v);
  return v;
}

// Histogram cells: most are empty, so they go as runs: the count of cells that are +0.0
// (bit for bit), the count of the others that follow, and those others' values.
bool is_zero(double x) {
  // Compares bits, so -0.0 and any NaN count as nonzero. They travel as values and come back
  // exactly.
  return std::bit_cast<uint64_t>(x) == 0;
}

void put_cells(Writer& w, const double* p, int64_t n) {
  // Example: cells 0,0,5,7,0 go as (2 zeros, 2 others, 5 7) then (1 zero, 0 others). Every run
  // covers at least one cell, since cell i is either zero or starts the nonzero stretch.
  for (int64_t i = 0; i < n;) {
    int64_t z = i;
    while (z < n && is_zero(p[z])) ++z;
    int64_t e = z;
    while (e < n && !is_zero(p[e])) ++e;
    w.put(z - i);
    w.put(e - z);
    w.put_doubles(p + z, e - z);
    i = e;
  }
}

// Reads `n` cells written by put_cells; when `apply`, replaces or adds to `to`. False
// when the runs do not make `n` cells.
bool get_cells(Reader& r, int64_t n, double* to, Merge how, bool apply) {
  for (int64_t i = 0; i < n;) {
    const auto zeros = r.get<int64_t>();
    const auto others = r.get<int64_t>();
    // Each run must advance and must stay within the cells left. This rejects bytes that come from
    // a histogram of another size, and a zero-length run that would loop forever.
    if (!r.ok() || zeros < 0 || others < 0 || zeros + others == 0 || zeros > n - i ||
        others > n - i - zeros)
      return false;
    // Null when fewer than `others` doubles remain.
    const unsigned char* values = r.take_doubles(others);
    if (values == nullptr) return false;
    if (apply) {
      // Replace writes the zero stretch explicitly. Add leaves those cells untouched, since adding
      // +0.0 changes nothing.
      if (how == Merge::replace) {
        std::fill(to + i, to + i + zeros, 0.0);
        if (others > 0)
          std::memcpy(to + i + zeros, values, static_cast<std::size_t>(others) * sizeof(double));
      } else {
        for (int64_t k = 0; k < others; ++k) to[i + zeros + k] += double_at(values, k);
      }
    }
    i += zeros + others;
  }
  return true;
}

// The event buffer with room for `rows` rows; the rows present stay.
void resize_buffer(MonitorVars& v, int64_t rows) {
  // A width of Var_Count + 1 doubles per row. A request for 0 rows still allocates one row, so
  // realloc never gets size 0, while Buffer_Size records the rows asked for.
  const std::size_t bytes = static_cast<std::size_t>(rows > 0 ? rows : 1) *
                            static_cast<std::size_t>(v.Var_Count + 1) * sizeof(double);
  // realloc keeps the rows already present. A failure ends in fatal with the size asked for.
  void* grown = std::realloc(v.Mon2D_Buffer, bytes);
  if (grown == nullptr)
    fatal(-1, stderr, "Monitor_nD: %s cannot allocate Vars->Mon2D_Buffer (%zu). Fatal.\n",
          v.Component_Name, bytes);
  v.Mon2D_Buffer = static_cast<double*>(grown);
  v.Buffer_Size = rows;
}

// ---- Monitors -------------------------------------------------------------------------

struct HitStats {
  double x_min, y_min, x_max, y_max, weight, dir_x, dir_y;
};

// The order here must match unpack_monitor field by field. The shape comes first: the slot count,
// then the bins of slots 1 to n, then the cell count. Var_Min and Var_Max go with n + 1 entries,
// index 0 included. The event rows go only when a buffer exists: List_Stored rows of n + 1
// doubles.
void pack_monitor(Writer& w, const MonitorVars& v) {
  const int64_t n = v.Var_Count;
  w.put(n);
  for (int64_t i = 1; i <= n; ++i) w.put(v.Var_Bins[i]);
  const int64_t cells = monitors::histogram_cells(v);
  w.put(cells);
  w.put(v.Sum_N);
  w.put(v.Sum_p);
  w.put(v.Sum_p2);
  w.put(v.Event_Counter);
  w.put(v.Buffer_Counter);
  w.put(v.Buffer_Block);
  w.put(v.Buffer_Size);
  w.put(v.List_Stored);
  w.put(v.List_Written);
  w.put(v.List_Mode);
  w.put(v.Auto_Limits);
  w.put(static_cast<uint8_t>(v.Mon2D_Buffer != nullptr));
  w.put_doubles(v.Var_Min, n + 1);
  w.put_doubles(v.Var_Max, n + 1);
  w.put(HitStats{v.Hit_x_Min, v.Hit_y_Min, v.Hit_x_Max, v.Hit_y_Max, v.Sum_Weight, v.Sum_Dir_x,
                 v.Sum_Dir_y});
  w.put(v.Ray);
  w.put(std::array<double, 3>{v.User_Value1, v.User_Value2, v.User_Value3});
  for (const double* block : v.Mon2D_block) put_cells(w, block, cells);
  if (v.Mon2D_Buffer != nullptr) w.put_doubles(v.Mon2D_Buffer, v.List_Stored * (n + 1));
}

// Reads one monitor's part; changes `v` only when `apply`. False when the part does not
// fit the monitor.
bool unpack_monitor(Reader& r, MonitorVars& v, Merge how, bool apply) {
  const int64_t n = r.get<int64_t>();
  // The slot count is checked against this monitor and MONND_SLOTS before it is used as a length
  // below.
  if (!r.ok() || n != v.Var_Count || n < 0 || n >= MONND_SLOTS) return false;
  for (int64_t i = 1; i <= n; ++i)
    if (r.get<int64_t>() != v.Var_Bins[i]) return false;
  const int64_t cells = r.get<int64_t>();
  // The cell count must match exactly; get_cells then checks each block against it.
  if (cells != monitors::histogram_cells(v)) return false;
  const auto sum_n = r.get<int64_t>();
  const auto sum_p = r.get<double>();
  const auto sum_p2 = r.get<double>();
  const auto events = r.get<int64_t>();
  const auto buffer_counter = r.get<int64_t>();
  const auto buffer_block = r.get<int64_t>();
  const auto buffer_size = r.get<int64_t>();
  const auto stored = r.get<int64_t>();
  const auto written = r.get<int64_t>();
  const auto list_mode = r.get<uint8_t>();
  const auto auto_limits = r.get<uint8_t>();
  const bool has_buffer = r.get<uint8_t>() != 0;
  const unsigned char* mins = r.take_doubles(n + 1);
  const unsigned char* maxs = r.take_doubles(n + 1);
  const auto hits = r.get<HitStats>();
  const auto ray = r.get<MonitorRay>();
  const auto user = r.get<std::array<double, 3>>();
  // Reads every histogram block in turn. Nothing is written to them when `apply` is false.
  for (double* block : v.Mon2D_block)
    if (!get_cells(r, cells, block, how, apply)) return false;
  const int64_t width = n + 1;
  if (!r.ok()) return false;
  const unsigned char* rows = nullptr;
  if (has_buffer) {
    // Stored rows must lie within the buffer size and must hold at least the rows written. stored
    // * width must not overflow.
    if (written < 0 || written > stored || stored > buffer_size || stored > INT64_MAX / width)
      return false;
    rows = r.take_doubles(stored * width);
    if (!r.ok()) return false;
  }
  // Rows the other side stored but had not yet written. With stored 10 and written 4, rows 4 to 9
  // are appended under add.
  const int64_t fresh = has_buffer ? stored - written : 0;
  // Adding rows into a monitor with no buffer fails already in the checking pass, so the results
  // stay unchanged.
  if (how == Merge::add && fresh > 0 && v.Mon2D_Buffer == nullptr) return false;
  if (!apply) return true;

  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(double);
  // Replace takes over everything: counters, list state, limits, hit extremes, user values and all
  // stored rows, including those already written. set_plain_axes runs once the limits are in
  // place.
  if (how == Merge::replace) {
    v.Sum_N = sum_n;
    v.Sum_p = sum_p;
    v.Sum_p2 = sum_p2;
    v.Event_Counter = events;
    v.Buffer_Counter = buffer_counter;
    v.Buffer_Block = buffer_block;
    v.List_Stored = stored;
    v.List_Written = written;
    monitors::set_list_mode(v, list_mode);
    monitors::set_auto_limits(v, auto_limits);
    std::memcpy(v.Var_Min, mins, row_bytes);
    std::memcpy(v.Var_Max, maxs, row_bytes);
    monitors::set_plain_axes(v);
    v.Hit_x_Min = hits.x_min;
    v.Hit_y_Min = hits.y_min;
    v.Hit_x_Max = hits.x_max;
    v.Hit_y_Max = hits.y_max;
    v.Sum_Weight = hits.weight;
    v.Sum_Dir_x = hits.dir_x;
    v.Sum_Dir_y = hits.dir_y;
    v.Ray = ray;
    v.User_Value1 = user[0];
    v.User_Value2 = user[1];
    v.User_Value3 = user[2];
    // The other side had no buffer, so this one is freed. Buffer_Size still takes the value read.
    if (!has_buffer) {
      std::free(v.Mon2D_Buffer);
      v.Mon2D_Buffer = nullptr;
      v.Buffer_Size = buffer_size;
    } else {
      resize_buffer(v, buffer_size);
      if (stored > 0)
        std::memcpy(v.Mon2D_Buffer, rows, static_cast<std::size_t>(stored) * row_bytes);
    }
    return true;
  }

  // Add sums the totals and widens the hit extremes. The list mode, limits, user values and ray
  // stay this monitor's own.
  v.Sum_N += sum_n;
  v.Sum_p += sum_p;
  v.Sum_p2 += sum_p2;
  v.Event_Counter += events;
  if (hits.x_min < v.Hit_x_Min) v.Hit_x_Min = hits.x_min;
  if (hits.y_min < v.Hit_y_Min) v.Hit_y_Min = hits.y_min;
  if (hits.x_max > v.Hit_x_Max) v.Hit_x_Max = hits.x_max;
  if (hits.y_max > v.Hit_y_Max) v.Hit_y_Max = hits.y_max;
  v.Sum_Weight += hits.weight;
  v.Sum_Dir_x += hits.dir_x;
  v.Sum_Dir_y += hits.dir_y;
  if (fresh > 0) {
    // Grows the buffer to exactly the rows needed, only when they do not fit.
    if (v.List_Stored + fresh > v.Buffer_Size) resize_buffer(v, v.List_Stored + fresh);
    std::memcpy(v.Mon2D_Buffer + v.List_Stored * width,
                rows + static_cast<std::size_t>(written) * row_bytes,
                static_cast<std::size_t>(fresh) * row_bytes);
    v.List_Stored += fresh;
    v.Buffer_Counter += fresh;
  }
  return true;
}

// ---- Samples --------------------------------------------------------------------------

void pack_sqw(Writer& w, const SqwVars& V) {
  // Nine sums as one SqwSums record, then the largest factor. unpack_sqw reads them in the same
  // order.
  w.put(SqwSums{V.tries_exhausted, V.unrealistic_count, V.scatter_count, V.mean_scatt, V.mean_abs,
                V.psum_scatt, V.single_coh, V.single_inc, V.multi});
  w.put(V.largest_factor);
}

bool unpack_sqw(Reader& r, IsotropicSqw& c, Merge how, bool apply) {
  const auto sums = r.get<SqwSums>();
  const auto largest = r.get<double>();
  if (!r.ok()) return false;
  if (!apply) return true;
  SqwVars& V = c.VarSqw;
  // Replace calls isotropic_sqw_take_sums before adding the read sums, and sets the largest factor
  // outright. Add keeps the larger of the two factors.
  if (how == Merge::replace) {
    isotropic_sqw_take_sums(c);
    V.largest_factor = largest;
  } else if (largest > V.largest_factor) {
    V.largest_factor = largest;
  }
  isotropic_sqw_add_sums(c, sums);
  return true;
}

// ---- The whole set --------------------------------------------------------------------

uint8_t parts_of(const Results& res, int id) {
  // Both writer and reader compute this from their own results. A different set of monitors or
  // samples is therefore refused as a mismatch.
  return static_cast<uint8_t>((res.monitor[id] != nullptr ? HAS_MONITOR : 0) |
                              (res.sqw[id] != nullptr ? HAS_SQW : 0));
}

void add_counters(double* to, const Counters& from, Merge how) {
  // Index 0 is included, so all ZQ_NUM_COMP + 1 entries are moved.
  for (int id = 0; id <= ZQ_NUM_COMP; ++id)
    to[id] = how == Merge::replace ? from[static_cast<std::size_t>(id)]
                                   : to[id] + from[static_cast<std::size_t>(id)];
}

// Reads everything; changes `res` only when `apply`.
bool unpack(Results& res, Reader r, Merge how, bool apply) {
  // Header: tag, layout and instance count, in the order pack_results writes them.
  if (r.get<uint32_t>() != TAG || r.get<uint32_t>() != LAYOUT || r.get<int32_t>() != ZQ_NUM_COMP)
    return false;
  const auto N = r.get<Counters>();
  const auto P = r.get<Counters>();
  const auto P2 = r.get<Counters>();
  const auto absorbed = r.get<Counters>();
  const auto intermediate = r.get<double>();
  const auto start = r.get<int64_t>();
  const auto end = r.get<int64_t>();
  const auto current = r.get<int64_t>();
  if (!r.ok()) return false;
  // The counters are applied before the instance parts are read. This happens only in the second
  // pass, after the first pass has read every part successfully.
  if (apply) {
    add_counters(res.zqNCounter, N, how);
    add_counters(res.zqPCounter, P, how);
    add_counters(res.zqP2Counter, P2, how);
    add_counters(res.zqAbsorbProp, absorbed, how);
    // Added shares keep this process's meter.
    if (how == Merge::replace) {
      res.a1.IntermediateCnts = intermediate;
      res.a1.StartTime = static_cast<time_t>(start);
      res.a1.EndTime = static_cast<time_t>(end);
      res.a1.CurrentTime = static_cast<time_t>(current);
    }
  }
  for (int id = 1; id <= ZQ_NUM_COMP; ++id) {
    const uint8_t parts = r.get<uint8_t>();
    if (!r.ok() || parts != parts_of(res, id)) return false;
    if ((parts & HAS_MONITOR) && !unpack_monitor(r, res.monitor[id]->vars, how, apply))
      return false;
    if ((parts & HAS_SQW) && !unpack_sqw(r, *res.sqw[id], how, apply)) return false;
  }
  // Trailing bytes also count as a mismatch.
  return r.at_end();
}

}  // namespace

void pack_results(const Results& res, std::vector<unsigned char>& out) {
  // Cleared first, so a reused buffer (as under several ranks) holds only this set.
  out.clear();
  Writer w(out);
  w.put(TAG);
  w.put(LAYOUT);
  w.put(static_cast<int32_t>(ZQ_NUM_COMP));
  w.put(res.zqNCounter);
  w.put(res.zqPCounter);
  w.put(res.zqP2Counter);
  w.put(res.zqAbsorbProp);
  w.put(res.a1.IntermediateCnts);
  w.put(static_cast<int64_t>(res.a1.StartTime));
  w.put(static_cast<int64_t>(res.a1.EndTime));
  w.put(static_cast<int64_t>(res.a1.CurrentTime));
  for (int id = 1; id <= ZQ_NUM_COMP; ++id) {
    const uint8_t parts = parts_of(res, id);
    w.put(parts);
    if (parts & HAS_MONITOR) pack_monitor(w, res.monitor[id]->vars);
    if (parts & HAS_SQW) pack_sqw(w, res.sqw[id]->VarSqw);
  }
}

bool unpack_results(Results& res, const unsigned char* data, std::size_t size, Merge how) {
  // A first pass checks every part, so that a mismatch leaves the results as they were.
  if (data == nullptr || !unpack(res, Reader(data, size), how, false)) return false;
  return unpack(res, Reader(data, size), how, true);
}

}  // namespace ondrix::instrument
