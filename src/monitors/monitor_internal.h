// monitors/monitor_internal.h: codes and helpers shared by the set-up, trace and save of
// the multi-dimensional monitor. Not for use outside the monitors library.
#ifndef ONDRIX_MONITORS_MONITOR_INTERNAL_H
#define ONDRIX_MONITORS_MONITOR_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "monitors/monitor_nd.h"
#include "runtime/constants.h"

namespace ondrix::monitors {

// The constants that Monitor_nD_Init writes into every MonitorDefs.
namespace code {
inline constexpr int32_t VAR_NONE = 0, VAR_X = 1, VAR_Y = 2, VAR_Z = 3, VAR_VX = 4, VAR_VY = 5,
                         VAR_VZ = 6, VAR_T = 7, VAR_P = 8, VAR_SX = 9, VAR_SY = 10, VAR_SZ = 11,
                         VAR_KX = 12, VAR_KY = 13, VAR_KZ = 14, VAR_K = 15, VAR_V = 16,
                         VAR_ENERGY = 17, VAR_LAMBDA = 18, VAR_RADIUS = 19, VAR_HDIV = 20,
                         VAR_VDIV = 21, VAR_ANGLE = 22, VAR_NCOUNT = 23, VAR_THETA = 24,
                         VAR_PHI = 25, VAR_USER1 = 26, VAR_USER2 = 27, VAR_USER3 = 28, VAR_KXY = 29,
                         VAR_VXY = 30, VAR_YZ = 31, VAR_XZ = 32, VAR_KYZ = 33, VAR_VYZ = 34,
                         VAR_KXZ = 35, VAR_VXZ = 36, VAR_XY = 37, VAR_PIXELID = 38;
inline constexpr int32_t PARSE_VARIABLE = 0, PARSE_MIN = 1, PARSE_MAX = 2, PARSE_BINS = 3,
                         PARSE_FILE = 4, PARSE_EVENTS = 5, PARSE_SIGNAL = 256;
inline constexpr int32_t MOD_LOG = 64, MOD_ABS = 128, MOD_AUTO = 512;
inline constexpr int32_t KIND_MASK = MOD_LOG - 1;
inline constexpr int GEOM_SQUARE = 0, GEOM_DISK = 1, GEOM_SPHERE = 2, GEOM_CYLINDER = 3,
                     GEOM_BANANA = 4, GEOM_BOX = 5, GEOM_PREVIOUS = 6;
}  // namespace code

inline constexpr double FLT_MAX_LIMIT = 3.4028234663852886e38;
inline constexpr int64_t MAX_VARIABLES = MONND_SLOTS - 1;

// Bounded text copy and append: the result is always terminated; what does not fit is cut.
inline void copy_text(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}
inline void append_text(char* dst, size_t cap, const char* src) {
  const size_t used = strnlen(dst, cap);
  if (used >= cap) return;
  copy_text(dst + used, cap - used, src);
}
template <size_t N>
inline void copy_text(char (&dst)[N], const char* src) {
  copy_text(dst, N, src);
}
template <size_t N>
inline void append_text(char (&dst)[N], const char* src) {
  append_text(dst, N, src);
}

// Bin from the scaled offset `f` (bins `n` as a double): false when it falls outside (NaN
// included). With borders the bin is clamped into range (a NaN goes into the first bin).
// The floor of the offset lies in [0, bins) exactly when the offset does, so the offset is
// tested and then cut to an integer.
[[gnu::always_inline]] inline bool bin_of_offset(double f, double n, int64_t bins, bool borders,
                                                 int64_t& index) {
  if (f >= 0.0 && f < n) {
    index = static_cast<int64_t>(f);
    return true;
  }
  if (borders && bins > 0) {
    // Clamped to the last bin, which a count beyond 2^53 may round up to `bins`.
    const double last = static_cast<double>(bins - 1);
    if (!(f >= n)) {
      index = 0;
      return true;
    }
    if (last < n) {
      index = static_cast<int64_t>(last);
      return true;
    }
    index = bins;
    return false;
  }
  index = f >= 0.0 && !borders ? bins : -1;
  return false;
}

// Bin of `value` in [lo, hi) split into `bins`, as bin_of_offset.
inline bool bin_index(double value, double lo, double hi, int64_t bins, bool borders,
                      int64_t& index) {
  const double width = hi - lo;
  const double n = static_cast<double>(bins);
  const double f = width > 0 ? (value - lo) * n / width : 0.0;
  return bin_of_offset(f, n, bins, borders, index);
}

// The same bin from the axis's binning (MonitorAxis).
[[gnu::always_inline]] inline bool bin_index(double value, const MonitorAxis& a, bool borders,
                                             int64_t& index) {
  const double f = a.scaled ? (value - a.lo) * a.n / a.width : 0.0;
  return bin_of_offset(f, a.n, a.bins, borders, index);
}

// The same for an axis known to be scaled (width > 0), as those of a plain path are.
[[gnu::always_inline]] inline bool bin_index_scaled(double value, const MonitorAxis& a,
                                                    bool borders, int64_t& index) {
  return bin_of_offset((value - a.lo) * a.n / a.width, a.n, a.bins, borders, index);
}

// Pixel identifier of slot `i` from the bin indices of the slots before it: Var_Min[i]
// plus their flat index; 0 when one of them is out of range. Live and replayed events
// both get it here.
double pixel_id(const MonitorVars& v, const int64_t* index, int64_t i);

// C.1: range of the recorded positions and the weighted directions (|v| `speed`).
[[gnu::always_inline]] inline void hit_statistics(MonitorVars& v, const MonitorRay& r,
                                                  double speed) {
  if (r.x < v.Hit_x_Min) v.Hit_x_Min = r.x;
  if (r.x > v.Hit_x_Max) v.Hit_x_Max = r.x;
  if (r.y < v.Hit_y_Min) v.Hit_y_Min = r.y;
  if (r.y > v.Hit_y_Max) v.Hit_y_Max = r.y;
  v.Sum_Weight += r.p;
  if (speed != 0) {
    v.Sum_Dir_x += r.p * std::fabs(r.vx / speed);
    v.Sum_Dir_y += r.p * std::fabs(r.vy / speed);
  }
}

// The value of slot `i` of a variable that is not a plain field (|v|^2 `v2`, |v| `speed`).
double computed_value(const MonitorVars& v, int64_t i, double v2, double speed);

static_assert(offsetof(MonitorRay, vz) == offsetof(MonitorRay, vx) + 2 * sizeof(double));

// RAD2DEG * atan2(|(vx, vy)|, vz) of a ray with vz != 0; the memo, when there is one,
// serves a velocity that is the same bit for bit, for which the same operations give the
// same result.
[[gnu::always_inline]] inline double angle_of_velocity(const MonitorRay& r, AngleMemo* memo) {
  if (memo == nullptr)
    return ondrix::RAD2DEG * std::atan2(std::sqrt(r.vx * r.vx + r.vy * r.vy), r.vz);
  AngleMemo& m = *memo;
  if (std::memcmp(&r.vx, m.velocity, sizeof m.velocity) == 0) return m.degrees;
  std::memcpy(m.velocity, &r.vx, sizeof m.velocity);
  m.degrees = ondrix::RAD2DEG * std::atan2(std::sqrt(r.vx * r.vx + r.vy * r.vy), r.vz);
  return m.degrees;
}

// The value of the angle variable: that of the velocity, signed by the side of x; 0 when
// vz = 0.
[[gnu::always_inline]] inline double angle_value(const MonitorRay& r, AngleMemo* memo) {
  double x = 0;
  if (r.vz != 0) {
    x = angle_of_velocity(r, memo);
    if (!(r.x > 0)) x = -x;
  }
  return x;
}

// Plain_Field of a slot whose value is the angle.
inline constexpr int32_t PLAIN_ANGLE = -2;

// True when Monitor_nD_Trace takes the straight path of a plain map for the next event.
inline bool plain_path(const MonitorVars& v) {
  return v.Plain_Path != 0;
}

// Monitor_nD_Trace for a plain_path monitor: the general path's results, without its
// per-slot dispatch. An event outside the map leaves its second value uncomputed (values
// have no effect besides their bins).
// `v2` is |v|^2 of Ray, which a caller may have at hand.
[[gnu::always_inline]] inline double record_plain_map(MonitorVars& v, double v2, AngleMemo* memo) {
  const MonitorRay& r = v.Ray;
  const double speed = std::sqrt(v2);
  hit_statistics(v, r, speed);
  auto value = [&](int64_t i) __attribute__((always_inline)) {
    double x;
    const int32_t field = v.Plain_Field[i];
    if (field < 0)
      return field == PLAIN_ANGLE ? angle_value(r, memo) : computed_value(v, i, v2, speed);
    std::memcpy(&x, reinterpret_cast<const char*>(&v) + field, sizeof x);
    return x;
  };
  const bool borders = v.With_Borders != 0;
  int64_t i1 = 0, i2 = 0;
  const bool inside = bin_index_scaled(value(1), v.Plain_Axis[1], borders, i1) &&
                      bin_index_scaled(value(2), v.Plain_Axis[2], borders, i2);
  double pp = r.p;
  if (v.Per_cm2 && v.Area != 0) pp /= v.Area;
  if (inside) {
    v.Mon2D_N[i1][i2] += 1;
    v.Mon2D_p[i1][i2] += pp;
    v.Mon2D_p2[i1][i2] += pp * pp;
    ++v.Event_Counter;
  }
  v.Sum_N += 1;
  v.Sum_p += pp;
  v.Sum_p2 += pp * pp;
  return pp;
}
[[gnu::always_inline]] inline double record_plain_map(MonitorVars& v, AngleMemo* memo) {
  const MonitorRay& r = v.Ray;
  return record_plain_map(v, r.vx * r.vx + r.vy * r.vy + r.vz * r.vz, memo);
}

struct EventAdded {
  double pp;   // the signal after the area division; 0 when an absorbing monitor rejects
  bool store;  // the event belongs in the list
};
// Adds one event (signal `pp`, slot indices) to the map or to the 1D histograms. With
// `outside` (an index already known to be out of range) nothing is added; otherwise each
// histogram checks its own index.
EventAdded add_event(MonitorVars& v, const int64_t* index, double pp, bool outside);

// Smallest and largest stored value of every automatic slot over the first `rows` rows
// of the event buffer. `only_binned`: skip slots of one bin or fewer (save-time rule).
void find_auto_limits(MonitorVars& v, int64_t rows, bool only_binned, bool at_save);

// Adds rows 0..rows-1 of the event buffer to the histograms (automatic limits now known).
void replay_buffer(MonitorVars& v, int64_t rows);

// Writes the event-list rows not yet written. Returns true when a writer was called.
bool write_event_list(MonitorVars& v, DetectorData& out);

}  // namespace ondrix::monitors

#endif
