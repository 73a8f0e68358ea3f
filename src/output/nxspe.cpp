// output/nxspe.cpp: the NXSPE files of the bank's angle-time maps.
#include "output/nxspe.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/datafile.h"
#include "output/h5out.h"
#include "output/siminfo.h"
#include "runtime/constants.h"
#include "runtime/run.h"

namespace ondrix::output {

namespace {

// Whether the run's format asked for NXSPE files.
struct Request {
  bool nxspe = false;
};

// A null string on either side or a length mismatch gives false; with equal lengths the result is
// whatever contains_nocase reports for the pair.
bool equal_nocase(const char* a, const char* b) {
  if (!a || !b || std::strlen(a) != std::strlen(b)) return false;
  return contains_nocase(a, b);
}

}  // namespace

// Only a format name equal to "NXSPE" in some letter case sets the flag. Nothing here clears it;
// nxspe_reset does.
void nxspe_request(const char* format) {
  if (equal_nocase(format, "NXSPE")) runtime::run_part<Request>().nxspe = true;
}

// An HDF5 run also gets the NXSPE files, even when "NXSPE" was never requested.
bool nxspe_selected() {
  return runtime::run_part<Request>().nxspe || nexus_selected();
}

void nxspe_reset() {
  runtime::run_part<Request>().nxspe = false;
}

// Rebins an angle-time map onto equal energy-transfer bins. Rows are tubes (m = dim_m) and columns
// are time-of-flight bins (n = dim_n * dim_p). On any false return `out` is left untouched,
// because nothing is written to it before the check that follows the bin grid.
bool nxspe_spectra(const DetectorData& map, const Beamline& beamline, NxspeSpectra& out) {
  const int64_t m = map.dim_m, n = map.dim_n * map.dim_p;
  const double ei = beamline.energy, radius = beamline.bank_radius;
  if (map.rank != 2 || m <= 0 || n <= 0 || !map.intensity_array) return false;
  if (!(map.ymin > 0 && map.ymax > map.ymin && ei > 0 && radius > 0)) return false;
  // ymin > 0 keeps every time strictly positive, so radius / t below never divides by zero.
  const double dt = (map.ymax - map.ymin) / static_cast<double>(n);
  // Energy transfer at a time of flight from the sample: it grows with the time.
  const auto omega = [&](double t) {
    // The final energy is VS2E * v², so a later arrival means a slower ray and a larger Ei - Ef.
    const double v = radius / t;
    return ei - VS2E * v * v;
  };
  // dw/dt at the elastic line, t0 = radius / vi, is 2 Ei / t0.
  const double t0 = radius / std::sqrt(ei / VS2E);
  const double width = 2 * ei * dt / t0;
  // Rounding outward lays a grid of multiples of width over the whole range. For example,
  // omega(ymin) = -0.25 and omega(ymax) = 0.32 with width 0.1 give first = -3, last = 4, 7 bins
  // and edges from -0.3 to 0.4.
  const double first = std::floor(omega(map.ymin) / width);
  const double last = std::ceil(omega(map.ymax) / width);
  if (!std::isfinite(width) || !(width > 0) || !std::isfinite(first) || !std::isfinite(last))
    return false;
  const int64_t k0 = static_cast<int64_t>(first);
  const int64_t bins = static_cast<int64_t>(last) - k0;
  out.tubes = m;
  out.bins = bins;
  out.energy.resize(static_cast<size_t>(bins + 1));
  for (int64_t k = 0; k <= bins; ++k)
    out.energy[static_cast<size_t>(k)] = static_cast<double>(k0 + k) * width;
  // Both data and variance are tube-major: tube i's bins start at i * bins.
  out.data.assign(static_cast<size_t>(m * bins), 0.0);
  std::vector<double> variance(static_cast<size_t>(m * bins), 0.0);
  // The energy edges rise with j because omega increases with t.
  std::vector<double> edges(static_cast<size_t>(n + 1));
  for (int64_t j = 0; j <= n; ++j)
    edges[static_cast<size_t>(j)] = omega(map.ymin + static_cast<double>(j) * dt);
  for (int64_t j = 0; j < n; ++j) {
    const double a = edges[static_cast<size_t>(j)], b = edges[static_cast<size_t>(j) + 1];
    // Starting one bin below a's bin, clamped into [0, bins-1], keeps rounding at a bin boundary
    // from skipping the first overlapped bin.
    const int64_t lowest =
        std::clamp<int64_t>(static_cast<int64_t>(std::floor(a / width)) - k0 - 1, 0, bins - 1);
    for (int64_t i = 0; i < m; ++i) {
      // Transposed maps store tubes fastest (column-major); the others store time fastest.
      const int64_t at = map.transposed ? i + j * m : i * n + j;
      const double value = map.intensity_array[at];
      const double error = map.error_array ? map.error_array[at] : 0.0;
      if (value == 0 && error == 0) continue;
      double* row = &out.data[static_cast<size_t>(i * bins)];
      double* var = &variance[static_cast<size_t>(i * bins)];
      // The time bin's share of each energy bin it overlaps; the shares add up to 1.
      for (int64_t k = lowest; k < bins && out.energy[static_cast<size_t>(k)] < b; ++k) {
        const double lo = std::max(a, out.energy[static_cast<size_t>(k)]);
        const double hi = std::min(b, out.energy[static_cast<size_t>(k) + 1]);
        if (hi <= lo) continue;
        // The shares split the value in proportion to overlap. Each variance gains share² *
        // error², as for uncorrelated parts.
        const double share = (hi - lo) / (b - a);
        row[k] += share * value;
        var[k] += share * share * error * error;
      }
    }
  }
  out.error.resize(variance.size());
  for (size_t k = 0; k < variance.size(); ++k) {
    // Dividing by the width makes the values per meV, matching the "*meV^-1" units that
    // nxspe_write attaches.
    out.data[k] /= width;
    out.error[k] = std::sqrt(variance[k]) / width;
  }
  // The step may be negative when xmax < xmin; the widths use its magnitude. A negative centre,
  // being on the other side of the beam, becomes azimuth 180.
  const double step = (map.xmax - map.xmin) / static_cast<double>(m);
  // This is the full angle a tube's length subtends at the bank radius: a 2 m tube at 1 m gives 2
  // * atan(1) = 90 degrees.
  const double height = 2 * std::atan(0.5 * beamline.bank_height / radius) * 180 / PI;
  out.polar.resize(static_cast<size_t>(m));
  out.azimuthal.resize(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) {
    const double centre = map.xmin + (static_cast<double>(i) + 0.5) * step;
    out.polar[static_cast<size_t>(i)] = std::fabs(centre);
    out.azimuthal[static_cast<size_t>(i)] = centre < 0 ? 180 : 0;
  }
  out.polar_width.assign(static_cast<size_t>(m), std::fabs(step));
  out.azimuthal_width.assign(static_cast<size_t>(m), height);
  out.distance.assign(static_cast<size_t>(m), radius);
  return true;
}

bool nxspe_write(const std::string& path, const NxspeSpectra& sp, const Beamline& beamline) {
  // Turns off HDF5's automatic printing of its error stack.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by our warning
  H5Out h;
  const Handle access = h.keep(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // A strong close degree closes every object still open in the file when the file itself is
  // closed.
  h.check(H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG));
  Handle file = h.keep(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
  {
    h.attr_text(file.get(), "NX_class", "NXroot");
    h.attr_text(file.get(), "default", "entry");
    h.attr_text(file.get(), "creator", std::string("Kolvane ") + KOLVANE_VERSION);
    const Handle entry = h.group(file.get(), "entry", "NXentry");
    const hid_t e = entry.get();
    h.attr_text(e, "default", "data");
    const Handle definition = h.text(e, "definition", "NXSPE");
    h.attr_text(definition.get(), "version", "1.3");
    const Handle program = h.text(e, "program_name", "Kolvane");
    h.attr_text(program.get(), "version", KOLVANE_VERSION);

    const Handle info = h.group(e, "NXSPE_info", "NXcollection");
    h.number(info.get(), "fixed_energy", beamline.energy, "meV");
    const int32_t no_scaling = 0;
    // A rank-0 data set holding a single int32.
    h.dataset(info.get(), "ki_over_kf_scaling", H5T_NATIVE_INT32, 0, nullptr, &no_scaling);
    h.number(info.get(), "psi", 0.0, "degree");

    const Handle data = h.group(e, "data", "NXdata");
    const hid_t g = data.get();
    h.attr_text(g, "signal", "data");
    // "." leaves the tube dimension without an axis data set, while the second dimension takes
    // "energy".
    h.attr_texts(g, "axes", {".", "energy"});
    h.attr_int(g, "energy_indices", 1);
    const hsize_t dims[2] = {static_cast<hsize_t>(sp.tubes), static_cast<hsize_t>(sp.bins)};
    const std::string units = intensity_units(beamline) + "*meV^-1";
    const Handle values = h.doubles(g, "data", 2, dims, sp.data.data());
    h.attr_text(values.get(), "units", units.c_str());
    h.attr_int(values.get(), "signal", 1);
    h.attr_text(values.get(), "axes", "polar:energy");
    const Handle errors = h.doubles(g, "error", 2, dims, sp.error.data());
    h.attr_text(errors.get(), "units", units.c_str());
    h.numbers(g, "energy", sp.energy, "meV");
    h.numbers(g, "polar", sp.polar, "degree");
    h.numbers(g, "polar_width", sp.polar_width, "degree");
    h.numbers(g, "azimuthal", sp.azimuthal, "degree");
    h.numbers(g, "azimuthal_width", sp.azimuthal_width, "degree");
    h.numbers(g, "distance", sp.distance, "m");

    const Handle instrument = h.group(e, "instrument", "NXinstrument");
    h.text(instrument.get(), "name", "Kolvane");
    const Handle fermi = h.group(instrument.get(), "fermi", "NXfermi_chopper");
    h.number(fermi.get(), "energy", beamline.energy, "meV");

    const Handle sample = h.group(e, "sample", "NXsample");
    h.number(sample.get(), "rotation_angle", beamline.sample.rotation, "degree");
    h.text(sample.get(), "seblock", "");
    if (beamline.sample.temperature > 0)
      h.number(sample.get(), "temperature", beamline.sample.temperature, "K");
  }
  // An invalid file handle means H5Fcreate failed.
  if (!file.valid()) return false;
  // file.reset() reports whether the close succeeded; a failed close also makes the write fail.
  const bool closed = file.reset();
  return h.ok && closed;
}

void nxspe_add(const DetectorData& d) {
  const Beamline& b = nexus_beamline();
  // Nothing is written for runs without NXSPE or HDF5 output, when output files are disabled, or
  // before the instrument has set the beamline.
  if (!nxspe_selected() || zqrun().zqdisable_output_files || !b.set) return;
  bool map = false;
  for (const std::string& name : b.angle_time_maps) map = map || name == d.component;
  // Only the components listed as angle-time maps qualify, and never in their per-record "list"
  // formats.
  if (!map || contains_nocase(d.format.c_str(), "list")) return;
  NxspeSpectra spectra;
  if (!nxspe_spectra(d, b, spectra)) return;
  const std::string path = zqfull_file(d.component.c_str(), "nxspe");
  // In the same directory, so that the rename that replaces the file is atomic.
  const std::string temp = path + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
  bool ok = nxspe_write(temp, spectra, b);
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    // On failure the temporary file is removed and the previous file at `path` stays in place.
    std::remove(temp.c_str());
    report_write_failure(path, "nxspe_save");
  }
}

}  // namespace ondrix::output
