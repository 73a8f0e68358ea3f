// runtime/signals.cpp: the signal handler and the work it leaves for the next safe point.
//
// The handler records the signal and the phase text it arrived in, nothing else; the
// status block, the saves and the stop run in zqsig_act on the main flow, where printing
// and writing files is safe and no monitor is in the middle of an update. Fatal signals
// cannot wait: they report with write(2) only and leave with _exit.
#include "runtime/signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "runtime/banner.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"

namespace ondrix::runtime {

std::atomic<int> sig_pending_flag{0};

namespace {

constexpr int MAX_SIG = 65;
constexpr const char HANDLER_PHASE[] = "sighandler";

enum Stage { STARTUP, RUNNING, FINISHING };

static_assert(MAX_SIG == SIGNAL_SLOTS);

std::atomic<int> recorded[MAX_SIG];
std::atomic<uint32_t> received[MAX_SIG];  // signals that came to this process
uint32_t acted[MAX_SIG];                  // leader: counts over the ranks acted on
bool armed[MAX_SIG];                      // leader: agreed on, not yet acted on
bool meetings = false;                    // the ranks agree on the signals to act on
std::atomic<const char*> arrived_in[MAX_SIG];
int stage = STARTUP;    // main flow only
bool deferred = false;  // set and cleared while no tracer runs

// Prepared before the handler can run, so that the fatal report formats nothing
// that needs the C library's locale or time-zone state.
char started_text[32] = "\n";
long start_utc_offset = 0;

enum class Action { go_on, save_go_on, save_stop, abort };

const char* signal_text(int sig) {
  switch (sig) {
    case SIGHUP:
      return " SIGHUP (Hangup/update)";
    case SIGINT:
      return " SIGINT (interrupt from terminal, Ctrl-C)";
    case SIGQUIT:
      return " SIGQUIT (Quit from terminal)";
    case SIGILL:
      return " SIGILL (Illegal instruction)";
    case SIGTRAP:
      return " SIGTRAP (Trace trap)";
    case SIGABRT:
      return " SIGABRT (Abort)";
    case SIGBUS:
      return " SIGBUS (Bus error)";
    case SIGFPE:
      return " SIGFPE (Math Error)";
    case SIGUSR1:
      return " SIGUSR1 (Display info)";
    case SIGSEGV:
      return " SIGSEGV (Mem Error)";
    case SIGUSR2:
      return " SIGUSR2 (Save simulation)";
    case SIGPIPE:
      return " SIGPIPE (Broken pipe)";
    case SIGTERM:
      return " SIGTERM (Termination)";
    case SIGURG:
      return " SIGURG (Urgent socket condition)";
    default:
      return " (look at signal list for signification)";
  }
}

Action signal_action(int sig) {
  switch (sig) {
    case SIGUSR1:
      return Action::go_on;
    case SIGHUP:
    case SIGUSR2:
      // Also when it arrived during a save: that save may not hold what the user wants
      // saved, so the requests made during it add up to one further save.
      return Action::save_go_on;
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      return Action::save_stop;
    default:
      return Action::abort;
  }
}

bool is_fatal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

bool is_loop(int sig, const char* phase) {
  return std::strcmp(phase, HANDLER_PHASE) == 0 && sig != SIGUSR1 && sig != SIGUSR2;
}

// ---- Async-signal-safe output (fatal path) ------------------------------------------

// Collects text in a fixed buffer and writes it with write(2).
class RawLine {
 public:
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void put_uint(uint64_t v) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (k) put(digits[--k]);
  }
  void flush(int fd = STDOUT_FILENO) {
    std::size_t done = 0;
    while (done < n_) {
      const ssize_t w = ::write(fd, buf_ + done, n_ - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    n_ = 0;
  }
  ~RawLine() { flush(); }

 private:
  char buf_[512];
  std::size_t n_ = 0;
};

[[noreturn]] void fatal_report(int sig, int saved_errno) {
  const char* phase = zqsig_message;
  {
    RawLine out;
    out.put("\n# " ZQ_BANNER ": [pid ");
    out.put_uint(static_cast<uint64_t>(getpid()));
    out.put("] Signal ");
    out.put_uint(static_cast<uint64_t>(sig));
    out.put(" detected");
    if (is_loop(sig, phase)) {  // a fault inside a report
      out.put("\n# Fatal : unrecoverable loop ! Suicide (naughty boy).\n");
      out.flush();
      ::kill(getpid(), SIGKILL);  // this process only, never the caller's group
    }
    out.put(signal_text(sig));
    out.put('\n');
    out.put("# Simulation: ");
    out.put(zqinstrument_name);
    out.put(" (");
    out.put(zqinstrument_source);
    out.put(") \n# Breakpoint: ");
    out.put(phase);
    out.put(' ');
    zqsig_message = HANDLER_PHASE;
    char text[128];
    safe_progress(zqrun().zqrun_num, zqrun().zqncount, text, sizeof text);
    out.put(text);
    out.put("# Date:      ");
    safe_ctime(std::time(nullptr), start_utc_offset, text, sizeof text);
    out.put(text);
    out.put("# Started:   ");
    out.put(started_text);
  }
  {
    RawLine err;
    err.put("# Last I/O Error: ");
    const char* what = strerrordesc_np(saved_errno);
    err.put(what ? what : "Unknown error");
    err.put('\n');
    err.flush(STDERR_FILENO);
  }
  {
    RawLine out;
    out.put("# " ZQ_BANNER ": Simulation stop (abort)\n");
  }
  _exit(255);
}

// ---- The status block and the actions (main flow) --------------------------------------

void act_on(int sig, const char* phase) {
  const char* const before = zqsig_message;
  Action action = signal_action(sig);
  // Once the end of the run has begun, a save or stop request only reports.
  if (stage == FINISHING && action != Action::abort) action = Action::go_on;

  // No loop check here: a signal that arrived during another report was only recorded,
  // and acting on it now cannot loop. Killing the process would lose the run's data.
  std::printf("\n# %s: [pid %i] Signal %i detected", ZQ_BANNER, static_cast<int>(getpid()), sig);
  std::printf("%s\n", signal_text(sig));
  std::printf("# Simulation: %s (%s) \n", zqinstrument_name, zqinstrument_source);
  std::printf("# Breakpoint: %s ", phase);
  zqsig_message = HANDLER_PHASE;
  if (zqrun().zqncount != 0)
    std::printf(
        "%.2f %% (%10.1f/%10.1f)\n",
        100.0 * static_cast<double>(zqrun().zqrun_num) / static_cast<double>(zqrun().zqncount),
        static_cast<double>(zqrun().zqrun_num), static_cast<double>(zqrun().zqncount));
  else
    std::printf("(0 %%)\n");
  const time_t now = std::time(nullptr);
  std::printf("# Date:      %s", std::ctime(&now));
  std::printf("# Started:   %s", std::ctime(&zqrun().zqstartdate));

  switch (action) {
    case Action::go_on:
      std::printf("# %s: Resuming simulation (continue)\n", ZQ_BANNER);
      // The phase text comes back before anyone can see the report: a signal sent in
      // answer to it must not find "sighandler" and be taken for a loop.
      zqsig_message = before;
      std::fflush(stdout);
      return;
    case Action::save_go_on:
      std::printf("# %s: Saving data and resume simulation (continue)\n", ZQ_BANNER);
      zqsave(nullptr);
      zqsig_message = before;
      std::fflush(stdout);
      return;
    case Action::save_stop:
      std::printf("# %s: Finishing simulation (save results and exit)\n", ZQ_BANNER);
      if (zqsig_begin_finally()) zqfinally();
      ondrix::zq_exit_stopped(ondrix::runtime::write_failed() ? 1 : 0);
    case Action::abort:
      // Not reached: fatal signals are handled in the handler itself.
      std::fflush(stdout);
      std::perror("# Last I/O Error");
      std::printf("# %s: Simulation stop (abort)\n", ZQ_BANNER);
      ondrix::zq_exit(-1);
  }
}

void install(int sig) {
  if (std::signal(sig, sighandler) == SIG_IGN) std::signal(sig, SIG_IGN);
}

}  // namespace

namespace {

// 128-bit arithmetic keeps the fatal report exact without the C library.
__extension__ typedef unsigned __int128 uint128;

// Appends to a bounded buffer, always NUL-terminated.
struct Appender {
  char* out;
  std::size_t size;
  std::size_t n = 0;
  void put(char c) {
    if (n + 1 < size) out[n++] = c;
    out[n] = '\0';
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  // Unsigned integer, right-aligned in `width`.
  void put_uint(uint128 v, int width = 0) {
    char digits[48];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v);
    for (int pad = width - k; pad > 0; --pad) put(' ');
    while (k) put(digits[--k]);
  }
};

// v = m * 2^e exactly, with m < 2^53 (v finite, >= 0).
void decompose(double v, uint64_t& m, int& e) {
  int exp2 = 0;
  const double frac = std::frexp(v, &exp2);
  m = static_cast<uint64_t>(std::ldexp(frac, 53));
  e = exp2 - 53;
}

// round(v * 100) with ties to even, exactly as printf rounds "%.2f".
uint128 hundredths(double v) {
  if (!(v > 0)) return 0;
  uint64_t m;
  int e;
  decompose(v, m, e);
  const uint128 n = static_cast<uint128>(m) * 100;
  if (e >= 0) return e < 40 ? n << e : ~static_cast<uint128>(0);
  const int s = -e;
  if (s >= 100) return 0;
  uint128 q = n >> s;
  const uint128 r = n - (q << s);
  const uint128 half = static_cast<uint128>(1) << (s - 1);
  if (r > half || (r == half && (q & 1))) ++q;
  return q;
}

// "%10.1f" of a count converted to double (every double of this size is whole).
void put_count(Appender& a, uint64_t count) {
  const double d = static_cast<double>(count);
  uint64_t m;
  int e;
  decompose(d, m, e);
  const uint128 whole = d == 0 ? 0 : (e >= 0 ? static_cast<uint128>(m) << e : m >> -e);
  a.put_uint(whole, 8);
  a.put(".0");
}

}  // namespace

std::size_t safe_progress(uint64_t run, uint64_t count, char* out, std::size_t size) {
  Appender a{out, size};
  if (size) out[0] = '\0';
  if (count == 0) {
    a.put("(0 %)\n");
    return a.n;
  }
  const uint128 h = hundredths(100.0 * static_cast<double>(run) / static_cast<double>(count));
  a.put_uint(h / 100);
  a.put('.');
  const int cents = static_cast<int>(h % 100);
  a.put(static_cast<char>('0' + cents / 10));
  a.put(static_cast<char>('0' + cents % 10));
  a.put(" % (");
  put_count(a, run);
  a.put('/');
  put_count(a, count);
  a.put(")\n");
  return a.n;
}

std::size_t safe_ctime(time_t t, long utc_offset, char* out, std::size_t size) {
  static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Appender a{out, size};
  if (size) out[0] = '\0';
  const int64_t secs = static_cast<int64_t>(t) + utc_offset;
  int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2);
  const auto two = [&a](int64_t v) {
    a.put(static_cast<char>('0' + v / 10));
    a.put(static_cast<char>('0' + v % 10));
  };
  a.put(DAYS[weekday]);
  a.put(' ');
  a.put(MONTHS[month - 1]);
  a.put_uint(static_cast<unsigned>(day), 3);
  a.put(' ');
  two(rem / 3600);
  a.put(':');
  two(rem / 60 % 60);
  a.put(':');
  two(rem % 60);
  a.put(' ');
  if (year < 0) a.put('-');
  a.put_uint(static_cast<uint64_t>(year < 0 ? -year : year));
  a.put('\n');
  return a.n;
}

}  // namespace ondrix::runtime

