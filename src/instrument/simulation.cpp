// instrument/simulation.cpp: the library's run: a fresh state, the run frame with the
// options as a command line, the records of the saves kept in memory.
#include "instrument/simulation.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "output/datafile.h"
#include "output/nxspe.h"
#include "output/siminfo.h"
#include "runtime/cmdline.h"
#include "runtime/dirlock.h"
#include "runtime/phases.h"
#include "runtime/run.h"
#include "runtime/signals.h"

namespace ondrix::instrument {
namespace {

// The signal flags, the MPI ranks and the bindings of the run's frame and state are the
// process's: one simulation at a time.
std::mutex g_running;

// Takes the text between the last '[' and the last ']': "Angle [deg]" gives "deg". A label with no
// brackets, or with ']' before '[', gives "".
std::string unit_of(const std::string& label) {
  const std::size_t open = label.rfind('[');
  const std::size_t close = label.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return label.substr(open + 1, close - open - 1);
}

Axis axis(const std::string& var, const std::string& label, double min, double max, int64_t bins) {
  return Axis{var, label, unit_of(label), min, max, bins};
}

// The test ignores case, so any format whose name contains "list" counts.
bool is_list(const DetectorData& d) {
  return ondrix::output::contains_nocase(d.format.c_str(), "list");
}

// The records of the saves, the last one of each data set kept.
struct Keeper {
  // Points at the RunResults' vector, which Simulation::run owns for the length of the run.
  std::vector<MonitorData>* monitors;

  // Data sets are matched on both component and file name. A new one is appended, which is what
  // keeps the vector in the order of first saves.
  MonitorData& slot(const DetectorData& d) {
    for (MonitorData& m : *monitors)
      if (m.component == d.component && m.filename == d.filename) return m;
    monitors->emplace_back();
    return monitors->back();
  }

  // The C-style sink callback. `context` is the Keeper that run registers with set_record_sink.
  static void take(void* context, const DetectorData& d) { static_cast<Keeper*>(context)->keep(d); }

  void keep(const DetectorData& d) {
    // Records of rank 4 or with no columns are not kept.
    if (d.rank == 4 || d.dim_m == 0) return;
    MonitorData& m = slot(d);
    const bool list = is_list(d);
    // A list's records carry only the rows of each save.
    if (!(list && m.list)) m.signal.clear();
    m.component = d.component;
    m.filename = d.filename;
    m.title = d.title;
    m.type = d.type;
    m.format = d.format;
    m.rank = d.rank;
    m.list = list;
    m.zlabel = d.zlabel;
    m.total_intensity = d.total_intensity;
    m.total_error = d.total_error;
    m.total_events = d.total_events;
    m.errors.clear();
    m.counts.clear();
    m.axes.clear();
    if (d.rank == 0) {
      m.shape.clear();
      m.signal = {d.total_intensity};
      m.errors = {d.total_error};
      m.counts = {d.total_events};
      return;
    }
    // `at` reads row i, column j. Transposed data is row-major and the rest column-major: in 2
    // rows × 3 columns, (1,0) is element 3 or element 1.
    const int64_t cols = d.dim_m, rows = d.dim_n * d.dim_p;
    const bool t = d.transposed != 0;
    const auto at = [&](const double* p, int64_t i, int64_t j) {
      return t ? p[cols * i + j] : p[i + rows * j];
    };
    if (list) {
      m.columns = d.ylabel;
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) m.signal.push_back(at(d.intensity_array, i, j));
      m.shape = {static_cast<int64_t>(m.signal.size()) / cols, cols};
      return;
    }
    const bool raw = ondrix::output::contains_nocase(d.format.c_str(), "raw");
    // Column 0, x, is dropped; the axis is rebuilt from xmin and xmax with one bin per row.
    if (d.rank == 1 && d.owned_columns) {
      // Rows of x, I, error, N: the file's four columns.
      for (int64_t i = 0; i < rows; ++i) {
        m.signal.push_back(at(d.intensity_array, i, 1));
        m.errors.push_back(at(d.intensity_array, i, 2));
        m.counts.push_back(at(d.intensity_array, i, 3));
      }
      m.shape = {rows};
      m.axes = {axis(d.xvar, d.xlabel, d.xmin, d.xmax, rows)};
      return;
    }
    const int64_t cells = cols * rows;
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < cols; ++j) {
        const double value = at(d.intensity_array, i, j);
        // With no events array, a count of 1 feeds the error estimate, but no counts are stored.
        const double count = d.events_array ? at(d.events_array, i, j) : 1;
        double error = 0;
        if (d.error_array != nullptr) {
          error = at(d.error_array, i, j);
          // Without data files the record keeps the squared weights: converted here as the
          // files convert them.
          if (!d.owned_errors && !raw) error = zqestimate_error_p(count, value, error);
        }
        m.signal.push_back(value);
        m.errors.push_back(error);
        if (d.events_array) m.counts.push_back(count);
      }
    }
    // A histogram's cells all lie on one axis. A map's axes follow the header: rows (y) first,
    // then columns (x).
    if (d.rank == 1) {
      m.shape = {cells};
      m.axes = {axis(d.xvar, d.xlabel, d.xmin, d.xmax, cells)};
    } else {
      m.shape = {rows, cols};
      m.axes = {axis(d.yvar, d.ylabel, d.ymin, d.ymax, rows),
                axis(d.xvar, d.xlabel, d.xmin, d.xmax, cols)};
    }
  }
};

