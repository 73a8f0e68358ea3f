// output/siminfo.h: the simulation description file, the instrument and run headers,
// output paths and the opening of output files.
#ifndef ONDRIX_OUTPUT_SIMINFO_H
#define ONDRIX_OUTPUT_SIMINFO_H

#include <cstdio>
#include <string>

// Normalises zqformat ("VELMORA", "PHOTELLA", "PGPLOT", empty or null become "Ondrix").
// Returns `f` when given, else the description file when it is already open, else null
// when output is disabled; otherwise opens "ondrix.sim" for appending, writes a head and
// keeps it in zqsiminfo_file. Null when it could not be opened (warning on stderr).
std::FILE* zqsiminfo_init(std::FILE* f);
// printf into the open description file; nothing when none is open or output is off.
void zqsiminfo_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the description file and forgets it. A failed write, flush or close is warned
// about and remembered (ondrix::output::write_failed).
void zqsiminfo_close();

// Instrument description lines, each starting with `pre`; nothing when data files are
// disabled.
void zqinfo_out(const char* pre, std::FILE* f);
// Run description lines (format, URL, creator, ncount, seed, directory, parameters).
void zqruninfo_out(const char* pre, std::FILE* f);

// "dir/name.ext": the directory only when set and `name` holds no "/", the extension
// only when given and `name` holds no ".". Any length.
std::string zqfull_file(const char* name, const char* extension);
// Opens the path of zqfull_file for appending ("a+"; never truncates). *exists is set
// to 1 when the file existed before. Null when name is empty, output is disabled or the
// file cannot be opened (warning on stderr, remembered as by write_failed). The caller
// closes the stream.
std::FILE* zqnew_file(const char* name, const char* extension, int* exists);

namespace ondrix::output {

// True once any output file failed to be opened, written, flushed or closed (output
// switched off is no failure). The run frame ends the run with status 1 instead of 0
// when it is set.
bool write_failed();
// Forgets earlier failures, for a caller that starts a new run in the same process.
void clear_write_failed();

// True when the format names `a` and `b` select the same output (the names that stand
// for the default format are one name).
bool same_format(const char* a, const char* b);

// Opens the description file of a resumed run for appending, without a new head: the
// run's head is in it already. Nothing when output is disabled.
void reopen_description();

// Case-insensitive "does `text` contain `word`"; null text contains nothing.
bool contains_nocase(const char* text, const char* word);

// Like zqnew_file, and also gives back the path it opened (for messages).
std::FILE* open_output(const char* name, const char* extension, int* exists, std::string* path);

// Prints "Warning: could not write output file '<path>' (<routine>)" on stderr and sets
// the write_failed flag.
void report_write_failure(const std::string& path, const char* routine);

// Checks the stream for a failed write, flushes and closes it. On failure prints
// "Warning: could not write output file '<path>' (<routine>)" on stderr and sets the
// write_failed flag. Returns true when everything reached the file.
bool close_output(std::FILE* f, const std::string& path, const char* routine);

}  // namespace ondrix::output

#endif
