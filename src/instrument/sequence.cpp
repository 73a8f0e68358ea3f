// instrument/sequence.cpp: the binding of a run's state; the placement of the instances in
// zqinit, the phases that run down the instance table, and the trace of one ray through it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "instrument/checkpoint.h"
#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/table.h"
#include "runtime/constants.h"
#include "runtime/coords.h"
#include "runtime/mt.h"
#include "runtime/propagate.h"
#include "runtime/signals.h"
#include "runtime/trace.h"
#include "sqw/sqw.h"
#include "tables/table.h"

namespace ondrix::instrument {
namespace {

// The run state the phases work on; outside any binding, the process's own (made on first
// use, so that it exists whenever it is asked for).
InstrumentRun* g_current = nullptr;
// A function-local static, made on the first call. After it, g_current points at it until a
// binding replaces it. noinline keeps this one-time path out of the inlined current().
[[gnu::noinline]] InstrumentRun& own_run() {
  static InstrumentRun run;
  g_current = &run;
  return run;
}
inline InstrumentRun& current() {
  return g_current != nullptr ? *g_current : own_run();
}

// Phase texts for zqsig_message, made before the first placement and kept for the run.
struct Labels {
  char place[64], setpar[64], init[64], trace[64], extend[64], save[64], finally[64], display[64];
};
// Every per-instance array has ZQ_NUM_COMP + 1 entries, so an id indexes it directly and slot
// ID_none stays unused.
Labels g_label[ZQ_NUM_COMP + 1];
const ComponentCode* g_code[ZQ_NUM_COMP + 1];  // by id: the table's code or a test's
bool g_labels_made = false;
// No test replaced an instance's code: the trace runs unrolled over the table.
bool g_table_code = true;

void make_hop(InstanceId id) {
  InstrumentConfig& cfg = current().config;
  const InstanceRow& d = instance_row(id);
  const Placement& in = cfg.place[id];
  const ComponentCode& code = *g_code[id];
  // The entry state is kept when the code reads it or when it was asked for. When the instance has
  // a condition and no one asked, it is stored only once the condition holds (keep_entry_if_runs).
  // In every other kept case it is stored on entry.
  const bool keep = !code.entry_unread || cfg.entry_read[id];
  const bool if_runs = keep && d.when != nullptr && !cfg.entry_read[id];
  cfg.hop[id] = Hop{in.posr,
                    in.rotr_identity ? nullptr : in.rotr,
                    code.trace,
                    d.when,
                    d.extend,
                    g_label[id].trace,
                    g_label[id].extend,
                    d.name,
                    cfg.present[id] && (code.trace != nullptr || d.extend != nullptr),
                    keep && !if_runs,
                    if_runs};
}

// Runs once. It also fills g_code from the table for every id that set_component_code has not set
// already.
void make_labels() {
  if (g_labels_made) return;
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    const char* n = instance_row(id).name;
    Labels& l = g_label[id];
    std::snprintf(l.place, sizeof l.place, "%s (Init:Place/Rotate)", n);
    std::snprintf(l.setpar, sizeof l.setpar, "%s (Init:SetPar)", n);
    std::snprintf(l.init, sizeof l.init, "%s (Init)", n);
    std::snprintf(l.trace, sizeof l.trace, "%s (Trace)", n);
    std::snprintf(l.extend, sizeof l.extend, "%s (Trace:Extend)", n);
    std::snprintf(l.save, sizeof l.save, "%s (Save)", n);
    std::snprintf(l.finally, sizeof l.finally, "%s (Finally)", n);
    // snprintf cuts names that would overflow the 64-byte labels.
    std::snprintf(l.display, sizeof l.display, "%s (ZqDisplay)", n);
    if (g_code[id] == nullptr) g_code[id] = instance_row(id).code;
  }
  g_labels_made = true;
}

// Placement of instance `id` (the one before it is placed already).
void place(InstanceId id) {
  const InstanceRow& d = instance_row(id);
  InstrumentRun& run = current();
  Placement* const place = run.config.place;
  Placement& in = place[id];
  zqsig_message = g_label[id].place;
  // For a1 this is place[ID_none], the fixed frame that place_instances sets before the loop.
  const Placement& prev = place[id - 1];
  const Coords ang = d.rotated();
  Rotation local;
  rot_set_rotation(local, ang.x * DEG2RAD, ang.y * DEG2RAD, ang.z * DEG2RAD);
  // The absolute rotation is the local one, times the reference's absolute rotation when there is
  // a reference.
  if (d.rot_ref == ID_none)
    rot_copy(in.rota, local);
  else
    rot_mul(local, place[d.rot_ref].rota, in.rota);
  if (id == ID_a1) {
    rot_copy(in.rotr, in.rota);
  } else {
    Rotation prev_t;
    rot_transpose(prev.rota, prev_t);
    // Relative rotation from the previous frame: this absolute rotation times the transpose of the
    // previous one. For a1 it is the absolute rotation itself.
    rot_mul(in.rota, prev_t, in.rotr);
  }
  const Coords off = d.at();
  if (d.at_ref == ID_none) {
    in.posa = off;
  } else {
    const Placement& a = place[d.at_ref];
    Rotation at;
    rot_transpose(a.rota, at);
    // The offset is turned out of the reference's frame by the transpose and added to the
    // reference's position.
    in.posa = coords_add(a.posa, rot_apply(at, off));
  }
  // The previous position relative to this one, turned into this frame: the shift pass applies on
  // entry.
  in.posr = rot_apply(in.rota, coords_sub(prev.posa, in.posa));
  // Lets pass use shift_frame, with no matrix, for unturned hops.
  in.rotr_identity = rot_test_identity(in.rotr) != 0;
  zqtrace_component(d.name, in.posa, in.rota);
  run.config.present[id] = d.present == nullptr || d.present();
  Results& res = run.results;
  res.zqNCounter[id] = res.zqPCounter[id] = res.zqP2Counter[id] = 0;
  res.zqAbsorbProp[id] = 0;
  if (d.settings != nullptr) {
    if (g_code[id]->setpar_labelled) zqsig_message = g_label[id].setpar;
    // The settings run after counters and presence are set. make_hop comes last because it reads
    // present, the placement and entry_read.
    d.settings(id, run.config, res);
  }
  make_hop(id);
}

// zqcoordschange into a frame that is not turned: only the position moves.
inline void shift_frame(Coords a, NeutronState& ray) {
  const double nz = ray.z + a.z;
  ray.x = ray.x + a.x;
  ray.y = ray.y + a.y;
  // z within 1e-14 of zero snaps to 0.0.
  ray.z = std::fabs(nz) < 1e-14 ? 0.0 : nz;
}

// zqcoordschange into a frame known to be turned: the same arithmetic without its tests
// for the identity.
inline void turn_frame(Coords a, const double (*t)[3], NeutronState& ray) {
  const auto turn = [t](double x, double y, double z) {
    return Coords{t[0][0] * x + t[0][1] * y + t[0][2] * z, t[1][0] * x + t[1][1] * y + t[1][2] * z,
                  t[2][0] * x + t[2][1] * y + t[2][2] * z};
  };
  const Coords p = turn(ray.x, ray.y, ray.z);
  // Velocity and spin are turned only when nonzero. A zero vector stays zero either way.
  if (ray.vz != 0.0 || ray.vx != 0.0 || ray.vy != 0.0) {
    const Coords v = turn(ray.vx, ray.vy, ray.vz);
    ray.vx = v.x;
    ray.vy = v.y;
    ray.vz = v.z;
  }
  if (ray.sz != 0.0 || ray.sx != 0.0 || ray.sy != 0.0) {
    const Coords s = turn(ray.sx, ray.sy, ray.sz);
    ray.sx = s.x;
    ray.sy = s.y;
    ray.sz = s.z;
  }
  const double nz = p.z + a.z;
  ray.x = p.x + a.x;
  ray.y = p.y + a.y;
  ray.z = std::fabs(nz) < 1e-14 ? 0.0 : nz;
}

inline void safe_point() {
  if (zqsig_pending()) zqsig_act();
}

}  // namespace

