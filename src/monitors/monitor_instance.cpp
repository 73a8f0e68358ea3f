// monitors/monitor_instance.cpp: set-up and trace of the Monitor_nD and Monitor_Sqw
// instances around the multi-dimensional monitor routines.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "geometry/shapes.h"
#include "monitors/monitor_internal.h"
#include "monitors/monitor_nd.h"
#include "runtime/constants.h"
#include "runtime/messages.h"
#include "runtime/propagate.h"
#include "runtime/trace.h"

namespace ondrix::monitors {

using namespace code;

namespace {

// Appends formatted text to Options; what does not fit is cut.
__attribute__((format(printf, 2, 3))) void append_option(MonitorVars& v, const char* fmt, ...) {
  const size_t used = strnlen(v.Options, sizeof v.Options);
  if (used + 1 >= sizeof v.Options) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(v.Options + used, sizeof v.Options - used, fmt, ap);
  va_end(ap);
}

bool in_options(const MonitorVars& v, const char* word) {
  return std::strstr(v.Options, word) != nullptr;
}

// Bin count of the instance as an integer (huge values are clamped, not wrapped).
long bins_value(double bins) {
  if (!(bins > -9.0e18)) return bins > 0 ? 0 : -9000000000000000000L;
  if (bins > 9.0e18) return 9000000000000000000L;
  return static_cast<long>(bins);
}

bool inside_float_range(double value) {
  return value > -FLT_MAX_LIMIT && value < FLT_MAX_LIMIT;
}

void start_setup(MonitorVars& v, const char* name, const MonitorParams& params) {
  copy_text(v.Component_Name, name);
  copy_text(v.Options, params.options ? params.options : "");
}

// Shape words from the radius, and the missing-geometry check; returns the updated
// extents in `p`.
void shape_from_radius(MonitorVars& v, MonitorParams& p) {
  if (p.radius != 0) {
    p.xwidth = p.zdepth = 2 * p.radius;
    if (p.yheight != 0) {
      if (!in_options(v, "cylinder") && !in_options(v, "banana")) append_option(v, " banana");
    } else {
      if (!in_options(v, "sphere")) append_option(v, " sphere");
      p.yheight = 2 * p.radius;
    }
  } else if (p.xwidth == 0 && p.yheight == 0 && p.zdepth == 0 && p.xmin == 0 && p.xmax == 0 &&
             p.ymin == 0 && p.ymax == 0 && !in_options(v, "previous")) {
    fatal_count(false, stdout,
                "Monitor_nD: %s has no dimension specified. Aborting (radius, xwidth, yheight, "
                "zdepth, previous, geometry).\n",
                v.Component_Name);
  }
}

void init(MonitorDefs& defs, MonitorVars& v, const MonitorParams& p) {
  Monitor_nD_Init(&defs, &v, p.xwidth, p.yheight, p.zdepth, p.xmin, p.xmax, p.ymin, p.ymax, p.zmin,
                  p.zmax);
}

enum class Crossing { hit, miss, behind, edge, lost };

bool timed_shape(int s) {
  return s == GEOM_SPHERE || s == GEOM_CYLINDER || s == GEOM_BANANA || s == GEOM_BOX;
}

// Crossing times of a timed_shape `s` and the time `dt` to the recorded one; the ray stays.
[[gnu::always_inline]] inline Crossing crossing_time(const MonitorVars& v, const NeutronState& ray,
                                                     int s, double& t0, double& t1, double& dt) {
  int code = 1;
  bool hit = false;
  switch (s) {
    case GEOM_SPHERE:
      hit = sphere_intersect(&t0, &t1, ray.x, ray.y, ray.z, ray.vx, ray.vy, ray.vz, v.Radius) != 0;
      break;
    case GEOM_CYLINDER:
    case GEOM_BANANA:
      code = geometry::detail::cylinder_crossing(
          &t0, &t1, cylinder_path(ray.x, ray.z, ray.vx, ray.vz), ray.y, ray.vy, v.Radius, v.Height);
      hit = code != 0;
      break;
    default:
      hit = box_intersect(&t0, &t1, ray.x, ray.y, ray.z, ray.vx, ray.vy, ray.vz,
                          std::fabs(v.X_Max - v.X_Min), std::fabs(v.Y_Max - v.Y_Min),
                          std::fabs(v.Z_Max - v.Z_Min)) != 0;
      break;
  }
  if (!hit) return Crossing::miss;
  if (s == GEOM_BANANA && code != 1) {
    // Trim crossings through the end caps back to the side.
    const double edge = v.Banana_Edge;
    if (std::fabs(ray.y + ray.vy * t0) >= edge) t0 = t1;
    if (std::fabs(ray.y + ray.vy * t1) >= edge) t1 = t0;
  }
  // A crossing behind the ray is not replaced by the ray's own clock: the ray passes on.
  if (v.Shape < 0 && t1 > 0) {
    dt = t1;
  } else if (t0 >= 0) {
    dt = t0;
  } else {
    return Crossing::behind;
  }
  return Crossing::hit;
}

// Hit test and move to the recorded crossing (steps shared by both monitor types).
Crossing cross(const MonitorVars& v, NeutronState& ray, const Rotation rota, double& t0,
               double& t1) {
  t0 = t1 = 0;
  const int s = std::abs(v.Shape);
  bool hit = false;
  switch (s) {
    case GEOM_SQUARE:
      if (!zqprop_z0(ray, rota)) return Crossing::lost;
      hit = v.X_Min <= ray.x && ray.x <= v.X_Max && v.Y_Min <= ray.y && ray.y <= v.Y_Max;
      break;
    case GEOM_DISK:
      if (!zqprop_z0(ray, rota)) return Crossing::lost;
      hit = ray.x * ray.x + ray.y * ray.y <= v.Radius * v.Radius;
      break;
    case GEOM_SPHERE:
    case GEOM_CYLINDER:
    case GEOM_BANANA:
    case GEOM_BOX: {
      double dt = 0;
      const Crossing c = crossing_time(v, ray, s, t0, t1, dt);
      if (c != Crossing::hit) return c;
      if (!zqprop_dt(ray, dt, rota)) return Crossing::lost;
      if (s == GEOM_BANANA && std::fabs(ray.y) >= v.Banana_Edge) return Crossing::edge;
      return Crossing::hit;
    }
    default:  // previous: the ray is where the earlier component left it
      return Crossing::hit;
  }
  return hit ? Crossing::hit : Crossing::miss;
}

// The straight move of the ray by `dt`, as zqprop_dt makes it.
[[gnu::always_inline]] inline void move_straight(NeutronState& s, double dt) {
  s.x += s.vx * dt;
  s.y += s.vy * dt;
  s.z += s.vz * dt;
  s.t += dt;
}

static_assert(offsetof(NeutronState, vz) == 5 * sizeof(double));

// crossing_time's result and `dt` for a Restored_Crossing monitor, from the memo when the
// ray and the shape are the same bit for bit. The memo keeps cylinders and bananas only:
// a monitor that hands the ray on as it arrived leaves it unchanged for the next of the
// bank, which shares its shape and place.
[[gnu::always_inline]] inline Crossing restored_crossing_time(const MonitorVars& v,
                                                              const NeutronState& ray, int s,
                                                              CrossingMemo& m, double& dt) {
  if (s != GEOM_CYLINDER && s != GEOM_BANANA) {
    double t0 = 0, t1 = 0;
    return crossing_time(v, ray, s, t0, t1, dt);
  }
  const uint64_t radius = std::bit_cast<uint64_t>(v.Radius),
                 height = std::bit_cast<uint64_t>(v.Height);
  // The ray first: it is what differs when the memo does not serve.
  if (std::memcmp(&ray, m.path, sizeof m.path) == 0 && m.shape == v.Shape && m.radius == radius &&
      m.height == height) {
    dt = m.dt;
    return static_cast<Crossing>(m.result);
  }
  double t0 = 0, t1 = 0;
  const Crossing c = crossing_time(v, ray, s, t0, t1, dt);
  std::memcpy(m.path, &ray, sizeof m.path);
  m.radius = radius;
  m.height = height;
  m.shape = v.Shape;
  m.result = static_cast<int32_t>(c);
  m.dt = dt;
  return c;
}

// cross() for a Restored_Crossing monitor without gravity: the ray at the crossing goes into
// Ray (time `dt` from the ray), and the ray itself moves only when it ends here.
[[gnu::always_inline]] inline Crossing cross_into_record(MonitorVars& v, NeutronState& ray,
                                                         CrossingMemo& memo, double& dt) {
  const int s = std::abs(v.Shape);
  const Crossing c = restored_crossing_time(v, ray, s, memo, dt);
  if (c != Crossing::hit) return c;
  if (!std::isfinite(ray.p)) {
    move_straight(ray, dt);
    return Crossing::lost;
  }
  const double y = ray.y + ray.vy * dt;
  if (s == GEOM_BANANA && std::fabs(y) >= v.Banana_Edge) {
    move_straight(ray, dt);
    return Crossing::edge;
  }
  v.Ray = MonitorRay{ray.x + ray.vx * dt,
                     y,
                     ray.z + ray.vz * dt,
                     ray.vx,
                     ray.vy,
                     ray.vz,
                     ray.sx,
                     ray.sy,
                     ray.sz,
                     ray.t + dt,
                     ray.p};
  return Crossing::hit;
}

// The SCATTER line of the ray moved by `dt`, which stays unmoved (trace mode only).
[[gnu::noinline]] void trace_moved(const NeutronState& ray, double dt) {
  NeutronState moved = ray;
  move_straight(moved, dt);
  zqtrace_scatter(moved);
}

// The signal of a deferred event: zero exactly when Monitor_nD_Trace would return zero.
double deferred_signal(const MonitorVars& v) {
  double x = v.Ray.p;
  if (v.Var_Kind[0] & MOD_ABS) x = std::fabs(x);
  if (v.Var_Kind[0] & MOD_LOG) x = x > 0 ? std::log10(x) : -100;
  return x;
}

void copy_ray(MonitorVars& v, const NeutronState& s) {
  v.Ray = MonitorRay{s.x, s.y, s.z, s.vx, s.vy, s.vz, s.sx, s.sy, s.sz, s.t, s.p};
}

// Records the event held in Ray into the monitor, or hands it to `sink`; returns the signal.
[[gnu::always_inline]] inline double record_event(MonitorDefs& defs, MonitorVars& v,
                                                  AngleMemo& memo, EventSink* sink) {
  if (sink != nullptr) {
    sink->record(v);
    return deferred_signal(v);
  }
  return plain_path(v) ? record_plain_map(v, &memo) : Monitor_nD_Trace(&defs, &v);
}

// The result of a restored trace whose crossing records nothing.
TraceResult unrecorded(Crossing c) {
  if (c == Crossing::lost) return {Fate::removed, 0, false};
  if (c == Crossing::edge) return {Fate::absorb, 0, false};
  return {Fate::pass, 0, true};
}

// monitor_nd_trace of a Restored_Crossing instance without gravity.
[[gnu::noinline]] TraceResult restored_nd_trace(MonitorDefs& defs, MonitorVars& v,
                                                NeutronState& ray, TraceMemos& memos,
                                                EventSink* sink) {
  double dt = 0;
  const Crossing c = cross_into_record(v, ray, memos.crossing, dt);
  if (c != Crossing::hit) return unrecorded(c);
  if (record_event(defs, v, memos.angle, sink) == 0) {
    move_straight(ray, dt);
    return {Fate::absorb, 0, false};
  }
  if (zqrun().zqdotrace) trace_moved(ray, dt);
  return {Fate::pass, 1, true};
}

// monitor_nd_trace of a Flat_Crossing instance without gravity: the straight move to z = 0,
// as zqprop_z0 makes it.
[[gnu::noinline]] TraceResult flat_nd_trace(MonitorDefs& defs, MonitorVars& v, NeutronState& ray,
                                            TraceMemos& memos, EventSink* sink) {
  if (ray.vz == 0.0) return {Fate::removed, 0, false};  // parallel to the plane
  const double dt = -ray.z / ray.vz;
  if (dt < 0.0) return {Fate::removed, 0, false};  // plane behind the ray
  const double x = ray.x + ray.vx * dt, y = ray.y + ray.vy * dt, t = ray.t + dt;
  if (!std::isfinite(ray.p)) {
    move_straight(ray, dt);
    return {Fate::removed, 0, false};
  }
  const bool hit = std::abs(v.Shape) == GEOM_SQUARE
                       ? v.X_Min <= x && x <= v.X_Max && v.Y_Min <= y && y <= v.Y_Max
                       : x * x + y * y <= v.Radius * v.Radius;
  if (!hit && !v.Absorb) return {Fate::pass, 0, true};
  ray.x = x;
  ray.y = y;
  ray.z = 0.0;
  ray.t = t;
  if (!hit) return {Fate::absorb, 0, false};
  copy_ray(v, ray);
  if (record_event(defs, v, memos.angle, sink) == 0) return {Fate::absorb, 0, false};
  zqtrace_scatter(ray);
  return {Fate::pass, 1, false};
}

// The momentum and energy transfer of the ray (velocity `ray`) from `reference`.
[[gnu::always_inline]] inline double transfer_values(MonitorVars& v, const NeutronState& ray,
                                                     const NeutronState& reference) {
  const double dvx = ray.vx - reference.vx, dvy = ray.vy - reference.vy,
               dvz = ray.vz - reference.vz;
  v.User_Value1 = ondrix::V2K * std::sqrt(dvx * dvx + dvy * dvy + dvz * dvz);
  const double vf2 = ray.vx * ray.vx + ray.vy * ray.vy + ray.vz * ray.vz;
  const double vi2 =
      reference.vx * reference.vx + reference.vy * reference.vy + reference.vz * reference.vz;
  v.User_Value2 = ondrix::VS2E * (vf2 - vi2);
  return vf2;
}

// monitor_sqw_trace of an instance without gravity: a straight move keeps the velocity.
[[gnu::always_inline]] inline TraceResult restored_sqw_trace(MonitorDefs& defs, MonitorVars& v,
                                                             NeutronState& ray,
                                                             const NeutronState& reference,
                                                             TraceMemos& memos, EventSink* sink) {
  double dt = 0;
  const Crossing c = cross_into_record(v, ray, memos.crossing, dt);
  if (c != Crossing::hit) return unrecorded(c);
  const bool traced = zqrun().zqdotrace != 0;
  if (traced) trace_moved(ray, dt);
  // Ray keeps the ray's velocity, and so its |v|^2.
  const double v2 = transfer_values(v, ray, reference);
  if (sink == nullptr && plain_path(v))
    record_plain_map(v, v2, &memos.angle);
  else
    record_event(defs, v, memos.angle, sink);
  if (traced) trace_moved(ray, dt);
  return {Fate::pass, 2, true};
}

}  // namespace

void monitor_nd_setup(MonitorDefs& defs, MonitorVars& vars, int64_t& detector_dim_m,
                      const char* name, Coords position, const MonitorParams& params) {
  MonitorVars& v = vars;
  MonitorParams p = params;
  start_setup(v, name, p);
  v.Component_Position = position;
  if (in_options(v, "source")) append_option(v, " list, x y z vx vy vz t sx sy sz ");
  if (p.bins != 0) append_option(v, " all bins=%ld ", bins_value(p.bins));
  if (inside_float_range(p.min) && inside_float_range(p.max)) {
    append_option(v, " all limits=[%g %g]", p.min, p.max);
  } else if (inside_float_range(p.min)) {
    append_option(v, " all min=%g", p.min);
  } else if (inside_float_range(p.max)) {
    append_option(v, " all max=%g", p.max);
  }
  v.User_Name1[0] = v.User_Name2[0] = v.User_Name3[0] = '\0';
  shape_from_radius(v, p);
  init(defs, v, p);
  if (((v.Multiple && v.Var_Count > 1) || v.List_Mode) && std::strchr(v.File_Name, '.'))
    *std::strrchr(v.File_Name, '.') = '_';
  if (p.restore_neutron != 0) v.Parallel = 1;
  const int s = std::abs(v.Shape);
  const bool plain_ray = !v.Pre_Monitor && !v.Capture;
  v.Restored_Crossing = timed_shape(s) && v.Parallel && plain_ray && !(v.He3_Pressure > 0);
  v.Flat_Crossing = (s == GEOM_SQUARE || s == GEOM_DISK) && !v.Parallel && plain_ray;
  detector_dim_m = 0;
}

void monitor_sqw_setup(MonitorDefs& defs, MonitorVars& vars, int64_t& detector_dim_m,
                       const char* name, Coords position, const MonitorParams& params,
                       int instance_number) {
  MonitorVars& v = vars;
  const long reference = static_cast<long>(instance_number) + params.index;
  if (params.index >= 0 || reference < 1) {
    fatal(-1, stderr, "Monitor_Sqw: %s: index %d does not point to an earlier component. Fatal.\n",
          name, params.index);
  }
  MonitorParams p = params;
  start_setup(v, name, p);
  if (!in_options(v, "user1")) append_option(v, " user1");
  if (!in_options(v, "user2")) append_option(v, " user2");
  if (!in_options(v, "limits") && !in_options(v, "auto")) append_option(v, " all auto");
  v.Component_Position = position;
  if (p.bins != 0 && !in_options(v, "bins")) append_option(v, " all bins=%ld ", bins_value(p.bins));
  if (inside_float_range(p.min) && inside_float_range(p.max)) {
    if (!in_options(v, "limits")) {
      append_option(v, " all limits=[%g %g]", p.min, p.max);
    } else {
      append_option(v, " all min=%g", p.min);
    }
  } else if (inside_float_range(p.min)) {
    append_option(v, " all min=%g", p.min);
  } else if (inside_float_range(p.max)) {
    append_option(v, " all max=%g", p.max);
  }
  copy_text(v.User_Name1, "Momentum transfer Q [Angs-1]");
  copy_text(v.User_Name2, "Energy transfer w [meV]");
  v.User_Name3[0] = '\0';
  shape_from_radius(v, p);
  init(defs, v, p);
  v.Parallel = 1;
  v.Restored_Crossing = timed_shape(std::abs(v.Shape));
  detector_dim_m = 0;
  std::printf("Monitor_nM: %s: options=\"%s\"\n", v.Component_Name, v.Options);
}

bool monitor_can_defer(const MonitorVars& v) {
  return !v.Absorb && (v.Var_Kind[0] & KIND_MASK) == VAR_P;
}

namespace {

// The general paths: any shape, gravity, helium absorption, capture, absorbing and parallel
// monitors. The restored and flat crossings above give the same results where they apply.
[[gnu::noinline]] TraceResult general_nd_trace(MonitorDefs& defs, MonitorVars& v, NeutronState& ray,
                                               const NeutronState& entry, const Rotation rota,
                                               TraceMemos& memos, EventSink* sink) {
  double t0 = 0, t1 = 0;
  switch (cross(v, ray, rota, t0, t1)) {
    case Crossing::lost:
      return {Fate::removed, 0, false};
    case Crossing::edge:
      return {Fate::absorb, 0, false};
    case Crossing::miss:
      if (v.Absorb && !v.Parallel) return {Fate::absorb, 0, false};
      ray = entry;
      return {Fate::pass, 0, true};
    case Crossing::behind:
      ray = entry;
      return {Fate::pass, 0, true};
    case Crossing::hit:
      break;
  }
  if (!v.Pre_Monitor) copy_ray(v, ray);
  const int s = std::abs(v.Shape);
  if (v.He3_Pressure > 0 && t1 != t0 && (s == GEOM_SPHERE || s == GEOM_CYLINDER || s == GEOM_BOX)) {
    const double a = std::exp(-7.417 * v.He3_Pressure * std::fabs(t1 - t0) * 2 * PI * ondrix::K2V);
    ray.p *= a;
    v.Ray.p *= 1 - a;
  }
  if (v.Capture) {
    const MonitorRay& r = v.Ray;
    const double k = ondrix::V2K * std::sqrt(r.vx * r.vx + r.vy * r.vy + r.vz * r.vz);
    const double lambda = k != 0 ? 2 * PI / k : 0;
    v.Ray.p *= lambda / 1.7985;
  }
  const double pp = record_event(defs, v, memos.angle, sink);
  if (pp == 0) return {Fate::absorb, 0, false};
  zqtrace_scatter(ray);
  if (v.Parallel) {
    ray = entry;
    return {Fate::pass, 1, true};
  }
  return {Fate::pass, 1, false};
}

[[gnu::noinline]] TraceResult general_sqw_trace(MonitorDefs& defs, MonitorVars& v,
                                                NeutronState& ray, const NeutronState& entry,
                                                const Rotation rota, const NeutronState& reference,
                                                TraceMemos& memos, EventSink* sink) {
  double t0 = 0, t1 = 0;
  switch (cross(v, ray, rota, t0, t1)) {
    case Crossing::lost:
      return {Fate::removed, 0, false};
    case Crossing::edge:
      return {Fate::absorb, 0, false};
    case Crossing::miss:
    case Crossing::behind:
      ray = entry;
      return {Fate::pass, 0, true};
    case Crossing::hit:
      break;
  }
  zqtrace_scatter(ray);
  transfer_values(v, ray, reference);
  copy_ray(v, ray);
  record_event(defs, v, memos.angle, sink);
  zqtrace_scatter(ray);
  ray = entry;
  return {Fate::pass, 2, true};
}

}  // namespace

TraceResult monitor_nd_trace(MonitorDefs& defs, MonitorVars& v, NeutronState& ray,
                             const NeutronState& entry, const Rotation rota, TraceMemos& memos,
                             EventSink* sink) {
  if (!zqrun().zqgravitation) {
    if (v.Restored_Crossing) return restored_nd_trace(defs, v, ray, memos, sink);
    if (v.Flat_Crossing) return flat_nd_trace(defs, v, ray, memos, sink);
  }
  return general_nd_trace(defs, v, ray, entry, rota, memos, sink);
}

TraceResult monitor_sqw_trace(MonitorDefs& defs, MonitorVars& v, NeutronState& ray,
                              const NeutronState& entry, const Rotation rota,
                              const NeutronState& reference, TraceMemos& memos, EventSink* sink) {
  if (v.Restored_Crossing && !zqrun().zqgravitation)
    return restored_sqw_trace(defs, v, ray, reference, memos, sink);
  return general_sqw_trace(defs, v, ray, entry, rota, reference, memos, sink);
}

}  // namespace ondrix::monitors
