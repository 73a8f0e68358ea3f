// instrument/instrument.h: the Kolvane instrument. Its instances are named by id in trace
// order in instances.h, and each is one row of the instance table (table.cpp): name,
// type, placement, condition, the code the instrument adds and the component code.
//
// The state splits by lifetime (state.h): the configuration, written by the set-up and
// read-only afterwards; the ray state of a tracer; the results that rays add to. A ray
// starts in the ray state at the origin and runs down the table (trace_ray): into the
// instance's frame, counted, its component code if its condition holds, the added code,
// restored when asked; it ends at the first instance that absorbs or removes it.
#ifndef ONDRIX_INSTRUMENT_INSTRUMENT_H
#define ONDRIX_INSTRUMENT_INSTRUMENT_H

#include <cstdio>

#include "instrument/instances.h"
#include "instrument/state.h"

namespace ondrix::runtime {
struct InstrumentPhases;
}

// The drawing phase (trace mode, end of zqinit).
void zqdisplay();
// Set-up, placement and each instance's initialisation of the run's configuration.
void zqinit();
// One ray of the run's tracer, from the start state through all instances.
void zqraytrace();

namespace ondrix::instrument {

// The bound run (see RunBinding).
InstrumentRun& bound_run();
// The bound run's configuration (see RunBinding), and the same for the set-up that
// writes it.
const InstrumentConfig& config();
InstrumentConfig& setup_config();
// The bound run's results and the ray state of its own tracer.
Results& results();
RayState& ray_state();

// A fresh configuration, ray state and results for the bound run (and checkpoint state).
void reset_instrument_state();

// One ray, starting from ray.neutron, through all instances.
void trace_ray(const InstrumentConfig& cfg, RayState& ray, Results& res);
// The same by the general loop over the instances, which trace_ray unrolls over the
// instance table while every instance runs the table's own code: the same results.
void trace_ray_general(const InstrumentConfig& cfg, RayState& ray, Results& res);

// Instance id by name; ID_none when unknown.
InstanceId instance_index(const char* name);
const char* instance_name(InstanceId id);
const char* instance_type(InstanceId id);

// The instrument set-up: derived quantities, report lines and fit tests. Prints to
// stdout; ends the process on a parameter that cannot make an instrument.
void instrument_setup();
// Hands the output files the beam, the bank and the sample; after the instances'
// initialisation, which reads the sample's temperature.
void describe_beamline();
// Ends the process (message on stdout) on an instrument parameter that cannot make an
// instrument: a value that is not finite, a negative sample, container or environment
// size, a bank height not above 0 (status 1); a wavelength or bank radius not above 0
// (status: the message's length).
void refuse_impossible_parameters();
// The same, and then a data file named by sample_coh, sample_inc, container or
// environment that cannot be read as a whole or holds values physics forbids
// (sqw::check_data_file). Before anything is written.
void refuse_impossible_set_up();

// Saves the profile and every monitor; a null file is an interim save, which opens and
// closes the description file itself. Under several ranks (runtime/ranks.h) the leader
// asks the others for their results and writes the sum; they call it to hand theirs over.
void save_run(std::FILE* file);
// The end of the run: final save, end-of-run code and warnings; under several ranks of
// the sum of all ranks, by the leader alone (the others hand over their results).
void finally_run();
// The phases, and the bound run's parameter table, that a Simulation hands to the run frame.
ondrix::runtime::InstrumentPhases phases();

}  // namespace ondrix::instrument

#endif
