// instrument/instrument.h: the Kolvane instrument: its derived variables, its twenty
// instances with their transforms and counters, and the per-ray selection flags.
#ifndef ONDRIX_INSTRUMENT_INSTRUMENT_H
#define ONDRIX_INSTRUMENT_INSTRUMENT_H

#include <cstdio>

#include "runtime/coords.h"
#include "runtime/run.h"

// ---- Instrument variables, written by the set-up ---------------------------------
extern double det_radius;      // detector bank radius, m
extern double vi;              // nominal neutron speed, m/s
extern double Ei;              // nominal incident energy, meV
extern double t0;              // nominal flight time sample -> bank, s
extern double dt0;             // width of the time pulse at the sample, s
extern double bins;            // detector tubes = bins of every bank map (100 before set-up)
extern double env_radius;      // copy of environment_radius_m, m
extern char options_nM[1024];  // option text of the five transfer detectors
extern char options_nD[1024];  // option text of the five angle/time detectors
extern int flag_env;           // per ray: scatterings in container and environment
extern int flag_sample;        // per ray: +-n after n sample scatterings (+ coherent)

// ---- Per-instance tables, indexed 1..20 (22 entries) --------------------------------
inline constexpr int ZQ_NUM_COMP = 20;
extern double zqNCounter[ZQ_NUM_COMP + 2];            // rays that entered the instance
extern double zqPCounter[ZQ_NUM_COMP + 2];            // sum of their weights
extern double zqP2Counter[ZQ_NUM_COMP + 2];           // sum of squared weights
extern double zqAbsorbProp[ZQ_NUM_COMP + 2];          // rays removed by a failed move
extern NeutronState zqcomp_storein[ZQ_NUM_COMP + 2];  // entry state, instance frame
extern Coords zqcomp_posa[ZQ_NUM_COMP + 2];
extern Coords zqcomp_posr[ZQ_NUM_COMP + 2];
extern double zqScattered;  // scatterings of the current instance for this ray
extern double zqRestore;    // non-zero: the ray leaves the instance as it entered

// ---- Per-instance transforms ----------------------------------------------------
// zqposa<name>, zqrota<name>, zqrotr<name>, zqposr<name> for the twenty instances, as
// references into the instance table.
// clang-format off
#define ZQ_FOR_EACH_INSTANCE(X)                                                              \
  X(a1) X(csource) X(SamplePos) X(SampleIn) X(Environment_in) X(Container_in) X(Sample_in)  \
  X(Container_out) X(Environment_out) X(SampleOut) X(Detector_nM) X(Detector_nM_coh)        \
  X(Detector_nM_inc) X(Detector_nM_multi) X(Detector_nM_env) X(M_total) X(M_single_coh)     \
  X(M_single_inc) X(M_multi) X(M_env_container)
// clang-format on
#define ZQ_DECLARE_TRANSFORMS(name) \
  extern Coords& zqposa##name;      \
  extern Rotation& zqrota##name;    \
  extern Rotation& zqrotr##name;    \
  extern Coords& zqposr##name;
ZQ_FOR_EACH_INSTANCE(ZQ_DECLARE_TRANSFORMS)
#undef ZQ_DECLARE_TRANSFORMS

// ---- Progress meter a1 ----------------------------------------------------------
extern double zqca1_percent;       // report step, percent of the rays
extern double zqca1_flag_save;     // non-zero: interim save at each report
extern double zqca1_minutes;       // non-zero: report every that many minutes
extern char zqca1_profile[16384];  // intensity profile file name; empty: none
extern double zqca1_IntermediateCnts;
extern time_t zqca1_StartTime;
extern time_t zqca1_EndTime;

// The drawing phase (trace mode, end of zqinit).
void zqdisplay();

namespace ondrix::instrument {

// What an instance's own trace code did with the ray.
enum class Outcome {
  pass,    // the ray goes on (possibly scattered or changed)
  absorb,  // the instance absorbed the ray
  removed  // a move failed: counted in zqAbsorbProp
};

// Instance index (1..20) by name; 0 when unknown.
int instance_index(const char* name);
const char* instance_name(int index);

// The instrument set-up: derived quantities, report lines and fit tests. Prints to
// stdout; ends the process on a parameter that cannot make an instrument.
void instrument_setup();

}  // namespace ondrix::instrument

#endif
