// instrument/components/kinds.cpp: the component code of the source, the arms, the samples
// and the monitors, and the values the instrument gives each of their instances.
#include "instrument/components/kinds.h"

#include "instrument/blocks.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "instrument/parameters.h"
#include "instrument/components/source.h"
#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "runtime/neutron_state.h"
#include "runtime/run.h"
#include "runtime/trace.h"
#include "sqw/isotropic_sqw.h"

namespace ondrix::instrument {

// ---- Source ----------------------------------------------------------------------
void csource_settings(InstanceId, InstrumentConfig& cfg, Results&) {
  SourceGen& s = cfg.csource;
  // The record is reset before it is filled, so values from a previous placement never carry over.
  s = SourceGen{};
  s.radius = 0.02;
  s.xwidth = 0.1;
  s.yheight = 0.1;
  s.dist = 7;
  s.focus_xw = cfg.parameters.zqipsample_width_m;
  s.focus_yh = cfg.parameters.zqipsample_height_m;
  s.E0 = cfg.Ei;
  // dE is half the beam resolution; a resolution of 1 meV gives 0.5.
  s.dE = 0.5 * cfg.parameters.zqipbeam_resolution_meV;
  s.T1 = 300;
  s.I1 = 1;
  // Relative to the source's id: the target is the instance right after it in id order.
  s.target_index = 1;
}

namespace {

void source_init_code(InstanceId id, InstrumentConfig& cfg, Results&) {
  std::optional<Coords> target;
  // The target is used only if id + target_index lies strictly between ID_none and ID_end.
  // Otherwise source_init gets no target.
  const int t = id + cfg.csource.target_index;
  if (t > ID_none && t < ID_end) {
    const Placement& here = cfg.place[id];
    // The offset to the target is computed from absolute positions, then rotated into the source's
    // frame.
    target = rot_apply(here.rota, coords_sub(cfg.place[t].posa, here.posa));
  }
  source_init(cfg.csource, instance_name(id), target, static_cast<double>(zqrun().zqncount));
}

Fate source_trace_code(InstanceId id, const InstrumentConfig& cfg, RayState& r, Results&) {
  // The source draws from the ray's own random generator. A failed draw absorbs the ray.
  if (!source_trace(cfg.csource, r.neutron, cfg.place[id].rota, r.rng)) return Fate::absorb;
  // The scatter is recorded and counted only when the source says so; the ray passes in both
  // cases.
  if (cfg.csource.counted) {
    zqtrace_scatter(r.neutron);
    r.zqScattered += 1;
  }
  return Fate::pass;
}

void source_display_code(InstanceId, const InstrumentConfig& cfg, Results&) {
  source_display(cfg.csource);
}
void source_finally_code(InstanceId, InstrumentConfig& cfg, Results&) {
  source_finally(cfg.csource);
}

// ---- Arms ------------------------------------------------------------------------
void arm_display(InstanceId, const InstrumentConfig&, Results&) {
  // This draws three 0.2-long axes from the origin along x, y and z.
  zqdis_magnify("");
  zqdis_line(0, 0, 0, 0.2, 0, 0);
  zqdis_line(0, 0, 0, 0, 0.2, 0);
  zqdis_line(0, 0, 0, 0, 0, 0.2);
}

// ---- Samples ---------------------------------------------------------------------

// Copies an instrument text into a component's text array; a null text is empty.
template <std::size_t N>
void copy_text(char (&dest)[N], const char* text) {
  std::snprintf(dest, N, "%s", text != nullptr ? text : "");
}

// A fresh record with the values shared by the five instances.
IsotropicSqwParams& common_sqw(InstanceId id, Results& res) {
  // A new record replaces any previous one for this id. The settings must run before sqw_init,
  // sqw_trace and the others, which dereference res.sqw[id] without checking.
  res.sqw[id] = std::make_unique<IsotropicSqw>();
  res.sqw[id]->exit_record = false;  // the instrument's code reads only the event's type
  IsotropicSqwParams& p = res.sqw[id]->par;
  p.threshold = 1e-10;
  p.classical = -1;
  p.norm = -1;
  // These four values are identical for the environment, containers and sample. Each caller then
  // sets only the texts and geometry.
  p.powder_barns = 1;
  return p;
}

void environment_values(InstanceId id, const Parameters& par, Results& res, int concentric) {
  IsotropicSqwParams& p = common_sqw(id, res);
  copy_text(p.Sqw_coh, par.zqipenvironment);
  p.radius = par.zqipenvironment_radius_m;
  p.yheight = 0.1;
  p.thickness = par.zqipenvironment_thickness_m;
  p.concentric = concentric;
  // Environment instances are described by radius, height and thickness; box_values is not used
  // for them.
  p.p_interact = 0.1;
}

void box_values(IsotropicSqwParams& p, const Parameters& par) {
  p.xwidth = par.zqipsample_width_m;
  p.yheight = par.zqipsample_height_m;
  p.zdepth = par.zqipsample_thickness_m;
}

void container_values(InstanceId id, const Parameters& par, Results& res, int concentric) {
  IsotropicSqwParams& p = common_sqw(id, res);
  copy_text(p.Sqw_coh, par.zqipcontainer);
  box_values(p, par);
  // The container parameter's sign is flipped before it is stored as the thickness.
  p.thickness = -par.zqipcontainer_thickness_m;
  p.concentric = concentric;
  p.p_interact = 0.1;
}

void sqw_init(InstanceId id, InstrumentConfig& cfg, Results& res) {
  // The instance id is passed along with its name and absolute rotation.
  isotropic_sqw_init(*res.sqw[id], instance_name(id), id, cfg.place[id].rota);
}
Fate sqw_trace(InstanceId id, const InstrumentConfig&, RayState& r, Results& res) {
  // The sqw trace's result is returned as the Fate unchanged. It adds to the ray's scatter count
  // and draws from the ray's generator.
  return isotropic_sqw_trace(*res.sqw[id], r.neutron, r.zqScattered, r.rng);
}
void sqw_finally(InstanceId id, InstrumentConfig&, Results& res) {
  isotropic_sqw_finally(*res.sqw[id]);
}
void sqw_display(InstanceId id, const InstrumentConfig&, Results& res) {
  isotropic_sqw_display(*res.sqw[id]);
}

}  // namespace

void environment_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  environment_values(id, cfg.parameters, res, 1);
}
void environment_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  environment_values(id, cfg.parameters, res, 0);
}
void container_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  container_values(id, cfg.parameters, res, 1);
}
void container_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  container_values(id, cfg.parameters, res, 0);
}
void sample_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  IsotropicSqwParams& p = common_sqw(id, res);
  copy_text(p.Sqw_coh, cfg.parameters.zqipsample_coh);
  copy_text(p.Sqw_inc, cfg.parameters.zqipsample_inc);
  box_values(p, cfg.parameters);
  p.p_interact = 0.95;
  // Only the sample has an incoherent file, p_interact 0.95 and verbose 1.
  p.verbose = 1;
}

