// runtime/run.cpp: the entry routine, the start-up order and the ray loop.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "output/siminfo.h"
#include "runtime/cmdline.h"
#include "runtime/messages.h"
#include "runtime/mt.h"
#include "runtime/phases.h"
#include "runtime/run.h"
#include "runtime/signals.h"

void zqset_ncount(uint64_t count) {
  zqncount = count;
}
uint64_t zqget_ncount() {
  return zqncount;
}
uint64_t zqget_run_num() {
  return zqrun_num;
}

void zqsetseed(const char* text) {
  const long seed = std::strtol(text, nullptr, 10);
  if (seed == 0) ondrix::fatal(1, stderr, "Error: seed must not be zero (zqsetseed)\n");
  zqseed = seed;
  mt_srandom(static_cast<uint64_t>(seed));
}

int ondrix_main(int argc, char* argv[]) {
  const time_t now = std::time(nullptr);
  zqseed = static_cast<int64_t>(now);
  zqstartdate = now;
  mt_srandom(static_cast<uint64_t>(now));

  zqsig_message = "main (Start)";
  const char* format = std::getenv("VELMORA_FORMAT");
  ondrix::runtime::set_format(format ? format : "VELMORA");
  zqinstrument_exe = argv[0];

  zqparseoptions(argc, argv);
  zqsig_install();
  zqsiminfo_file = zqsiminfo_init(nullptr);

  zqsig_message = "main (Init)";
  zqinit();
  zqsig_install_int();
  // Signals that came during start-up are acted on from here: the monitors exist now.
  zqsig_startup_done();

  while (zqrun_num < zqncount) {
    if (zqsig_pending()) zqsig_act();
    zqnx = zqny = zqnz = 0;
    zqnvx = zqnvy = 0;
    zqnvz = 1;
    zqnt = 0;
    zqnsx = zqnsy = zqnsz = 0;
    zqnp = 1;
    zqraytrace();
    ++zqrun_num;
  }
  zqsig_poll();

  if (zqsig_begin_finally()) zqfinally();
  // Requests that came during the end of the run only report.
  zqsig_poll();
  std::fflush(stdout);
  // A data file that could not be written makes the run a failure, not a success.
  return ondrix::output::write_failed() ? 1 : 0;
}
