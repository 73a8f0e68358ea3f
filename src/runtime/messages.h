// runtime/messages.h: the one place through which the program prints fatal messages
// and exits.
#ifndef ONDRIX_RUNTIME_MESSAGES_H
#define ONDRIX_RUNTIME_MESSAGES_H

#include <cstdio>

namespace ondrix {

// Ends the process with `status`. A status whose low 8 bits are 0 (a message length
// of 256 characters, say) would read as success: it becomes 1, or 255 when negative.
// Under mpirun a status other than 0 ends every rank of the run (runtime/ranks.h).
[[noreturn]] void zq_exit(int status);

// Prints the message to `stream` and exits with `status`.
[[noreturn]] void fatal(int status, std::FILE* stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints the message to `stream` and exits with its character count (negated when
// `negate`), the convention of the component set-up errors.
[[noreturn]] void fatal_count(bool negate, std::FILE* stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ondrix

#endif
