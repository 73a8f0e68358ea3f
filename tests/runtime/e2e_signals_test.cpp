// Signals sent to a running program: status, save and continue, save and stop, a
// disposition ignored at start, and the fatal abort. Every step waits on what the
// program prints or writes, never on a fixed delay.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::RunningProgram;
using ondrix::test::RunOptions;
using ondrix::test::RunResult;
namespace fs = std::filesystem;

const std::string BANNER = "Velmora 2.1-rc8 - f\xc3\xa9vr.. 13, 2014";
const std::string RESUME = "# " + BANNER + ": Resuming simulation (continue)\n";
const std::string SAVE_RESUME = "# " + BANNER + ": Saving data and resume simulation (continue)\n";
const std::string FINISH = "# " + BANNER + ": Finishing simulation (save results and exit)\n";

class SignalRun : public testing::Test {
 protected:
  // Starts a long run and returns once the signal handlers are in place (the description
  // file is opened right after they are installed).
  std::unique_ptr<RunningProgram> start(std::vector<int> ignored = {}) {
    RunOptions o;
    o.args = {"-n", "1e15", "-d", "out", "beam_wavelength_Angs=2"};
    o.cwd = dir_.path();
    o.ignored_signals = std::move(ignored);
    auto p = std::make_unique<RunningProgram>(o);
    const fs::path sim = dir_.path() / "out" / "ondrix.sim";
    EXPECT_TRUE(p->wait_until([&] { return fs::exists(sim); }, std::chrono::seconds(120)))
        << p->err();
    return p;
  }
  // Sends USR1 and waits for its report; returns the position after it. From then on the
  // instrument is initialised (INT is caught) and the run is in its ray loop.
  static std::size_t status(RunningProgram& p, std::size_t from = 0) {
    p.send(SIGUSR1);
    std::size_t end = 0;
    EXPECT_TRUE(p.wait_for_stdout(RESUME, from, std::chrono::seconds(120), &end)) << p.out();
    return end;
  }
  ondrix::test::TempDir dir_;
};

// The ray count of the last status block before `end`.
double rays_in_block(const std::string& out, std::size_t end) {
  const std::string head = out.substr(0, end);
  const std::size_t at = head.rfind("% (");
  return at == std::string::npos ? -1 : std::stod(head.substr(at + 3));
}

TEST_F(SignalRun, Usr1PrintsTheStatusAndTheRunGoesOn) {
  auto p = start();
  const std::size_t first = status(*p);
  const std::size_t second = status(*p, first);
  const std::regex block(
      "\n# Velmora 2\\.1-rc8 - f..vr\\.\\. 13, 2014: \\[pid " + std::to_string(p->pid()) +
      "\\] Signal " + std::to_string(SIGUSR1) +
      " detected SIGUSR1 \\(Display info\\)\n"
      "# Simulation: Kolvane \\(Kolvane\\.instr\\) \n"
      "# Breakpoint: [^\n]+ [0-9]+\\.[0-9]{2} % \\( *[0-9]+\\.0/1000000000000000\\.0\\)\n"
      "# Date:      [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n"
      "# Started:   [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n"
      "# Velmora 2\\.1-rc8 - f..vr\\.\\. 13, 2014: Resuming simulation \\(continue\\)\n$");
  EXPECT_TRUE(std::regex_search(p->out().substr(0, first), block)) << p->out();
  EXPECT_TRUE(std::regex_search(p->out().substr(first, second - first), block)) << p->out();
  EXPECT_LE(rays_in_block(p->out(), first), rays_in_block(p->out(), second));
  // The run goes on: later reports count more rays (asked until one does).
  std::size_t at = second;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rays_in_block(p->out(), at) <= rays_in_block(p->out(), first) &&
         std::chrono::steady_clock::now() < deadline)
    at = status(*p, at);
  EXPECT_GT(rays_in_block(p->out(), at), rays_in_block(p->out(), first)) << p->out();
  EXPECT_EQ(p->out().find("Save ["), std::string::npos);

  p->send(SIGTERM);
  const RunResult r = p->finish();
  EXPECT_EQ(r.status, 0) << r.err;
}

struct SignalCase {
  int sig;
  const char* text;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
  const std::string text = c.text;
  *os << text.substr(0, text.find(' '));
}

