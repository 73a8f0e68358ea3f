// output/text.cpp: printf into a std::string.
#include "output/text.h"

#include <cstdarg>
#include <cstdio>

namespace ondrix::output {

std::string strprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  // The first vsnprintf consumes `ap`, so the second needs this copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The size + 1 bytes include the terminating null, which std::string's buffer has room for. A
    // length of 0 or below gives an empty string.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace ondrix::output
