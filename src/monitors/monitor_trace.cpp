// monitors/monitor_trace.cpp: per-event work of the multi-dimensional monitor: variable
// values, bins, histograms, the event buffer and the automatic limits.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitors/monitor_internal.h"
#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "runtime/constants.h"

namespace ondrix::monitors {

using namespace code;

namespace {

bool auto_slot(const MonitorVars& v, int64_t i) {
  return (v.Var_Kind[i] & MOD_AUTO) != 0;
}

inline void add_cell(double* n, double* p, double* p2, int64_t k, double pp) {
  n[k] += 1;
  p[k] += pp;
  p2[k] += pp * pp;
}

}  // namespace

double pixel_id(const MonitorVars& v, const int64_t* index, int64_t i) {
  double id = v.Var_Min[i];
  for (int64_t j = 1; j < i; ++j) {
    if (v.Var_Bins[j] <= 1) continue;
    if (index[j] < 0 || index[j] >= v.Var_Bins[j]) return 0;
    id += static_cast<double>(index[j]) * static_cast<double>(v.Var_Stride[j - 1]);
  }
  return id;
}

EventAdded add_event(MonitorVars& v, const int64_t* index, double pp, bool outside) {
  if (v.Per_cm2 && v.Area != 0) pp /= v.Area;
  if (v.Var_Count_No_Pixel == 2 && !v.Multiple) {
    if (outside) return {pp, false};
    const bool in1 = index[1] >= 0 && index[1] < v.Var_Bins[1];
    const bool in2 = index[2] >= 0 && index[2] < v.Var_Bins[2];
    if (in1 && in2) {
      if (!v.Mon2D_N) return {pp, false};
      add_cell(v.Mon2D_N[index[1]], v.Mon2D_p[index[1]], v.Mon2D_p2[index[1]], index[2], pp);
      return {pp, true};
    }
    return {v.Absorb ? 0.0 : pp, false};
  }
  if (outside) return {pp, false};
  for (int64_t a = 1; a <= v.Var_Count; ++a) {
    if (index[a] >= 0 && index[a] < v.Var_Bins[a]) {
      if (v.Multiple && v.Mon2D_N)
        add_cell(v.Mon2D_N[a - 1], v.Mon2D_p[a - 1], v.Mon2D_p2[a - 1], index[a], pp);
    } else if (v.Absorb) {
      return {0.0, false};
    } else {
      outside = true;
    }
  }
  return {pp, !outside};
}

void find_auto_limits(MonitorVars& v, int64_t rows, bool only_binned, bool at_save) {
  const int64_t n = v.Var_Count;
  const int64_t width = n + 1;
  for (int64_t i = 1; i <= n; ++i) {
    if (!auto_slot(v, i)) continue;
    if (only_binned && v.Var_Bins[i] <= 1) continue;
    double lo = FLT_MAX_LIMIT, hi = -FLT_MAX_LIMIT;
    for (int64_t r = 0; r < rows; ++r) {
      const double value = v.Mon2D_Buffer[r * width + i];
      if (value < lo) lo = value;
      if (value > hi) hi = value;
    }
    v.Var_Min[i] = lo;
    v.Var_Max[i] = hi;
    if (v.Verbose) {
      if (at_save) {
        std::printf("  %s: min=%g max=%g in %li bins\n", v.Var_Name[i], lo, hi,
                    static_cast<long>(v.Var_Bins[i]));
      } else {
        std::printf("  %s: min=%g max=%g\n", v.Var_Name[i], lo, hi);
      }
    }
  }
  set_plain_axes(v);
}

void replay_buffer(MonitorVars& v, int64_t rows) {
  const int64_t n = v.Var_Count;
  const int64_t width = n + 1;
  int64_t index[MONND_SLOTS];
  for (int64_t r = 0; r < rows; ++r) {
    double* row = v.Mon2D_Buffer + r * width;
    index[0] = 0;
    for (int64_t i = 1; i <= n; ++i) {
      index[i] = 0;
      if (v.Var_Bins[i] > 1)
        bin_index(row[i], v.Var_Min[i], v.Var_Max[i], v.Var_Bins[i], v.With_Borders != 0, index[i]);
    }
    if (v.Var_Count_No_Pixel < n) {
      for (int64_t i = 1; i <= n; ++i) {
        if ((v.Var_Kind[i] & KIND_MASK) != VAR_PIXELID) continue;
        row[i] = pixel_id(v, index, i);  // as a live event of these limits gets it
        index[i] = 0;
      }
    }
    // Indices were not checked beforehand: each histogram checks its own.
    add_event(v, index, row[0], false);
  }
}

}  // namespace ondrix::monitors

