// runtime/run.cpp: the entry routine, the start-up order and the ray loop.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/blocks.h"
#include "runtime/cmdline.h"
#include "runtime/dirlock.h"
#include "runtime/messages.h"
#include "runtime/mt.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"
#include "runtime/signals.h"

void zqset_ncount(uint64_t count) {
  zqrun().zqncount = count;
}
uint64_t zqget_ncount() {
  return zqrun().zqncount;
}
uint64_t zqget_run_num() {
  return zqrun().zqrun_num;
}

void zqsetseed(const char* text) {
  char* end = nullptr;
  const long seed = std::strtol(text, &end, 10);
  if (end != text && *end != '\0')
    ondrix::fatal(1, stderr, "Error: seed '%s' has text after its number (zqsetseed)\n", text);
  // The generator takes the low 32 bits only: 2^32 would seed it like 0.
  if ((static_cast<uint64_t>(seed) & 0xffffffffu) == 0)
    ondrix::fatal(1, stderr, "Error: seed must not be zero (zqsetseed)\n");
  zqrun().zqseed = seed;
  mt_srandom(static_cast<uint64_t>(seed));
}

namespace ondrix::runtime {

int64_t clock_seed(uint64_t nanoseconds, uint32_t pid) {
  // Runs started together differ in their process id: it fills the low 22 bits and the
  // clock the rest, and the final mix is one to one on 32 bits, so two live processes
  // never get the same generator seed.
  const uint64_t clock = nanoseconds * 0x9E3779B97F4A7C15ull;
  uint32_t x = (pid & 0x3fffffu) | (static_cast<uint32_t>(clock >> 32) << 22);
  x ^= x >> 16;
  x *= 0x85ebca6bu;
  x ^= x >> 13;
  x *= 0xc2b2ae35u;
  x ^= x >> 16;
  return x != 0 ? static_cast<int64_t>(x) : 1;
}

}  // namespace ondrix::runtime

namespace ondrix::runtime {

int run_frame(int argc, char* argv[], const InstrumentPhases& instrument, const RunHooks& hooks) {
  RunFrame& frame = zqrun();
  set_instrument(instrument);
  set_progress_hook(hooks.progress, hooks.context);
  const time_t now = std::time(nullptr);
  timespec fine{};
  clock_gettime(CLOCK_REALTIME, &fine);
  frame.zqseed = clock_seed(
      static_cast<uint64_t>(fine.tv_sec) * 1000000000u + static_cast<uint64_t>(fine.tv_nsec),
      static_cast<uint32_t>(getpid()));
  frame.zqstartdate = now;
  mt_srandom(static_cast<uint64_t>(frame.zqseed));

  zqsig_message = "main (Start)";
  const char* format = std::getenv("VELMORA_FORMAT");
  set_format(format ? format : "VELMORA");
  frame.zqinstrument_exe = argv[0];

  zqparseoptions(argc, argv);
  const bool resuming = frame.zqresume_dir != nullptr;
  if (frame.zqdisable_output_files && !resuming && !hooks.checkpoint_without_files)
    frame.checkpoints = false;
  // Runs that write checkpoints can be resumed: a second process in their directory (a
  // resume, twice or during the run) would corrupt every file there. The leader writes.
  if (leader() && (resuming || ((frame.zqthreads >= 0 || rank_count() > 1) && !frame.zqdotrace &&
                                instrument.new_tracer != nullptr && frame.checkpoints)))
    ondrix::runtime::lock_output_dir();
  uint64_t first_block = 0;
  if (resuming) {
    if (instrument.resume_settings == nullptr || instrument.new_tracer == nullptr)
      ondrix::fatal(1, stderr, "Error: this instrument cannot resume a run (zqparseoptions)\n");
    first_block = instrument.resume_settings();
  }
  // Only the leader of several ranks writes files; the others hand it their results.
  if (!leader()) frame.zqdisable_output_files = 1;
  if (rank_count() > 1 && (frame.zqdotrace || instrument.new_tracer == nullptr))
    ondrix::fatal(1, stderr,
                  "Error: trace mode (-t) runs in one process: start it without mpirun "
                  "(ondrix_main)\n");
  // The trace protocol follows one ray at a time: trace mode keeps the single stream.
  // Several ranks always trace in blocks, one thread each unless --threads says otherwise.
  const bool parallel = (frame.zqthreads >= 0 || rank_count() > 1) && !frame.zqdotrace &&
                        instrument.new_tracer != nullptr;
  unsigned threads = 0;
  // Before the ranks' first collective: once the leader is past it, every rank takes the
  // signals that mpirun forwards.
  if (hooks.signals) zqsig_install();
  if (parallel) {
    threads = thread_count(frame.zqthreads < 0 ? 1 : frame.zqthreads);
    frame.zqblock_rays = BLOCK_RAYS;
    if (rank_count() == 1) {
      std::printf("[%s] %u thread%s, blocks of %llu rays\n", zqinstrument_name, threads,
                  threads == 1 ? "" : "s", static_cast<unsigned long long>(frame.zqblock_rays));
    } else {
      const uint64_t all = sum_all(threads);
      std::printf("[%s] %d ranks, %llu thread%s in all, blocks of %llu rays\n", zqinstrument_name,
                  rank_count(), static_cast<unsigned long long>(all), all == 1 ? "" : "s",
                  static_cast<unsigned long long>(frame.zqblock_rays));
    }
  }
  // A resumed run's description file already has its head.
  if (!resuming && instrument.open_description != nullptr) instrument.open_description();

  zqsig_message = "main (Init)";
  if (instrument.init != nullptr) instrument.init();
  if (resuming && instrument.resume_results != nullptr) instrument.resume_results();
  if (!resuming && parallel && instrument.first_checkpoint != nullptr)
    instrument.first_checkpoint();
  if (hooks.signals) zqsig_install_int();
  // Signals that came during start-up are acted on from here: the monitors exist now.
  zqsig_startup_done();

  if (parallel) {
    zqsig_defer_to_commits(true);
    run_blocks(instrument, threads, first_block);
    zqsig_defer_to_commits(false);
  } else {
    while (frame.zqrun_num < frame.zqncount) {
      // Without a progress hook one stretch runs to the end.
      const uint64_t end =
          hooks.progress == nullptr || frame.zqncount - frame.zqrun_num < BLOCK_RAYS
              ? frame.zqncount
              : frame.zqrun_num + BLOCK_RAYS;
      while (frame.zqrun_num < end) {
        if (zqsig_pending()) zqsig_act();
        instrument.raytrace();
        ++frame.zqrun_num;
      }
      if (hooks.progress != nullptr) hooks.progress(hooks.context, frame.zqrun_num, frame.zqncount);
    }
  }
  zqsig_poll();

  if (zqsig_begin_finally()) zqfinally();
  // Requests that came during the end of the run only report.
  zqsig_poll();
  std::fflush(stdout);
  ranks_finish();
  // A data file that could not be written makes the run a failure, not a success.
  return write_failed() ? 1 : 0;
}

}  // namespace ondrix::runtime

int ondrix_main(int argc, char* argv[], const ondrix::runtime::InstrumentPhases& instrument) {
  ondrix::runtime::ranks_init(&argc, &argv);
  int status = 0;
  try {
    const ondrix::ExitThrows throws;
    status = ondrix::runtime::run_frame(argc, argv, instrument, ondrix::runtime::RunHooks{});
  } catch (const ondrix::Exit& e) {
    ondrix::zq_exit(e.status());
  }
  return status;
}
