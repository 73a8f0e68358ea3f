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
#include <cstring>
#include <ctime>

#include "output/siminfo.h"
#include "runtime/banner.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/run.h"

namespace ondrix::runtime {

std::atomic<int> sig_pending_flag{0};

namespace {

constexpr int kMaxSig = 65;
constexpr const char kHandlerPhase[] = "sighandler";

enum Stage { kStartup, kRunning, kFinishing };

std::atomic<int> recorded[kMaxSig];
std::atomic<const char*> arrived_in[kMaxSig];
int stage = kStartup;  // main flow only

// Prepared before the handler can run, so that the fatal report formats nothing
// that needs the C library's locale or time-zone state.
char started_text[32] = "\n";
long utc_offset = 0;

enum class Action { kContinue, kSaveContinue, kSaveStop, kAbort };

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

Action signal_action(int sig, const char* phase) {
  switch (sig) {
    case SIGUSR1:
      return Action::kContinue;
    case SIGHUP:
    case SIGUSR2:
      // A save request that arrived during a save only resumes.
      return std::strstr(phase, "Save") ? Action::kContinue : Action::kSaveContinue;
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      return Action::kSaveStop;
    default:
      return Action::kAbort;
  }
}

bool is_fatal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

bool is_loop(int sig, const char* phase) {
  return std::strcmp(phase, kHandlerPhase) == 0 && sig != SIGUSR1 && sig != SIGUSR2;
}

// ---- Async-signal-safe output (fatal path) ------------------------------------------

class RawLine {
 public:
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  // Unsigned integer, right-aligned in `width`.
  void put_uint(uint64_t v, int width = 0) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int pad = width - k; pad > 0; --pad) put(' ');
    while (k) put(digits[--k]);
  }
  void put_2digits(int v) {
    put(static_cast<char>('0' + v / 10));
    put(static_cast<char>('0' + v % 10));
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

// "%10.1f" of a count, and "%.2f" of a percentage, for values that the run can hold.
void put_count(RawLine& out, uint64_t v) {
  const double d = static_cast<double>(v);  // as the formatted report shows it
  char digits[32];
  int k = 0;
  uint64_t u = d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(d);
  do {
    digits[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  for (int pad = 8 - k; pad > 0; --pad) out.put(' ');
  while (k) out.put(digits[--k]);
  out.put(".0");
}

void put_percent(RawLine& out, double pct) {
  if (!(pct < 1e15)) pct = 1e15;
  const uint64_t hundredths = static_cast<uint64_t>(pct * 100.0 + 0.5);
  out.put_uint(hundredths / 100);
  out.put('.');
  out.put_2digits(static_cast<int>(hundredths % 100));
}

// The calendar text of `t` as ctime prints it, with the offset taken at start-up.
void put_ctime(RawLine& out, time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t secs = static_cast<int64_t>(t) + utc_offset;
  int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2);
  out.put(kDays[weekday]);
  out.put(' ');
  out.put(kMonths[month - 1]);
  out.put_uint(static_cast<uint64_t>(day), 3);
  out.put(' ');
  out.put_2digits(static_cast<int>(rem / 3600));
  out.put(':');
  out.put_2digits(static_cast<int>(rem / 60 % 60));
  out.put(':');
  out.put_2digits(static_cast<int>(rem % 60));
  out.put(' ');
  out.put_uint(static_cast<uint64_t>(year));
  out.put('\n');
}

[[noreturn]] void fatal_report(int sig, int saved_errno) {
  const char* phase = zqsig_message;
  {
    RawLine out;
    out.put("\n# " ZQ_BANNER ": [pid ");
    out.put_uint(static_cast<uint64_t>(getpid()));
    out.put("] Signal ");
    out.put_uint(static_cast<uint64_t>(sig));
    out.put(" detected");
    if (is_loop(sig, phase)) {
      out.put("\n# Fatal : unrecoverable loop ! Suicide (naughty boy).\n");
      out.flush();
      ::kill(getpid(), SIGKILL);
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
    zqsig_message = kHandlerPhase;
    if (zqncount != 0) {
      put_percent(out, 100.0 * static_cast<double>(zqrun_num) / static_cast<double>(zqncount));
      out.put(" % (");
      put_count(out, zqrun_num);
      out.put('/');
      put_count(out, zqncount);
      out.put(")\n");
    } else {
      out.put("(0 %)\n");
    }
    out.put("# Date:      ");
    put_ctime(out, std::time(nullptr));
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
  Action action = signal_action(sig, phase);
  // Once the end of the run has begun, a save or stop request only reports.
  if (stage == kFinishing && action != Action::kAbort) action = Action::kContinue;

  std::printf("\n# %s: [pid %i] Signal %i detected", ZQ_BANNER, static_cast<int>(getpid()), sig);
  if (is_loop(sig, phase)) {
    std::printf("\n# Fatal : unrecoverable loop ! Suicide (naughty boy).\n");
    std::fflush(stdout);
    ::kill(getpid(), SIGKILL);  // this process only, never the caller's group
  }
  std::printf("%s\n", signal_text(sig));
  std::printf("# Simulation: %s (%s) \n", zqinstrument_name, zqinstrument_source);
  std::printf("# Breakpoint: %s ", phase);
  zqsig_message = kHandlerPhase;
  if (zqncount != 0)
    std::printf("%.2f %% (%10.1f/%10.1f)\n",
                100.0 * static_cast<double>(zqrun_num) / static_cast<double>(zqncount),
                static_cast<double>(zqrun_num), static_cast<double>(zqncount));
  else
    std::printf("(0 %%)\n");
  const time_t now = std::time(nullptr);
  std::printf("# Date:      %s", std::ctime(&now));
  std::printf("# Started:   %s", std::ctime(&zqstartdate));

  switch (action) {
    case Action::kContinue:
      std::printf("# %s: Resuming simulation (continue)\n", ZQ_BANNER);
      std::fflush(stdout);
      zqsig_message = before;
      return;
    case Action::kSaveContinue:
      std::printf("# %s: Saving data and resume simulation (continue)\n", ZQ_BANNER);
      zqsave(nullptr);
      std::fflush(stdout);
      zqsig_message = before;
      return;
    case Action::kSaveStop:
      std::printf("# %s: Finishing simulation (save results and exit)\n", ZQ_BANNER);
      if (zqsig_begin_finally()) zqfinally();
      ondrix::zq_exit(ondrix::output::write_failed() ? 1 : 0);
    case Action::kAbort:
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
}  // namespace ondrix::runtime

using namespace ondrix::runtime;

extern "C" void sighandler(int sig) {
  const int saved_errno = errno;
  if (is_fatal(sig)) fatal_report(sig, saved_errno);
  if (sig > 0 && sig < kMaxSig) {
    arrived_in[sig].store(zqsig_message);
    recorded[sig].store(1);
    sig_pending_flag.store(1);
  }
  errno = saved_errno;
}

void zqsig_act() {
  if (stage == kStartup) return;
  sig_pending_flag.store(0);
  for (int sig = 1; sig < kMaxSig; ++sig)
    if (recorded[sig].exchange(0)) act_on(sig, arrived_in[sig].load());
}

void zqsig_install() {
  // Everything the fatal report needs, prepared while nothing can interrupt it.
  const time_t start = zqstartdate;
  char text[32];
  if (ctime_r(&start, text)) std::snprintf(started_text, sizeof started_text, "%s", text);
  struct tm local;
  if (localtime_r(&start, &local)) utc_offset = local.tm_gmtoff;
  for (int sig :
       {SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP, SIGILL, SIGFPE, SIGBUS, SIGSEGV})
    install(sig);
}

void zqsig_install_int() {
  install(SIGINT);
}

void zqsig_startup_done() {
  if (stage == kStartup) stage = kRunning;
}

bool zqsig_begin_finally() {
  if (stage == kFinishing) return false;
  stage = kFinishing;
  return true;
}