namespace {
// What the end-of-run code releases, for a run that never got there (a refusal during the
// set-up); after it nothing is left and each release does nothing.
void release(Results& res) {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    if (MonitorInstance* m = res.monitor[id].get()) Monitor_nD_Finally(&m->defs, &m->vars);
    if (IsotropicSqw* q = res.sqw[id].get()) {
      for (SqwDataSet* d : {&q->VarSqw.data_coh, &q->VarSqw.data_inc}) {
        Table_Free(&d->Sqw);
        Sqw_release_tables(d);
      }
    }
  }
}
}  // namespace

InstrumentRun::~InstrumentRun() {
  release(results);
}

// The binding saves the previous run and restores it on destruction, so bindings nest.
RunBinding::RunBinding(InstrumentRun& run) : previous_(g_current) {
  g_current = &run;
}
RunBinding::~RunBinding() {
  g_current = previous_;
}

InstrumentRun& bound_run() {
  return current();
}
const InstrumentConfig& config() {
  return current().config;
}
InstrumentConfig& setup_config() {
  return current().config;
}
Results& results() {
  return current().results;
}
RayState& ray_state() {
  return current().ray;
}

void reset_instrument_state() {
  InstrumentRun& run = current();
  // The old results' monitors and tables are released before they are replaced by fresh values.
  release(run.results);
  run.config = InstrumentConfig{};
  run.results = Results{};
  run.ray = RayState{};
  reset_checkpoint_state();
}

