// output/siminfo.cpp: the simulation description file, the headers that describe the
// instrument and the run, and the opening of output files.
#include "output/siminfo.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>

#include "output/nexus.h"
#include "output/nxspe.h"
#include "runtime/banner.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/run.h"

namespace ondrix::output {
namespace {

// Base name of the simulation description file.
constexpr const char* SIMINFO_NAME = "ondrix";
constexpr const char* SIMINFO_EXT = "sim";

// Writable storage, because normalise_format stores this address in zqformat, which is a char
// pointer, through a const_cast.
char default_format[] = "Ondrix";
// The path of the run's open description file, for messages.
struct SiminfoPath {
  // Kept as a run part so that reopen_description and zqsiminfo_close name, in their messages, the
  // same path that zqsiminfo_init opened.
  std::string path;
};
std::string& siminfo_path() {
  return runtime::run_part<SiminfoPath>().path;
}

// Both a null and an empty directory name show as ".", so the File and Directory lines are never
// blank.
const char* directory_or_dot() {
  return zqrun().zqdirname && *zqrun().zqdirname ? zqrun().zqdirname : ".";
}
const char* yes_no(int flag) {
  return flag ? "yes" : "no";
}

// Compares until either string ends, and is then equal only if both ended together: "nxspe"
// matches "NXSPE", but "NX" does not, because 'S' is left over. Neither pointer may be null.
bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// Null, empty and the four listed names all become default_format, and any other name comes back
// unchanged: "HDF5" stays "HDF5", while "nxspe" becomes "Ondrix".
const char* normalised(const char* format) {
  if (!format || !*format || equal_nocase(format, "VELMORA") || equal_nocase(format, "PHOTELLA") ||
      equal_nocase(format, "PGPLOT") || equal_nocase(format, "NXSPE"))
    return default_format;
  return format;
}

void normalise_format() {
  // Must come before the replacement on the next line, since "NXSPE" turns into the default name
  // and the request could no longer be seen.
  nxspe_request(zqrun().zqformat);
  zqrun().zqformat = const_cast<char*>(normalised(zqrun().zqformat));
  nexus_select(zqrun().zqformat);
}

// The codes 0, 1 and 2 are the same ones parameter_value switches on; an unknown code gives an
// empty name, so the entry reads "name()".
const char* type_name(int type) {
  switch (type) {
    case 0:
      return "double";
    case 1:
      return "int";
    case 2:
      return "string";
    default:
      return "";
  }
}

// A parameter's value as the run description shows it: "%g", "%d", or the string with
// newline, carriage return, double quote and backslash escaped.
std::string parameter_value(const zqinputtable_row& row) {
  // Big enough for any "%g" of a double and any "%d" of an int.
  char number[64];
  switch (row.type) {
    case 0:
      std::snprintf(number, sizeof number, "%g", *static_cast<const double*>(row.variable));
      return number;
    case 1:
      std::snprintf(number, sizeof number, "%d", *static_cast<const int*>(row.variable));
      return number;
    case 2: {
      // The row points at a char pointer; when that pointer is null the loop does not run and the
      // value is empty.
      const char* text = *static_cast<char* const*>(row.variable);
      std::string out;
      for (; text && *text; ++text) {
        switch (*text) {
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          default:
            out += *text;
        }
      }
      return out;
    }
    default:
      return "";
  }
}

}  // namespace

bool write_failed() {
  return ondrix::runtime::write_failed();
}

void clear_write_failed() {
  ondrix::runtime::clear_write_failure();
}

// Both names go through normalised first, so "NXSPE" and "pgplot" both become "Ondrix" and compare
// equal, and so do null and "".
bool same_format(const char* a, const char* b) {
  return equal_nocase(normalised(a), normalised(b));
}

bool contains_nocase(const char* text, const char* word) {
  // A null on either side is false; an empty word is found in any non-null text, at its first
  // position or, for empty text, through the return below.
  if (!text || !word) return false;
  const size_t n = std::strlen(word);
  // Tries each start position in turn; k counts the matching characters, so "Ondrix with text"
  // contains "ONDRIX" at position 0.
  for (; *text; ++text) {
    size_t k = 0;
    while (k < n && text[k] &&
           std::tolower(static_cast<unsigned char>(text[k])) ==
               std::tolower(static_cast<unsigned char>(word[k]))) {
      ++k;
    }
    if (k == n) return true;
  }
  return n == 0;
}

std::FILE* open_output(const char* name, const char* extension, int* exists, std::string* path) {
  if (exists) *exists = 0;
  if (!name || !*name || zqrun().zqdisable_output_files) return nullptr;
  std::string full = zqfull_file(name, extension);
  int existed = 0;
  // The probe must come before the "a+" open, which creates a missing file, so after it the file
  // would always seem to have existed.
  if (std::FILE* probe = std::fopen(full.c_str(), "r")) {
    existed = 1;
    std::fclose(probe);
  }
  if (exists) *exists = existed;
  std::FILE* f = std::fopen(full.c_str(), "a+");
  if (!f) {
    std::fprintf(stderr, "Warning: could not open output file '%s' for %s (zqnew_file)\n",
                 full.c_str(), existed ? "append" : "create");
    // Recorded through the same flag that close_output and report_write_failure set.
    ondrix::runtime::note_write_failure();  // its results are lost as surely as by a failed write
  }
  // The path is handed back even when the open failed, so the caller can name the file; the early
  // return above leaves it untouched.
  if (path) *path = std::move(full);
  return f;
}

bool close_output(std::FILE* f, const std::string& path, const char* routine) {
  if (!f) return true;
  // Checked first: ferror catches a write that failed earlier. The flush and close still run, and
  // each of them can also fail.
  bool ok = !std::ferror(f);
  if (std::fflush(f) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) report_write_failure(path, routine);
  return ok;
}

void report_write_failure(const std::string& path, const char* routine) {
  std::fprintf(stderr, "Warning: could not write output file '%s' (%s)\n", path.c_str(), routine);
  ondrix::runtime::note_write_failure();
}

}  // namespace ondrix::output