double sample_coherent_sign(const Results& res) {
  // The null check matters before sample_settings has run: the sign is then -1.
  const IsotropicSqw* s = res.sqw[ID_Sample_in].get();
  return s != nullptr && s->VarSqw.type == 'c' ? 1 : -1;
}

// ---- Monitors --------------------------------------------------------------------
namespace {

using ondrix::monitors::MonitorParams;

MonitorParams& fresh_monitor(InstanceId id, Results& res) {
  // Any earlier monitor record for this id is dropped. Init, trace, save and the rest dereference
  // the new one without checking.
  res.monitor[id] = std::make_unique<MonitorInstance>();
  MonitorParams& p = res.monitor[id]->params;
  p = MonitorParams{};
  return p;
}

void monitor_nd_init(InstanceId id, InstrumentConfig& cfg, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  ondrix::monitors::monitor_nd_setup(m.defs, m.vars, m.detector.dim_m, instance_name(id),
                                     cfg.place[id].posa, m.params);
}
void monitor_sqw_init(InstanceId id, InstrumentConfig& cfg, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  ondrix::monitors::monitor_sqw_setup(m.defs, m.vars, m.detector.dim_m, instance_name(id),
                                      cfg.place[id].posa, m.params, id);
  // With index = ID_SampleIn - id, this keeps the beam monitor's entry state for every ray, since
  // monitor_sqw_trace reads it as the reference.
  keep_entry_state(static_cast<InstanceId>(id + m.params.index));
}

Fate from_monitor(const ondrix::monitors::TraceResult& t, RayState& r) {
  // The scatters are counted first; the monitor's action is already a Fate and is returned as is.
  r.zqScattered += t.scatters;
  return t.action;
}
// Without a parallel recorder the events go straight into the monitor.
Fate monitor_nd_trace(InstanceId id, const InstrumentConfig& cfg, RayState& r, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  // With no recorder, events go directly into the monitor. Otherwise an EventRecorder for this id
  // supplies the sink and lives until the trace returns.
  if (res.record == nullptr)
    return from_monitor(
        ondrix::monitors::monitor_nd_trace(m.defs, m.vars, r.neutron, r.zqcomp_storein[id],
                                           cfg.place[id].rota, r.monitor_memos),
        r);
  EventRecorder rec(res.record, id);
  return from_monitor(
      ondrix::monitors::monitor_nd_trace(m.defs, m.vars, r.neutron, r.zqcomp_storein[id],
                                         cfg.place[id].rota, r.monitor_memos, rec.sink()),
      r);
}
Fate monitor_sqw_trace(InstanceId id, const InstrumentConfig& cfg, RayState& r, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  // The reference is the state the ray had on entering the beam monitor, stored under id + index.
  const NeutronState& reference = r.zqcomp_storein[id + m.params.index];
  if (res.record == nullptr)
    return from_monitor(
        ondrix::monitors::monitor_sqw_trace(m.defs, m.vars, r.neutron, r.zqcomp_storein[id],
                                            cfg.place[id].rota, reference, r.monitor_memos),
        r);
  EventRecorder rec(res.record, id);
  return from_monitor(ondrix::monitors::monitor_sqw_trace(m.defs, m.vars, r.neutron,
                                                          r.zqcomp_storein[id], cfg.place[id].rota,
                                                          reference, r.monitor_memos, rec.sink()),
                      r);
}
void monitor_save(InstanceId id, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  // The returned detector data replaces the previous save's in the record.
  m.detector = Monitor_nD_Save(&m.defs, &m.vars);
}
void monitor_finally(InstanceId id, InstrumentConfig&, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  // Takes the record from res.monitor, which the monitor's settings must already have created.
  Monitor_nD_Finally(&m.defs, &m.vars);
}
void monitor_display(InstanceId id, const InstrumentConfig&, Results& res) {
  MonitorInstance& m = *res.monitor[id];
  Monitor_nD_ZqDisplay(&m.defs, &m.vars);
}

// A detector of the bank: its options, tubes and the bank's radius and height.
MonitorParams& bank_detector(InstanceId id, const InstrumentConfig& cfg, const char* options,
                             Results& res) {
  MonitorParams& p = fresh_monitor(id, res);
  p.options = options;
  // Every detector of the bank takes the same bin count, radius and height; only options and the
  // caller's extra field differ.
  p.bins = cfg.bins;
  p.radius = cfg.parameters.zqipsample_detector_distance_m;
  p.yheight = cfg.parameters.zqipdetector_height_m;
  return p;
}

}  // namespace

