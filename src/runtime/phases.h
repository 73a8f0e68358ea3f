// runtime/phases.h: what an instrument hands to the run frame: its parameter table and
// its phases. The library's Simulation passes them to run_frame; the run frame, the
// command line and the signal actions call the instrument only through them, so no
// library below the instrument depends on it.
#ifndef ONDRIX_RUNTIME_PHASES_H
#define ONDRIX_RUNTIME_PHASES_H

#include <cstdio>
#include <memory>

#include "runtime/blocks.h"

// One instrument parameter. The table ends with a row whose name is null.
struct zqinputtable_row {
  const char* name;
  void* variable;            // double*, int* or char** by type
  int type;                  // 0 double, 1 int, 2 string
  const char* default_text;  // "" when the parameter has no default
};

namespace ondrix::runtime {

// The instrument's entry points. Every routine may be null (nothing to do).
struct InstrumentPhases {
  zqinputtable_row* parameters = nullptr;  // null: no parameters
  int parameter_count = 0;
  void (*info)() = nullptr;                 // the two description blocks of --info, on stdout
  void (*open_description)() = nullptr;     // the simulation description file, before init
  void (*init)() = nullptr;                 // set-up, placement, each instance's initialisation
  void (*raytrace)() = nullptr;             // one ray from the start state, through all instances
  void (*save)(std::FILE* file) = nullptr;  // null file: interim save
  void (*finally)() = nullptr;              // final save, end-of-run code, warnings
  // Parallel runs; null: the instrument traces the single stream only.
  std::unique_ptr<BlockTracer> (*new_tracer)() = nullptr;  // after init, on the main thread
  std::unique_ptr<BlockResult> (*new_block)() = nullptr;
  void (*commit)(BlockResult& block) = nullptr;  // adds a block to the run's results
  // Before the first block and after each commit, zqrun_num counting the committed rays.
  void (*committed)() = nullptr;
  // Continuing a stopped run (--resume). Before the set-up: reads the checkpoint in
  // zqresume_dir, takes over its settings and returns the number of blocks it had
  // committed; ends the process (status 1, nothing changed) when the run cannot go on.
  // After the set-up: restores the results, the data file names and the output files.
  uint64_t (*resume_settings)() = nullptr;
  void (*resume_results)() = nullptr;
  // A new parallel run, right after the set-up, on every rank: its first checkpoint, so
  // that a run stopped at any moment of its tracing can be resumed.
  void (*first_checkpoint)() = nullptr;
};

// Makes `phases` the instrument of the bound run (its parameter table becomes the frame's
// zqinputtable). The table must outlive the run.
void set_instrument(const InstrumentPhases& phases);
const InstrumentPhases& instrument();

}  // namespace ondrix::runtime

// The phases of the instrument set by set_instrument; nothing when it has none.
void zqsave(std::FILE* file);
void zqfinally();

#endif
