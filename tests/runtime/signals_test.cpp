// Deferred signal handling in process: what is recorded, what each signal does at the
// next safe point, and the async-signal-safe formatting of the fatal report.
#include "runtime/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/phases.h"
#include "runtime/run.h"

// The phases the signal actions reach, handed to the run frame as an instrument's.
namespace {
int saves = 0;
std::string save_phase;
int requests_during_save = 0;  // save requests that arrive while the next save is written
void count_save(std::FILE*) {
  ++saves;
  save_phase = zqsig_message;
  zqsig_message = "M_total (Save)";
  for (; requests_during_save > 0; --requests_during_save) std::raise(SIGUSR2);
}
void report_finally() {
  std::fprintf(stderr, "[finally]\n");
}
const bool phases_set = [] {
  ondrix::runtime::InstrumentPhases phases;
  phases.save = count_save;
  phases.finally = report_finally;
  ondrix::runtime::set_instrument(phases);
  return true;
}();
}  // namespace

namespace {

const std::string BANNER = "Velmora 2.1-rc8 - f\xc3\xa9vr.. 13, 2014";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Delivers `sig` now (the handler runs before raise returns), then acts at a safe point
// with phase text `now_phase`; returns what was printed.
std::string deliver_and_act(int sig, const char* arrival_phase, const char* now_phase) {
  zqsig_message = arrival_phase;
  std::raise(sig);
  EXPECT_TRUE(zqsig_pending());
  zqsig_message = now_phase;
  testing::internal::CaptureStdout();
  zqsig_act();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Declared first: it needs the start-up stage, which later tests leave.
TEST(Signals, ActingWaitsForTheEndOfStartUp) {
  zqsig_install();
  zqsig_message = "main (Init)";
  std::raise(SIGUSR1);
  ASSERT_TRUE(zqsig_pending());
  testing::internal::CaptureStdout();
  zqsig_act();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(zqsig_pending());
  zqsig_startup_done();
  testing::internal::CaptureStdout();
  zqsig_act();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("# Breakpoint: main (Init) "), std::string::npos) << out;
  EXPECT_FALSE(zqsig_pending());
}

TEST(Signals, StatusBlockAndContinue) {
  zqsig_install();
  zqsig_startup_done();
  zqrun().zqstartdate = 1700000000;
  zqrun().zqncount = 8;
  zqrun().zqrun_num = 2;
  const std::string out = deliver_and_act(SIGUSR1, "M_total (Trace)", "a1 (Trace)");
  const std::vector<std::string> l = lines(out);
  ASSERT_EQ(l.size(), 7u) << out;
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "# " + BANNER + ": [pid " + std::to_string(getpid()) + "] Signal " +
                      std::to_string(SIGUSR1) + " detected SIGUSR1 (Display info)");
  EXPECT_EQ(l[2], "# Simulation: Kolvane (Kolvane.instr) ");
  EXPECT_EQ(l[3], "# Breakpoint: M_total (Trace) 25.00 % (       2.0/       8.0)");
  EXPECT_EQ(l[4].substr(0, 13), "# Date:      ");
  EXPECT_EQ(l[5] + "\n", "# Started:   " + std::string(std::ctime(&zqrun().zqstartdate)));
  EXPECT_EQ(l[6], "# " + BANNER + ": Resuming simulation (continue)");
  // The phase text of the interrupted work comes back.
  EXPECT_STREQ(zqsig_message, "a1 (Trace)");

  zqrun().zqncount = 0;
  EXPECT_NE(deliver_and_act(SIGUSR1, "csource (Trace)", "x")
                .find("# Breakpoint: csource (Trace) (0 %)\n"),
            std::string::npos);
}