using namespace ondrix::runtime;

extern "C" void sighandler(int sig) {
  const int saved_errno = errno;
  if (is_fatal(sig)) fatal_report(sig, saved_errno);
  if (sig > 0 && sig < MAX_SIG) {
    arrived_in[sig].store(zqsig_message);
    recorded[sig].store(1);
    received[sig].fetch_add(1);
    sig_pending_flag.store(1);
  }
  errno = saved_errno;
}

namespace {
bool save_requested() {
  return recorded[SIGUSR2].load() != 0 || recorded[SIGHUP].load() != 0;
}

void act_on_recorded() {
  // One process: save requests that came during a save are acted on right after it.
  // Where the ranks meet, only what a meeting agreed on is acted on: a signal recorded
  // since then is in the next meeting's counts, and acting on it here as well would act
  // twice, at a point the other ranks do not share.
  do {
    sig_pending_flag.store(0);
    for (int sig = 1; sig < MAX_SIG; ++sig) {
      const bool own = recorded[sig].exchange(0) != 0 && !meetings;
      if (own || std::exchange(armed[sig], false)) act_on(sig, arrived_in[sig].load());
    }
  } while (!meetings && rank_count() == 1 && stage != FINISHING && save_requested());
}

// After the ranks' last meeting: what came to this process since it is acted on by count.
void arm_own_counts() {
  for (int sig = 1; sig < MAX_SIG; ++sig) {
    const uint32_t count = received[sig].load();
    if (count > acted[sig]) {
      acted[sig] = count;
      armed[sig] = true;
    }
  }
}
}  // namespace

