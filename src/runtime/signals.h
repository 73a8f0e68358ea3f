// runtime/signals.h: status, save, stop and abort by signal.
// The handler only records the signal and the phase it arrived in; the report, the
// saves and the stop run at the next safe point of the main flow (zqsig_act). Fatal
// signals (SEGV, BUS, FPE, ILL, ABRT) report with plain writes and exit 255 at once.
#ifndef ONDRIX_RUNTIME_SIGNALS_H
#define ONDRIX_RUNTIME_SIGNALS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

// The handler installed for QUIT, ABRT, TERM, USR1, USR2, HUP, ILL, FPE, BUS, SEGV, and
// for INT once the instrument is initialised. Async-signal-safe.
extern "C" void sighandler(int sig);

namespace ondrix::runtime {
// Raised by the handler for every non-fatal signal; cleared by zqsig_act.
extern std::atomic<int> sig_pending_flag;

// Async-signal-safe forms of the report's formatted fields, for the fatal path. Each
// writes a NUL-terminated text of at most size - 1 characters and returns its length.
// "%.2f %% (%10.1f/%10.1f)\n" of 100 run/count, run and count; "(0 %)\n" for count 0.
std::size_t safe_progress(uint64_t run, uint64_t count, char* out, std::size_t size);
// ctime's text of `t` ("Thu Nov 14 22:13:20 2023\n"), in the zone `utc_offset` seconds
// east of UTC.
std::size_t safe_ctime(time_t t, long utc_offset, char* out, std::size_t size);
}  // namespace ondrix::runtime

// True when a signal waits to be acted on (zqsig_act); a relaxed read of one flag, safe on
// any thread at any time.
inline bool zqsig_pending() {
  return ondrix::runtime::sig_pending_flag.load(std::memory_order_relaxed) != 0;
}

// Acts on every recorded signal, in signal-number order: prints the status block and
// continues (USR1), saves with zqsave(nullptr) and continues (USR2, HUP), or runs
// zqfinally and exits 0, or 1 when a data file could not be written (INT, QUIT, TERM).
// Save requests that come while a save is written make one further save right after it
// (with one rank; under several, at the next round). The block names the phase in which the
// signal arrived; a signal other than USR1/USR2 that arrived while the report itself
// was running is taken for a loop and kills this process (never its group). Call it
// only at a safe point (between two rays or two instances). Until zqsig_startup_done it
// does nothing and the signals stay pending; once the end of the run has begun, save
// and stop requests only report and resume. The phase text of the interrupted work is
// back in zqsig_message before the report is flushed.
void zqsig_act();
// Checks and acts; for the safe points: `if (zqsig_pending()) zqsig_act();`.
inline void zqsig_poll() {
  if (zqsig_pending()) zqsig_act();
}

// Parallel runs: while `on`, zqsig_act does nothing (the tracers call it between instances)
// and the recorded signals wait for zqsig_act_at_commit, which the run calls between two
// committed blocks with no tracer running.
void zqsig_defer_to_commits(bool on);
void zqsig_act_at_commit();

// Runs of several ranks (runtime/ranks.h): only the leader acts, on the signals that came
// to any rank, once each, at the same point of every rank. Slots by signal number.
inline constexpr int SIGNAL_SLOTS = 65;
// How many times each signal has come to this process.
void zqsig_received(uint32_t counts[SIGNAL_SLOTS]);
// Leader: arms exactly the signals whose count over the ranks (`counts`: the largest of
// every rank's zqsig_received) grew since the last call, for zqsig_act_at_commit. A signal
// keeps the phase it arrived in here; one that came only to another rank gets the present
// phase. Ranks other than the leader never act on signals (zqsig_act does nothing there).
// Once the ranks have met, the leader acts only on what they agreed on, and after the last
// meeting (zqsig_act) on what its own counts add.
void zqsig_agree(const uint32_t counts[SIGNAL_SLOTS]);

// Installs sighandler for QUIT, ABRT, TERM, USR1, USR2, HUP, ILL, FPE, BUS, SEGV in this
// order; a signal that was ignored stays ignored. Call it after zqstartdate is set: it
// also prepares the start date and time zone for the fatal report.
void zqsig_install();
// Installs sighandler for INT, with the same rule (called after zqinit).
void zqsig_install_int();
// Marks the end of start-up: from now on zqsig_act acts.
void zqsig_startup_done();
// A stop (TERM) or save (USR2) asked for by the program itself, as if the signal had
// come: acted on at the next safe point or commit. Other signals are ignored. Any thread.
void zqsig_request(int sig);
// Forgets every recorded signal and returns to start-up, for a new run in this process.
void zqsig_reset();
// Marks the start of the end of the run; the run frame calls it before zqfinally, and
// so does a stop by signal. Returns false when the end of the run had already begun.
bool zqsig_begin_finally();

#endif
