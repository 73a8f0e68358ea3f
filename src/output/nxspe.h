// output/nxspe.h: NXSPE files, one per angle-time map of the detector bank: per tube the
// intensity against energy transfer, with the tube's angles and distance and the incident
// energy, as direct-geometry analysis loads a reduced measurement.
#ifndef ONDRIX_OUTPUT_NXSPE_H
#define ONDRIX_OUTPUT_NXSPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/detector.h"
#include "output/nexus.h"

namespace ondrix::output {

// With the format name "NXSPE" (any letter case) the run writes the text files of the
// default format and the NXSPE files; with "HDF5" it writes them beside ondrix.h5. The
// request outlives the format name, which the default format's name replaces.
void nxspe_request(const char* format);
bool nxspe_selected();
void nxspe_reset();  // forgets the request (tests)

// An angle-time map turned into spectra over energy transfer.
struct NxspeSpectra {
  int64_t tubes = 0, bins = 0;
  std::vector<double> energy;       // bins + 1 edges of Ei - E_f, meV, increasing
  std::vector<double> data, error;  // tubes x bins, row by row, per meV
  std::vector<double> polar, polar_width, azimuthal, azimuthal_width, distance;
};

// The spectra of a map of angle (x, degrees) against the time of flight from the sample
// (y, s) of a bank of radius `beamline.bank_radius`. Each time bin's intensity is spread
// evenly in energy transfer over the energy bins it covers, so that every tube keeps its
// sum. The energy bins are as wide as a time bin is at the elastic line, with an edge at
// 0. False when the map cannot give finite energies (a time limit not above 0).
bool nxspe_spectra(const DetectorData& map, const Beamline& beamline, NxspeSpectra& out);

// Writes one NXSPE file at `path` (truncated). False when any write failed.
bool nxspe_write(const std::string& path, const NxspeSpectra& spectra, const Beamline& beamline);

// At a save, for each angle-time map of the bank while NXSPE is selected: writes
// "<component>.nxspe" into the output directory through a temporary file that then
// replaces it. On failure prints "Warning: could not write output file '<path>'
// (nxspe_save)" and marks the run as failed (write_failed).
void nxspe_add(const DetectorData& d);

}  // namespace ondrix::output

#endif
