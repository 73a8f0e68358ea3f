// support/run_program.h: starts the built program as a user would and captures what
// it prints, its exit status and (through the working directory) its files.
#ifndef KOLVANE_TESTS_SUPPORT_RUN_PROGRAM_H
#define KOLVANE_TESTS_SUPPORT_RUN_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ondrix::test {

struct RunOptions {
  std::vector<std::string> args;  // after argv[0]
  std::string input;              // written to stdin, which is then closed (end of input)
  std::filesystem::path cwd;      // working directory; empty: the test's own
  // Variables set (or replaced) in the child's environment, and variables removed.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::vector<int> ignored_signals;  // started with these set to SIG_IGN
  std::string exe = KOLVANE_EXE;
};

struct RunResult {
  std::string out;  // stdout
  std::string err;  // stderr
  int status = -1;  // exit status when exited, else -1
  int signal = 0;   // terminating signal, 0 when exited
};

// A run as a user starts it in `cwd`: USER and HOST set to `user`, the variables that
// choose another output format removed.
RunOptions user_run(const std::filesystem::path& cwd, std::vector<std::string> args,
                    const std::string& user);

// Runs to completion (killed after `timeout`, which fails the test).
RunResult run_program(const RunOptions& options,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A started program that a test can watch and signal while it runs.
class RunningProgram {
 public:
  explicit RunningProgram(const RunOptions& options);
  ~RunningProgram();  // kills the child if still running
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until stdout holds `text` at or after byte `from`; false on timeout or
  // when the program ended first. Returns the position just after the match in *end.
  bool wait_for_stdout(const std::string& text, std::size_t from = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       std::size_t* end = nullptr);
  // Reads output until `ready()` holds (a file appeared, say); false on timeout.
  bool wait_until(const std::function<bool()>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void send(int sig) const;
  // Waits for the end and returns everything captured.
  RunResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

 private:
  bool pump(std::chrono::milliseconds timeout);  // one round of reading; false when both closed
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  RunResult result_;
};

}  // namespace ondrix::test

#endif
