// runtime/cmdline.h: the command line, the instrument parameter types, help and
// instrument information, and the output directory.
#ifndef ONDRIX_RUNTIME_CMDLINE_H
#define ONDRIX_RUNTIME_CMDLINE_H

#include <cstdint>
#include <string>
#include <vector>

// ---- Parameter type operations -------------------------------------------------
// parse: 1 valid, 0 invalid; a null text stores the type's empty value (0 or null) and
// is valid. A double is stored even when invalid; an int outside 32 bits stores 0.
int zqparm_double(const char* text, void* variable);  // variable: double*
int zqparm_int(const char* text, void* variable);     // variable: int*
int zqparm_string(const char* text, void* variable);  // variable: char**; copy never freed
// info: the type's name, "double", "int" or "string".
const char* zqparminfo_double(const char* name);
const char* zqparminfo_int(const char* name);
const char* zqparminfo_string(const char* name);
// error: the type's invalid-value message on stderr (value first, name second).
void zqparmerror_double(const char* name, const char* value);
void zqparmerror_int(const char* name, const char* value);
void zqparmerror_string(const char* name, const char* value);
// print: replaces `buffer` with the value as text: "%g", "%d", or the string with \n, \r,
// " and \ escaped (a null string gives ""). Any length.
void zqparmprinter_double(std::string& buffer, const void* variable);
void zqparmprinter_int(std::string& buffer, const void* variable);
void zqparmprinter_string(std::string& buffer, const void* variable);

struct zqinputtype {
  int (*parse)(const char* text, void* variable);
  const char* (*info)(const char* name);
  void (*error)(const char* name, const char* value);
  void (*print)(std::string& buffer, const void* variable);
};
// Indexed by the parameter table's type: 0 double, 1 int, 2 string.
extern const zqinputtype zqinputtypes[3];

// ---- Program operations ----------------------------------------------------------
// The whole command line; may end the process (help, information, errors). On return
// every parameter holds its value and the output directory (if any) exists.
void zqparseoptions(int argc, char* argv[]);
// Prompts on stdout for every parameter and reads the answers from stdin.
void zqreadparams();
// The help text, on stderr.
void zqhelp(const char* prog);
// Instrument and run information on stdout, then exit 0.
[[noreturn]] void zqinfo();
// The error of -t when trace support is not built in: message on stderr, exit 1.
[[noreturn]] void zqenabletrace();

namespace ondrix::runtime {

// Case-insensitive compare and search through the C library's case tables. Namespaced
// because the C library declares the same names.
int strcasecmp(const char* a, const char* b);
// First place where `needle` occurs in `haystack` ignoring case, or null.
const char* strcasestr(const char* haystack, const char* needle);

// The ray count of -n/--ncount into `count`: strtod, optionally followed by k, M or G
// (x1e3, 1e6, 1e9), truncated toward zero; NaN, no number or below 1 gives 0, 2^64 or
// more the largest count. False, `count` untouched, when other text follows the number.
bool parse_ncount(const char* text, uint64_t& count);

// Ends the run (status 1, "<instrument>: ERROR: <name>=<value> must be a finite number"
// on stdout) when a double parameter of the table is NaN or infinite.
void refuse_non_finite_parameters();
// The thread count of --threads: a whole number 0 ... 4096; anything else ends the
// process with status 1.
int parse_threads(const char* text);

// The minutes of --checkpoint-minutes: a finite number above 0 (fractions allowed);
// anything else ends the process with status 1.
double parse_checkpoint_minutes(const char* text);

// For an argument "--name" or "--name=value" whose name is no long option but within two
// edits (insertions, deletions, replacements) of one: that option's name, the nearest
// (the first in the help's order of equally near ones). Null for any other argument.
const char* near_long_option(const char* arg);

// The text of --version: program, version, build type and what is built in.
std::string version_text();

// What the command line gave explicitly. A resumed run takes its settings from its
// checkpoint and refuses the given ones that differ.
struct GivenOptions {
  bool seed = false, ncount = false, trace = false, gravitation = false, format = false,
       no_output_files = false, threads = false, checkpoint_minutes = false;
  std::vector<char> parameters;  // by row of the parameter table: given as name=value
};
const GivenOptions& given_options();

// Replaces zqformat with a copy of `text` that lives for the whole run.
void set_format(const char* text);

}  // namespace ondrix::runtime

#endif
