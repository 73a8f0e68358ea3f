// runtime/messages.cpp: fatal exits.
#include "runtime/messages.h"

#include <cstdarg>
#include <cstdlib>

#include "runtime/ranks.h"

namespace ondrix {
namespace {

// t_throws is true only while an ExitThrows lives on this thread; t_said collects what say printed
// for the coming Exit.
thread_local bool t_throws = false;
thread_local std::string t_said;

int exit_status(int status) {
  // A non-zero status whose low 8 bits are zero would read as success: 256 gives 1 and -512 gives
  // 255, while 0 and 300 are kept.
  return status != 0 && (status & 0xff) == 0 ? (status > 0 ? 1 : 255) : status;
}

[[noreturn]] void leave(int status, bool stop) {
  status = exit_status(status);
  std::fflush(stdout);
  if (t_throws) {
    std::string said;
    // The swap empties t_said, so the next Exit starts with no text.
    said.swap(t_said);
    throw Exit(status, said, stop);
  }
  runtime::ranks_exit(status);
  std::exit(status);
}

// Prints and, for an Exit to come, keeps the text; the count of characters printed.
int say(std::FILE* stream, const char* fmt, va_list ap) {
  // vfprintf uses up ap, so one copy is kept to measure the text and one to format it.
  va_list measure, text;
  va_copy(measure, ap);
  va_copy(text, ap);
  const int n = std::vfprintf(stream, fmt, ap);
  if (t_throws) {
    // With a null buffer, vsnprintf only counts the characters. The buffer gets k+1 bytes for the
    // terminator, which is then popped.
    const int k = std::vsnprintf(nullptr, 0, fmt, measure);
    if (k > 0) {
      std::string said(static_cast<std::size_t>(k) + 1, '\0');
      std::vsnprintf(said.data(), said.size(), fmt, text);
      said.pop_back();
      t_said += said;
    }
  }
  va_end(text);
  va_end(measure);
  return n;
}

}  // namespace

// The previous flag is saved so that nested guards restore it when they end.
ExitThrows::ExitThrows() : previous_(t_throws) {
  t_throws = true;
  t_said.clear();
}
ExitThrows::~ExitThrows() {
  t_throws = previous_;
}

void zq_exit(int status) {
  leave(status, false);
}

void zq_exit_stopped(int status) {
  leave(status, true);
}

void fatal(int status, std::FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  say(stream, fmt, ap);
  va_end(ap);
  zq_exit(status);
}

void fatal_count(bool negate, std::FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = say(stream, fmt, ap);
  va_end(ap);
  zq_exit(negate ? -n : n);
}

void note(std::FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  say(stream, fmt, ap);
  va_end(ap);
}

void vnote(std::FILE* stream, const char* fmt, va_list ap) {
  say(stream, fmt, ap);
}

}  // namespace ondrix
