// runtime/globals.cpp: the run state. Kept apart from the run frame so that every
// library can link it without the instrument.
#include "runtime/blocks.h"
#include "runtime/dirlock.h"
#include "runtime/phases.h"
#include "runtime/random.h"
#include "runtime/signals.h"
#include "runtime/run.h"

uint64_t zqncount = 1000000;
uint64_t zqrun_num = 0;
int64_t zqseed = 0;
time_t zqstartdate = 0;
int zqdotrace = 0;
int zqgravitation = 0;
int zqdisable_output_files = 0;
char* zqdirname = nullptr;
char* zqformat = nullptr;
char* zqinstrument_exe = nullptr;
const char zqinstrument_name[] = "Kolvane";
const char zqinstrument_source[] = "Kolvane.instr";
const int zqtraceenabled = 1;
const int zqdefaultmain = 1;
FILE* zqsiminfo_file = nullptr;
int zqthreads = -1;
uint64_t zqblock_rays = 0;
double zqcheckpoint_minutes = 0;
char* zqresume_dir = nullptr;
constinit thread_local const char* volatile zqsig_message = "";

namespace {
zqinputtable_row no_parameters[] = {{nullptr, nullptr, 0, nullptr}};
ondrix::runtime::InstrumentPhases g_instrument;
bool g_write_failed = false;
}  // namespace
zqinputtable_row* zqinputtable = no_parameters;
int zqnumipar = 0;

namespace ondrix::runtime {

void set_instrument(const InstrumentPhases& phases) {
  g_instrument = phases;
  zqinputtable = phases.parameters != nullptr ? phases.parameters : no_parameters;
  zqnumipar = phases.parameters != nullptr ? phases.parameter_count : 0;
}
const InstrumentPhases& instrument() {
  return g_instrument;
}

void reset_run_state() {
  zqncount = 1000000;
  zqrun_num = 0;
  zqseed = 0;
  zqstartdate = 0;
  zqdotrace = 0;
  zqgravitation = 0;
  zqdisable_output_files = 0;
  zqdirname = nullptr;
  zqformat = nullptr;
  zqinstrument_exe = nullptr;
  // Left open by a run that was refused after its set-up began.
  if (zqsiminfo_file != nullptr) std::fclose(zqsiminfo_file);
  zqsiminfo_file = nullptr;
  zqthreads = -1;
  zqblock_rays = 0;
  zqcheckpoint_minutes = 0;
  zqresume_dir = nullptr;
  zqsig_message = "";
  g_write_failed = false;
  unlock_output_dir();
  set_progress_hook(nullptr, nullptr);
  reset_blocks();
  zqsig_reset();
  randnorm_reset();
}

void note_write_failure() {
  g_write_failed = true;
}
bool write_failed() {
  return g_write_failed;
}
void clear_write_failure() {
  g_write_failed = false;
}

}  // namespace ondrix::runtime

void zqsave(std::FILE* file) {
  if (g_instrument.save != nullptr) g_instrument.save(file);
}
void zqfinally() {
  if (g_instrument.finally != nullptr) g_instrument.finally();
}
