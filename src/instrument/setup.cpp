// instrument/setup.cpp: the instrument's own set-up: derived quantities, option texts,
// report lines and the checks that the sample fits inside its environment; and the
// refusal, before anything is written, of parameters and data files that make no run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "output/nexus.h"
#include "runtime/cmdline.h"
#include "runtime/constants.h"
#include "runtime/messages.h"
#include "runtime/run.h"
#include "sqw/sqw.h"
#include "tables/table.h"
#include "tables/table_io.h"

namespace ondrix::instrument {
namespace {

// The tubes' spacing and the angles they span, as `bins` and the option texts have them.
constexpr double TUBE_WIDTH = 0.0254;  // m
// Their difference, 170 degrees, is the arc that `bins` divides into tubes of TUBE_WIDTH. The nD
// option text repeats the same two limits as literals.
constexpr double ANGLE_MIN = -30, ANGLE_MAX = 140;

// A null pointer and an empty text both count as not set. Optional file and name parameters are
// tested this way before they are printed or recorded.
bool is_set(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// A length that every derived quantity divides by or scales with. Zero or below ends the
// run with the message's length; a value that is not finite with 1, as every parameter
// that is not finite does.
void require_positive(const char* parameter, double value, const char* unit) {
  // NaN and infinities fail isfinite, so they take the status-1 branch. Zero and negative finite
  // values reach the second message.
  if (std::isfinite(value) && value > 0) return;
  if (!std::isfinite(value))
    fatal(1, stdout, "%s: ERROR: %s=%g [%s] must be a positive finite number\n", zqinstrument_name,
          parameter, value, unit);
  fatal_count(false, stdout, "%s: ERROR: %s=%g [%s] must be a positive finite number\n",
              zqinstrument_name, parameter, value, unit);
}

// A size of which 0 has a meaning (no sample, no wall), but a negative one none: the
// instance would silently take no part.
void refuse_negative(const char* parameter, double value) {
  // NaN compares false, so it passes here. refuse_impossible_parameters refuses non-finite values
  // before it calls this.
  if (!(value < 0)) return;
  fatal(1, stdout, "%s: ERROR: %s=%g [m] must not be negative\n", zqinstrument_name, parameter,
        value);
}

// Checks the four data-file parameters in order. A file already checked under an earlier parameter
// is skipped, so sample_coh and sample_inc naming one file read it once. A file that is not found
// ends the run through the table reader. A file that is found goes to sqw::check_data_file, and
// its first fault ends the run.
void refuse_unusable_data_files() {
  const Parameters& par = zqparameters();
  const struct {
    const char* parameter;
    const char* file;
  } files[] = {{"sample_coh", par.zqipsample_coh},
               {"sample_inc", par.zqipsample_inc},
               {"container", par.zqipcontainer},
               {"environment", par.zqipenvironment}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const char* file = files[i].file;
    bool seen = false;
    // The null tests keep strcmp away from an unset parameter. Two unset parameters are never
    // counted as the same file.
    for (std::size_t k = 0; k < i; ++k)
      seen = seen || (files[k].file && file && std::strcmp(files[k].file, file) == 0);
    if (seen || tables::is_no_file(file)) continue;
    if (!tables::input_found(file)) {
      // The reader's own message, as when an instance reads the file.
      Table t{};
      Table_Read(&t, file, 1);
      Table_Free(&t);
      // The table is freed before the exit, whatever Table_Read managed to fill in.
      zq_exit(1);
    }
    const std::optional<sqw::DataFileFault> f = sqw::check_data_file(file);
    if (!f) continue;
    // A fault with a positive line number is reported with that line. Otherwise the message names
    // only the file and its parameter.
    if (f->line > 0)
      fatal(1, stdout, "%s: ERROR: data file %s (%s), line %lld: %s\n", zqinstrument_name, file,
            files[i].parameter, static_cast<long long>(f->line), f->what.c_str());
    fatal(1, stdout, "%s: ERROR: data file %s (%s) %s\n", zqinstrument_name, file,
          files[i].parameter, f->what.c_str());
  }
}

}  // namespace

// Runs the two lengths first, so a bad wavelength or distance gets its own message and unit. The
// general non-finite check follows, and the sign checks after it.
void refuse_impossible_parameters() {
  const Parameters& par = zqparameters();
  require_positive("beam_wavelength_Angs", par.zqipbeam_wavelength_Angs, "Angs");
  require_positive("sample_detector_distance_m", par.zqipsample_detector_distance_m, "m");
  ondrix::runtime::refuse_non_finite_parameters();
  refuse_negative("sample_thickness_m", par.zqipsample_thickness_m);
  refuse_negative("sample_height_m", par.zqipsample_height_m);
  refuse_negative("sample_width_m", par.zqipsample_width_m);
  refuse_negative("container_thickness_m", par.zqipcontainer_thickness_m);
  refuse_negative("environment_thickness_m", par.zqipenvironment_thickness_m);
  // A bank of no height records nothing.
  if (!(par.zqipdetector_height_m > 0))
    fatal(1, stdout, "%s: ERROR: detector_height_m=%g [m] must be a positive finite number\n",
          zqinstrument_name, par.zqipdetector_height_m);
}

// Parameters are refused before files are opened, so a bad value never waits on reading a data
// file.
void refuse_impossible_set_up() {
  refuse_impossible_parameters();
  refuse_unusable_data_files();
}

// Fills the config's derived beam and bank quantities, prints the report lines, and writes the two
// monitor option texts. The environment checks then refuse a sample, or a sample with its
// container, that would not fit inside the environment's inner radius.
void instrument_setup() {
  InstrumentConfig& cfg = setup_config();
  const Parameters& par = cfg.parameters;
  double& det_radius = cfg.det_radius;
  double& vi = cfg.vi;
  double& Ei = cfg.Ei;
  double& t0 = cfg.t0;
  double& bins = cfg.bins;
  const char* name = zqinstrument_name;
  refuse_impossible_parameters();
  // A resumed run writes no description head first; its files may have changed since.
  if (zqrun().zqresume_dir != nullptr) refuse_unusable_data_files();

  det_radius = par.zqipsample_detector_distance_m;
  cfg.env_radius = par.zqipenvironment_radius_m;
  const double k = TWO_PI / par.zqipbeam_wavelength_Angs;
  vi = K2V * k;
  // t0 is the flight time from sample to bank at the incident speed. The time windows below are
  // fractions and multiples of it.
  t0 = det_radius / vi;
  Ei = VS2E * vi * vi;
  // The energy band, relative to Ei, scales half of t0. For example, 0.1 meV at Ei = 10 meV gives
  // dt0 = 0.005 t0.
  cfg.dt0 = par.zqipbeam_resolution_meV * (0.5 * t0) / Ei;
  // The bank's arc length over 170 degrees, divided by the tube width and rounded up. For a 2.5 m
  // radius: 2.5 × 2.967 = 7.418 m, and 7.418 / 0.0254 = 292.03, so 293 tubes.
  bins = std::ceil(det_radius * 170 * PI / 180 / 0.0254);
  std::printf("%s: lambda=%g [Angs], k=%g [Angs-1], v=%g [m/s], E=%g [meV]. Time=[%g %g %g]\n",
              name, par.zqipbeam_wavelength_Angs, k, vi, Ei, 0.75 * t0, t0, 1.5 * t0);
  if (par.zqipsample_width_m > 0 && par.zqipsample_height_m > 0 && par.zqipsample_thickness_m != 0)
    std::printf("%s: sample is flat, rotated by %g [deg]\n", name, par.zqipsample_rotation_deg);
  std::printf(
      "%s: detector is cylindrical with radius=%g [m] height=%g [m] and %g tubes [1/2 inch]\n",
      name, par.zqipsample_detector_distance_m, par.zqipdetector_height_m, bins);
  // user1 spans 0 to 3k and user2 spans -2Ei to 4Ei. With Ei = 10 meV that gives [-20 40].
  // snprintf cuts the text at the buffer's size.
  std::snprintf(cfg.options_nM, sizeof cfg.options_nM, "user1 limits=[0 %g] user2 limits=[%g %g]",
                3 * k, -2 * Ei, 4 * Ei);
  std::snprintf(cfg.options_nD, sizeof cfg.options_nD,
                "angle limits=[-30 140], time limits=[%g %g]", 0.5 * t0, 2 * t0);
  // The container is reported only when there is a sample of some height, a wall of some
  // thickness, and a named container.
  if (par.zqipsample_height_m > 0 && par.zqipcontainer_thickness_m > 0 && is_set(par.zqipcontainer))
    std::printf("%s: container is %s\n", name, par.zqipcontainer);
  if (par.zqipenvironment_thickness_m > 0) {
    if (is_set(par.zqipenvironment))
      std::printf("%s: external environment is %s\n", name, par.zqipenvironment);
    // Inner radius = environment radius - wall thickness. With a radius of 0.05 m and a 0.002 m
    // wall it is 0.048 m, so a 0.1 m wide sample, half width 0.05 m, is refused.
    const double inner = par.zqipenvironment_radius_m - par.zqipenvironment_thickness_m;
    if (0.5 * par.zqipsample_width_m > inner)
      fatal_count(false, stdout,
                  "%s: ERROR: sample half width %g [m] is larger than sample environment radius "
                  "%g [m]\n",
                  name, 0.5 * par.zqipsample_width_m, inner);
    // The half width plus the wall, with a 0.1 mm margin. A container that would just touch the
    // environment's inner surface is refused as well.
    const double with_container =
        0.5 * par.zqipsample_width_m + par.zqipcontainer_thickness_m + 0.0001;
    if (par.zqipcontainer_thickness_m > 0 && par.zqipsample_height_m > 0 && with_container > inner)
      fatal_count(false, stdout,
                  "%s: ERROR: sample container half width %g [m] is larger than sample "
                  "environment %g [m]\n",
                  name, with_container, inner);
  }
}

// Copies the beam, bank and sample figures into a Beamline record for nexus_set_beamline. It reads
// Ei, det_radius and bins from the config, so instrument_setup must have filled them first.
void describe_beamline() {
  const InstrumentConfig& cfg = config();
  const Parameters& par = cfg.parameters;
  ondrix::output::Beamline b;
  b.set = true;
  b.source_distance = cfg.csource.dist;
  b.wavelength = par.zqipbeam_wavelength_Angs;
  b.energy = cfg.Ei;
  b.energy_band = par.zqipbeam_resolution_meV;
  b.bank_radius = cfg.det_radius;
  b.bank_height = par.zqipdetector_height_m;
  b.tube_width = TUBE_WIDTH;
  b.tubes = static_cast<int64_t>(cfg.bins);
  b.angle_min = ANGLE_MIN;
  b.angle_max = ANGLE_MAX;
  // Each id goes into the bank monitors. Those at or after ID_M_total in the enumeration also go
  // into the angle-time maps.
  for (InstanceId id : {ID_Detector_nM, ID_Detector_nM_coh, ID_Detector_nM_inc,
                        ID_Detector_nM_multi, ID_Detector_nM_env, ID_M_total, ID_M_single_coh,
                        ID_M_single_inc, ID_M_multi, ID_M_env_container}) {
    b.bank_monitors.push_back(instance_name(id));
    if (id >= ID_M_total) b.angle_time_maps.push_back(instance_name(id));
  }
  b.beam_monitor = instance_name(ID_SampleIn);
  ondrix::output::Beamline::Sample& s = b.sample;
  // A null or empty parameter becomes an empty string, so the record never holds a null text.
  const auto text = [](const char* t) { return std::string(is_set(t) ? t : ""); };
  s.coherent_file = text(par.zqipsample_coh);
  s.incoherent_file = text(par.zqipsample_inc);
  // "Rb_liq_coh.sqw" names the sample "Rb_liq".
  s.name = s.coherent_file.empty() ? s.incoherent_file : s.coherent_file;
  // A name with no '.' is kept whole, since find returns npos. The size test keeps a bare "_coh"
  // from being cut to nothing.
  s.name = s.name.substr(0, s.name.find('.'));
  for (const char* suffix : {"_coh", "_inc"})
    if (s.name.size() > 4 && s.name.ends_with(suffix)) s.name.resize(s.name.size() - 4);
  s.shape = "flat plate";
  s.width = par.zqipsample_width_m;
  s.height = par.zqipsample_height_m;
  s.thickness = par.zqipsample_thickness_m;
  s.rotation = par.zqipsample_rotation_deg;
  // The temperature is set only when the sample instance has an S(q,w) object; otherwise the
  // record keeps its default.
  if (const IsotropicSqw* sample = results().sqw[ID_Sample_in].get())
    s.temperature = sample->VarSqw.T;
  // A container or environment is named only when its wall has thickness. The thickness and radius
  // figures are recorded either way.
  if (par.zqipcontainer_thickness_m > 0) s.container = text(par.zqipcontainer);
  s.container_thickness = par.zqipcontainer_thickness_m;
  if (par.zqipenvironment_thickness_m > 0) s.environment = text(par.zqipenvironment);
  s.environment_radius = par.zqipenvironment_radius_m;
  s.environment_thickness = par.zqipenvironment_thickness_m;
  ondrix::output::nexus_set_beamline(b);
}

}  // namespace ondrix::instrument