// The progress callback of the running simulation.
struct ProgressCall {
  const Progress* progress;
  // `r` starts as stop, so an exception from the callback requests a stop. go_on requests nothing.
  static void call(void* context, uint64_t done, uint64_t asked) {
    const Progress& p = *static_cast<ProgressCall*>(context)->progress;
    Request r = Request::stop;
    try {
      r = p(done, asked);
    } catch (...) {
    }
    if (r == Request::stop) zqsig_request(SIGTERM);
    if (r == Request::save) zqsig_request(SIGUSR2);
  }
};

RunDescription describe() {
  RunDescription d;
  d.instrument = zqinstrument_name;
  d.source = zqinstrument_source;
  // A null format becomes "" and a null directory becomes ".", the working directory.
  d.format = zqrun().zqformat != nullptr ? zqrun().zqformat : "";
  d.directory = zqrun().zqdirname != nullptr ? zqrun().zqdirname : ".";
  d.seed = zqrun().zqseed;
  d.ncount = zqrun().zqncount;
  d.rays = zqrun().zqrun_num;
  d.threads = zqrun().zqthreads;
  d.gravitation = zqrun().zqgravitation != 0;
  d.output_files = zqrun().zqdisable_output_files == 0;
  d.start = static_cast<int64_t>(zqrun().zqstartdate);
  // The loop ends at the parameter count or at the first row with no name, whichever comes first.
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name != nullptr; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    std::string text;
    zqinputtypes[row.type].print(text, row.variable);
    d.parameters.emplace_back(row.name, text);
  }
  return d;
}

std::vector<SampleReport> sample_reports() {
  std::vector<SampleReport> out;
  const Results& res = results();
  // Only instances present in the config and holding an S(q,w) object are reported.
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    if (res.sqw[id] == nullptr || !config().present[id]) continue;
    const SqwVars& v = res.sqw[id]->VarSqw;
    SampleReport s;
    s.component = instance_name(id);
    s.scatter_count = v.scatter_count;
    s.tries_exhausted = v.tries_exhausted;
    s.unrealistic_count = v.unrealistic_count;
    s.largest_factor = v.largest_factor;
    // With no scattering probability summed, both fractions stay 0 instead of dividing by zero.
    if (v.psum_scatt > 0) {
      s.scattering_fraction = v.mean_scatt / v.psum_scatt;
      s.absorption_fraction = v.mean_abs / v.psum_scatt;
    }
    s.single_coh = v.single_coh;
    s.single_inc = v.single_inc;
    s.multiple = v.multi;
    out.push_back(s);
  }
  return out;
}

// Clears the run state, the write-failure flag, the NXSPE state, the record sink and the
// instrument state. run calls it before each run, and again after a library run is refused.
void reset_process_state() {
  runtime::reset_run_state();
  ondrix::output::clear_write_failed();
  ondrix::output::nxspe_reset();
  ondrix::output::set_record_sink(nullptr, nullptr);
  reset_instrument_state();
}

}  // namespace

std::vector<double> Axis::centres() const {
  // Zero or negative bins give no centres. Bins 0 to 10 in 5 give 1, 3, 5, 7, 9.
  std::vector<double> c(static_cast<std::size_t>(bins > 0 ? bins : 0));
  for (std::size_t i = 0; i < c.size(); ++i)
    c[i] = min + (static_cast<double>(i) + 0.5) * (max - min) / static_cast<double>(bins);
  return c;
}

const MonitorData* RunResults::monitor(const std::string& name) const {
  for (const MonitorData& m : monitors)
    if (m.component == name && !m.list) return &m;
  for (const MonitorData& m : monitors)
    if (m.filename == name) return &m;
  return nullptr;
}

std::vector<ParameterInfo> Simulation::parameter_table() {
  std::vector<ParameterInfo> out;
  // The table ends at the first row with no name. A default of null becomes "".
  for (const zqinputtable_row* row = ondrix::instrument::parameter_table; row->name != nullptr;
       ++row)
    out.push_back({row->name, zqinputtypes[row->type].info(row->name),
                   row->default_text != nullptr ? row->default_text : ""});
  return out;
}

Simulation& Simulation::set(const std::string& name, const std::string& value) {
  // A name given again keeps its first position and takes the new value. Names and values are not
  // checked until run.
  for (auto& p : parameters_) {
    if (p.first == name) {
      p.second = value;
      return *this;
    }
  }
  parameters_.emplace_back(name, value);
  return *this;
}

Simulation& Simulation::set(const std::string& name, double value) {
  char text[64];
  // 17 significant digits give back the same double when parsed: 0.1 becomes
  // "0.10000000000000001".
  std::snprintf(text, sizeof text, "%.17g", value);
  return set(name, std::string(text));
}

