// support/run_program.cpp: fork/exec of the program with piped standard streams.
#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <thread>

// The process's own environment list, copied by child_environment as the base of the child's.
extern char** environ;

namespace ondrix::test {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the child's environment as NAME=value strings. An inherited entry is kept unless its name
// is in unset_env or is set by env. Then every env pair is appended, so a set variable replaces
// the inherited one instead of appearing twice. Example: inherited USER=a with env {USER, b} gives
// only USER=b, at the end.
std::vector<std::string> child_environment(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // An entry without '=' makes find return npos, so the whole entry is taken as the name.
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : o.unset_env) drop = drop || u == name;
    for (const auto& kv : o.env) drop = drop || kv.first == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& kv : o.env) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// Milliseconds left until the deadline, clamped at 0, because poll would block with no limit on a
// negative timeout.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// Everything the child needs (pipes, argv, envp, cwd) is prepared before fork. The child then only
// touches ready memory and makes async-signal-safe calls. The parent keeps the read ends of stdout
// and stderr and feeds the whole input to stdin.
RunningProgram::RunningProgram(const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");

  std::vector<std::string> args{options.exe};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The argv and envp pointers point into args and env, which stay alive in this frame until
  // execve copies them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child must close its copy of in[1], or its stdin would never reach end of input when the
    // parent closes its own end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Signal handlers and the mask are inherited through fork and the mask survives execve, so
    // both are reset first. Only afterwards are the requested signals set to SIG_IGN, which execve
    // keeps.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit codes 126 (chdir failed) and 127 (execve failed) show up in RunResult::status like the
    // program's own.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the write ends of stdout and stderr so that read returns 0 once the child
  // ends; pump relies on this to mark a stream closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  // The input is small: write it all, then close for the end of input. A program that
  // stops reading early just loses the rest (EPIPE, not a signal: see below).
  signal(SIGPIPE, SIG_IGN);
  const std::string& input = options.input;
  std::size_t done = 0;
  // The writes are non-blocking so a full pipe returns EAGAIN instead of deadlocking against a
  // child that is blocked on a full stdout. The 30-second cap, or any other write error such as
  // EPIPE, drops the rest of the input.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (done < input.size() && Clock::now() < deadline) {
    const ssize_t w = write(in[1], input.data() + done, input.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pump(std::chrono::milliseconds(10));  // keep the child's output flowing meanwhile
    } else {
      break;
    }
  }
  close(in[1]);
}

// A child that finish has not reaped is killed and waited for, so no zombie is left; open read
// ends are then closed.
RunningProgram::~RunningProgram() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Polls the open read ends for up to `timeout`. If poll times out or fails, it reads nothing and
// returns true. Each ready stream gets one read of up to 64 KiB, appended to out or err. End of
// file, or a read error other than EINTR, closes that stream and sets its descriptor to -1.
bool RunningProgram::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count())) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    // POLLHUP and POLLERR also trigger a read, because a finished writer may report only a
    // hang-up; the read then returns the last data or 0.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    const ssize_t r = read(fds[i].fd, buf, sizeof buf);
    const bool is_out = fds[i].fd == out_fd_;
    if (r > 0) {
      (is_out ? result_.out : result_.err).append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// The search runs before each pump, so text that is already captured matches without waiting. Each
// pump waits for at most 100 ms or the time that is left. Example: "done" found at byte 10 sets
// *end to 14.
bool RunningProgram::wait_for_stdout(const std::string& text, std::size_t from,
                                     std::chrono::milliseconds timeout, std::size_t* end) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t at =
        from <= result_.out.size() ? result_.out.find(text, from) : std::string::npos;
    if (at != std::string::npos) {
      if (end) *end = at + text.size();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    // The final pump may have appended the match before both streams closed, hence the last
    // search.
    if (!pump(std::chrono::milliseconds(std::min(remaining_ms(deadline), 100)))) {
      // Both streams closed: one last look, then give up.
      const std::size_t last = result_.out.find(text, from);
      if (last != std::string::npos && end) *end = last + text.size();
      return last != std::string::npos;
    }
  }
}

// `ready` is checked before each read of up to 20 ms. Once both streams are closed, a 5 ms sleep
// keeps the loop from spinning until the deadline.
bool RunningProgram::wait_until(const std::function<bool()>& ready,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    if (!pump(std::chrono::milliseconds(std::min(remaining_ms(deadline), 20)))) {
      // The streams are closed; poll the condition a little longer without them.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

void RunningProgram::send(int sig) const {
  kill(pid_, sig);
}

// Drains output until both streams close or the deadline passes, then checks waitpid without
// blocking every 5 ms. At the deadline the child is killed and reaped, and a test failure is
// recorded.
RunResult RunningProgram::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline &&
         pump(std::chrono::milliseconds(std::min(remaining_ms(deadline), 100)))) {
  }
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "program did not end in time; killed";
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Set before the status is decoded, so the destructor does not kill or wait a second time.
  reaped_ = true;
  if (WIFEXITED(st)) {
    result_.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    result_.signal = WTERMSIG(st);
  }
  // Collects whatever the child wrote before it ended, for example after a kill at the deadline.
  while (pump(std::chrono::milliseconds(0))) {
  }
  return result_;
}

RunOptions user_run(const std::filesystem::path& cwd, std::vector<std::string> args,
                    const std::string& user) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.env = {{"USER", user}, {"HOST", user}};
  o.unset_env = {"VELMORA_FORMAT", "VELMORA"};
  return o;
}

// The RunningProgram goes out of scope here; its destructor closes any descriptors still open.
RunResult run_program(const RunOptions& options, std::chrono::milliseconds timeout) {
  RunningProgram p(options);
  return p.finish(timeout);
}

}  // namespace ondrix::test