using ondrix::output::contains_nocase;

std::string zqfull_file(const char* name, const char* extension) {
  if (!name) name = "";
  const char* dir = zqrun().zqdirname ? zqrun().zqdirname : "";
  // The 1024 bytes of headroom cover the slash, the dot and the extension; a failed reserve is
  // reported through fatal_count.
  const size_t size = std::strlen(name) + std::strlen(dir) + 1024;
  std::string path;
  try {
    path.reserve(size);
  } catch (const std::bad_alloc&) {
    ondrix::fatal_count(true, stderr, "Error: Out of memory %li (zqfull_file)\n",
                        static_cast<long>(size));
  }
  // A name holding a '/' anywhere is used as given: "out" and "a/b" give "a/b", while "out" and
  // "ondrix" give "out/ondrix".
  if (*dir && !std::strchr(name, '/')) {
    path += dir;
    path += '/';
  }
  path += name;
  // Any dot in the name, even one inside a directory part, stops the extension: "x.dat" stays
  // "x.dat", and "ondrix" with "sim" becomes "ondrix.sim".
  if (!std::strchr(name, '.') && extension && *extension) {
    path += '.';
    path += extension;
  }
  return path;
}

std::FILE* zqnew_file(const char* name, const char* extension, int* exists) {
  return ondrix::output::open_output(name, extension, exists, nullptr);
}

void zqinfo_out(const char* pre, std::FILE* f) {
  if (!f || zqrun().zqdisable_output_files) return;
  std::string parameters;
  // Stops at the first row with no name, at a name over 1024 characters, or once the list passes
  // 959 characters, so the list can run one entry past that limit.
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    if (std::strlen(row.name) > 1024) break;
    parameters += ' ';
    parameters += row.name;
    parameters += '(';
    parameters += ondrix::output::type_name(row.type);
    parameters += ')';
    if (parameters.size() > 959) break;
  }
  // Standard output gets the Creator line; a file gets the path of the description file, directory
  // and base name without the extension.
  if (f == stdout) {
    std::fprintf(f, "%sCreator: %s\n", pre, ZQ_BANNER);
  } else {
    std::fprintf(f, "%sFile: %s%c%s\n", pre, ondrix::output::directory_or_dot(), '/',
                 ondrix::output::SIMINFO_NAME);
  }
  std::fprintf(f, "%sSource: %s\n", pre, zqinstrument_source);
  std::fprintf(f, "%sParameters: %s\n", pre, parameters.c_str());
  std::fprintf(f, "%sTrace_enabled: %s\n", pre, ondrix::output::yes_no(zqtraceenabled));
  std::fprintf(f, "%sDefault_main: %s\n", pre, ondrix::output::yes_no(zqdefaultmain));
  std::fprintf(f, "%sEmbedded_runtime: %s\n", pre, "yes");
  std::fflush(f);
}