TEST(Signals, SaveRequestsSaveAndContinueAlsoWhenASaveWasRunning) {
  zqsig_install();
  zqsig_startup_done();
  zqrun().zqncount = 10;
  for (int sig : {SIGUSR2, SIGHUP}) {
    saves = 0;
    std::string out = deliver_and_act(sig, "M_multi (Trace)", "M_multi (Trace)");
    EXPECT_EQ(saves, 1) << sig;
    EXPECT_EQ(save_phase, "sighandler");
    EXPECT_NE(out.find("# " + BANNER + ": Saving data and resume simulation (continue)\n"),
              std::string::npos);
    EXPECT_STREQ(zqsig_message, "M_multi (Trace)");

    // A request that arrived during an earlier save may want what that save missed.
    out = deliver_and_act(sig, "M_multi (Save)", "M_multi (Trace)");
    EXPECT_EQ(saves, 2) << sig;
    EXPECT_NE(out.find("# Breakpoint: M_multi (Save) "), std::string::npos);
    EXPECT_NE(out.find("Saving data and resume simulation (continue)\n"), std::string::npos);
  }
  const std::string hup = deliver_and_act(SIGHUP, "a1 (Trace)", "a1 (Trace)");
  EXPECT_NE(hup.find("] Signal " + std::to_string(SIGHUP) + " detected SIGHUP (Hangup/update)\n"),
            std::string::npos);
}

// Requests that arrive while a save is written add up to one further save, made before
// the safe point returns; none arrive during that one, so it is the last.
TEST(Signals, RequestsDuringASaveAddUpToOneFurtherSaveRightAfterIt) {
  zqsig_install();
  zqsig_startup_done();
  zqrun().zqncount = 10;
  for (int during : {1, 2, 5}) {
    saves = 0;
    requests_during_save = during;
    const std::string out = deliver_and_act(SIGUSR2, "M_multi (Trace)", "a1 (Trace)");
    EXPECT_EQ(saves, 2) << during;
    EXPECT_FALSE(zqsig_pending()) << during;
    EXPECT_NE(out.find("# Breakpoint: M_multi (Trace) "), std::string::npos) << out;
    EXPECT_NE(out.find("# Breakpoint: M_total (Save) "), std::string::npos) << out;
    EXPECT_STREQ(zqsig_message, "a1 (Trace)");
  }
}

TEST(Signals, StopRunsTheEndOfRunAndExitsZero) {
  zqsig_install();
  zqsig_startup_done();
  zqsig_install_int();
  for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          std::setvbuf(stdout, nullptr, _IONBF, 0);
          zqsig_message = "M_env_container (Trace)";
          std::raise(sig);
          zqsig_act();
          std::exit(3);
        },
        testing::ExitedWithCode(0),
        "# Breakpoint: M_env_container \\(Trace\\) .*Finishing simulation \\(save results and "
        "exit\\)\n\\[finally\\]\n")
        << sig;
  }
}

TEST(Signals, AfterTheEndOfRunBeganRequestsOnlyReport) {
  zqsig_install();
  zqsig_startup_done();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        ASSERT_TRUE(zqsig_begin_finally());
        ASSERT_FALSE(zqsig_begin_finally());
        saves = 0;
        std::raise(SIGTERM);
        std::raise(SIGUSR2);
        zqsig_act();
        std::fflush(stdout);
        std::exit(saves == 0 ? 3 : 4);
      },
      testing::ExitedWithCode(3),
      "SIGUSR2 \\(Save simulation\\)\n.*Resuming simulation \\(continue\\)\n.*"
      "SIGTERM \\(Termination\\)\n.*Resuming simulation \\(continue\\)\n$");
}

