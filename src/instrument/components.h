// instrument/components.h: the component code that the instance table plugs in: one set
// of phase routines per instance (settings, initialisation, trace, save, end, drawing).
#ifndef ONDRIX_INSTRUMENT_COMPONENTS_H
#define ONDRIX_INSTRUMENT_COMPONENTS_H

#include "instrument/instrument.h"

namespace ondrix::instrument {

using PhaseFn = void (*)();
using TraceFn = Outcome (*)(NeutronState& ray);

// The code of one instance; a null routine means the instance has no code in that phase.
struct ComponentCode {
  PhaseFn setpar = nullptr;      // parameter values, at placement
  bool setpar_labelled = false;  // setpar writes "(Init:SetPar)" (the samples)
  PhaseFn init = nullptr;        // own initialisation, after all placements
  TraceFn trace = nullptr;       // own trace code, in the instance's frame
  PhaseFn save = nullptr;        // monitors: write the data
  PhaseFn finally = nullptr;     // end-of-run code
  PhaseFn display = nullptr;     // drawing code (trace mode)
};

// ---- The sequence (sequence.cpp) ----
const char* instance_type(int index);
// The instance's condition holds (or it has none).
bool instance_active(int index);
const Coords& instance_posa(int index);
const Rotation& instance_rota(int index);
const char* label_save(int index);  // "<name> (Save)"
void place_instances();             // placement and settings of all twenty
void init_instances();              // each instance's own initialisation
void save_monitors();               // each monitor's save, in trace order
void finally_instances();           // end-of-run code and the two warnings per instance
// Replaces the code run for instance `index` (null: the instrument's own again). For
// tests and benchmarks of the sequence itself; `code` must outlive its use.
void set_component_code(int index, const ComponentCode* code);

// ---- Component code (components.cpp) ----
// +1 when the sample's S(q,w) record is of the coherent type, else -1.
double sample_coherent_sign();
// Component code by instance index 1..20.
const ComponentCode& component_code(int index);

// Progress meter a1 (also used by the save step for the profile).
void progress_setpar();
void progress_init();
Outcome progress_trace(NeutronState& ray);
void progress_finally();

// Source csource.
void csource_setpar();
void csource_init();
Outcome csource_trace(NeutronState& ray);
void csource_display();
void csource_finally();

// Arms.
void arm_display();

}  // namespace ondrix::instrument

#endif
