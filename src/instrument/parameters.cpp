// instrument/parameters.cpp: the parameter table read by the command line.
#include "instrument/parameters.h"

#include "runtime/phases.h"

double zqipbeam_wavelength_Angs;
double zqipbeam_resolution_meV;
char* zqipsample_coh;
char* zqipsample_inc;
double zqipsample_thickness_m;
double zqipsample_height_m;
double zqipsample_width_m;
double zqipsample_rotation_deg;
char* zqipcontainer;
double zqipcontainer_thickness_m;
char* zqipenvironment;
double zqipenvironment_radius_m;
double zqipenvironment_thickness_m;
double zqipdetector_height_m;
double zqipsample_detector_distance_m;

namespace ondrix::instrument {

zqinputtable_row parameter_table[] = {
    {"beam_wavelength_Angs", &zqipbeam_wavelength_Angs, 0, "2"},
    {"beam_resolution_meV", &zqipbeam_resolution_meV, 0, "0.1"},
    {"sample_coh", &zqipsample_coh, 2, "Rb_liq_coh.sqw"},
    {"sample_inc", &zqipsample_inc, 2, "Rb_liq_inc.sqw"},
    {"sample_thickness_m", &zqipsample_thickness_m, 0, "1e-3"},
    {"sample_height_m", &zqipsample_height_m, 0, "0.05"},
    {"sample_width_m", &zqipsample_width_m, 0, "0.02"},
    {"sample_rotation_deg", &zqipsample_rotation_deg, 0, "45"},
    {"container", &zqipcontainer, 2, "Al.laz"},
    {"container_thickness_m", &zqipcontainer_thickness_m, 0, "50e-6"},
    {"environment", &zqipenvironment, 2, "Al.laz"},
    {"environment_radius_m", &zqipenvironment_radius_m, 0, "0.025"},
    {"environment_thickness_m", &zqipenvironment_thickness_m, 0, "2e-3"},
    {"detector_height_m", &zqipdetector_height_m, 0, "3"},
    {"sample_detector_distance_m", &zqipsample_detector_distance_m, 0, "4.0"},
    {nullptr, nullptr, 0, nullptr},
};
static_assert(sizeof parameter_table / sizeof parameter_table[0] == PARAMETER_COUNT + 1);

}  // namespace ondrix::instrument