// A linear search by exact name; ID_none when no instance has it.
InstanceId instance_index(const char* name) {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id))
    if (std::strcmp(instance_row(id).name, name) == 0) return id;
  return ID_none;
}
const char* instance_name(InstanceId id) {
  // Ids out of range give an empty text.
  return id > ID_none && id < ID_end ? instance_row(id).name : "";
}
const char* instance_type(InstanceId id) {
  return id > ID_none && id < ID_end ? instance_row(id).type : "";
}

void place_instances() {
  make_labels();
  // The fixed frame at ID_none, with no rotation and at the origin, serves as the previous frame
  // of a1.
  Placement& fixed = current().config.place[ID_none];
  rot_set_rotation(fixed.rota, 0, 0, 0);
  fixed.posa = Coords{0, 0, 0};
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) place(id);
}

void init_instances() {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    const ComponentCode& code = *g_code[id];
    if (code.init == nullptr) continue;
    zqsig_message = g_label[id].init;
    code.init(id, current().config, current().results);
    // A pending signal is handled between two instances' init code.
    safe_point();
  }
}

void save_monitors() {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    const ComponentCode& code = *g_code[id];
    if (code.save == nullptr) continue;
    zqsig_message = g_label[id].save;
    code.save(id, current().results);
  }
}

void finally_instances() {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    const InstanceRow& d = instance_row(id);
    const ComponentCode& code = *g_code[id];
    if (code.finally != nullptr) {
      zqsig_message = g_label[id].finally;
      code.finally(id, current().config, current().results);
    }
    const Results& res = current().results;
    // Runs after the end code, on the final counters.
    if (res.zqNCounter[id] == 0)
      std::fprintf(stderr, "Warning: No neutron could reach Component[%d] %s\n", id, d.name);
    if (res.zqAbsorbProp[id] != 0)
      std::fprintf(stderr,
                   "Warning: %g events were removed in Component[%d] %s=%s()\n"
                   "         (negative time, miss next components, rounding errors, Nan, "
                   "Inf).\n",
                   res.zqAbsorbProp[id], id, d.name, d.type);
  }
}

const char* label_save(InstanceId id) {
  make_labels();
  return g_label[id].save;
}

void set_component_code(InstanceId id, const ComponentCode* code) {
  make_labels();
  // Null restores the table's code. The hop is rebuilt because it caches the trace function. The
  // unrolled trace stays in use only while every instance holds its table code.
  g_code[id] = code != nullptr ? code : instance_row(id).code;
  make_hop(id);
  g_table_code = true;
  for (InstanceId i = ID_a1; i < ID_end; i = next(i))
    if (g_code[i] != instance_row(i).code) g_table_code = false;
}
void keep_entry_state(InstanceId id) {
  current().config.entry_read[id] = true;
  // Forces the entry state to be stored on every pass, and rebuilds the hop to match.
  make_hop(id);
}
const ComponentCode& component_code(InstanceId id) {
  make_labels();
  return *g_code[id];
}

const Placement& placement(InstanceId id) {
  return current().config.place[id];
}