namespace {

using namespace ondrix::monitors;
using namespace ondrix::monitors::code;

// A. The buffer block is full: find pending limits; grow, or write out and reuse, a list
// of all events.
void handle_full_buffer(MonitorDefs* defs, MonitorVars& v) {
  const int64_t n = v.Var_Count;
  if (v.Auto_Limits == 1 && n > 0) {
    if (v.Verbose)
      std::printf("Monitor_nD: %s getting %li Auto Limits from List (%li events) in TRACE.\n",
                  v.Component_Name, static_cast<long>(n), static_cast<long>(v.Buffer_Counter));
    find_auto_limits(v, v.Buffer_Counter, false, false);
    set_auto_limits(v, 2);
  }
  if (v.List_Mode < 2) return;
  if (v.Buffer_Size > 19999 || v.List_Mode == 3) {
    // Only the list is written here: the histograms are written by the saves.
    DetectorData unused;
    write_event_list(v, unused);
    (void)defs;
    set_list_mode(v, 3);
    v.Buffer_Counter = 0;
    v.Event_Counter = 0;
    v.List_Stored = 0;
    v.List_Written = 0;
    v.Buffer_Block = v.Buffer_Size;
    return;
  }
  const int64_t rows = v.Buffer_Block + v.Event_Counter;
  int64_t count = 0;
  void* grown = nullptr;
  if (!__builtin_mul_overflow(n + 1, rows, &count) &&
      count <= INT64_MAX / static_cast<int64_t>(sizeof(double)))
    grown = std::realloc(v.Mon2D_Buffer, static_cast<size_t>(count) * sizeof(double));
  if (grown) {
    v.Mon2D_Buffer = static_cast<double*>(grown);
    v.Buffer_Counter = 0;
    v.Buffer_Size = rows;
  } else {
    std::printf("Monitor_nD: %s cannot reallocate Vars->Mon2D_Buffer[%li] (%li). Skipping.\n",
                v.Component_Name, static_cast<long>(v.Event_Counter),
                static_cast<long>(count * static_cast<int64_t>(sizeof(double))));
    set_list_mode(v, 1);
  }
}

// The length of (a, b).
inline double length(double a, double b) {
  return std::sqrt(a * a + b * b);
}

// C.2: the value of variable `kind` in slot `i` for ray `r` (|v|^2 `v2`, |v| `speed`),
// before modifiers; pixel identifiers use the indices of the slots before it. 0 for a kind
// without a value.
inline double raw_value(const MonitorVars& v, const MonitorRay& r, int32_t kind, int64_t i,
                        double v2, double speed, const int64_t* index) {
  using ondrix::RAD2DEG, ondrix::V2K;
  // One line per variable: the switch reads as the table it is.
  // clang-format off
  switch (kind) {
    // The ray's own values.
    case VAR_X: return r.x;
    case VAR_Y: return r.y;
    case VAR_Z: return r.z;
    case VAR_VX: return r.vx;
    case VAR_VY: return r.vy;
    case VAR_VZ: return r.vz;
    case VAR_SX: return r.sx;
    case VAR_SY: return r.sy;
    case VAR_SZ: return r.sz;
    case VAR_T: return r.t;
    case VAR_P: return r.p;
    // Wave vector, speed, energy and wavelength.
    case VAR_KX: return V2K * r.vx;
    case VAR_KY: return V2K * r.vy;
    case VAR_KZ: return V2K * r.vz;
    case VAR_V: return speed;
    case VAR_K: return V2K * speed;
    case VAR_KXY: return V2K * length(r.vx, r.vy);
    case VAR_KYZ: return V2K * length(r.vy, r.vz);
    case VAR_KXZ: return V2K * length(r.vx, r.vz);
    case VAR_VXY: return length(r.vx, r.vy);
    case VAR_VYZ: return length(r.vy, r.vz);
    case VAR_VXZ: return length(r.vx, r.vz);
    case VAR_ENERGY: return ondrix::VS2E * v2;
    case VAR_LAMBDA: return speed != 0 ? ondrix::TWO_PI / (V2K * speed) : 0;
    // Distances from the frame's origin and axes; the x-y one takes the sign of x.
    case VAR_RADIUS: return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    case VAR_XY: return r.x > 0 ? length(r.x, r.y) : -length(r.x, r.y);
    case VAR_YZ: return length(r.y, r.z);
    case VAR_XZ: return length(r.x, r.z);
    // Angles, in degrees.
    case VAR_HDIV: return RAD2DEG * std::atan2(r.vx, r.vz);
    case VAR_VDIV: return RAD2DEG * std::atan2(r.vy, r.vz);
    case VAR_ANGLE: return angle_value(r, nullptr);
    case VAR_THETA: return r.z != 0 ? RAD2DEG * std::atan2(r.x, r.z) : 0;
    case VAR_PHI: return r.z != 0 ? RAD2DEG * std::asin(r.y / r.z) : 0;
    // The monitor's own values.
    case VAR_NCOUNT: return static_cast<double>(v.Event_Counter);
    case VAR_USER1: return v.User_Value1;
    case VAR_USER2: return v.User_Value2;
    case VAR_USER3: return v.User_Value3;
    case VAR_PIXELID: return v.Auto_Limits == 0 ? pixel_id(v, index, i) : 0;
    default: return 0;
  }
  // clang-format on
}

// C.2 and C.3: the value of slot `i`, modifiers applied.
double slot_value(const MonitorVars& v, const MonitorRay& r, int64_t i, double v2, double speed,
                  const int64_t* index) {
  const int32_t word = v.Var_Kind[i];
  double x = raw_value(v, r, word & KIND_MASK, i, v2, speed, index);
  if (word & MOD_ABS) x = std::fabs(x);
  // A trailing "log" marks the signal slot too, but it scales the written intensities
  // only: the signal is recorded as it is.
  if ((word & MOD_LOG) && !(i == 0 && v.Log_Pending)) x = x > 0 ? std::log10(x) : -100;
  return x;
}

// C: values and bin indices of every slot; true when the event falls outside the limits
// known so far.
bool event_bins(MonitorVars& v, double* value, int64_t* index) {
  const MonitorRay& r = v.Ray;
  const double v2 = r.vx * r.vx + r.vy * r.vy + r.vz * r.vz;
  const double speed = std::sqrt(v2);
  hit_statistics(v, r, speed);
  bool outside = false;
  for (int64_t i = 0; i <= v.Var_Count; ++i) {
    const double x = slot_value(v, r, i, v2, speed, index);
    value[i] = x;
    index[i] = 0;
    if (i > 0 && v.Var_Bins[i] > 1 && (v.Auto_Limits == 0 || !(v.Var_Kind[i] & MOD_AUTO))) {
      if (!bin_index(x, v.Var_Min[i], v.Var_Max[i], v.Var_Bins[i], v.With_Borders != 0, index[i]))
        outside = true;
    }
  }
  return outside;
}

// B: the buffered events, now that their limits are known, then the buffer's release
// when no list wants it.
void replay_found_limits(MonitorVars& v) {
  replay_buffer(v, v.Buffer_Block);
  set_auto_limits(v, 0);
  if (v.List_Mode == 0) {
    std::free(v.Mon2D_Buffer);
    v.Mon2D_Buffer = nullptr;
  }
  if (v.Verbose)
    std::printf("Monitor_nD: %s flushed %li Auto Limits from List (%li) in TRACE.\n",
                v.Component_Name, static_cast<long>(v.Var_Count),
                static_cast<long>(v.Buffer_Counter));
}

// E: the event's slot values as the next list row, while the block has room.
void store_event(MonitorVars& v, const double* value) {
  const int64_t n = v.Var_Count;
  if (v.Buffer_Counter < v.Buffer_Block && (v.List_Mode != 0 || v.Auto_Limits == 1) &&
      v.Mon2D_Buffer && v.List_Stored < v.Buffer_Size) {
    double* row = v.Mon2D_Buffer + v.List_Stored * (n + 1);
    for (int64_t i = 0; i <= n; ++i) row[i] = value[i];
    ++v.List_Stored;
    ++v.Buffer_Counter;
    if (v.Verbose && v.Buffer_Counter >= v.Buffer_Block && v.List_Mode == 1)
      std::printf("Monitor_nD: %s %li neutrons stored in List.\n", v.Component_Name,
                  static_cast<long>(v.Buffer_Counter));
  }
  ++v.Event_Counter;
}

}  // namespace