Simulation& Simulation::set(const std::string& name, int value) {
  return set(name, std::to_string(value));
}

Simulation Simulation::command_line(int argc, char* argv[]) {
  Simulation s;
  s.program_ = true;
  // With program_ set, arguments returns these as they are; options_ and the set parameters take
  // no part.
  s.argv_.assign(argv, argv + argc);
  return s;
}

std::vector<std::string> Simulation::arguments() const {
  if (program_) return argv_;
  const RunOptions& o = options_;
  // "kolvane" fills argv[0]. The ray count is always passed; the other options only when they
  // differ from their defaults.
  std::vector<std::string> a{"kolvane", "--ncount=" + std::to_string(o.ncount)};
  if (o.seed) a.push_back("--seed=" + std::to_string(*o.seed));
  if (o.threads >= 0) a.push_back("--threads=" + std::to_string(o.threads));
  if (!o.directory.empty()) a.push_back("--dir=" + o.directory);
  if (o.no_output_files) a.emplace_back("--no-output-files");
  if (!o.format.empty()) a.push_back("--format=" + o.format);
  if (o.gravitation) a.emplace_back("--gravitation");
  if (o.trace) a.emplace_back("--trace");
  if (o.checkpoint_minutes > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", o.checkpoint_minutes);
    a.push_back(std::string("--checkpoint-minutes=") + text);
  }
  if (!o.resume.empty()) a.push_back("--resume=" + o.resume);
  for (const auto& p : parameters_) a.push_back(p.first + "=" + p.second);
  // Never a prompt: the parameters not given take their defaults, as given ones (a
  // resumed run takes its own from its checkpoint).
  if (o.resume.empty()) {
    // Each table parameter not set, and with a non-empty default, is added. A parameter with no
    // default is left out.
    for (const zqinputtable_row* row = ondrix::instrument::parameter_table; row->name != nullptr;
         ++row) {
      bool given = false;
      for (const auto& p : parameters_) given = given || p.first == row->name;
      if (!given && row->default_text != nullptr && row->default_text[0] != '\0')
        a.push_back(std::string(row->name) + "=" + row->default_text);
    }
  }
  return a;
}

const RunResults& Simulation::run(const Progress& progress) {
  // try_to_lock makes a second concurrent run throw at once instead of waiting.
  std::unique_lock lock(g_running, std::try_to_lock);
  if (!lock.owns_lock())
    throw Exit(1,
               "Error: another simulation is running in this process; one runs at a time "
               "(Simulation::run)\n",
               false);
  // Results are cleared before the checks, so a refused run leaves them empty.
  results_ = RunResults{};
  // A name that the parser would take for an option or split is no parameter.
  for (const auto& p : parameters_)
    if (p.first.empty() || p.first[0] == '-' || p.first.find('=') != std::string::npos)
      throw Exit(1, "Error: unrecognized parameter " + p.first + " (zqparseoptions)\n", false);
  std::vector<std::string> args = arguments();
  std::vector<char*> argv;
  // The pointers point into `args`, which lives until run returns. The trailing null ends argv as
  // a C command line does.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The run's own frame and state, for the run's length: nothing of an earlier run is
  // left in them.
  const auto frame = std::make_unique<runtime::RunFrame>();
  const runtime::FrameBinding frame_bound(*frame);
  const auto state = std::make_unique<InstrumentRun>();
  const RunBinding bound(*state);
  reset_process_state();
  Keeper keeper{&results_.monitors};
  // Only a library run keeps its saves in memory; the program's own run registers no sink.
  if (!program_) ondrix::output::set_record_sink(&Keeper::take, &keeper);
  ProgressCall call{&progress};
  runtime::RunHooks hooks;
  // Signal handlers and checkpoints without files apply only to the program's own run.
  hooks.signals = program_;
  hooks.checkpoint_without_files = program_;
  // The hook is registered only when a callable was given.
  if (progress) {
    hooks.progress = &ProgressCall::call;
    hooks.context = &call;
  }
  const ExitThrows throws;
  try {
    results_.status =
        runtime::run_frame(static_cast<int>(args.size()), argv.data(), phases(), hooks);
  } catch (const Exit& e) {
    // A refusal, or any exit of the program's own run, is passed on to the caller after the sink
    // is cleared. Only a library run's stop becomes a result, with `stopped` set.
    if (program_ || !e.stop()) {
      ondrix::output::set_record_sink(nullptr, nullptr);
      if (!program_) reset_process_state();
      throw;
    }
    results_.status = e.status();
    results_.stopped = true;
  }
  // Without this, a later save would write through a Keeper that no longer exists.
  ondrix::output::set_record_sink(nullptr, nullptr);
  // The directory is free for the next process, or the next run of this one.
  if (!program_) runtime::unlock_output_dir();
  // The description and reports are read while this run's frame and state are still bound.
  results_.description = describe();
  results_.samples = sample_reports();
  return results_;
}

}  // namespace ondrix::instrument
