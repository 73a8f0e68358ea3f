// output/nexus.cpp: the HDF5 (NeXus) file of a run and the save hooks that fill it.
#include "output/nexus.h"

#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "output/datafile.h"
#include "output/h5out.h"
#include "output/siminfo.h"
#include "runtime/banner.h"
#include "runtime/phases.h"
#include "runtime/run.h"

namespace ondrix::output {

namespace {

// An event list kept across the saves of a run: every row handed over so far.
struct NexusList {
  std::string monitor;  // group under /entry/instrument
  DetectorData texts;   // the last record's texts (its array pointers are cleared)
  // The column count is fixed by the first record of the monitor. Later records with another count
  // add no rows.
  int64_t columns = 0;
  std::vector<double> rows;  // row-major, one event per row
};

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

// Group and dataset names: the component name with "/" (the path separator) replaced.
std::string group_name(const std::string& text, const char* fallback) {
  // Example: "a/b" becomes "a_b"; an empty text takes the fallback.
  std::string out = text.empty() ? fallback : text;
  for (char& c : out)
    if (c == '/') c = '_';
  return out;
}

// Letters, digits and "_" of a text; others become "_", runs of them one.
std::string identifier(const std::string& text) {
  // Example: "Angle [deg]" gives "Angle_deg". Leading separators are dropped and trailing ones
  // trimmed.
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// An axis label "Angle [deg]" as name "Angle", unit "deg" and long name.
struct Axis {
  std::string name, units, long_name;
};

// "Angle [deg]" gives units "degree" (through udunits_of) and name "Angle". A "[" without "]"
// gives no units but still cuts the name there. Names clashing with the signal datasets, or with
// the other axis, take the fallback.
Axis axis_of(const std::string& label, const char* fallback, const std::string& taken) {
  Axis a;
  a.long_name = label;
  const size_t open = label.find('[');
  const size_t close = open == std::string::npos ? open : label.find(']', open);
  if (close != std::string::npos) a.units = udunits_of(label.substr(open + 1, close - open - 1));
  a.name = identifier(label.substr(0, open));
  if (a.name.empty() || a.name == "data" || a.name == "data_errors" || a.name == "events" ||
      a.name == taken) {
    a.name = fallback;
  }
  return a;
}

// ISO 8601 local time with the offset written "+hh:mm".
std::string iso_time(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // strftime's %z gives "+0100", and the colon inserted before the last two characters makes
  // "+01:00". A failed conversion gives "".
  if (!localtime_r(&t, &local)) return "";
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
  std::string out = text;
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

}  // namespace

// Deriving from H5Out gives every writing call of the file one shared ok flag, which finish
// reports.
struct NexusWriter::State : H5Out {
  // Event lists are held in memory and written only by finish.
  std::vector<NexusList> lists;
  Handle file, entry, instrument;
  std::map<std::string, int> sets;  // data sets per monitor group in this file
  std::string path;
  std::string first_data, first_monitor;  // the first data set added to this file

  // The group is checked first because a path lookup through a missing group fails rather than
  // answering no.
  bool monitor_has(const std::string& mon, const std::string& name) const {
    if (!instrument.valid() || H5Lexists(instrument.get(), mon.c_str(), H5P_DEFAULT) <= 0)
      return false;
    return H5Lexists(instrument.get(), (mon + "/" + name).c_str(), H5P_DEFAULT) > 0;
  }

  // The group of a monitor component, made with its first data set.
  Handle monitor(const std::string& name, const DetectorData& d, bool detector) {
    if (!instrument.valid()) return Handle();
    if (H5Lexists(instrument.get(), name.c_str(), H5P_DEFAULT) > 0)
      return keep(H5Gopen2(instrument.get(), name.c_str(), H5P_DEFAULT), H5Gclose);
    if (name == nexus_beamline().beam_monitor) {
      detector = false;
    } else if (listed(nexus_beamline().bank_monitors, name)) {
      detector = true;
    }
    Handle g = group(instrument.get(), name.c_str(), detector ? "NXdetector" : "NXmonitor");
    attr_text(g.get(), "position", d.position);
    return g;
  }

  void totals(hid_t data, const DetectorData& d) {
    attr_text(data, "title", d.title);
    attr_double(data, "I", d.total_intensity);
    attr_double(data, "ERR", d.total_error);
    attr_double(data, "N", d.total_events);
  }

  // The intensity and its errors, in the unit of every monitor's intensity.
  void signal(hid_t g, int rank, const hsize_t* dims, const double* values, const double* errors,
              const std::string& long_name) {
    const std::string units = intensity_units(nexus_beamline());
    const Handle data = doubles(g, "data", rank, dims, values);
    attr_text(data.get(), "units", units);
    attr_text(data.get(), "long_name", long_name);
    if (!errors) return;
    const Handle e = doubles(g, "data_errors", rank, dims, errors);
    attr_text(e.get(), "units", units);
  }

  void histogram(hid_t monitor_group, const std::string& mon, const std::string& name,
                 const DetectorData& d) {
    const Handle data = group(monitor_group, name.c_str(), "NXdata");
    const hid_t g = data.get();
    attr_text(g, "signal", "data");
    totals(g, d);
    // A 1D set plots its ylabel; maps plot their zlabel.
    const std::string value_label = d.rank == 1 ? d.ylabel : d.zlabel;
    if (d.rank == 0) {
      // A single value: scalars, no axes.
      const double i = d.intensity_array[0];
      const double e = d.error_array ? d.error_array[0] : 0;
      // A single value without an events array counts as one event.
      const double n = d.events_array ? d.events_array[0] : 1;
      signal(g, 0, nullptr, &i, &e, d.ylabel);
      doubles(g, "events", 0, nullptr, &n);
      return;
    }
    // The p columns are folded into the y dimension, matching the statistics.
    const int64_t m = d.dim_m, n = d.dim_n * d.dim_p;
    // Storage order: element (i, j) at i * n + j (x first), or transposed i + j * m.
    const bool y_first = d.transposed != 0;
    const int rank = d.rank == 1 ? 1 : 2;
    hsize_t dims[2];
    if (rank == 1) {
      dims[0] = static_cast<hsize_t>(m * n);
    } else {
      // Transposed data is written y-major. With m=3, n=2 transposed the dims are {2, 3}.
      dims[0] = static_cast<hsize_t>(y_first ? n : m);
      dims[1] = static_cast<hsize_t>(y_first ? m : n);
    }
    signal(g, rank, dims, d.intensity_array, d.error_array, value_label);
    if (d.events_array) doubles(g, "events", rank, dims, d.events_array);

    const Axis x = axis_of(d.xlabel, "x", "");
    write_axis(g, x, d.xmin, d.xmax, rank == 1 ? m * n : m);
    std::vector<std::string> axes{x.name};
    // The x_indices attribute names the dimension along which x runs: 1 when y comes first.
    attr_int(g, (x.name + "_indices").c_str(), rank == 2 && y_first ? 1 : 0);
    if (rank == 2) {
      // The y bins run over the n * p columns together, as the statistics place them.
      const Axis y = axis_of(d.ylabel, x.name == "y" ? "y_axis" : "y", x.name);
      const Handle time = write_axis(g, y, d.ymin, d.ymax, n);
      // Software that counts from the source adds pre_sample_flightpath / v.
      if (listed(nexus_beamline().angle_time_maps, mon)) attr_text(time.get(), "origin", "sample");
      attr_int(g, (y.name + "_indices").c_str(), y_first ? 0 : 1);
      axes = y_first ? std::vector<std::string>{y.name, x.name}
                     : std::vector<std::string>{x.name, y.name};
    }
    attr_texts(g, "axes", axes);
  }

  // Bin centres from the axis limits, which the axis keeps as attribute "limits": the
  // centres alone give them back only up to rounding.
  Handle write_axis(hid_t g, const Axis& a, double lower, double upper, int64_t bins) {
    // Lower 0, upper 10 and 5 bins give centres 1, 3, 5, 7, 9.
    std::vector<double> centres(static_cast<size_t>(bins));
    for (int64_t i = 0; i < bins; ++i)
      centres[static_cast<size_t>(i)] =
          lower + (static_cast<double>(i) + 0.5) / static_cast<double>(bins) * (upper - lower);
    const hsize_t n = centres.size(), two = 2;
    Handle d = doubles(g, a.name.c_str(), 1, &n, centres.data());
    attr_text(d.get(), "units", a.units);
    attr_text(d.get(), "long_name", a.long_name);
    const double limits[2] = {lower, upper};
    const Handle space = keep(H5Screate_simple(1, &two, nullptr), H5Sclose);
    attr(d.get(), "limits", H5T_NATIVE_DOUBLE, space.get(), limits);
    return d;
  }

  void event_list(const NexusList& list) {
    const Handle mon = monitor(list.monitor, list.texts, true);
    const Handle data = group(mon.get(), "list", "NXdata");
    const hid_t g = data.get();
    attr_text(g, "signal", "data");
    attr_texts(g, "axes", {".", "."});
    totals(g, list.texts);
    // Every stored row has the fixed column count, so the division is exact. The count is nonzero
    // because add skips records with dim_m 0.
    const hsize_t dims[2] = {static_cast<hsize_t>(list.rows.size() / list.columns),
                             static_cast<hsize_t>(list.columns)};
    const Handle d = doubles(g, "data", 2, dims, list.rows.data());
    std::vector<std::string> names;
    std::string word;
    // The appended space flushes the last word, and runs of spaces yield no empty names: "x y  t"
    // gives x, y, t.
    for (const char c : list.texts.ylabel + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        names.push_back(word);
        word.clear();
      }
    }
    attr_texts(d.get(), "columns", names);
    attr_text(d.get(), "long_name", list.texts.xlabel);
  }

  // A second name for an object; "target" names the first, as NeXus links do. False
  // when the name is taken.
  bool link(const std::string& target, hid_t parent, const std::string& name) {
    // An existing name, or a failed lookup (negative result), refuses the link.
    if (parent < 0 || H5Lexists(parent, name.c_str(), H5P_DEFAULT) != 0) return false;
    if (!check(H5Lcreate_hard(file.get(), target.c_str(), parent, name.c_str(), H5P_DEFAULT,
                              H5P_DEFAULT)))
      return false;
    // The attribute lands on the one object, so both names show the same "target".
    const Handle o = keep(H5Oopen(file.get(), target.c_str(), H5P_DEFAULT), H5Oclose);
    attr_text(o.get(), "target", target);
    return true;
  }

  // Where the tubes are, for every bank component in the file.
  void bank_geometry() {
    const Beamline& b = nexus_beamline();
    if (b.tubes <= 0) return;
    const size_t tubes = static_cast<size_t>(b.tubes);
    std::vector<double> polar(tubes), azimuthal(tubes), distance(tubes, b.bank_radius);
    for (size_t i = 0; i < tubes; ++i) {
      // Tubes split the angle range evenly. The range -60 to 60 with 4 tubes gives -45, -15, 15,
      // 45, so polar angles 45, 15, 15, 45 and azimuthal angles 180, 180, 0, 0.
      const double centre = b.angle_min + (static_cast<double>(i) + 0.5) /
                                              static_cast<double>(tubes) *
                                              (b.angle_max - b.angle_min);
      polar[i] = std::fabs(centre);
      azimuthal[i] = centre < 0 ? 180 : 0;
    }
    for (const std::string& mon : b.bank_monitors) {
      // Only bank groups that a data set already created get the geometry.
      if (H5Lexists(instrument.get(), mon.c_str(), H5P_DEFAULT) <= 0) continue;
      const Handle g = keep(H5Gopen2(instrument.get(), mon.c_str(), H5P_DEFAULT), H5Gclose);
      numbers(g.get(), "distance", distance, "m");
      numbers(g.get(), "polar_angle", polar, "degree");
      numbers(g.get(), "azimuthal_angle", azimuthal, "degree");
      dataset(g.get(), "number_of_tubes", H5T_NATIVE_INT64, 0, nullptr, &b.tubes);
      number(g.get(), "x_pixel_size", b.tube_width, "m");
      number(g.get(), "y_pixel_size", b.bank_height, "m");
      text(g.get(), "description",
           "cylindrical bank of vertical tubes around the sample; polar_angle and "
           "distance per tube, azimuthal_angle 0 on the side of positive scattering angles, "
           "180 on the other; x_pixel_size is the tube width, y_pixel_size its length");
    }
  }

  void source_and_sample() {
    const Beamline& b = nexus_beamline();
    const hid_t e = entry.get();
    const Handle flightpath = number(e, "pre_sample_flightpath", b.source_distance, "m");
    attr_text(flightpath.get(), "long_name", "distance from the source to the sample");
    const Handle source = group(instrument.get(), "source", "NXsource");
    const hid_t src = source.get();
    text(src, "name", "csource");
    text(src, "probe", "neutron");
    // Negative because it is measured from the sample towards the source.
    number(src, "distance", -b.source_distance, "m");
    number(src, "incident_wavelength", b.wavelength, "angstrom");
    number(src, "incident_energy", b.energy, "meV");
    const Handle band = number(src, "incident_energy_spread", b.energy_band, "meV");
    attr_text(band.get(), "long_name", "full width of the incident energy band");

    const Beamline::Sample& sm = b.sample;
    const Handle sample = group(e, "sample", "NXsample");
    const hid_t g = sample.get();
    text(g, "name", sm.name);
    text(g, "coherent_data_file", sm.coherent_file);
    text(g, "incoherent_data_file", sm.incoherent_file);
    text(g, "shape", sm.shape);
    number(g, "width", sm.width, "m");
    number(g, "height", sm.height, "m");
    number(g, "thickness", sm.thickness, "m");
    number(g, "rotation_angle", sm.rotation, "degree");
    if (sm.temperature > 0) number(g, "temperature", sm.temperature, "K");
    if (!sm.container.empty()) {
      const Handle c = group(g, "container", "NXcontainer");
      text(c.get(), "name", sm.container);
      text(c.get(), "description", "hollow box around the sample, its inner size the sample's");
      number(c.get(), "thickness", sm.container_thickness, "m");
    }
    if (!sm.environment.empty()) {
      const Handle c = group(g, "environment", "NXenvironment");
      text(c.get(), "name", sm.environment);
      text(c.get(), "description", "hollow vertical cylinder around the sample");
      number(c.get(), "radius", sm.environment_radius, "m");
      number(c.get(), "thickness", sm.environment_thickness, "m");
    }
  }

  // The plottable data a reader finds by following "default" from the root: the first
  // angle-time map in the file, or else the first data set.
  void defaults() {
    std::string target, name;
    for (const std::string& mon : nexus_beamline().angle_time_maps)
      if (target.empty() && monitor_has(mon, "data")) {
        target = "/entry/instrument/" + mon + "/data";
        name = mon;
      }
    if (target.empty() && !first_data.empty()) {
      target = first_data;
      name = first_monitor;
    }
    if (!nexus_beamline().beam_monitor.empty() &&
        H5Lexists(instrument.get(), nexus_beamline().beam_monitor.c_str(), H5P_DEFAULT) > 0)
      link("/entry/instrument/" + nexus_beamline().beam_monitor, entry.get(),
           nexus_beamline().beam_monitor);
    // The "default" attribute is set only when the link is made, so a name already taken under
    // entry leaves none.
    if (!target.empty() && link(target, entry.get(), name)) attr_text(entry.get(), "default", name);
  }

  void run_description(const NexusRun& run) {
    const hid_t e = entry.get();
    const Handle program = text(e, "program_name", "Kolvane");
    attr_text(program.get(), "version", KOLVANE_VERSION);
    attr_text(program.get(), "configuration", run.program + " " + run.version);
    text(e, "title", run.instrument);
    text(e, "start_time", iso_time(run.start_time));
    text(e, "end_time", iso_time(run.end_time));
    text(e, "format", run.format);
    // The counts sit in arrays so that their addresses can be handed to the dataset writes.
    const uint64_t counts[2] = {run.requested, run.traced};
    dataset(e, "rays_requested", H5T_NATIVE_UINT64, 0, nullptr, &counts[0]);
    dataset(e, "rays_traced", H5T_NATIVE_UINT64, 0, nullptr, &counts[1]);
    dataset(e, "seed", H5T_NATIVE_INT64, 0, nullptr, &run.seed);
    const Handle boolean = bool_type();
    // Booleans are stored as 0/1 through the enumeration type.
    const int8_t flags[2] = {run.trace ? int8_t{1} : int8_t{0},
                             run.gravitation ? int8_t{1} : int8_t{0}};
    dataset(e, "trace", boolean.get(), 0, nullptr, &flags[0]);
    dataset(e, "gravitation", boolean.get(), 0, nullptr, &flags[1]);
    text(instrument.get(), "name", run.instrument);
    attr_text(instrument.get(), "description_file", run.instrument_source);
    if (nexus_beamline().set) {
      source_and_sample();
      bank_geometry();
    }
    // This needs the monitor groups in place, so it runs after add and after finish has written
    // the lists.
    defaults();
    const Handle parameters = group(e, "parameters", "NXparameters");
    for (const NexusRun::Parameter& p : run.parameters) {
      const hid_t g = parameters.get();
      // Type 0 is a double and type 1 an integer; anything else is written as text.
      if (p.type == 0) {
        doubles(g, p.name.c_str(), 0, nullptr, &p.number);
      } else if (p.type == 1) {
        dataset(g, p.name.c_str(), H5T_NATIVE_INT64, 0, nullptr, &p.integer);
      } else {
        text(g, p.name.c_str(), p.text);
      }
    }
    attr_text(file.get(), "NX_class", "NXroot");
    attr_text(file.get(), "default", "entry");
    attr_text(file.get(), "creator", std::string("Kolvane ") + KOLVANE_VERSION);
    attr_text(file.get(), "file_time", iso_time(run.end_time));
  }
};

NexusWriter::NexusWriter() : state_(std::make_unique<State>()) {}
NexusWriter::~NexusWriter() = default;

bool NexusWriter::begin(const std::string& path) {
  State& s = *state_;
  // Turning off HDF5's automatic error printing leaves failures to the ok flag and the caller's
  // report.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by our warning
  s.path = path;
  s.ok = true;
  // The per-file state is reset here, but lists is not, so every file of the run receives all
  // event rows handed over so far.
  s.sets.clear();
  s.first_data.clear();
  s.first_monitor.clear();
  const Handle access = s.keep(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // Closing the file closes whatever is still open in it: nothing is left unwritten.
  s.check(H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG));
  // The trunc flag replaces any file already at this path.
  s.file = s.keep(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
  s.entry = s.group(s.file.get(), "entry", "NXentry");
  s.instrument = s.group(s.entry.get(), "instrument", "NXinstrument");
  return s.ok;
}

std::string NexusWriter::add(const DetectorData& d) {
  State& s = *state_;
  // An empty record adds nothing and names no group.
  if (d.dim_m == 0 || !d.intensity_array) return "";
  const std::string mon = group_name(d.component, "component");
  const std::string base = "/entry/instrument/" + mon + "/";
  if (contains_nocase(d.format.c_str(), "list")) {
    NexusList* list = nullptr;
    for (NexusList& l : s.lists)
      if (l.monitor == mon) list = &l;
    if (!list) {
      s.lists.push_back({});
      list = &s.lists.back();
      list->monitor = mon;
      list->columns = d.dim_m;
    }
    // The list keeps only texts: array pointers and owned storage are dropped, so no caller memory
    // is held between saves.
    list->texts = d;
    list->texts.events_array = list->texts.intensity_array = list->texts.error_array = nullptr;
    list->texts.owned_values.reset();
    list->texts.owned_errors.reset();
    list->texts.owned_columns.reset();
    if (list->columns == d.dim_m) {
      // One event per row: the rows of a transposed record are stored row by row.
      const int64_t rows = d.dim_n * d.dim_p, cols = d.dim_m;
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
          list->rows.push_back(d.transposed ? d.intensity_array[c + r * cols]
                                            : d.intensity_array[c * rows + r]);
    }
    return base + "list";
  }
  // The first set of a monitor is "data". Later ones take the file extension, so "mon.psd" gives
  // "data_psd", or "data_<count>" when there is no extension or the name is taken.
  const int count = s.sets[mon]++;
  std::string name = "data";
  if (count > 0) {
    const size_t dot = d.filename.rfind('.');
    const std::string suffix =
        identifier(dot == std::string::npos ? "" : d.filename.substr(dot + 1));
    name = "data_" + (suffix.empty() ? std::to_string(count) : suffix);
    if (s.monitor_has(mon, name)) name = "data_" + std::to_string(count);
  }
  // Maps of rank 2 and up make the group NXdetector unless the beamline says otherwise.
  const Handle group = s.monitor(mon, d, d.rank >= 2);
  s.histogram(group.get(), mon, name, d);
  if (s.first_data.empty()) {
    s.first_data = base + name;
    s.first_monitor = mon;
  }
  return base + name;
}

bool NexusWriter::finish(const NexusRun& run) {
  State& s = *state_;
  // Lists are written before the description so that defaults can see their groups.
  for (const NexusList& list : s.lists) s.event_list(list);
  s.run_description(run);
  // Closing the inner groups first leaves the file close as the last step. Its result, together
  // with ok, decides success.
  s.instrument.reset();
  s.entry.reset();
  if (!s.file.valid()) return false;
  const bool closed = s.file.reset();
  return s.ok && closed;
}

namespace {

// The run's writer and the save in progress.
struct Session {
  NexusWriter writer;
  std::string path, temp;
  bool open = false;
};
// What the run keeps for its NeXus file: whether its format asks for it, the beamline the
// set-up described, and its session.
struct NexusPart {
  // This is set only by nexus_select.
  bool selected = false;
  Beamline beamline;
  Session session;
};
NexusPart& nexus_part() {
  return runtime::run_part<NexusPart>();
}
Session& session() {
  return nexus_part().session;
}

}  // namespace

void nexus_set_beamline(const Beamline& beamline) {
  nexus_part().beamline = beamline;
}

const Beamline& nexus_beamline() {
  return nexus_part().beamline;
}

// Only exact labels are translated; any other unit is returned unchanged.
std::string udunits_of(const std::string& unit) {
  static const struct {
    const char *label, *udunits;
  } names[] = {{"Angs-1", "angstrom^-1"},
               {"Angs", "angstrom"},
               {"AA", "angstrom"},
               {"deg", "degree"},
               {"n/s", "s^-1"}};
  for (const auto& n : names)
    if (unit == n.label) return n.udunits;
  return unit;
}

std::string intensity_units(const Beamline& beamline) {
  // The intensity is per angstrom only when a beamline is set and its energy band is zero.
  return beamline.set && beamline.energy_band == 0 ? "s^-1*angstrom^-1" : "s^-1";
}

void nexus_select(const char* format) {
  // Only a format of exactly four characters in which contains_nocase finds "HDF5" selects the
  // file.
  nexus_part().selected = format && std::strlen(format) == 4 && contains_nocase(format, "HDF5");
}

bool nexus_selected() {
  return nexus_part().selected;
}

NexusRun nexus_current_run() {
  NexusRun run;
  run.program = ZQ_PRODUCT;
  // The version is the banner text after the product name and one space.
  run.version = std::string(ZQ_BANNER).substr(std::strlen(ZQ_PRODUCT " "));
  run.instrument = zqinstrument_name;
  run.instrument_source = zqinstrument_source;
  run.format = zqrun().zqformat ? zqrun().zqformat : "";
  run.requested = zqrun().zqncount;
  run.traced = zqrun().zqrun_num;
  run.seed = zqrun().zqseed;
  run.trace = zqrun().zqdotrace != 0;
  run.gravitation = zqrun().zqgravitation != 0;
  run.start_time = static_cast<int64_t>(zqrun().zqstartdate);
  run.end_time = static_cast<int64_t>(std::time(nullptr));
  // Reading stops at the parameter count or at the first row without a name.
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    NexusRun::Parameter p;
    p.name = row.name;
    // A row without a variable is written as text from its default.
    p.type = row.variable ? row.type : 2;
    if (!row.variable) {
      p.text = row.default_text ? row.default_text : "";
    } else if (row.type == 0) {
      p.number = *static_cast<const double*>(row.variable);
    } else if (row.type == 1) {
      // Integer parameters are read as int and stored as int64.
      p.integer = *static_cast<const int*>(row.variable);
    } else {
      const char* text = *static_cast<char* const*>(row.variable);
      p.text = text ? text : "";
    }
    run.parameters.push_back(std::move(p));
  }
  return run;
}

void nexus_begin_save() {
  Session& s = session();
  // There is nothing to do when not selected or when output files are off; a save already open is
  // not restarted.
  if (!nexus_part().selected || zqrun().zqdisable_output_files || s.open) return;
  s.path = zqfull_file(NEXUS_FILE, nullptr);
  // In the same directory, so that the rename that replaces the file is atomic.
  s.temp = s.path + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
  s.open = true;
  // The result is not checked here: a failed begin clears ok, which makes finish fail.
  s.writer.begin(s.temp);
}

bool nexus_add(const DetectorData& d) {
  Session& s = session();
  // Returns false when no NeXus save is open.
  if (!s.open) return false;
  const std::string group = s.writer.add(d);
  DetectorData named = d;
  // The description's data block names the run file and, below, the group inside it.
  named.filename = NEXUS_FILE;
  zqsiminfo_out("\nbegin data\n");
  zqdatainfo_out("  ", zqrun().zqsiminfo_file, named);
  zqsiminfo_out("  group: %s\n", group.c_str());
  zqsiminfo_out("end data\n");
  return true;
}

void nexus_end_save() {
  Session& s = session();
  if (!s.open) return;
  // The session is closed before finishing, so a failed save does not leave it open for the next
  // one.
  s.open = false;
  bool ok = s.writer.finish(nexus_current_run());
  // The old file is replaced only after a successful finish. On failure the temporary file is
  // removed and the old file stays.
  if (ok && std::rename(s.temp.c_str(), s.path.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(s.temp.c_str());
    report_write_failure(s.path, "nexus_save");
  }
}

}  // namespace ondrix::output
