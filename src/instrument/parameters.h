// instrument/parameters.h: the fifteen instrument parameters of Kolvane and their values.
#ifndef ONDRIX_INSTRUMENT_PARAMETERS_H
#define ONDRIX_INSTRUMENT_PARAMETERS_H

#include "runtime/phases.h"

namespace ondrix::instrument {

// One run's parameter values, set by its command line; each named as the parameter with
// "zqip" before it.
struct Parameters {
  double zqipbeam_wavelength_Angs = 0;  // Angs
  double zqipbeam_resolution_meV = 0;   // meV
  char* zqipsample_coh = nullptr;       // coherent S(q,w) file
  char* zqipsample_inc = nullptr;       // incoherent S(q,w) file
  double zqipsample_thickness_m = 0;
  double zqipsample_height_m = 0;
  double zqipsample_width_m = 0;
  double zqipsample_rotation_deg = 0;
  char* zqipcontainer = nullptr;  // container S(q,w) or powder file
  double zqipcontainer_thickness_m = 0;
  char* zqipenvironment = nullptr;  // environment S(q,w) or powder file
  double zqipenvironment_radius_m = 0;
  double zqipenvironment_thickness_m = 0;
  double zqipdetector_height_m = 0;
  double zqipsample_detector_distance_m = 0;
};

inline constexpr int PARAMETER_COUNT = 15;
// The parameters in prompt order: name, type and default, with no variable.
extern const zqinputtable_row parameter_table[PARAMETER_COUNT + 1];
// The table that the command line fills and the run description prints: parameter_table
// with each row's variable in `values`.
void parameter_rows(Parameters& values, zqinputtable_row (&rows)[PARAMETER_COUNT + 1]);

}  // namespace ondrix::instrument

// The bound run's parameter values.
ondrix::instrument::Parameters& zqparameters();

#endif
