// instrument/sequence.cpp: the instrument's table of instances, their placement in
// zqinit and the trace of one ray through them (zqraytrace).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/constants.h"
#include "runtime/coords.h"
#include "runtime/phases.h"
#include "runtime/random.h"
#include "runtime/signals.h"
#include "runtime/trace.h"

double zqNCounter[ZQ_NUM_COMP + 2];
double zqPCounter[ZQ_NUM_COMP + 2];
double zqP2Counter[ZQ_NUM_COMP + 2];
double zqAbsorbProp[ZQ_NUM_COMP + 2];
NeutronState zqcomp_storein[ZQ_NUM_COMP + 2];
Coords zqcomp_posa[ZQ_NUM_COMP + 2];
Coords zqcomp_posr[ZQ_NUM_COMP + 2];
double zqScattered;
double zqRestore;

namespace ondrix::instrument {
namespace {

using VecFn = Coords (*)();
using CondFn = bool (*)();
using ExtendFn = void (*)(NeutronState& ray);

// Instance indices by name, in trace order; 0 is the fixed frame (absolute placement).
enum InstanceId : int {
  ID_none,
#define ZQ_ID(name) ID_##name,
  ZQ_FOR_EACH_INSTANCE(ZQ_ID)
#undef ZQ_ID
      ID_end
};
static_assert(ID_end == ZQ_NUM_COMP + 1);
constexpr int ABSOLUTE = ID_none;

// One row of the instrument: where the instance sits and what the instrument adds to it.
// Offsets are in m relative to instance `at_ref`, angles in degrees relative to
// instance `rot_ref`; the component code itself is in component_code().
struct InstanceDef {
  const char* name;
  const char* type;
  VecFn at;
  int at_ref;
  VecFn rotated;
  int rot_ref;
  CondFn when;      // null: always
  ExtendFn extend;  // code added by the instrument, after the instance's own; null: none
};

constexpr Coords origin() {
  return Coords{0, 0, 0};
}

bool is_set(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// ---- Conditions ----
bool environment_present() {
  return is_set(zqipenvironment) && zqipenvironment_thickness_m > 0;
}
bool container_present() {
  return is_set(zqipcontainer) && zqipsample_height_m > 0 && zqipcontainer_thickness_m > 0;
}
bool sample_present() {
  return zqipsample_width_m > 0 && zqipsample_height_m > 0;
}
bool any_scattering() {
  return flag_sample != 0 || flag_env != 0;
}
bool single_coherent() {
  return flag_sample == 1;
}
bool single_incoherent() {
  return flag_sample == -1;
}
bool multiple() {
  return flag_sample > 1 || flag_sample < -1;
}
bool env_scattering() {
  return flag_env != 0;
}

// ---- Code added by the instrument ----
void reset_flags(NeutronState&) {
  flag_env = 0;
  flag_sample = 0;
}
// Time origin at the sample position: a nominal ray reaches it at a time drawn from a
// triangle of full width dt0 centred on 0.
void time_origin(NeutronState& ray) {
  ray.t = 0.5 * dt0 * randtriangle() - (std::fabs(env_radius) + 0.01) / vi;
  flag_env = 0;
  flag_sample = 0;
}
void count_env(NeutronState&) {
  if (zqScattered != 0) flag_env += 1;
}
void sample_class(NeutronState&) {
  flag_sample = static_cast<int>(sample_coherent_sign() * zqScattered);
}
// Removes from the time the extra length of a path that ends at height h on the bank.
void height_correction(NeutronState& ray) {
  const double R = det_radius;
  // The ray covers the bank's radius R horizontally, in R / (horizontal speed).
  const double horizontal = std::sqrt(ray.vx * ray.vx + ray.vz * ray.vz);
  const double h = ray.y + R * ray.vy / horizontal;
  ray.t -= (std::sqrt(R * R + h * h) - R) / vi;
}

Coords sample_in_offset() {
  return Coords{0, 0, -std::fabs(zqipenvironment_radius_m) - 0.01};
}
Coords sample_turn() {
  return Coords{0, zqipsample_rotation_deg, 0};
}

Coords seven_metres_along_z() {
  return Coords{0, 0, 7};
}

// The instrument, in trace order (row i - 1 is instance i).
// clang-format off
constexpr InstanceDef kInstances[ZQ_NUM_COMP] = {
  // name               type             at [m]            relative to    rotated [deg]  relative to    condition            added code
  {"a1",                "Progress_bar",  origin,           ABSOLUTE,      origin,        ABSOLUTE,      nullptr,             reset_flags},
  {"csource",           "Source_gen",    origin,           ID_a1,         origin,        ID_a1,         nullptr,             nullptr},
  {"SamplePos",         "Arm",           seven_metres_along_z, ID_a1,     origin,        ID_a1,         nullptr,             nullptr},
  {"SampleIn",          "Monitor_nD",    sample_in_offset, ID_SamplePos,  origin,        ID_SamplePos,  nullptr,             time_origin},
  {"Environment_in",    "Isotropic_Sqw", origin,           ID_SamplePos,  origin,        ID_SamplePos,  environment_present, count_env},
  {"Container_in",      "Isotropic_Sqw", origin,           ID_SamplePos,  sample_turn,   ID_SamplePos,  container_present,   count_env},
  {"Sample_in",         "Isotropic_Sqw", origin,           ID_SamplePos,  sample_turn,   ID_SamplePos,  sample_present,      sample_class},
  {"Container_out",     "Isotropic_Sqw", origin,           ID_SamplePos,  sample_turn,   ID_SamplePos,  container_present,   count_env},
  {"Environment_out",   "Isotropic_Sqw", origin,           ID_SamplePos,  origin,        ID_SamplePos,  environment_present, count_env},
  {"SampleOut",         "Arm",           origin,           ID_SamplePos,  origin,        ID_SamplePos,  nullptr,             height_correction},
  {"Detector_nM",       "Monitor_Sqw",   origin,           ID_SampleOut,  origin,        ID_SampleOut,  any_scattering,      nullptr},
  {"Detector_nM_coh",   "Monitor_Sqw",   origin,           ID_Detector_nM, origin,       ID_Detector_nM, single_coherent,    nullptr},
  {"Detector_nM_inc",   "Monitor_Sqw",   origin,           ID_Detector_nM_coh, origin,   ID_Detector_nM_coh, single_incoherent, nullptr},
  {"Detector_nM_multi", "Monitor_Sqw",   origin,           ID_Detector_nM_inc, origin,   ID_Detector_nM_inc, multiple,       nullptr},
  {"Detector_nM_env",   "Monitor_Sqw",   origin,           ID_Detector_nM_multi, origin, ID_Detector_nM_multi, env_scattering, nullptr},
  {"M_total",           "Monitor_nD",    origin,           ID_SampleOut,  origin,        ID_SampleOut,  any_scattering,      nullptr},
  {"M_single_coh",      "Monitor_nD",    origin,           ID_SampleOut,  origin,        ID_SampleOut,  single_coherent,     nullptr},
  {"M_single_inc",      "Monitor_nD",    origin,           ID_SampleOut,  origin,        ID_SampleOut,  single_incoherent,   nullptr},
  {"M_multi",           "Monitor_nD",    origin,           ID_SampleOut,  origin,        ID_SampleOut,  multiple,            nullptr},
  {"M_env_container",   "Monitor_nD",    origin,           ID_SampleOut,  origin,        ID_SampleOut,  env_scattering,      nullptr},
};
// clang-format on

// The contract names of the transforms follow the same order.
constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

#define ZQ_CHECK_NAME(id) static_assert(same_text(kInstances[ID_##id - 1].name, #id));
ZQ_FOR_EACH_INSTANCE(ZQ_CHECK_NAME)
#undef ZQ_CHECK_NAME

// Phase texts for zqsig_message, made once so that a phase change is one store.
struct Labels {
  char place[64], setpar[64], init[64], trace[64], extend[64], save[64], finally[64], display[64];
};

// The placed instance as the trace uses it: transforms first, then the rest.
struct Instance {
  Coords posr;
  Rotation rotr;
  Coords posa;
  Rotation rota;
  const InstanceDef* def;
  const ComponentCode* code;
  Labels label;
};

Instance g_inst[ZQ_NUM_COMP + 1];  // entry 0: the fixed frame (origin, identity)
bool g_labels_made = false;

void make_labels() {
  if (g_labels_made) return;
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    Instance& in = g_inst[i];
    in.def = &kInstances[i - 1];
    in.code = &component_code(i);
    const char* n = in.def->name;
    Labels& l = in.label;
    std::snprintf(l.place, sizeof l.place, "%s (Init:Place/Rotate)", n);
    std::snprintf(l.setpar, sizeof l.setpar, "%s (Init:SetPar)", n);
    std::snprintf(l.init, sizeof l.init, "%s (Init)", n);
    std::snprintf(l.trace, sizeof l.trace, "%s (Trace)", n);
    std::snprintf(l.extend, sizeof l.extend, "%s (Trace:Extend)", n);
    std::snprintf(l.save, sizeof l.save, "%s (Save)", n);
    std::snprintf(l.finally, sizeof l.finally, "%s (Finally)", n);
    std::snprintf(l.display, sizeof l.display, "%s (ZqDisplay)", n);
  }
  g_labels_made = true;
}

// Placement of instance i (the previous one, i - 1, is placed already).
void place(int i) {
  Instance& in = g_inst[i];
  const InstanceDef& d = *in.def;
  zqsig_message = in.label.place;
  const Instance& prev = g_inst[i - 1];
  const Coords ang = d.rotated();
  Rotation local;
  rot_set_rotation(local, ang.x * DEG2RAD, ang.y * DEG2RAD, ang.z * DEG2RAD);
  if (d.rot_ref == ABSOLUTE)
    rot_copy(in.rota, local);
  else
    rot_mul(local, g_inst[d.rot_ref].rota, in.rota);
  if (i == 1) {
    rot_copy(in.rotr, in.rota);
  } else {
    Rotation prev_t;
    rot_transpose(prev.rota, prev_t);
    rot_mul(in.rota, prev_t, in.rotr);
  }
  const Coords off = d.at();
  if (d.at_ref == ABSOLUTE) {
    in.posa = off;
  } else {
    const Instance& a = g_inst[d.at_ref];
    Rotation at;
    rot_transpose(a.rota, at);
    in.posa = coords_add(a.posa, rot_apply(at, off));
  }
  in.posr = rot_apply(in.rota, coords_sub(prev.posa, in.posa));
  zqtrace_component(d.name, in.posa, in.rota);
  zqcomp_posa[i] = in.posa;
  zqcomp_posr[i] = in.posr;
  zqNCounter[i] = zqPCounter[i] = zqP2Counter[i] = zqAbsorbProp[i] = 0;
  if (in.code->setpar != nullptr) {
    if (in.code->setpar_labelled) zqsig_message = in.label.setpar;
    in.code->setpar();
  }
}

inline void safe_point() {
  if (zqsig_pending()) zqsig_act();
}

}  // namespace

int instance_index(const char* name) {
  for (int i = 0; i < ZQ_NUM_COMP; ++i)
    if (std::strcmp(kInstances[i].name, name) == 0) return i + 1;
  return 0;
}
const char* instance_name(int index) {
  return index >= 1 && index <= ZQ_NUM_COMP ? kInstances[index - 1].name : "";
}
const char* instance_type(int index) {
  return index >= 1 && index <= ZQ_NUM_COMP ? kInstances[index - 1].type : "";
}
bool instance_active(int index) {
  const CondFn when = kInstances[index - 1].when;
  return when == nullptr || when();
}

void place_instances() {
  make_labels();
  rot_set_rotation(g_inst[0].rota, 0, 0, 0);
  g_inst[0].posa = Coords{0, 0, 0};
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) place(i);
}

