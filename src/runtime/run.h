// runtime/run.h: the run's frame, the entry routine and the ray loop.
#ifndef ONDRIX_RUNTIME_RUN_H
#define ONDRIX_RUNTIME_RUN_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/mt.h"
#include "runtime/phases.h"

// ---- Run state -------------------------------------------------------------
namespace ondrix::runtime {
// The parameter table of a run without parameters (never written).
inline zqinputtable_row no_parameters[1] = {{nullptr, nullptr, 0, nullptr}};

// One run's frame: its options, written by the command line before the set-up and read
// only afterwards, and how far it is. A Simulation makes one for each run and binds it
// (FrameBinding) for the run's length; outside a binding the process's own is used.
struct RunFrame {
  uint64_t zqncount = 1000000;  // rays to trace (option -n)
  // Rays traced so far. The signal handler reads it, and so it is where the single
  // stream counts.
  uint64_t zqrun_num = 0;
  int64_t zqseed = 0;                // seed in use
  time_t zqstartdate = 0;            // start of the run
  int zqdotrace = 0;                 // trace protocol on standard output
  int zqgravitation = 0;             // gravity on for all trajectories
  int zqdisable_output_files = 0;    // --no-output-files
  char* zqdirname = nullptr;         // output directory, or null: working directory "."
  char* zqformat = nullptr;          // output format name
  char* zqinstrument_exe = nullptr;  // argv[0]
  FILE* zqsiminfo_file = nullptr;    // simulation description file, or null
  // Parallel runs: threads asked for (--threads; -1 not given: the single stream, 0 one
  // per core) and the rays per block (0: the run uses the single stream).
  int zqthreads = -1;
  uint64_t zqblock_rays = 0;
  // Checkpoints of parallel runs: minutes of run time between timed checkpoints (0: only
  // at the saves; --checkpoint-minutes), and the directory of the run to continue (null:
  // a new run; --resume).
  double zqcheckpoint_minutes = 0;
  char* zqresume_dir = nullptr;
  bool write_failed = false;  // an output file could not be written
  // Whether a run in blocks keeps a checkpoint (and the lock) in its directory, so that it
  // can be resumed; false for a library run without data files, which leaves nothing on
  // disk.
  bool checkpoints = true;
  // The instrument it runs, and its parameter table (an empty one until the run frame
  // sets it) with its number of rows: written before the command line is read.
  InstrumentPhases instrument;
  zqinputtable_row* zqinputtable = no_parameters;
  int zqnumipar = 0;
  RandomStream stream;  // the run's own: its seed, the set-up's and the display's draws
  // What libraries above the run frame keep for the run (run_part), by the address of
  // the part type's key.
  std::vector<std::pair<const void*, std::shared_ptr<void>>> parts;
};

extern RunFrame* bound_frame;  // never null

// Makes `frame` the bound one for the binding's lifetime.
class FrameBinding {
 public:
  explicit FrameBinding(RunFrame& frame) : previous_(bound_frame) { bound_frame = &frame; }
  ~FrameBinding() { bound_frame = previous_; }
  FrameBinding(const FrameBinding&) = delete;
  FrameBinding& operator=(const FrameBinding&) = delete;

 private:
  RunFrame* previous_;
};
}  // namespace ondrix::runtime

// The bound run's frame.
inline ondrix::runtime::RunFrame& zqrun() {
  return *ondrix::runtime::bound_frame;
}

namespace ondrix::runtime {
// The bound run's part of type T: made (value-initialised) when first asked for, dropped
// with the run's frame. Reached at saves and set-up, never per ray.
template <typename T>
T& run_part() {
  static constexpr char key = 0;
  auto& parts = zqrun().parts;
  for (auto& p : parts)
    if (p.first == &key) return *static_cast<T*>(p.second.get());
  parts.emplace_back(&key, std::make_shared<T>());
  return *static_cast<T*>(parts.back().second.get());
}
}  // namespace ondrix::runtime

extern const char zqinstrument_name[];    // "Kolvane"
extern const char zqinstrument_source[];  // "Kolvane.instr"
extern const int zqtraceenabled;
extern const int zqdefaultmain;

// Where the run is ("M_total (Trace)"). Points at a text that lives for the whole run
// and is never written after it is made, so the handler always reads a whole text.
// Each thread has its own; the signal handler runs on the main thread (the tracers of a
// parallel run block the asynchronous signals) and reads the main thread's.
extern constinit thread_local const char* volatile zqsig_message;

// ---- Entry -----------------------------------------------------------------
namespace ondrix::runtime {
struct InstrumentPhases;
// Remembers that an output file could not be written; the run then ends with status 1.
void note_write_failure();
bool write_failed();
void clear_write_failure();
}  // namespace ondrix::runtime

namespace ondrix::runtime {
// What differs between the program's run and a run inside another program.
struct RunHooks {
  bool signals = true;  // install the signal handlers (the program alone does)
  // Whether a new run without data files still keeps its checkpoint in the working
  // directory. The program's --no-output-files does; a library run without files leaves
  // nothing on disk.
  bool checkpoint_without_files = true;
  // Called with the rays committed and asked for after each committed block, or every
  // BLOCK_RAYS rays of the single stream, on the run's thread. May ask for a stop or a
  // save with zqsig_request.
  void (*progress)(void* context, uint64_t done, uint64_t asked) = nullptr;
  void* context = nullptr;
};
// The run of `instrument` after the process's start-up (ranks_init): seed, command line,
// set-up, rays, end of run; 0 after a complete run. Every end of the process the run
// meets goes through zq_exit (an Exit under ExitThrows).
int run_frame(int argc, char* argv[], const InstrumentPhases& instrument, const RunHooks& hooks);
// Puts the bound frame and what the run frame keeps beside it back to their values at
// process start, for a new run.
void reset_run_state();
}  // namespace ondrix::runtime

// The whole run of `instrument` in a process of its own; 0 after a complete run.
int ondrix_main(int argc, char* argv[], const ondrix::runtime::InstrumentPhases& instrument);
void zqset_ncount(uint64_t count);
uint64_t zqget_ncount();
uint64_t zqget_run_num();
// Seeds from `text` (strtol, base 10). Exits with status 1 when text follows the number
// or when the low 32 bits, the only ones the generator uses, are 0.
void zqsetseed(const char* text);

namespace ondrix::runtime {
// The default seed, in [1, 2^32): a mix of the clock (ns since the epoch) and the
// process id in which different process ids always give different values.
int64_t clock_seed(uint64_t nanoseconds, uint32_t pid);
}  // namespace ondrix::runtime

#endif
