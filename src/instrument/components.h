// instrument/components.h: the instance table's row, the code a component kind plugs into
// it, and the sequence's phases over the table. The kinds themselves are in components/.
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

}  // namespace ondrix::instrument

#endif
