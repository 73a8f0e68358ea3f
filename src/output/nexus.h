// output/nexus.h: the HDF5 output: one NeXus file "ondrix.h5" per run, written whole at
// every save into a temporary file that then replaces the previous one.
#ifndef ONDRIX_OUTPUT_NEXUS_H
#define ONDRIX_OUTPUT_NEXUS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/detector.h"

namespace ondrix::output {

// Name of the file in the output directory.
inline constexpr const char* NEXUS_FILE = "ondrix.h5";

// Decides the output kind from the run's format name: HDF5 when the name is "HDF5" in
// any letter case. Called once the format name is final; the per-record variants
// (" list") never reach it.
void nexus_select(const char* format);
bool nexus_selected();

// What /entry says about the run.
struct NexusRun {
  struct Parameter {
    std::string name;
    int type = 0;  // 0 double, 1 int, 2 string (the parameter table's types)
    double number = 0;
    int64_t integer = 0;
    std::string text;
  };
  std::string program;            // product name
  std::string version;            // version and release date
  std::string instrument;         // instrument name
  std::string instrument_source;  // instrument description file name
  std::string format;             // output format name
  uint64_t requested = 0;         // rays requested
  uint64_t traced = 0;            // rays traced so far
  int64_t seed = 0;
  bool trace = false, gravitation = false;
  int64_t start_time = 0, end_time = 0;  // seconds since the epoch
  std::vector<Parameter> parameters;     // in table order
};

// The run description of the current run state and parameter table, ended now.
NexusRun nexus_current_run();

// What a reduction program needs beyond the monitors' records: the beam, the bank of
// tubes and the sample. The instrument sets it once its instances are initialised; while
// it is unset the files hold the monitors and the run description only.
struct Beamline {
  bool set = false;            // false: nothing known (the state before the instrument sets it)
  double source_distance = 0;  // m, source to sample along the beam
  double wavelength = 0;       // Angs, nominal incident
  double energy = 0;           // meV, nominal incident
  double energy_band = 0;      // meV, full width of the incident band; 0: monochromatic
  double bank_radius = 0;      // m, sample to every tube
  double bank_height = 0;      // m, a tube's length
  double tube_width = 0;       // m
  int64_t tubes = 0;
  double angle_min = 0, angle_max = 0;  // degrees; the sign tells the side of the beam
  // Components on the bank, and among them those whose map is angle against the time of
  // flight from the sample position.
  std::vector<std::string> bank_monitors, angle_time_maps;
  std::string beam_monitor;  // the monitor before the sample
  struct Sample {
    std::string name, coherent_file, incoherent_file, shape;
    double width = 0, height = 0, thickness = 0;               // m
    double rotation = 0;                                       // degrees about the vertical
    double temperature = 0;                                    // K; 0: not known
    std::string container;                                     // data file; "": none
    double container_thickness = 0;                            // m
    std::string environment;                                   // data file; "": none
    double environment_radius = 0, environment_thickness = 0;  // m
  } sample;
};
void nexus_set_beamline(const Beamline& beamline);
const Beamline& nexus_beamline();

// The unit of a label's bracket text as UDUNITS reads it ("Angs-1" -> "angstrom^-1",
// "deg" -> "degree"); other texts unchanged.
std::string udunits_of(const std::string& unit);
// The unit of every monitor's intensity: the rays' weights, per Angs of incident band
// when the band has no width.
std::string intensity_units(const Beamline& beamline);

// Writes the HDF5 file of each save: the NXentry, its NXinstrument and one group per
// monitor component, each with one NXdata group per data set. One writer serves all
// saves of a run: it keeps the event lists (each save hands over only the new rows) so
// that every file holds all rows so far. Nothing throws; a failure makes finish()
// return false.
class NexusWriter {
 public:
  NexusWriter();
  ~NexusWriter();
  NexusWriter(const NexusWriter&) = delete;
  NexusWriter& operator=(const NexusWriter&) = delete;

  // Starts a file at `path` (truncated); false when it cannot be created.
  bool begin(const std::string& path);
  // Writes one record (its arrays are read now) and returns the path of its NXdata
  // group ("/entry/instrument/<component>/data"), or "" when the record is empty.
  std::string add(const DetectorData& d);
  // Writes the event lists and /entry's run description, closes the file. True when
  // every write succeeded.
  bool finish(const NexusRun& run);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The save hooks of the run frame. While a save is open and HDF5 is selected, records
// go to nexus_add instead of the text writers.
void nexus_begin_save();
// Writes the record into the open save and its "begin data" block, which names
// "ondrix.h5" and the record's group, into the description file. False when no HDF5 save
// is open (the caller writes text instead).
bool nexus_add(const DetectorData& d);
// Ends the save: the temporary file replaces "ondrix.h5". On failure prints
// "Warning: could not write output file '<path>' (nexus_save)" and marks the run as
// failed (write_failed). Nothing when no save is open.
void nexus_end_save();

}  // namespace ondrix::output

#endif
