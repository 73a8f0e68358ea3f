// runtime/messages.h: the one place through which the program prints fatal messages
// and exits.
#ifndef ONDRIX_RUNTIME_MESSAGES_H
#define ONDRIX_RUNTIME_MESSAGES_H

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace ondrix {

// Thrown by zq_exit instead of ending the process while an ExitThrows lives on the calling
// thread: the run frame's end taken to the caller. `message` holds what the refusal
// printed (fatal, fatal_count and note since the guard began); `stop` marks the end of a
// run stopped by request after its final save.
class Exit : public std::runtime_error {
 public:
  Exit(int status, const std::string& message, bool stop)
      : std::runtime_error(message), status_(status), stop_(stop) {}
  int status() const { return status_; }
  bool stop() const { return stop_; }

 private:
  int status_;
  bool stop_;
};

// While one lives, zq_exit on this thread throws Exit (with the status it would end the
// process with) and the messages of fatal, fatal_count and note are also kept for it.
class ExitThrows {
 public:
  ExitThrows();
  ~ExitThrows();
  ExitThrows(const ExitThrows&) = delete;
  ExitThrows& operator=(const ExitThrows&) = delete;

 private:
  bool previous_;
};

// Ends the process with `status`. A status whose low 8 bits are 0 (a message length
// of 256 characters, say) would read as success: it becomes 1, or 255 when negative.
// Under mpirun a status other than 0 ends every rank of the run (runtime/ranks.h).
[[noreturn]] void zq_exit(int status);
// The same at the end of a run stopped by request (INT, QUIT, TERM or the library's
// stop), after its final save.
[[noreturn]] void zq_exit_stopped(int status);

// Prints the message to `stream` and exits with `status`.
[[noreturn]] void fatal(int status, std::FILE* stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints the message to `stream` and exits with its character count (negated when
// `negate`), the convention of the component set-up errors.
[[noreturn]] void fatal_count(bool negate, std::FILE* stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints a message that a zq_exit follows to `stream`, and keeps it for the Exit.
void note(std::FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vnote(std::FILE* stream, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

}  // namespace ondrix

#endif
