// runtime/messages.cpp: fatal exits.
#include "runtime/messages.h"

#include <cstdarg>
#include <cstdlib>

#include "runtime/ranks.h"

namespace ondrix {

void zq_exit(int status) {
  if (status != 0 && (status & 0xff) == 0) status = status > 0 ? 1 : 255;
  std::fflush(stdout);
  runtime::ranks_exit(status);
  std::exit(status);
}

void fatal(int status, std::FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stream, fmt, ap);
  va_end(ap);
  zq_exit(status);
}

void fatal_count(bool negate, std::FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vfprintf(stream, fmt, ap);
  va_end(ap);
  zq_exit(negate ? -n : n);
}

}  // namespace ondrix