void zqsig_act() {
  if (stage == STARTUP || deferred || !leader()) return;
  if (meetings) arm_own_counts();
  act_on_recorded();
}

void zqsig_defer_to_commits(bool on) {
  deferred = on;
}

void zqsig_act_at_commit() {
  if (stage != STARTUP && leader()) act_on_recorded();
}

void zqsig_received(uint32_t counts[SIGNAL_SLOTS]) {
  for (int sig = 0; sig < MAX_SIG; ++sig) counts[sig] = received[sig].load();
}

void zqsig_agree(const uint32_t counts[SIGNAL_SLOTS]) {
  meetings = true;
  bool any = false;
  for (int sig = 1; sig < MAX_SIG; ++sig) {
    // One that came after the counts were taken waits for the next round's counts.
    if (counts[sig] > acted[sig]) {
      if (received[sig].load() <= acted[sig]) arrived_in[sig].store(zqsig_message);
      acted[sig] = counts[sig];
      armed[sig] = true;
      any = true;
    }
  }
  sig_pending_flag.store(any ? 1 : 0);
}

void zqsig_install() {
  // Everything the fatal report needs, prepared while nothing can interrupt it.
  const time_t start = zqrun().zqstartdate;
  char text[32];
  if (ctime_r(&start, text)) std::snprintf(started_text, sizeof started_text, "%s", text);
  struct tm local;
  if (localtime_r(&start, &local)) start_utc_offset = local.tm_gmtoff;
  for (int sig :
       {SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP, SIGILL, SIGFPE, SIGBUS, SIGSEGV})
    install(sig);
}

void zqsig_install_int() {
  install(SIGINT);
}

void zqsig_startup_done() {
  if (stage == STARTUP) stage = RUNNING;
}

void zqsig_request(int sig) {
  if (sig == SIGTERM || sig == SIGUSR2) sighandler(sig);
}

void zqsig_reset() {
  for (int sig = 0; sig < MAX_SIG; ++sig) {
    recorded[sig].store(0);
    received[sig].store(0);
    acted[sig] = 0;
    armed[sig] = false;
    arrived_in[sig].store(nullptr);
  }
  meetings = false;
  sig_pending_flag.store(0);
  stage = STARTUP;
  deferred = false;
}

bool zqsig_begin_finally() {
  if (stage == FINISHING) return false;
  stage = FINISHING;
  return true;
}