double ondrix::monitors::computed_value(const MonitorVars& v, int64_t i, double v2, double speed) {
  return raw_value(v, v.Ray, v.Var_Kind[i] & KIND_MASK, i, v2, speed, nullptr);
}

double ondrix::monitors::record_handed_event(MonitorDefs& defs, MonitorVars& vars,
                                             TraceMemos& memos) {
  return plain_path(vars) ? record_plain_map(vars, &memos.angle) : Monitor_nD_Trace(&defs, &vars);
}

double Monitor_nD_Trace(MonitorDefs* defs, MonitorVars* vars) {
  MonitorVars& v = *vars;
  if (plain_path(v)) return record_plain_map(v, nullptr);
  if (v.Buffer_Counter >= v.Buffer_Block) handle_full_buffer(defs, v);
  if (v.Auto_Limits == 2 && v.Var_Count > 0) replay_found_limits(v);

  double value[MONND_SLOTS];
  value[0] = 0;
  int64_t index[MONND_SLOTS];
  const bool outside = event_bins(v, value, index);
  double pp = value[0];

  // D. Accumulation (while limits are collected, only the list).
  bool store = !outside;
  if (v.Auto_Limits != 1) {
    const EventAdded added = add_event(v, index, pp, outside);
    pp = added.pp;
    store = added.store;
  }
  if (store) store_event(v, value);

  // F. Integrals.
  v.Sum_N += 1;
  v.Sum_p += pp;
  v.Sum_p2 += pp * pp;
  return pp;
}