class SaveSignal : public SignalRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(SaveSignal, SavesAndTheRunGoesOn) {
  const SignalCase& c = GetParam();
  auto p = start();
  std::size_t at = status(*p);
  const auto files = [&] {
    return std::distance(fs::directory_iterator(dir_.path() / "out"), fs::directory_iterator{});
  };
  const auto before = files();
  p->send(c.sig);
  ASSERT_TRUE(p->wait_for_stdout(SAVE_RESUME, at, std::chrono::seconds(120), &at)) << p->out();
  // The save itself runs after the line and writes the data files; then the run resumes.
  ASSERT_TRUE(p->wait_for_stdout("\nSave [Kolvane]\n", at, std::chrono::seconds(120), &at))
      << p->out();
  at = status(*p, at);
  EXPECT_GT(files(), before);
  EXPECT_NE(p->out().find("] Signal " + std::to_string(c.sig) + " detected " + c.text + "\n"),
            std::string::npos);
  EXPECT_EQ(p->out().find(FINISH), std::string::npos);
  // Still running: a stop request is answered.
  p->send(SIGQUIT);
  ASSERT_TRUE(p->wait_for_stdout(FINISH, at, std::chrono::seconds(120))) << p->out();
}

INSTANTIATE_TEST_SUITE_P(Usr2Hup, SaveSignal,
                         testing::Values(SignalCase{SIGUSR2, "SIGUSR2 (Save simulation)"},
                                         SignalCase{SIGHUP, "SIGHUP (Hangup/update)"}));

class StopSignal : public SignalRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignal, SavesAndStopsWithStatusZero) {
  const SignalCase& c = GetParam();
  auto p = start();
  const std::size_t at = status(*p);
  p->send(c.sig);
  const RunResult r = p->finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  const std::string tail = r.out.substr(at);
  const std::size_t detected =
      tail.find("] Signal " + std::to_string(c.sig) + " detected " + c.text + "\n");
  EXPECT_NE(detected, std::string::npos) << tail;
  const std::size_t finish = tail.find(FINISH);
  ASSERT_NE(finish, std::string::npos) << tail;
  EXPECT_LT(detected, finish);
  // The end of the run follows: the final save.
  EXPECT_NE(tail.find("\nSave [Kolvane]\n", finish), std::string::npos) << tail;
}

INSTANTIATE_TEST_SUITE_P(IntQuitTerm, StopSignal,
                         testing::Values(SignalCase{SIGINT,
                                                    "SIGINT (interrupt from terminal, Ctrl-C)"},
                                         SignalCase{SIGQUIT, "SIGQUIT (Quit from terminal)"},
                                         SignalCase{SIGTERM, "SIGTERM (Termination)"}));

TEST_F(SignalRun, TermIgnoredAtStartStaysIgnored) {
  auto p = start({SIGTERM});
  std::size_t at = status(*p);
  p->send(SIGTERM);
  at = status(*p, at);  // still running, and nothing was reported for TERM
  EXPECT_EQ(p->out().find("SIGTERM"), std::string::npos);
  p->send(SIGQUIT);
  const RunResult r = p->finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("SIGTERM"), std::string::npos);
  EXPECT_NE(r.out.find(FINISH, at), std::string::npos);
}

class FatalSignal : public SignalRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, AbortsWith255WithoutSaving) {
  const SignalCase& c = GetParam();
  auto p = start();
  const std::size_t at = status(*p);
  p->send(c.sig);
  const RunResult r = p->finish();
  EXPECT_EQ(r.status, 255) << "signal " << r.signal << r.err;
  const std::string tail = r.out.substr(at);
  EXPECT_NE(tail.find("] Signal " + std::to_string(c.sig) + " detected " + c.text +
                      "\n# Simulation: Kolvane (Kolvane.instr) \n# Breakpoint: "),
            std::string::npos)
      << tail;
  const std::string stop = "# " + BANNER + ": Simulation stop (abort)\n";
  EXPECT_TRUE(tail.ends_with(stop)) << tail;
  EXPECT_EQ(tail.find(FINISH), std::string::npos);
  EXPECT_EQ(tail.find("Save ["), std::string::npos);
  EXPECT_NE(r.err.find("# Last I/O Error: "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(SegvAbrtFpe, FatalSignal,
                         testing::Values(SignalCase{SIGSEGV, "SIGSEGV (Mem Error)"},
                                         SignalCase{SIGABRT, "SIGABRT (Abort)"},
                                         SignalCase{SIGFPE, "SIGFPE (Math Error)"}));

}  // namespace