void init_instances() {
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    const Instance& in = g_inst[i];
    if (in.code->init == nullptr) continue;
    zqsig_message = in.label.init;
    in.code->init();
    safe_point();
  }
}

void save_monitors() {
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    const Instance& in = g_inst[i];
    if (in.code->save == nullptr) continue;
    zqsig_message = in.label.save;
    in.code->save();
  }
}

void finally_instances() {
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    const Instance& in = g_inst[i];
    if (in.code->finally != nullptr) {
      zqsig_message = in.label.finally;
      in.code->finally();
    }
    if (zqNCounter[i] == 0)
      std::fprintf(stderr, "Warning: No neutron could reach Component[%d] %s\n", i, in.def->name);
    if (zqAbsorbProp[i] != 0)
      std::fprintf(stderr,
                   "Warning: %g events were removed in Component[%d] %s=%s()\n"
                   "         (negative time, miss next components, rounding errors, Nan, "
                   "Inf).\n",
                   zqAbsorbProp[i], i, in.def->name, in.def->type);
  }
}

const char* label_save(int index) {
  return g_inst[index].label.save;
}

void set_component_code(int index, const ComponentCode* code) {
  make_labels();
  g_inst[index].code = code != nullptr ? code : &component_code(index);
}

const Coords& instance_posa(int index) {
  return g_inst[index].posa;
}
const Rotation& instance_rota(int index) {
  return g_inst[index].rota;
}

}  // namespace ondrix::instrument

