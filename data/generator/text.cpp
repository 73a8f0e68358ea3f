// generator/text.cpp: number formatting and file writing shared by the data generators.
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <vector>

namespace ondrix::datagen {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The sizing call below consumes its va_list, so it gets a copy and `args` stays fresh for the
  // real write.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  // A zero or negative count (empty output or an encoding error) leaves the result empty.
  if (n > 0) {
    // One extra byte for vsnprintf's terminating null, which `assign` then leaves out.
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer first, so the check below also catches a failed final write.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace ondrix::datagen
