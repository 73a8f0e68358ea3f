// instrument/components.h: the instance table's row and the code it plugs in: the
// component code of each kind (progress meter, source, arm, sample, monitors) and the
// values the instrument gives each instance.
#ifndef ONDRIX_INSTRUMENT_COMPONENTS_H
#define ONDRIX_INSTRUMENT_COMPONENTS_H

#include "instrument/instrument.h"
#include "runtime/fate.h"

namespace ondrix::instrument {

// The code of one component kind; a null routine means nothing in that phase.
struct ComponentCode {
  bool setpar_labelled = false;  // the settings write "(Init:SetPar)" (the samples)
  void (*init)(InstanceId id, InstrumentConfig& cfg, Results& res) = nullptr;
  // Own trace code, ray in the instance's frame.
  Fate (*trace)(InstanceId id, const InstrumentConfig& cfg, RayState& ray, Results& res) = nullptr;
  void (*save)(InstanceId id, Results& res) = nullptr;  // monitors: write the data
  void (*finally)(InstanceId id, InstrumentConfig& cfg, Results& res) = nullptr;
  void (*display)(InstanceId id, const InstrumentConfig& cfg, Results& res) = nullptr;
  // The trace neither reads the ray's entry state nor restores it: the sequence need not
  // keep it (unless other code asks, see keep_entry_state).
  bool entry_unread = false;
};

using VecFn = Coords (*)();
// Whether the instance is there at all, from the parameters: decided at placement.
using PresentFn = bool (*)();
using CondFn = bool (*)(const RayState& ray);
// The instance's values, at placement.
using SettingsFn = void (*)(InstanceId id, InstrumentConfig& cfg, Results& res);
// Code the instrument adds after the instance's own, under the same presence and condition.
using ExtendFn = void (*)(const InstrumentConfig& cfg, RayState& ray, const Results& res);

// One row of the instance table. Offsets are in m relative to instance `at_ref`, angles in
// degrees relative to instance `rot_ref`.
struct InstanceRow {
  InstanceId id;
  const char* name;
  const char* type;
  VecFn at;
  InstanceId at_ref;
  VecFn rotated;
  InstanceId rot_ref;
  PresentFn present;    // null: always
  CondFn when;          // null: always
  SettingsFn settings;  // null: none
  ExtendFn extend;      // null: none
  const ComponentCode* code;
};

// ---- The instance table (table.cpp) ----
const InstanceRow& instance_row(InstanceId id);

// ---- The sequence (sequence.cpp) ----
const Placement& placement(InstanceId id);
const char* label_save(InstanceId id);  // "<name> (Save)"
void place_instances();                 // placement and settings of all instances
void init_instances();                  // each instance's own initialisation
void save_monitors();                   // each monitor's save, in trace order
void finally_instances();               // end-of-run code and the two warnings per instance
// Replaces the code run for instance `id` (null: the table's own again). For tests and
// benchmarks of the sequence itself; `code` must outlive its use.
void set_component_code(InstanceId id, const ComponentCode* code);
// The code run for instance `id`.
const ComponentCode& component_code(InstanceId id);
// The entry state of `id` is read by other instances' code: kept for every ray.
void keep_entry_state(InstanceId id);

// ---- Component code by kind (components.cpp, progress.cpp) ----
extern const ComponentCode PROGRESS_CODE;     // Progress_bar
extern const ComponentCode SOURCE_CODE;       // Source_gen
extern const ComponentCode ARM_CODE;          // Arm
extern const ComponentCode SQW_CODE;          // Isotropic_Sqw
extern const ComponentCode MONITOR_ND_CODE;   // Monitor_nD
extern const ComponentCode MONITOR_SQW_CODE;  // Monitor_Sqw

// +1 when the sample's event is of the coherent type, else -1.
double sample_coherent_sign(const Results& res);

// ---- The values of each instance (components.cpp, progress.cpp) ----
void progress_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void csource_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void environment_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void environment_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void container_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void container_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void sample_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void beam_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void transfer_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void bank_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);

// Progress meter a1 (also called on their own by the tests).
void progress_init(InstanceId id, InstrumentConfig& cfg, Results& res);
Fate progress_trace(InstanceId id, const InstrumentConfig& cfg, RayState& ray, Results& res);
void progress_finally(InstanceId id, InstrumentConfig& cfg, Results& res);
// The meter's work for the ray count zqrun_num; `ray` (null in a parallel run, where
// the commits call it) gets the SCATTER line of a report.
void progress_step(const InstrumentConfig& cfg, Results& res, RayState* ray);

}  // namespace ondrix::instrument

#endif