using namespace ondrix::instrument;

#define ZQ_DEFINE_TRANSFORMS(name)                 \
  Coords& zqposa##name = g_inst[ID_##name].posa;   \
  Rotation& zqrota##name = g_inst[ID_##name].rota; \
  Rotation& zqrotr##name = g_inst[ID_##name].rotr; \
  Coords& zqposr##name = g_inst[ID_##name].posr;
ZQ_FOR_EACH_INSTANCE(ZQ_DEFINE_TRANSFORMS)
#undef ZQ_DEFINE_TRANSFORMS

void zqdisplay() {
  zqdis_start();
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    const Instance& in = g_inst[i];
    if (in.code->display == nullptr) continue;
    zqsig_message = in.label.display;
    zqdis_component(in.def->name);
    in.code->display();
  }
  zqdis_end();
}

void zqinit() {
  instrument_setup();
  zqtrace_instrument();
  place_instances();
  init_instances();
  if (zqdotrace) {
    zqdisplay();
    zqtrace_instrument_end();
  }
}

void zqraytrace() {
  NeutronState ray{zqnx, zqny, zqnz, zqnvx, zqnvy, zqnvz, zqnt, zqnsx, zqnsy, zqnsz, zqnp};
  zqtrace_enter(ray);
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
    const Instance& in = g_inst[i];
    zqcoordschange(in.posr, in.rotr, &ray.x, &ray.y, &ray.z, &ray.vx, &ray.vy, &ray.vz, &ray.sx,
                   &ray.sy, &ray.sz);
    zqsig_message = in.label.trace;
    zqtrace_comp(in.def->name, ray);
    zqScattered = 0;
    zqRestore = 0;
    zqcomp_storein[i] = ray;
    zqNCounter[i] += 1;
    zqPCounter[i] += ray.p;
    zqP2Counter[i] += ray.p * ray.p;
    const CondFn when = in.def->when;
    if (in.code->trace != nullptr && (when == nullptr || when())) {
      const Outcome o = in.code->trace(ray);
      if (o != Outcome::pass) {
        if (o == Outcome::removed) zqAbsorbProp[i] += 1;
        zqtrace_absorb(ray);
        break;
      }
    }
    if (in.def->extend != nullptr && (when == nullptr || when())) {
      zqsig_message = in.label.extend;
      in.def->extend(ray);
    }
    if (zqRestore != 0) ray = zqcomp_storein[i];
    zqtrace_state(ray);
    if (zqsig_pending()) zqsig_act();
  }
  zqtrace_leave(ray);
  zqnx = ray.x, zqny = ray.y, zqnz = ray.z;
  zqnvx = ray.vx, zqnvy = ray.vy, zqnvz = ray.vz;
  zqnt = ray.t;
  zqnsx = ray.sx, zqnsy = ray.sy, zqnsz = ray.sz;
  zqnp = ray.p;
}
