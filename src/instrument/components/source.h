// instrument/components/source.h: the generic neutron source (Source_gen) for any parameter values:
// disc or rectangle with depth, energy or wavelength band, flat, Maxwellian or tabulated
// spectrum, optional phase-space tables, focusing on a window or an angular window.
#ifndef ONDRIX_INSTRUMENT_COMPONENTS_SOURCE_H
#define ONDRIX_INSTRUMENT_COMPONENTS_SOURCE_H

#include <optional>
#include <string>

#include "runtime/coords.h"
#include "runtime/neutron_state.h"
#include "runtime/random.h"
#include "tables/table.h"

// Maxwellian 2 a^2 exp(-a / lambda^2) / lambda^5 with a = 949 / T (lambda in Angs, T in K).
double zqccsource_M(double lambda, double T);

namespace ondrix::instrument {

// One Source_gen instance: its parameters (lengths m, wavelengths Angs, energies meV,
// temperatures K, angles deg) and what the initialisation derives from them.
struct SourceGen {
  // ---- parameters ----
  double radius = 0, xwidth = 0, yheight = 0, zdepth = 0;
  double dist = 0, focus_xw = 0, focus_yh = 0, focus_aw = 0, focus_ah = 0;
  double E0 = 0, dE = 0, Emin = 0, Emax = 0;
  double lambda0 = 0, dlambda = 0, Lmin = 0, Lmax = 0;
  double I1 = 0, T1 = 0, I2 = 0, T2 = 0, I3 = 0, T3 = 0;
  std::string flux_file, xdiv_file, ydiv_file;  // empty: none
  double flux_file_perAA = 0, flux_file_log = 0;
  double verbose = 0;  // < 0: inactive in the trace
  int target_index = 0;

  // ---- derived at initialisation ----
  double lambda1 = 0, lambda2 = 0, lambda3 = 0;
  double p_in = 0;  // weight per event before solid angle and spectrum
  Table pTable{}, pTable_x{}, pTable_y{};
  double pTable_xsum = 0, pTable_ysum = 0;
  double pTable_xmin = 0, pTable_xmax = 0, pTable_dxmin = 0, pTable_dxmax = 0;
  double pTable_ymin = 0, pTable_ymax = 0, pTable_dymin = 0, pTable_dymax = 0;
  // The focusing window (0, 0, dist) of an unrotated source, and per temperature the
  // Maxwellian's a = 949 / T and 2 a^2.
  ondrix::runtime::RectTarget focus_target{};
  double maxwell_a[3] = {}, maxwell_2a2[3] = {};
  // The trace's choices, made from the values above once they are final.
  bool traced = true;               // verbose is not negative
  bool counted = true;              // verbose >= 0: the event counts as a scattering
  bool disc = false;                // radius != 0, else a rectangle
  bool deep = false;                // zdepth != 0
  bool angular = false;             // focus_aw or focus_ah != 0, else the window
  bool flux = false;                // a flux file gives the spectrum
  bool maxwell[3] = {};             // terms of the Maxwellian spectrum (without a flux file)
  bool xdiv = false, ydiv = false;  // phase-space tables with a positive sum
};

// Initialisation of instance `name`. `target` is the vector from the source to the
// component target_index places later, in the source's frame (absent: no such
// component). `ncount` is the number of events requested. Configuration errors print
// their message and end the program (status: message length, or -1).
void source_init(SourceGen& s, const char* name, std::optional<Coords> target, double ncount);

// One event: writes position, velocity and weight into `ray` (time and spin untouched).
// `rota` is the source's absolute rotation. Returns false when the event is absorbed (a
// drawn wavelength that is not positive); true also for an inactive source, which leaves
// the ray as it is.
bool source_trace(const SourceGen& s, NeutronState& ray, const Rotation rota,
                  runtime::RandomStream& stream);

// Drawing lines of the display protocol.
void source_display(const SourceGen& s);

// Releases the three tables.
void source_finally(SourceGen& s);

}  // namespace ondrix::instrument

#endif
