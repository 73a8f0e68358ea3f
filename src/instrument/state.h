// instrument/state.h: the instrument's state, split by lifetime.
//
//   InstrumentConfig  written by the command line (the parameter values) and once by the
//                     set-up (zqinit), read-only while rays run: derived values,
//                     placements, what the trace reads of each instance, the components'
//                     settings and tables.
//   RayState          everything that changes from one ray to the next: the neutron,
//                     the selection flags, the per-instance scratch of one pass, the
//                     random stream and the monitors' memos, passed to what draws or
//                     remembers.
//   Results           what rays add to and saves read: the per-instance counters, the
//                     progress meter, every monitor's accumulators, the samples' records.
//
// The trace of one ray (trace_ray) reads a configuration and writes only one ray state
// and one result set. A run holds one of each (InstrumentRun) and each tracer of a
// parallel run its own ray state and results.
#ifndef ONDRIX_INSTRUMENT_STATE_H
#define ONDRIX_INSTRUMENT_STATE_H

#include <ctime>
#include <memory>

#include "instrument/components/source.h"
#include "instrument/instances.h"
#include "instrument/parameters.h"
#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "runtime/coords.h"
#include "runtime/fate.h"
#include "runtime/mt.h"
#include "runtime/neutron_state.h"
#include "sqw/isotropic_sqw.h"

namespace ondrix::instrument {

// Where an instance sits: absolute, and relative to the instance before it.
struct Placement {
  Coords posr;
  Rotation rotr;
  Coords posa;
  Rotation rota;
  bool rotr_identity = false;  // rotr is the identity: the frame change only shifts
};

// Settings of the progress meter a1.
struct ProgressSettings {
  double percent = 0;        // report step, percent of the rays
  double flag_save = 0;      // non-zero: interim save at each report
  double minutes = 0;        // non-zero: report every that many minutes
  char profile[16384] = "";  // intensity profile file name; empty: none
};

struct InstrumentConfig;
struct RayState;
struct Results;

// What the trace reads of an instance: its frame change, code, condition and added code,
// and the texts it sets. Made at placement, and again when a test replaces the instance's
// code.
struct Hop {
  Coords posr;
  const double (*rotr)[3];  // null: the frame change only shifts
  Fate (*trace)(InstanceId id, const InstrumentConfig& cfg, RayState& ray, Results& res);
  bool (*when)(const RayState& ray);
  void (*extend)(const InstrumentConfig& cfg, RayState& ray, const Results& res);
  const char* trace_label;
  const char* extend_label;
  const char* name;
  bool runs;  // present, with code of its own or added
  // The entry state is read or restored: kept at entry, or, where only the instance's own
  // code reads it and a condition guards that code, kept when the condition holds.
  bool keep_entry;
  bool keep_entry_if_runs;
};

struct InstrumentConfig {
  double det_radius = 0;                  // detector bank radius, m
  double vi = 0;                          // nominal neutron speed, m/s
  double Ei = 0;                          // nominal incident energy, meV
  double t0 = 0;                          // nominal flight time sample -> bank, s
  double dt0 = 0;                         // width of the time pulse at the sample, s
  double bins = 100;                      // detector tubes = bins of every bank map
  double env_radius = 0;                  // copy of environment_radius_m, m
  char options_nM[1024] = "";             // option text of the five transfer detectors
  char options_nD[1024] = "";             // option text of the five angle/time detectors
  Placement place[ZQ_NUM_COMP + 1] = {};  // by id; 0 is the fixed frame
  bool present[ZQ_NUM_COMP + 1] = {};     // by id: whether the instance is there at all
  ProgressSettings a1;
  SourceGen csource;
  Parameters parameters;                  // set by the command line
  Hop hop[ZQ_NUM_COMP + 1] = {};          // by id
  bool entry_read[ZQ_NUM_COMP + 1] = {};  // by id: read by other instances' code
};

struct RayState {
  NeutronState neutron{};  // in the frame of the instance it is at
  int flag_env = 0;        // scatterings in container and environment
  int flag_sample = 0;     // +-n after n sample scatterings (+ coherent)
  double zqScattered = 0;  // scatterings in the current instance
  double zqRestore = 0;    // non-zero: the ray leaves the instance as it entered
  NeutronState zqcomp_storein[ZQ_NUM_COMP + 1] = {};  // entry state by id, instance frame
  ondrix::runtime::RandomStream rng;                  // every draw of the ray's trace
  ondrix::monitors::TraceMemos monitor_memos;         // what a bank's monitors share
};

// The progress meter's own counters.
struct ProgressState {
  double IntermediateCnts = 0;  // ray count of the next report
  time_t StartTime = 0;         // first ray
  time_t EndTime = 0;           // estimated end; 0 until estimated
  time_t CurrentTime = 0;       // last report
};

// One monitor instance: code table, accumulators, last saved record and settings.
struct MonitorInstance {
  MonitorDefs defs;
  MonitorVars vars;
  DetectorData detector;
  ondrix::monitors::MonitorParams params;
};

struct BlockRecord;  // blocks.cpp

struct Results {
  double zqNCounter[ZQ_NUM_COMP + 1] = {};    // rays that entered the instance
  double zqPCounter[ZQ_NUM_COMP + 1] = {};    // sum of their weights
  double zqP2Counter[ZQ_NUM_COMP + 1] = {};   // sum of squared weights
  double zqAbsorbProp[ZQ_NUM_COMP + 1] = {};  // rays removed by a failed move
  ProgressState a1;
  // By id, present for the instances of that kind once their settings ran.
  std::unique_ptr<MonitorInstance> monitor[ZQ_NUM_COMP + 1];
  std::unique_ptr<IsotropicSqw> sqw[ZQ_NUM_COMP + 1];
  // A tracer's results in a parallel run: where its monitors' events go, and the progress
  // meter leaves the counting to the commits. Null in the run's own results.
  BlockRecord* record = nullptr;
};

// What the checkpoints of one run remember between them (checkpoint.cpp).
struct CheckpointState;
struct CheckpointStateDeleter {
  void operator()(CheckpointState* state) const;
};

// One run's state: the configuration its set-up writes, the ray state of its own tracer
// and its results. A Simulation makes one for each run and binds it (RunBinding) for the
// run's length; the phases work on the bound one.
struct InstrumentRun {
  InstrumentConfig config;
  Results results;
  RayState ray;
  std::unique_ptr<CheckpointState, CheckpointStateDeleter> checkpoints;  // made when used
  // The parameter table of this run: each row's variable in config.parameters.
  zqinputtable_row parameter_rows[PARAMETER_COUNT + 1];

  InstrumentRun() { instrument::parameter_rows(config.parameters, parameter_rows); }
  InstrumentRun(const InstrumentRun&) = delete;
  InstrumentRun& operator=(const InstrumentRun&) = delete;
  // Releases what the end of a run releases, for a run that never got there.
  ~InstrumentRun();
};

// Makes `run` the one the phases work on, for the binding's lifetime. Outside any binding
// they work on a run state of the process's own (tests that drive the phases themselves).
class RunBinding {
 public:
  explicit RunBinding(InstrumentRun& run);
  ~RunBinding();
  RunBinding(const RunBinding&) = delete;
  RunBinding& operator=(const RunBinding&) = delete;

 private:
  InstrumentRun* previous_;
};

}  // namespace ondrix::instrument

#endif