// A fault while a report is printed is a loop: the process kills itself. A stop request
// that arrived during a report was only recorded, and is carried out.
TEST(Signals, FaultDuringAReportIsALoopButAStopIsCarriedOut) {
  zqsig_install();
  zqsig_startup_done();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        zqsig_message = "sighandler";
        std::raise(SIGFPE);
        std::exit(3);
      },
      testing::KilledBySignal(SIGKILL), "unrecoverable loop");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        zqsig_message = "sighandler";
        std::raise(SIGTERM);
        zqsig_act();
        std::exit(3);
      },
      testing::ExitedWithCode(0),
      "SIGTERM \\(Termination\\)\n# Simulation: .*\n# Breakpoint: sighandler .*"
      "Finishing simulation \\(save results and exit\\)");
  // USR1 and USR2 are exempt.
  saves = 0;
  deliver_and_act(SIGUSR2, "sighandler", "a1 (Trace)");
  EXPECT_EQ(saves, 1);
}

TEST(Signals, FatalSignalsReportAndExit255) {
  zqsig_install();
  zqrun().zqstartdate = 1700000000;
  char started[32];
  ASSERT_NE(ctime_r(&zqrun().zqstartdate, started), nullptr);
  zqsig_install();  // takes the start date for the fatal report
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          std::setvbuf(stdout, nullptr, _IONBF, 0);
          zqrun().zqncount = 3;
          zqrun().zqrun_num = 1;
          zqsig_message = "csource (Trace)";
          errno = 0;
          std::raise(sig);
          std::exit(3);
        },
        testing::ExitedWithCode(255),
        "^\n# Velmora 2.1-rc8 - f..vr.. 13, 2014: \\[pid [0-9]+\\] Signal " + std::to_string(sig) +
            " detected SIG[A-Z]+ \\([A-Za-z ]+\\)\n"
            "# Simulation: Kolvane \\(Kolvane.instr\\) \n"
            "# Breakpoint: csource \\(Trace\\) 33.33 % \\(       1.0/       3.0\\)\n"
            "# Date:      [A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n"
            "# Started:   " +
            std::string(started, 24) +
            "\n# Last I/O Error: Success\n"
            "# Velmora 2.1-rc8 - f..vr.. 13, 2014: Simulation stop \\(abort\\)\n$")
        << sig;
  }
}

