// runtime/cmdline.cpp: the command line, the parameter types, prompts, help, information
// and the output directory.
#include "runtime/cmdline.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <vector>

#include "runtime/banner.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"

namespace ondrix::runtime {
namespace {

// Texts handed out as char* (parameter strings, format, directory) live here for the
// whole run, so that replacing one never frees it.
struct TextStore {
  std::deque<std::string> texts;
};
// Each call returns the same run-wide store held in the run's TextStore part, so every kept text
// stays in one place for the rest of the run.
std::deque<std::string>& text_store() {
  return run_part<TextStore>().texts;
}

// Appending to a std::deque never moves the strings already in it, so a char* handed out earlier
// still points at its text after later calls add more.
char* keep_text(std::string_view text) {
  std::deque<std::string>& store = text_store();
  store.emplace_back(text);
  return store.back().data();
}

// A prompt answer may hold this many characters before its line end.
constexpr std::size_t ANSWER_MAX = 1023;

// line is a complete answer, too_long is an answer past ANSWER_MAX characters, and end means the
// input ended before any character was read.
enum class ReadResult { line, too_long, end };

// Reads one line, its line feed included, from `in`. A line longer than ANSWER_MAX
// characters (line feed excluded) is read to its end and reported as too long, with its
// first ANSWER_MAX characters kept for the message.
ReadResult read_answer(std::FILE* in, std::string& line) {
  // The buffer is reused across prompts, so it is emptied first and no earlier answer can leak
  // into this one.
  line.clear();
  bool any = false, too_long = false;
  for (int c; (c = std::getc(in)) != EOF;) {
    any = true;
    if (c == '\n') {
      // The line feed is kept only on a line that fits. A too-long line ends with its ANSWER_MAX
      // kept characters and no line feed.
      if (!too_long) line.push_back('\n');
      break;
    }
    // For example, 1030 characters and a line feed leave 1023 characters in `line` and set
    // too_long. The remaining 7 are read but dropped, so the next read starts on a fresh line.
    if (line.size() < ANSWER_MAX)
      line.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  // A last line with no line feed before end of input still counts as a line. Only input that ends
  // at once gives end.
  if (!any) return ReadResult::end;
  return too_long ? ReadResult::too_long : ReadResult::line;
}

bool starts_with(const char* arg, const char* prefix) {
  return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void set_format(const char* text) {
  zqrun().zqformat = keep_text(text);
}

// Both characters are lowered before comparing and the loop stops at the first difference or the
// shared terminator. For example, "Abc" against "abD" compares 'c' with 'd' and returns -1.
int strcasecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

const char* strcasestr(const char* haystack, const char* needle) {
  const std::size_t n = std::strlen(needle);
  // Every start position is tried, the terminator's included, so an empty needle matches at the
  // start of the haystack. The check for the end comes after the match test for the same reason.
  for (const char* h = haystack;; ++h) {
    std::size_t i = 0;
    while (i < n && std::tolower(static_cast<unsigned char>(h[i])) ==
                        std::tolower(static_cast<unsigned char>(needle[i])))
      ++i;
    if (i == n) return h;
    if (*h == '\0') return nullptr;
  }
}

bool parse_ncount(const char* text, uint64_t& count) {
  char* end = nullptr;
  // With no number at all, strtod leaves end at text and v at 0. The suffix check is then skipped
  // and the count becomes 0 with true returned.
  double v = std::strtod(text, &end);
  if (end != text) {
    // The suffix scales the value before truncation. For example, "2.5k" gives 2500, "1e3M" gives
    // 1e9, and "0.5" gives 0.
    switch (*end) {
      case 'k':
        v *= 1e3;
        ++end;
        break;
      case 'M':
        v *= 1e6;
        ++end;
        break;
      case 'G':
        v *= 1e9;
        ++end;
        break;
      default:
        break;
    }
    if (*end != '\0') return false;  // "5 M", "1,000", "3x": a typing mistake
  }
  // A negated comparison is used so that NaN, which fails every comparison, also lands on 0.
  if (!(v >= 1))
    count = 0;  // NaN, no number, zero or negative
  else if (v >= 18446744073709551616.0)
    count = UINT64_MAX;
  else
    count = static_cast<uint64_t>(v);
  return true;
}

void refuse_non_finite_parameters() {
  for (int i = 0; zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    // Only rows of type 0 (double) that have storage are checked. Int and string rows cannot hold
    // a non-finite value.
    if (row.type != 0 || !row.variable) continue;
    const double value = *static_cast<const double*>(row.variable);
    if (!std::isfinite(value))
      fatal(1, stdout, "%s: ERROR: %s=%g must be a finite number\n", zqinstrument_name, row.name,
            value);
  }
}

int parse_threads(const char* text) {
  char* end = nullptr;
  // errno is cleared first because strtol sets it only on failure, so an old ERANGE would
  // otherwise refuse a valid count.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Any trailing text, overflow, or value outside 0 to 4096 is refused. For example, "8" gives 8,
  // while "8x" and "-1" end the process.
  if (end == text || *end != '\0' || errno != 0 || v < 0 || v > 4096)
    ondrix::fatal(1, stderr,
                  "Error: --threads needs a whole number from 0 (one per core) to 4096, not "
                  "'%s' (zqparseoptions)\n",
                  text);
  return static_cast<int>(v);
}

double parse_checkpoint_minutes(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // The isfinite test refuses "inf", which strtod accepts. The negated comparison refuses NaN, 0
  // and negatives together.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || !(v > 0))
    ondrix::fatal(1, stderr,
                  "Error: --checkpoint-minutes needs a number of minutes above 0, not '%s' "
                  "(zqparseoptions)\n",
                  text);
  return v;
}

namespace {

// Filled by zqparseoptions and read through given_options(), which lets a resumed run tell
// explicit settings apart from defaults.
GivenOptions given;

// Every long option, in the help's order, then --version.
constexpr const char* LONG_OPTIONS[] = {
    "seed",   "ncount", "dir",    "trace",   "gravitation",        "no-output-files",
    "help",   "info",   "format", "threads", "checkpoint-minutes", "resume",
    "version"};

// Levenshtein distance kept in a single row. `diagonal` holds the previous row's value at j-1
// before it is overwritten. For example, "sed" against "seed" gives 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three terms are a deletion (from above), an insertion (from the left) and a
      // replacement, which costs 0 when the characters match.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const char* near_long_option(const char* arg) {
  if (!starts_with(arg, "--")) return nullptr;
  std::string_view name(arg + 2);
  // Anything from '=' on is ignored, so "--tred=2" is compared as "tred".
  name = name.substr(0, name.find('='));
  const char* nearest = nullptr;
  // Starting at 3 admits only distances 1 and 2. Because the comparison is strict, the first
  // option in LONG_OPTIONS wins a tie. For example, "--tread" is 2 edits from "threads" and gives
  // "threads".
  std::size_t best = 3;
  for (const char* option : LONG_OPTIONS) {
    const std::size_t d = edit_distance(name, option);
    if (d == 0) return nullptr;  // a known option in a form its rule did not take
    if (d < best) {
      best = d;
      nearest = option;
    }
  }
  return nearest;
}

std::string version_text() {
  // snprintf truncates the version line at 255 characters rather than overrunning the buffer.
  char text[256];
  std::snprintf(text, sizeof text, "%s %s (%s build, %s MPI, %s HDF5)\n", zqinstrument_name,
                KOLVANE_VERSION, KOLVANE_BUILD_TYPE, KOLVANE_BUILT_WITH_MPI ? "with" : "without",
                KOLVANE_BUILT_WITH_HDF5 ? "with" : "without");
  return text;
}

const GivenOptions& given_options() {
  return given;
}

}  // namespace ondrix::runtime

using ondrix::runtime::keep_text;

// ---- Parameter types ---------------------------------------------------------------

int zqparm_double(const char* text, void* variable) {
  // A null text resets the variable to 0 and counts as valid; this is how set_defaults clears a
  // parameter that has no default.
  double* v = static_cast<double*>(variable);
  if (!text) {
    *v = 0;
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(text, &end);
  // The value is stored even when invalid. For example, "3.5x" leaves 3.5 stored but returns 0. An
  // empty text, trailing text, or ERANGE (overflow or underflow) makes the result invalid.
  return *text != '\0' && *end == '\0' && errno != ERANGE;
}

int zqparm_int(const char* text, void* variable) {
  int* v = static_cast<int*>(variable);
  if (!text) {
    *v = 0;
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(text, &end, 10);
  // An out-of-range long stores 0 and is refused. A value in range is stored even if trailing text
  // then makes it invalid, so "12abc" stores 12 and returns 0.
  if (x < INT_MIN || x > INT_MAX) {
    *v = 0;
    return 0;
  }
  *v = static_cast<int>(x);
  return *text != '\0' && *end == '\0' && errno != ERANGE;
}

int zqparm_string(const char* text, void* variable) {
  char** v = static_cast<char**>(variable);
  if (!text) {
    *v = nullptr;
    return 1;
  }
  // keep_text copies the text into the run-wide store, so the stored pointer outlives `text` and
  // is never freed.
  try {
    *v = keep_text(text);
  } catch (const std::bad_alloc&) {
    ondrix::fatal(1, stderr, "Error: Out of memory %li (zqparm_string).\n",
                  static_cast<long>(std::strlen(text) + 1));
  }
  return 1;
}

const char* zqparminfo_double(const char*) {
  return "double";
}
const char* zqparminfo_int(const char*) {
  return "int";
}
const char* zqparminfo_string(const char*) {
  return "string";
}

void zqparmerror_double(const char* name, const char* value) {
  ondrix::note(stderr,
               "Error: Invalid value '%s' for floating point parameter %s (zqparmerror_double)\n",
               value, name);
}
void zqparmerror_int(const char* name, const char* value) {
  ondrix::note(stderr, "Error: Invalid value '%s' for integer parameter %s (zqparmerror_int)\n",
               value, name);
}
void zqparmerror_string(const char* name, const char* value) {
  ondrix::note(stderr, "Error: Invalid value '%s' for string parameter %s (zqparmerror_string)\n",
               value, name);
}

void zqparmprinter_double(std::string& buffer, const void* variable) {
  char text[64];
  // "%g" keeps six significant digits, so the printed value may differ from the stored one. For
  // example, 0.1234567 prints as 0.123457.
  std::snprintf(text, sizeof text, "%g", *static_cast<const double*>(variable));
  buffer = text;
}

void zqparmprinter_int(std::string& buffer, const void* variable) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", *static_cast<const int*>(variable));
  buffer = text;
}

void zqparmprinter_string(std::string& buffer, const void* variable) {
  buffer.clear();
  const char* s = *static_cast<const char* const*>(variable);
  // A null string prints as empty, the same as "".
  if (!s) return;
  // Quotes, backslashes, CR and LF are escaped so the value can sit inside a double-quoted text.
  // For example, a"b prints as a\"b.
  for (; *s; ++s) {
    switch (*s) {
      case '\n':
        buffer += "\\n";
        break;
      case '\r':
        buffer += "\\r";
        break;
      case '"':
        buffer += "\\\"";
        break;
      case '\\':
        buffer += "\\\\";
        break;
      default:
        buffer += *s;
    }
  }
}

// Each table row's type picks an entry here, so the order must stay double, int, string.
const zqinputtype zqinputtypes[3] = {
    {zqparm_double, zqparminfo_double, zqparmerror_double, zqparmprinter_double},
    {zqparm_int, zqparminfo_int, zqparmerror_int, zqparmprinter_int},
    {zqparm_string, zqparminfo_string, zqparmerror_string, zqparmprinter_string},
};

// ---- Help, information ------------------------------------------------------------------

void zqhelp(const char* prog) {
  std::fprintf(
      stderr, "%s (%s) instrument simulation, generated with " ZQ_BANNER " (" ZQ_RELEASE_DATE ")\n",
      zqinstrument_name, zqinstrument_source);
  std::fprintf(stderr, "Usage: %s [options] [parm=value ...]\n", prog);
  std::fprintf(stderr,
               "Options are:\n"
               "  -s SEED   --seed=SEED      Set random seed (must be != 0)\n"
               "  -n COUNT  --ncount=COUNT   Set number of neutrons to simulate.\n"
               "  -d DIR    --dir=DIR        Put all data files in directory DIR.\n"
               "  -t        --trace          Enable trace of neutrons through instrument.\n"
               "  -g        --gravitation    Enable gravitation for all trajectories.\n"
               "  --no-output-files          Do not write any data files.\n"
               "  -h        --help           Show this help message.\n"
               "  -i        --info           Detailed instrument information.\n"
               "  --format=FORMAT            Output data files using FORMAT=VELMORA\n"
               "  --threads=N                Trace with N threads (0: one per core).\n"
               "  --checkpoint-minutes=M     In a parallel run (--threads, or under mpirun), also\n"
               "                             write the checkpoint every M minutes of run time\n"
               "                             (the saves always write it).\n"
               "  --resume=DIR               Continue the stopped run of directory DIR from its\n"
               "                             checkpoint (--threads=N may change).\n\n");
  // The table is walked up to its row with a null name, and row.type must be 0, 1 or 2 to index
  // zqinputtypes.
  if (zqrun().zqnumipar > 0) {
    std::fprintf(stderr, "Instrument parameters are:\n");
    for (int i = 0; zqrun().zqinputtable[i].name; ++i) {
      const zqinputtable_row& row = zqrun().zqinputtable[i];
      const char* type = zqinputtypes[row.type].info(row.name);
      // An empty default counts as no default, matching set_defaults and zqreadparams.
      if (row.default_text && row.default_text[0])
        std::fprintf(stderr, "  %-16s(%s) [default='%s']\n", row.name, type, row.default_text);
      else
        std::fprintf(stderr, "  %-16s(%s)\n", row.name, type);
    }
  }
  std::fprintf(stderr, "Known signals are: USR1 (status) USR2 (save) TERM (save and exit)\n");
}

void zqinfo() {
  // The instrument may provide no info function; the process ends with status 0 either way.
  const auto info = ondrix::runtime::instrument().info;
  if (info != nullptr) info();
  ondrix::zq_exit(0);
}

void zqenabletrace() {
  ondrix::fatal(1, stderr,
                "Error: trace not enabled (zqenabletrace)\n"
                "Please re-run the " ZQ_PRODUCT
                " compiler with the --trace option, or rerun the\n"
                "C compiler with the ZQ_TRACE_ENABLED macro defined.\n");
}

// ---- Prompts -----------------------------------------------------------------------------

void zqreadparams() {
  std::printf("Instrument parameters for %s (%s)\n", zqinstrument_name, zqinstrument_source);
  std::string line;
  for (int i = 0; zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    const zqinputtype& type = zqinputtypes[row.type];
    // With a default, a bad answer ends the run rather than prompting again. Without one, the loop
    // keeps asking until an answer parses.
    const bool has_default = row.default_text && row.default_text[0];
    for (;;) {
      if (has_default)
        std::printf("Set value of instrument parameter %s (%s) [default='%s']:\n", row.name,
                    type.info(row.name), row.default_text);
      else
        std::printf("Set value of instrument parameter %s (%s):\n", row.name, type.info(row.name));
      // The prompt is flushed so it shows before the blocking read on stdin.
      std::fflush(stdout);
      const auto got = ondrix::runtime::read_answer(stdin, line);
      // End of input ends the run, because the loop could otherwise never get a valid answer.
      if (got == ondrix::runtime::ReadResult::end)
        ondrix::fatal(1, stderr, "Error: empty input for paramater %s (zqreadparams)\n", row.name);
      bool valid = false;
      if (got == ondrix::runtime::ReadResult::too_long) {
        // The rest of the line was dropped; the answer is invalid whatever its type.
        type.error(row.name, line.c_str());
      } else {
        // A bare line end, also the two-character one of a CR LF terminal, keeps the default.
        if ((line.empty() || line == "\r" || line == "\n" || line == "\r\n") && has_default)
          line = row.default_text;
        // Up to two trailing CR or LF characters are removed. For example, "3.5\r\n" becomes
        // "3.5", and a bare "\n" with no default becomes "", which a double or int then refuses.
        if (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
          line.pop_back();
          if (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        }
        // A valid answer has already been stored in the row's variable by the parse call.
        valid = type.parse(line.c_str(), row.variable);
        if (!valid) type.error(row.name, line.c_str());
      }
      if (valid) break;
      // Reached only after an invalid answer. A row with a default stops the run here instead of
      // looping again.
      if (has_default)
        ondrix::fatal(1, stderr, "       Change %s default value in instrument definition.\n",
                      row.name);
    }
  }
}

// ---- Options -----------------------------------------------------------------------------

namespace ondrix::runtime {
namespace {

// What the command line gives beyond the globals its options set directly.
struct CommandLine {
  // Sized to the row count plus one, and indexed by table row. Rows whose default was invalid, or
  // that have no default, stay 0 until given.
  std::vector<char> is_set;  // per parameter row: holds a value, its default or a given one
  bool have_dir = false;
  std::string dir;
  bool have_resume = false;
  std::string resume;
  bool any_param = false;  // some name=value was given
};

// Gives every parameter its default, or its type's empty value when it has none.
void set_defaults(CommandLine& c) {
  // Runs before the arguments are read, so a later name=value overrides the default here.
  for (int i = 0; zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    const zqinputtype& type = zqinputtypes[row.type];
    if (row.default_text && row.default_text[0]) {
      const std::string work(row.default_text);
      // A copy is parsed so that the parse call never receives the table's own default text.
      if (type.parse(work.c_str(), row.variable))
        c.is_set[static_cast<std::size_t>(i)] = 1;
      else
        std::fprintf(stderr,
                     "Invalid '%s' default value %s in instrument definition (zqparseoptions)\n",
                     row.name, work.c_str());
    } else {
      // Rows without a default get 0 or null and stay unset in is_set.
      type.parse(nullptr, row.variable);
    }
  }
}

void take_seed(const char* text, CommandLine&) {
  given.seed = true;
  zqsetseed(text);
}

void take_ncount(const char* text, CommandLine&) {
  given.ncount = true;
  uint64_t count = 0;
  // A number with a bad suffix ends the run. A text with no number at all gives a count of 0
  // instead.
  if (!parse_ncount(text, count))
    fatal(1, stderr,
          "Error: ray count '%s' has text after its number; only k, M or G may follow it "
          "(zqparseoptions)\n",
          text);
  zqset_ncount(count);
}

void take_dir(const char* text, CommandLine& c) {
  c.have_dir = true;
  // Only noted here; the directory is made after all arguments are read, because --resume must
  // first be checked against it.
  c.dir = text;
}

void take_format(const char* text, CommandLine&) {
  set_format(text);
  given.format = true;
}

void take_threads(const char* text, CommandLine&) {
  zqrun().zqthreads = parse_threads(text);
  given.threads = true;
}

void take_checkpoint_minutes(const char* text, CommandLine&) {
  zqrun().zqcheckpoint_minutes = parse_checkpoint_minutes(text);
  given.checkpoint_minutes = true;
}

void take_resume(const char* text, CommandLine& c) {
  c.have_resume = true;
  c.resume = text;
}

// An option with a value: "-s 5" and "-s5" by its short name, "--seed 5" and "--seed=5" by
// its long name.
struct ValuedOption {
  const char* short_name;  // null when there is none
  const char* long_name;
  void (*take)(const char* value, CommandLine& c);
};

// In the order they are tried.
constexpr ValuedOption VALUED_OPTIONS[] = {
    {"-s", "--seed", take_seed},
    {"-n", "--ncount", take_ncount},
    {"-d", "--dir", take_dir},
    {nullptr, "--format", take_format},
    {nullptr, "--threads", take_threads},
    {nullptr, "--checkpoint-minutes", take_checkpoint_minutes},
    {nullptr, "--resume", take_resume},
};

// Takes argv[i], and its value when that is the next argument (i then moves past it), if
// it is one of VALUED_OPTIONS. An option last on the line without a joined value is not.
bool take_valued_option(int argc, char* argv[], int& i, CommandLine& c) {
  const char* arg = argv[i];
  const bool has_next = i + 1 < argc;
  for (const ValuedOption& option : VALUED_OPTIONS) {
    const std::size_t long_size = std::strlen(option.long_name);
    const char* value = nullptr;
    // The next argument becomes the value whatever it looks like, so "--dir -t" sets the directory
    // to "-t".
    if (option.short_name && has_next && std::strcmp(arg, option.short_name) == 0)
      value = argv[++i];
    else if (option.short_name && starts_with(arg, option.short_name))
      value = arg + 2;
    else if (has_next && std::strcmp(arg, option.long_name) == 0)
      value = argv[++i];
    else if (starts_with(arg, option.long_name) && arg[long_size] == '=')
      value = arg + long_size + 1;
    if (value) {
      // i has already moved past a separate value, so take_arguments continues after it.
      option.take(value, c);
      return true;
    }
  }
  return false;
}

// Takes `arg` if it is an option without a value; help, information and the version end
// the process here.
bool take_flag(const char* arg, const char* program) {
  const auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };
  if (is("-h") || is("--help")) {
    zqhelp(program);
    zq_exit(0);
  }
  if (is("-i")) {
    // -i forces the VELMORA format before printing the information. --info keeps whatever format
    // is already set.
    set_format("VELMORA");
    zqinfo();
  }
  if (is("--info")) zqinfo();
  if (is("--version")) {
    std::fputs(version_text().c_str(), stdout);
    zq_exit(0);
  }
  if (is("-t") || is("--trace")) {
    // zqenabletrace never returns, so trace is set only in builds that support it.
    if (!zqtraceenabled) zqenabletrace();
    zqrun().zqdotrace = 1;
    given.trace = true;
  } else if (is("--gravitation") || is("-g")) {
    zqrun().zqgravitation = 1;
    given.gravitation = true;
  } else if (is("--no-output-files")) {
    zqrun().zqdisable_output_files = 1;
    given.no_output_files = true;
  } else {
    return false;
  }
  return true;
}

// An unknown option: refused when it is a mistyped long option, else reported and skipped
// with its value (i then moves past it).
void skip_unknown_option(int argc, char* argv[], int& i) {
  const char* arg = argv[i];
  // A mistyped long option would silently turn off what it was meant to turn on.
  if (const char* near = near_long_option(arg))
    fatal(1, stderr,
          "Error: unrecognized option argument %s (zqparseoptions): did you mean --%s?\n", arg,
          near);
  std::fprintf(stderr, "Error: unrecognized option argument %s (zqparseoptions). Ignored.\n", arg);
  // Its value, if it has one, goes with it; an option or a parameter never does.
  if (i + 1 < argc && argv[i + 1][0] != '-' && !std::strchr(argv[i + 1], '=')) ++i;
}

// Sets the parameter of `arg`, "name=value"; an unknown name or a bad value ends the run.
void take_parameter(const char* arg, CommandLine& c) {
  const char* eq = std::strchr(arg, '=');
  // The text before the first '=' is the name, so "a=b=c" sets parameter a to "b=c".
  const std::string name(arg, eq);
  const char* value = eq + 1;
  int row = 0;
  while (zqrun().zqinputtable[row].name && name != zqrun().zqinputtable[row].name) ++row;
  if (!zqrun().zqinputtable[row].name)
    fatal(1, stderr, "Error: unrecognized parameter %s (zqparseoptions)\n", name.c_str());
  const zqinputtype& type = zqinputtypes[zqrun().zqinputtable[row].type];
  // An empty value is refused even for a string parameter, whose parse accepts it. A repeated
  // name=value keeps the last value.
  if (!type.parse(value, zqrun().zqinputtable[row].variable) || value[0] == '\0') {
    type.error(zqrun().zqinputtable[row].name, value);
    zq_exit(1);
  }
  c.is_set[static_cast<std::size_t>(row)] = 1;
  // given.parameters records only what the command line set, unlike is_set, which also counts
  // defaults.
  given.parameters[static_cast<std::size_t>(row)] = 1;
  c.any_param = true;
}

void take_arguments(int argc, char* argv[], CommandLine& c) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // arg was read before the call, so it still names this argument even when take_valued_option
    // advanced i.
    if (take_valued_option(argc, argv, i, c) || take_flag(arg, argv[0])) continue;
    // Reached for dash arguments that match neither table, including a known valued option last on
    // the line without a value.
    if (arg[0] == '-') {
      skip_unknown_option(argc, argv, i);
    } else if (!std::strchr(arg, '=')) {
      note(stderr, "Error: unrecognized argument %s (zqparseoptions). Aborting.\n", arg);
      note(stderr, "Error: incorrect command line arguments\n");
      zqhelp(argv[0]);
      zq_exit(1);
    } else {
      take_parameter(arg, c);
    }
  }
}

// The run to resume, from its own directory.
void take_resume_directory(CommandLine& c) {
  // An empty value, as in "--resume=", is refused before any directory is used.
  if (c.resume.empty())
    fatal(1, stderr, "Error: --resume needs the directory of a run (zqparseoptions)\n");
  if (c.have_dir)
    fatal(1, stderr,
          "Error: --resume continues the run in its own directory; -d/--dir cannot be given "
          "with it (zqparseoptions)\n");
  if (c.resume.compare(0, 7, "file://") == 0) c.resume.erase(0, 7);
  while (c.resume.size() > 1 && c.resume.back() == '/') c.resume.pop_back();
  // Both globals point at the same kept text, so output goes back into the resumed run's
  // directory.
  zqrun().zqresume_dir = zqrun().zqdirname = keep_text(c.resume);
}

// Creates the output directory of -d, which must not exist yet.
void make_output_directory(CommandLine& c) {
  std::string& dir = c.dir;
  // The typed form, prefix included, is kept for the error message.
  const std::string typed = dir;
  if (dir.compare(0, 7, "file://") == 0) dir.erase(0, 7);
  // Under several ranks the leader alone writes, and so makes the directory.
  if (leader() && mkdir(dir.c_str(), 0777) != 0) {
    note(stderr, "Error: unable to create directory '%s' (zquse_dir)\n", typed.c_str());
    fatal(1, stderr, "(Maybe the directory already exists?)\n");
  }
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  zqrun().zqdirname = keep_text(dir);
}

}  // namespace
}  // namespace ondrix::runtime

void zqparseoptions(int argc, char* argv[]) {
  using namespace ondrix::runtime;
  // A fresh CommandLine and the reset of `given` make each call start from the defaults alone.
  CommandLine c;
  try {
    // Both vectors get one entry per parameter plus one.
    c.is_set.assign(static_cast<std::size_t>(zqrun().zqnumipar) + 1, 0);
    given = {};
    given.parameters.assign(static_cast<std::size_t>(zqrun().zqnumipar) + 1, 0);
  } catch (const std::bad_alloc&) {
    ondrix::fatal(1, stderr, "Error: insufficient memory (zqparseoptions)\n");
  }
  set_defaults(c);

  // With no arguments at all, every parameter is prompted for.
  if (argc < 2) {
    zqreadparams();
  } else {
    take_arguments(argc, argv, c);
    // This check runs after every argument, so --resume may come before or after the parameters.
    if (c.have_resume) {
      // A resumed run takes its parameters from its checkpoint: nothing to ask.
    } else if (c.any_param) {
      // Once any name=value is given, each row must hold a value, either from its default or from
      // the command line. For example, "prog a=1" with a row b that has no default ends the run.
      for (int i = 0; zqrun().zqinputtable[i].name; ++i)
        if (!c.is_set[static_cast<std::size_t>(i)])
          ondrix::fatal(1, stderr, "Error: Instrument parameter %s left unset (zqparseoptions)\n",
                        zqrun().zqinputtable[i].name);
    } else {
      // Options alone, such as "prog -n 1e6", still lead to prompts for every parameter.
      zqreadparams();
    }
  }

  // A resumed run returns here, so the checkpoint check and directory creation below never apply
  // to it.
  if (c.have_resume) {
    take_resume_directory(c);
    return;
  }
  // Several ranks always run in parallel.
  if (zqrun().zqcheckpoint_minutes > 0 && zqrun().zqthreads < 0 && rank_count() == 1)
    ondrix::fatal(1, stderr,
                  "Error: --checkpoint-minutes needs --threads: only parallel runs write "
                  "checkpoints (zqparseoptions)\n");
  // An empty -d value, as in "-d ''", creates no directory and leaves zqdirname as it was.
  if (c.have_dir && !c.dir.empty()) make_output_directory(c);
}
