// instrument/parameters.h: the fifteen instrument parameters of Kolvane and their values.
#ifndef ONDRIX_INSTRUMENT_PARAMETERS_H
#define ONDRIX_INSTRUMENT_PARAMETERS_H

#include "runtime/phases.h"

extern double zqipbeam_wavelength_Angs;  // Angs
extern double zqipbeam_resolution_meV;   // meV
extern char* zqipsample_coh;             // coherent S(q,w) file
extern char* zqipsample_inc;             // incoherent S(q,w) file
extern double zqipsample_thickness_m;
extern double zqipsample_height_m;
extern double zqipsample_width_m;
extern double zqipsample_rotation_deg;
extern char* zqipcontainer;  // container S(q,w) or powder file
extern double zqipcontainer_thickness_m;
extern char* zqipenvironment;  // environment S(q,w) or powder file
extern double zqipenvironment_radius_m;
extern double zqipenvironment_thickness_m;
extern double zqipdetector_height_m;
extern double zqipsample_detector_distance_m;

namespace ondrix::instrument {
// The table that the command line fills and the run description prints, in prompt order.
inline constexpr int PARAMETER_COUNT = 15;
extern zqinputtable_row parameter_table[PARAMETER_COUNT + 1];
}  // namespace ondrix::instrument

#endif