TEST(Signals, DispositionsIgnoredAtStartStayIgnored) {
  const int all[] = {SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP,
                     SIGILL,  SIGFPE,  SIGBUS,  SIGSEGV, SIGINT};
  for (const bool ignored : {true, false}) {
    EXPECT_EXIT(
        {
          for (int sig : all) std::signal(sig, ignored ? SIG_IGN : SIG_DFL);
          zqsig_install();
          zqsig_install_int();
          for (int sig : all) {
            struct sigaction now;
            sigaction(sig, nullptr, &now);
            const bool ok = ignored ? now.sa_handler == SIG_IGN : now.sa_handler == sighandler;
            if (!ok) std::exit(sig);
          }
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << (ignored ? "ignored" : "default");
  }
}

// Several ranks: the leader acts once on each signal that came to any rank (the counts are
// the largest of every rank's), at the round where the counts first show it.
TEST(Signals, AgreedCountsActOnceOnASignalOfAnyRank) {
  zqsig_install();
  zqsig_startup_done();
  zqrun().zqncount = 10;
  uint32_t counts[SIGNAL_SLOTS];
  const auto round = [&](const char* phase) {
    zqsig_message = phase;
    zqsig_agree(counts);
    const bool pending = zqsig_pending();
    testing::internal::CaptureStdout();
    zqsig_act_at_commit();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pending, !out.empty()) << out;
    return out;
  };
  // What earlier tests left counted.
  zqsig_received(counts);
  round("x");

  // USR2 here and USR1 only on another rank.
  saves = 0;
  zqsig_message = "M_total (Trace)";
  std::raise(SIGUSR2);
  zqsig_received(counts);
  counts[SIGUSR1] += 1;
  std::string out = round("a1 (Trace)");
  EXPECT_EQ(saves, 1);
  EXPECT_NE(out.find("SIGUSR1 (Display info)\n# Simulation: Kolvane (Kolvane.instr) \n"
                     "# Breakpoint: a1 (Trace) "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SIGUSR2 (Save simulation)\n# Simulation: Kolvane (Kolvane.instr) \n"
                     "# Breakpoint: M_total (Trace) "),
            std::string::npos)
      << out;

  // The same signals again in the next round's counts (another rank got them late): nothing.
  EXPECT_EQ(round("a1 (Trace)"), "");

  // A USR2 that comes after the counts were taken waits for the next round, and keeps the
  // phase it arrived in.
  zqsig_received(counts);
  zqsig_message = "M_multi (Trace)";
  std::raise(SIGUSR2);
  EXPECT_EQ(round("a1 (Trace)"), "");
  EXPECT_EQ(saves, 1);
  zqsig_received(counts);
  out = round("a1 (Trace)");
  EXPECT_EQ(saves, 2);
  EXPECT_NE(out.find("# Breakpoint: M_multi (Trace) "), std::string::npos) << out;

  // A USR2 that comes to the leader between a meeting and its acting there is acted on
  // once, at the next meeting, where every rank serves the save.
  zqsig_received(counts);
  round("a1 (Trace)");
  std::raise(SIGUSR2);
  testing::internal::CaptureStdout();
  zqsig_act_at_commit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(saves, 2);
  zqsig_received(counts);
  round("a1 (Trace)");
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(round("a1 (Trace)"), "");
  EXPECT_EQ(saves, 3);

  // After the last meeting the leader's own counts bring what came to it.
  zqsig_defer_to_commits(false);
  std::raise(SIGUSR2);
  zqsig_act();
  EXPECT_EQ(saves, 4);
  zqsig_act();
  EXPECT_EQ(saves, 4);
  zqsig_reset();
}

TEST(SafeFormatting, ProgressMatchesPrintf) {
  std::mt19937_64 rng(20240613);
  std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {0, 1},
      {1, 8},
      {1, 3},
      {2, 3},
      {5, 1000},
      {1, 800},
      {3, 800},
      {7, 6},
      {1000000, 1000000},
      {123456789, 1000000000},
      {UINT64_MAX, UINT64_MAX},
      {1, UINT64_MAX},
      {(1ull << 53) + 1, 1ull << 60},
      {999999999999ull, 1000000000000ull},
  };
  for (int i = 0; i < 2000; ++i) {
    const uint64_t count = rng() % 100000 + 1;
    cases.emplace_back(rng() % (count + 1), count);
  }
  for (const auto& [run, count] : cases) {
    char expected[128], got[128];
    std::snprintf(expected, sizeof expected, "%.2f %% (%10.1f/%10.1f)\n",
                  100.0 * static_cast<double>(run) / static_cast<double>(count),
                  static_cast<double>(run), static_cast<double>(count));
    ondrix::runtime::safe_progress(run, count, got, sizeof got);
    ASSERT_STREQ(got, expected) << run << "/" << count;
  }
  char zero[16];
  ondrix::runtime::safe_progress(5, 0, zero, sizeof zero);
  EXPECT_STREQ(zero, "(0 %)\n");
}

TEST(SafeFormatting, CalendarMatchesTheCLibrary) {
  std::mt19937_64 rng(7);
  std::vector<time_t> times = {
      0,          -1,          951782400 /* 2000-02-29 */, 4107542400 /* 2100-03-01 */, 1700000000,
      2147483647, -86400 * 365};
  for (int i = 0; i < 2000; ++i) times.push_back(static_cast<time_t>(rng() % 8000000000ull));
  for (long offset : {0L, 3600L, -18000L, 19800L}) {
    for (time_t t : times) {
      const time_t shifted = t + offset;
      struct tm tm;
      ASSERT_NE(gmtime_r(&shifted, &tm), nullptr);
      char expected[64], got[64];
      std::strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y\n", &tm);
      ondrix::runtime::safe_ctime(t, offset, got, sizeof got);
      ASSERT_STREQ(got, expected) << t << " offset " << offset;
    }
  }
}

}  // namespace
