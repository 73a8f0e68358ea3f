// runtime/globals.cpp: the bound run frame and the instrument's phases. Kept apart from the
// run frame's code so that every library can link it without the instrument.
#include "runtime/blocks.h"
#include "runtime/dirlock.h"
#include "runtime/phases.h"
#include "runtime/random.h"
#include "runtime/signals.h"
#include "runtime/run.h"

const char zqinstrument_name[] = "Kolvane";
const char zqinstrument_source[] = "Kolvane.instr";
const int zqtraceenabled = 1;
const int zqdefaultmain = 1;
constinit thread_local const char* volatile zqsig_message = "";

namespace {
ondrix::runtime::RunFrame own_frame;
}  // namespace
ondrix::runtime::RunFrame* ondrix::runtime::bound_frame = &own_frame;

namespace ondrix::runtime {

void set_instrument(const InstrumentPhases& phases) {
  RunFrame& f = zqrun();
  f.instrument = phases;
  f.zqinputtable = phases.parameters != nullptr ? phases.parameters : no_parameters;
  f.zqnumipar = phases.parameters != nullptr ? phases.parameter_count : 0;
}
const InstrumentPhases& instrument() {
  return zqrun().instrument;
}

void reset_run_state() {
  // Left open by a run that was refused after its set-up began.
  if (zqrun().zqsiminfo_file != nullptr) std::fclose(zqrun().zqsiminfo_file);
  zqrun() = RunFrame{};
  zqsig_message = "";
  unlock_output_dir();
  set_progress_hook(nullptr, nullptr);
  reset_blocks();
  zqsig_reset();
  randnorm_reset();
}

void note_write_failure() {
  zqrun().write_failed = true;
}
bool write_failed() {
  return zqrun().write_failed;
}
void clear_write_failure() {
  zqrun().write_failed = false;
}

}  // namespace ondrix::runtime

void zqsave(std::FILE* file) {
  if (zqrun().instrument.save != nullptr) zqrun().instrument.save(file);
}
void zqfinally() {
  if (zqrun().instrument.finally != nullptr) zqrun().instrument.finally();
}