namespace {

// A ray's pass over instance `id`; false: the ray ends there. In the unrolled trace ROW is
// the instance's row of the table, whose condition, added code and component code the
// compiler then knows and calls directly; -1 in the general one.
template <bool TRACED, int ROW = -1>
[[gnu::always_inline]] inline bool pass(InstanceId id, const InstrumentConfig& cfg, RayState& r,
                                        Results& res) {
  NeutronState& ray = r.neutron;
  const Hop& h = cfg.hop[id];
  if (h.rotr == nullptr)
    shift_frame(h.posr, ray);
  else
    turn_frame(h.posr, h.rotr, ray);
  zqsig_message = h.trace_label;
  if constexpr (TRACED) zqtrace_comp(h.name, ray);
  r.zqScattered = 0;
  r.zqRestore = 0;
  // Stored before counting and before the condition, so a restore returns the ray as it entered
  // this frame.
  if (h.keep_entry) r.zqcomp_storein[id] = ray;
  const double p = ray.p;
  res.zqNCounter[id] += 1;
  res.zqPCounter[id] += p;
  res.zqP2Counter[id] += p * p;
  if (h.runs) {
    CondFn when = h.when;
    ExtendFn extend = h.extend;
    auto trace = h.trace;
    // The unrolled trace reads the table's own pointers. This agrees with the hop only while
    // g_table_code holds.
    if constexpr (ROW >= 0) {
      const InstanceRow& d = table::INSTANCES[ROW];
      when = d.when;
      extend = d.extend;
      trace = d.code->trace;
    }
    // Without a condition the instance always runs.
    const bool go = when == nullptr || when(r);
    if (when != nullptr && go && h.keep_entry_if_runs) r.zqcomp_storein[id] = ray;
    if (trace != nullptr && go) {
      const Fate fate = trace(id, cfg, r, res);
      // Only Fate::removed adds to the absorbed count. Any other outcome that is not pass ends the
      // ray without counting it.
      if (fate != Fate::pass) {
        if (fate == Fate::removed) res.zqAbsorbProp[id] += 1;
        if constexpr (TRACED) zqtrace_absorb(ray);
        return false;
      }
    }
    // The condition is evaluated again for the added code, on the ray as trace left it.
    if (extend != nullptr && (when == nullptr || when(r))) {
      zqsig_message = h.extend_label;
      extend(cfg, r, res);
    }
    // A restore asked for by trace or added code puts back the entry state, only when it was
    // stored.
    if (r.zqRestore != 0 && (h.keep_entry || h.keep_entry_if_runs)) ray = r.zqcomp_storein[id];
  }
  if constexpr (TRACED) zqtrace_state(ray);
  if (zqsig_pending()) zqsig_act();
  return true;
}

// One pass down the instances; TRACED: the ray's lines are printed (zqdotrace).
template <bool TRACED>
void trace_instances(const InstrumentConfig& cfg, RayState& r, Results& res) {
  if constexpr (TRACED) zqtrace_enter(r.neutron);
  for (InstanceId id = ID_a1; id < ID_end; id = next(id))
    if (!pass<TRACED>(id, cfg, r, res)) break;
  if constexpr (TRACED) zqtrace_leave(r.neutron);
}

// The same, unrolled over the table's rows (not traced).
template <int... ROW>
void trace_table(const InstrumentConfig& cfg, RayState& r, Results& res,
                 std::integer_sequence<int, ROW...>) {
  (pass<false, ROW>(table::INSTANCES[ROW].id, cfg, r, res) && ...);
}

}  // namespace

void trace_ray(const InstrumentConfig& cfg, RayState& r, Results& res) {
  // A printed trace takes the general loop, as does any run where a test replaced code. Otherwise
  // the unrolled form runs.
  if (zqrun().zqdotrace)
    trace_instances<true>(cfg, r, res);
  else if (!g_table_code)
    trace_instances<false>(cfg, r, res);
  else
    trace_table(cfg, r, res, std::make_integer_sequence<int, ZQ_NUM_COMP>{});
}

// Never unrolled, whatever code the instances hold.
void trace_ray_general(const InstrumentConfig& cfg, RayState& r, Results& res) {
  if (zqrun().zqdotrace)
    trace_instances<true>(cfg, r, res);
  else
    trace_instances<false>(cfg, r, res);
}

}  // namespace ondrix::instrument

using namespace ondrix::instrument;

void zqdisplay() {
  zqdis_start();
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    const ComponentCode& code = *g_code[id];
    if (code.display == nullptr) continue;
    zqsig_message = g_label[id].display;
    zqdis_component(instance_row(id).name);
    code.display(id, current().config, current().results);
  }
  zqdis_end();
}

void zqinit() {
  // The order matters: set-up, placement (which builds labels and hops), init code, then the
  // description. The display runs only when rays are printed.
  instrument_setup();
  zqtrace_instrument();
  place_instances();
  init_instances();
  describe_beamline();
  if (zqrun().zqdotrace) {
    zqdisplay();
    zqtrace_instrument_end();
  }
  // The run's tracer carries on the stream the run frame seeded.
  current().ray.rng = ondrix::runtime::process_stream();
}

// Each call makes a new ray state and traces it through every instance of the bound run.
void zqraytrace() {
  InstrumentRun& run = current();
  zqgenstate(run.ray.neutron);
  trace_ray(run.config, run.ray, run.results);
}
