// output/text.h: printf into a std::string, for the texts of the output records.
#ifndef ONDRIX_OUTPUT_TEXT_H
#define ONDRIX_OUTPUT_TEXT_H

#include <string>

namespace ondrix::output {

// The text printf would print, whatever its length.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ondrix::output

#endif
