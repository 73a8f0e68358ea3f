// generator/text.h: number formatting and file writing shared by the data generators.
// Output must be byte-identical from run to run, so every number goes through one format.
#ifndef ONDRIX_DATAGEN_TEXT_H
#define ONDRIX_DATAGEN_TEXT_H

#include <string>

namespace ondrix::datagen {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes `text` to `path` (replacing it); false when the file cannot be written.
bool write_file(const std::string& path, const std::string& text);

}  // namespace ondrix::datagen

#endif