// The beam monitor in front of the sample.
void beam_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  MonitorParams& p = fresh_monitor(id, res);
  p.options = "x y";
  p.bins = 100;
  p.xwidth = cfg.parameters.zqipsample_width_m;
  p.yheight = cfg.parameters.zqipsample_height_m;
  // restore_neutron 0 here, where the bank detectors set 1.
  p.restore_neutron = 0;
}
// The momentum/energy transfer detectors take the incident velocity from the beam monitor.
void transfer_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  // The index is set so that id + index is always ID_SampleIn. For a monitor at 11 with the beam
  // monitor at 4, index would be -7.
  bank_detector(id, cfg, cfg.options_nM, res).index = ID_SampleIn - id;
}
void bank_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res) {
  bank_detector(id, cfg, cfg.options_nD, res).restore_neutron = 1;
}

// ---- The code of each kind -------------------------------------------------------
const ComponentCode SOURCE_CODE{false,   source_init_code,    source_trace_code,
                                nullptr, source_finally_code, source_display_code,
                                true};
// An arm has display code only and no trace, so it reads no entry state.
const ComponentCode ARM_CODE{false, nullptr, nullptr, nullptr, nullptr, arm_display, true};
// Only the sqw kind sets the first field, which labels its settings "(Init:SetPar)". It sets
// entry_unread like the source and arms.
const ComponentCode SQW_CODE{true, sqw_init, sqw_trace, nullptr, sqw_finally, sqw_display, true};
// The monitor kinds leave entry_unread false: their trace passes r.zqcomp_storein[id] to the
// monitor.
const ComponentCode MONITOR_ND_CODE{false,        monitor_nd_init, monitor_nd_trace,
                                    monitor_save, monitor_finally, monitor_display};
// Same routines as the nD kind except init and trace, which also use the beam monitor's entry
// state through params.index.
const ComponentCode MONITOR_SQW_CODE{false,        monitor_sqw_init, monitor_sqw_trace,
                                     monitor_save, monitor_finally,  monitor_display};

}  // namespace ondrix::instrument
