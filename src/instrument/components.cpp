// instrument/components.cpp: the values of every instance and the component code that
// the instance table runs for it.
#include "instrument/components.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "instrument/parameters.h"
#include "instrument/source.h"
#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "sqw/isotropic_sqw.h"
#include "runtime/run.h"
#include "runtime/trace.h"

namespace ondrix::instrument {
namespace {

SourceGen g_csource;  // csource's parameters and derived state

constexpr int CSOURCE = 2;

}  // namespace

// ---- csource -------------------------------------------------------------------
void csource_setpar() {
  // The reset comes before the values, so nothing set on the source by an earlier call survives
  // into this one.
  SourceGen& s = g_csource;
  s = SourceGen{};
  s.radius = 0.02;
  s.xwidth = 0.1;
  s.yheight = 0.1;
  s.dist = 7;
  s.focus_xw = zqipsample_width_m;
  s.focus_yh = zqipsample_height_m;
  s.E0 = Ei;
  // The energy spread is half the beam resolution parameter; a resolution of 1 meV gives dE = 0.5.
  s.dE = 0.5 * zqipbeam_resolution_meV;
  s.T1 = 300;
  s.I1 = 1;
  // The index is relative to the source. From instance 2 it names instance 3, which is the first
  // arm in kCode.
  s.target_index = 1;
}

void csource_init() {
  std::optional<Coords> target;
  // t = 2 + 1 = 3 here. An index that lands outside 1..ZQ_NUM_COMP leaves target empty, and
  // source_init is then called without a target.
  const int t = CSOURCE + g_csource.target_index;
  if (t >= 1 && t <= ZQ_NUM_COMP)
    target =
        rot_apply(instance_rota(CSOURCE), coords_sub(instance_posa(t), instance_posa(CSOURCE)));
  source_init(g_csource, instance_name(CSOURCE), target, static_cast<double>(zqncount));
}

Outcome csource_trace(NeutronState& ray) {
  if (!source_trace(g_csource, ray, instance_rota(CSOURCE))) return Outcome::absorb;
  // The scatter is traced and counted only for verbose >= 0. The ray passes either way.
  if (g_csource.verbose >= 0) {
    zqtrace_scatter(ray);
    zqScattered += 1;
  }
  return Outcome::pass;
}

void csource_display() {
  source_display(g_csource);
}
void csource_finally() {
  source_finally(g_csource);
}

// ---- Arms ----------------------------------------------------------------------
void arm_display() {
  // This draws three 0.2-long lines from the origin, along x, y and z.
  zqdis_magnify("");
  zqdis_line(0, 0, 0, 0.2, 0, 0);
  zqdis_line(0, 0, 0, 0, 0.2, 0);
  zqdis_line(0, 0, 0, 0, 0, 0.2);
}

// ---- Samples ---------------------------------------------------------------------
namespace {

// The instance indices of the five Isotropic_Sqw instances. They must match the
// sqw_code<5>..sqw_code<9> entries in kCode.
constexpr int FIRST_SAMPLE = 5, LAST_SAMPLE = 9, SAMPLE_IN = 7;
IsotropicSqw g_sqw[LAST_SAMPLE - FIRST_SAMPLE + 1];  // Environment_in ... Environment_out

// The array is offset by FIRST_SAMPLE, so index 7 maps to g_sqw[2]. There is no range check, so
// callers must pass 5..9.
IsotropicSqw& sqw_at(int index) {
  return g_sqw[index - FIRST_SAMPLE];
}

// Copies an instrument text into a component's text array; a null text is empty.
template <std::size_t N>
void copy_text(char (&dest)[N], const char* text) {
  // snprintf cuts a longer text to N-1 characters and always ends it with a terminator.
  std::snprintf(dest, N, "%s", text != nullptr ? text : "");
}

// The values shared by the five instances.
IsotropicSqwParams& common_sqw(int index) {
  // The parameters and columns are cleared before the shared values are set, so a repeated setpar
  // starts from defaults.
  IsotropicSqw& c = sqw_at(index);
  c.par = IsotropicSqwParams{};
  std::memset(c.columns, 0, sizeof c.columns);
  IsotropicSqwParams& p = c.par;
  p.threshold = 1e-10;
  p.classical = -1;
  p.norm = -1;
  p.powder_barns = 1;
  return p;
}

void environment_values(int index, int concentric) {
  IsotropicSqwParams& p = common_sqw(index);
  copy_text(p.Sqw_coh, zqipenvironment);
  p.radius = zqipenvironment_radius_m;
  p.yheight = 0.1;
  p.thickness = zqipenvironment_thickness_m;
  p.concentric = concentric;
  p.p_interact = 0.1;
}

void box_values(IsotropicSqwParams& p) {
  p.xwidth = zqipsample_width_m;
  p.yheight = zqipsample_height_m;
  p.zdepth = zqipsample_thickness_m;
}

void container_values(int index, int concentric) {
  IsotropicSqwParams& p = common_sqw(index);
  copy_text(p.Sqw_coh, zqipcontainer);
  box_values(p);
  // The parameter's sign is flipped before being handed on as this container's thickness.
  p.thickness = -zqipcontainer_thickness_m;
  p.concentric = concentric;
  p.p_interact = 0.1;
}

void sample_values() {
  IsotropicSqwParams& p = common_sqw(SAMPLE_IN);
  copy_text(p.Sqw_coh, zqipsample_coh);
  copy_text(p.Sqw_inc, zqipsample_inc);
  box_values(p);
  // Only the sample gets p_interact 0.95 and verbose 1; the environment and containers use 0.1.
  p.p_interact = 0.95;
  p.verbose = 1;
}

template <int I>
void sqw_setpar() {
  switch (I) {
    case 5:
      environment_values(I, 1);
      break;
    case 6:
      container_values(I, 1);
      break;
    case 7:
      sample_values();
      break;
    case 8:
      container_values(I, 0);
      break;
    default:
      environment_values(I, 0);
      break;
  }
}
template <int I>
void sqw_init() {
  isotropic_sqw_init(sqw_at(I), instance_name(I), I, instance_rota(I));
}
template <int I>
Outcome sqw_trace(NeutronState& ray) {
  // The sqw outcome is mapped to the instance table's Outcome. removed leaves the switch and
  // reaches the final return.
  switch (isotropic_sqw_trace(sqw_at(I), ray, zqScattered)) {
    case ondrix::sqw::SqwOutcome::pass:
      return Outcome::pass;
    case ondrix::sqw::SqwOutcome::absorb:
      return Outcome::absorb;
    case ondrix::sqw::SqwOutcome::removed:
      break;
  }
  return Outcome::removed;
}
template <int I>
void sqw_finally() {
  isotropic_sqw_finally(sqw_at(I));
}
template <int I>
void sqw_display() {
  isotropic_sqw_display(sqw_at(I));
}
template <int I>
constexpr ComponentCode sqw_code() {
  // Among kCode's entries, only the sample instances are built with the second field true. They
  // have no save routine.
  return ComponentCode{sqw_setpar<I>, true,           sqw_init<I>,   sqw_trace<I>,
                       nullptr,       sqw_finally<I>, sqw_display<I>};
}

}  // namespace

double sample_coherent_sign() {
  // Reads the sample instance (7) only: +1 when its VarSqw type is 'c', otherwise -1.
  return sqw_at(SAMPLE_IN).VarSqw.type == 'c' ? 1 : -1;
}

// ---- Monitors --------------------------------------------------------------------
namespace {

using ondrix::monitors::MonitorParams;

struct MonitorInstance {
  MonitorDefs defs;
  MonitorVars vars;
  DetectorData detector;
  MonitorParams params;
};
MonitorInstance g_mon[ZQ_NUM_COMP + 1];  // used at SampleIn and 11..20

// 4 is the beam monitor before the sample, 11..15 are transfer monitors and 16..20 are detector
// banks.
constexpr int SAMPLE_IN_MONITOR = 4, FIRST_TRANSFER = 11, FIRST_BANK = 16;

template <int I>
void monitor_setpar() {
  MonitorParams& p = g_mon[I].params;
  p = MonitorParams{};
  if (I == SAMPLE_IN_MONITOR) {
    p.options = "x y";
    p.bins = 100;
    p.xwidth = zqipsample_width_m;
    p.yheight = zqipsample_height_m;
    p.restore_neutron = 0;
    return;
  }
  // Transfer monitors (11..15) take options_nM and banks (16..20) take options_nD. Both take the
  // shared bins, radius and height.
  p.options = I < FIRST_BANK ? options_nM : options_nD;
  p.bins = bins;
  p.radius = zqipsample_detector_distance_m;
  p.yheight = zqipdetector_height_m;
  // The offset always points back to the beam monitor: I = 11 gives index -7 and 11 - 7 = 4, while
  // I = 15 gives -11 and 15 - 11 = 4.
  if (I < FIRST_BANK)
    p.index = -7 - (I - FIRST_TRANSFER);  // each refers to SampleIn
  else
    p.restore_neutron = 1;
}
template <int I>
void monitor_init() {
  MonitorInstance& m = g_mon[I];
  // Transfer monitors are set up through the sqw variant, which also receives their own index;
  // every other monitor uses the plain nD set-up.
  if (I >= FIRST_TRANSFER && I < FIRST_BANK)
    ondrix::monitors::monitor_sqw_setup(m.defs, m.vars, m.detector.dim_m, instance_name(I),
                                        instance_posa(I), m.params, I);
  else
    ondrix::monitors::monitor_nd_setup(m.defs, m.vars, m.detector.dim_m, instance_name(I),
                                       instance_posa(I), m.params);
}
Outcome from_monitor(const ondrix::monitors::TraceResult& r) {
  // The monitor's scatters are added to the ray's count whatever action follows.
  zqScattered += r.scatters;
  switch (r.action) {
    case ondrix::monitors::TraceAction::Pass:
      return Outcome::pass;
    case ondrix::monitors::TraceAction::Absorb:
      return Outcome::absorb;
    case ondrix::monitors::TraceAction::Lost:
      break;
  }
  return Outcome::removed;
}
template <int I>
Outcome monitor_trace(NeutronState& ray) {
  MonitorInstance& m = g_mon[I];
  // Transfer monitors also pass the state stored on entry to instance I + index, which is the beam
  // monitor (4).
  if (I >= FIRST_TRANSFER && I < FIRST_BANK)
    return from_monitor(ondrix::monitors::monitor_sqw_trace(m.defs, m.vars, ray, zqcomp_storein[I],
                                                            instance_rota(I),
                                                            zqcomp_storein[I + m.params.index]));
  return from_monitor(
      ondrix::monitors::monitor_nd_trace(m.defs, m.vars, ray, zqcomp_storein[I], instance_rota(I)));
}
template <int I>
void monitor_save() {
  // The detector data returned by the save is kept in the instance, replacing the previous save's.
  g_mon[I].detector = Monitor_nD_Save(&g_mon[I].defs, &g_mon[I].vars);
}
template <int I>
void monitor_finally() {
  Monitor_nD_Finally(&g_mon[I].defs, &g_mon[I].vars);
}
template <int I>
void monitor_display() {
  Monitor_nD_ZqDisplay(&g_mon[I].defs, &g_mon[I].vars);
}
template <int I>
constexpr ComponentCode monitor_code() {
  return ComponentCode{monitor_setpar<I>, false,           monitor_init<I>,
                       monitor_trace<I>,  monitor_save<I>, monitor_finally<I>,
                       monitor_display<I>};
}

}  // namespace

// ---- The code of each instance ---------------------------------------------------
namespace {

const ComponentCode kProgress{progress_setpar,  false,  progress_init, progress_trace, nullptr,
                              progress_finally, nullptr};
const ComponentCode kSource{csource_setpar, false,           csource_init,   csource_trace,
                            nullptr,        csource_finally, csource_display};
const ComponentCode kArm{nullptr, false, nullptr, nullptr, nullptr, nullptr, arm_display};

// By instance index; the table of instances in sequence.cpp gives names and places.
const ComponentCode kCode[ZQ_NUM_COMP + 1] = {
    ComponentCode{},
    kProgress,
    kSource,
    kArm,
    monitor_code<4>(),
    sqw_code<5>(),
    sqw_code<6>(),
    sqw_code<7>(),
    sqw_code<8>(),
    sqw_code<9>(),
    kArm,
    monitor_code<11>(),
    monitor_code<12>(),
    monitor_code<13>(),
    monitor_code<14>(),
    monitor_code<15>(),
    monitor_code<16>(),
    monitor_code<17>(),
    monitor_code<18>(),
    monitor_code<19>(),
    monitor_code<20>(),
};

}  // namespace

const ComponentCode& component_code(int index) {
  // There is no bounds check; index must lie in 0..ZQ_NUM_COMP.
  return kCode[index];
}

}  // namespace ondrix::instrument