void zqruninfo_out(const char* pre, std::FILE* f) {
  if (!f) return;
  // With no format the product name is shown; any format containing "Ondrix", the default after
  // normalising, gets " with text headers".
  const char* format = zqrun().zqformat && *zqrun().zqformat ? zqrun().zqformat : ZQ_PRODUCT;
  std::fprintf(f, "%sFormat: %s%s\n", pre, format,
               contains_nocase(format, "Ondrix") ? " with text headers" : "");
  std::fprintf(f, "%sURL: %s\n", pre, ZQ_PROJECT_URL);
  std::fprintf(f, "%sCreator: %s\n", pre, ZQ_BANNER);
  std::fprintf(f, "%sInstrument: %s\n", pre, zqinstrument_source);
  std::fprintf(f, "%sNcount: %llu\n", pre, static_cast<unsigned long long>(zqrun().zqncount));
  std::fprintf(f, "%sTrace: %s\n", pre, ondrix::output::yes_no(zqrun().zqdotrace));
  std::fprintf(f, "%sGravitation: %s\n", pre, ondrix::output::yes_no(zqrun().zqgravitation));
  std::fprintf(f, "%sSeed: %ld\n", pre, static_cast<long>(zqrun().zqseed));
  if (zqrun().zqblock_rays != 0)
    std::fprintf(f, "%sBlock: %llu\n", pre, static_cast<unsigned long long>(zqrun().zqblock_rays));
  std::fprintf(f, "%sDirectory: %s\n", pre, ondrix::output::directory_or_dot());
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    const bool has_default = row.default_text && *row.default_text;
    // While zqrun_num is 0, a parameter that has no default text is left out.
    if (zqrun().zqrun_num == 0 && !has_default) continue;
    // The live variable wins; a row without one falls back to its default text.
    const std::string value = row.variable ? ondrix::output::parameter_value(row)
                                           : std::string(has_default ? row.default_text : "");
    std::fprintf(f, "%sParam: %s=%s\n", pre, row.name, value.c_str());
  }
  std::fflush(f);
}

std::FILE* zqsiminfo_init(std::FILE* f) {
  // Runs on every call, even when `f` is given or the file is already open.
  ondrix::output::normalise_format();
  if (f) return f;
  if (zqrun().zqsiminfo_file) return zqrun().zqsiminfo_file;
  if (zqrun().zqdisable_output_files) return nullptr;
  int exists = 0;
  std::string path;
  std::FILE* file = ondrix::output::open_output(ondrix::output::SIMINFO_NAME,
                                                ondrix::output::SIMINFO_EXT, &exists, &path);
  if (!file) {
    std::fprintf(stderr, "Warning: could not open simulation description file '%s'\n",
                 ondrix::output::SIMINFO_NAME);
    return nullptr;
  }
  zqrun().zqsiminfo_file = file;
  // Only the successful open stores its path.
  ondrix::output::siminfo_path() = path;
  const std::time_t now = std::time(nullptr);
  char date[64] = "";
  // ctime_r ends its text with a newline, which the Date line below relies on; when it fails, a
  // bare newline keeps the lines apart. The buffer is larger than the 26 bytes ctime_r needs.
  if (!ctime_r(&now, date)) std::strcpy(date, "\n");
  std::fprintf(file, "%s simulation description file for %s.\n", ZQ_PRODUCT, zqinstrument_name);
  std::fprintf(file, "Date:    %s", date);
  std::fprintf(file, "Program: %s\n\n", ZQ_BANNER);
  std::fprintf(file, "begin instrument: %s\n", zqinstrument_name);
  zqinfo_out("  ", file);
  std::fprintf(file, "end instrument\n");
  std::fprintf(file, "\nbegin simulation: %s\n", ondrix::output::directory_or_dot());
  if (!zqrun().zqdisable_output_files) zqruninfo_out("  ", file);
  std::fprintf(file, "end simulation\n");
  return file;
}

namespace ondrix::output {

void reopen_description() {
  normalise_format();
  if (zqrun().zqsiminfo_file || zqrun().zqdisable_output_files) return;
  // The path goes straight into siminfo_path, and no head is written.
  std::FILE* file = open_output(SIMINFO_NAME, SIMINFO_EXT, nullptr, &siminfo_path());
  if (file) zqrun().zqsiminfo_file = file;
}

}  // namespace ondrix::output

void zqsiminfo_out(const char* format, ...) {
  if (!zqrun().zqsiminfo_file || zqrun().zqdisable_output_files) return;
  va_list ap;
  va_start(ap, format);
  // Not flushed; what reaches the file is settled at zqsiminfo_close, which also reports failed
  // writes.
  std::vfprintf(zqrun().zqsiminfo_file, format, ap);
  va_end(ap);
}

void zqsiminfo_close() {
  if (!zqrun().zqsiminfo_file || zqrun().zqdisable_output_files) return;
  ondrix::output::close_output(zqrun().zqsiminfo_file, ondrix::output::siminfo_path(),
                               "zqsiminfo_close");
  // Cleared so that a later zqsiminfo_init opens the file again instead of returning the closed
  // stream.
  zqrun().zqsiminfo_file = nullptr;
}
