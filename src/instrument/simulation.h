// instrument/simulation.h: the Kolvane simulator as a library. A Simulation is made from
// instrument parameters and run options, run (again and again, one run at a time in a
// process), and read in memory afterwards: every monitor's arrays, totals and axes, the
// samples' end-of-run report figures and the run's description.
//
//   ondrix::instrument::Simulation sim;
//   sim.options().ncount = 100000;
//   sim.set("beam_wavelength_Angs", 3.0);
//   const ondrix::instrument::RunResults& r = sim.run();
//   double total = r.monitor("M_total")->total_intensity;
//
// A refusal (unknown parameter, bad value, missing or malformed data file, a directory
// that exists) throws ondrix::Exit carrying the program's message and exit status; the
// process goes on and can run again. The library installs no signal handlers.
#ifndef ONDRIX_INSTRUMENT_SIMULATION_H
#define ONDRIX_INSTRUMENT_SIMULATION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/messages.h"

namespace ondrix::instrument {

// The command line's options, as values.
struct RunOptions {
  uint64_t ncount = 1000000;      // -n
  std::optional<int64_t> seed;    // -s; none: from the clock
  int threads = -1;               // --threads; -1: the single stream, 0: one per core
  std::string directory;          // -d; empty: the working directory
  bool no_output_files = false;   // --no-output-files
  std::string format;             // --format; empty: VELMORA_FORMAT or the default
  bool gravitation = false;       // -g
  bool trace = false;             // -t: the trace protocol on standard output
  double checkpoint_minutes = 0;  // --checkpoint-minutes; 0: none
  std::string resume;             // --resume: the directory of the run to continue
};

// One axis of a monitor's array.
struct Axis {
  std::string var;    // "th", "t", "x", ...
  std::string label;  // "Angle [deg]"
  std::string unit;   // the label's text in brackets: "deg"; empty when it has none
  double min = 0, max = 0;
  int64_t bins = 0;
  // Bin centres: min + (i + 0.5) (max - min) / bins.
  std::vector<double> centres() const;
};

// One data set of a monitor, as its last save wrote it. Arrays hold the numbers in the
// order of the data file: `shape` rows of the last entry's count of columns.
struct MonitorData {
  std::string component;  // "M_total"
  std::string filename;   // data file name as written, "" for a single value
  std::string title, type, format;
  int rank = 0;       // 0 single value, 1 histogram, 2 map
  bool list = false;  // an event list: `signal` holds every event's row, `columns` names them
  std::vector<int64_t> shape;
  std::vector<Axis> axes;  // slowest first: a map's rows (y) then columns (x)
  std::string zlabel, columns;
  std::vector<double> signal, errors, counts;  // errors and counts empty for a list
  double total_intensity = 0, total_error = 0, total_events = 0;
};

// The end-of-run report figures of one S(q,w) instance.
struct SampleReport {
  std::string component;
  int64_t scatter_count = 0, tries_exhausted = 0, unrealistic_count = 0;
  double largest_factor = 0;
  double scattering_fraction = 0, absorption_fraction = 0;  // of the incoming intensity
  double single_coh = 0, single_inc = 0, multiple = 0;
};

struct RunDescription {
  std::string instrument, source, format, directory;  // directory "." for the working one
  int64_t seed = 0;
  uint64_t ncount = 0, rays = 0;  // asked for, and traced (committed)
  int threads = -1;
  bool gravitation = false, output_files = true;
  int64_t start = 0;                                            // seconds since the epoch
  std::vector<std::pair<std::string, std::string>> parameters;  // name, value as printed
};

struct RunResults {
  int status = 0;        // the program's exit status for this run: 0, or 1 after a write failure
  bool stopped = false;  // ended by a stop request, after its final save
  RunDescription description;
  std::vector<MonitorData> monitors;  // in the order of their first save
  std::vector<SampleReport> samples;
  // The first non-list data set of `component`, else the one whose file is `name`; null
  // when there is none.
  const MonitorData* monitor(const std::string& name) const;
};

// What a progress callback asks for.
enum class Request { go_on, stop, save };
// Rays committed so far, rays asked for; called between blocks on the run's thread. It
// must not throw (an exception there is taken as a stop request).
using Progress = std::function<Request(uint64_t done, uint64_t asked)>;

// One instrument parameter of the command line.
struct ParameterInfo {
  std::string name;
  std::string type;          // "double", "int" or "string"
  std::string default_text;  // "" when it has none
};

class Simulation {
 public:
  // The instrument's parameters, in prompt order.
  static std::vector<ParameterInfo> parameter_table();

  Simulation() = default;
  explicit Simulation(RunOptions options) : options_(std::move(options)) {}

  RunOptions& options() { return options_; }
  // An instrument parameter as on the command line (name=value), checked by run.
  Simulation& set(const std::string& name, const std::string& value);
  Simulation& set(const std::string& name, double value);  // "%.17g"
  Simulation& set(const std::string& name, int value);

  // The program's own run: its command line (argv[0] first) as given, prompts when it has
  // no parameter, the signal handlers installed, help and information, and results not
  // kept in memory. Every end of the run reaches the caller as ondrix::Exit.
  static Simulation command_line(int argc, char* argv[]);

  // Runs it from a fresh state. Throws ondrix::Exit on a refusal, or when another
  // simulation runs in this process at the time (status 1, the message says so).
  const RunResults& run(const Progress& progress = {});
  const RunResults& results() const { return results_; }

  // The command line that run gives the program's parser.
  std::vector<std::string> arguments() const;

 private:
  RunOptions options_;
  std::vector<std::pair<std::string, std::string>> parameters_;
  std::vector<std::string> argv_;  // command_line: the given one
  bool program_ = false;
  RunResults results_;
};

}  // namespace ondrix::instrument

#endif
