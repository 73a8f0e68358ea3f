// instrument/parameters.cpp: the parameter table read by the command line.
#include "instrument/parameters.h"

#include <cstddef>

#include "instrument/instrument.h"

namespace ondrix::instrument {

namespace {
// Where each row's value sits in Parameters, in the order of parameter_table.
constexpr std::size_t OFFSETS[PARAMETER_COUNT] = {
    offsetof(Parameters, zqipbeam_wavelength_Angs),
    offsetof(Parameters, zqipbeam_resolution_meV),
    offsetof(Parameters, zqipsample_coh),
    offsetof(Parameters, zqipsample_inc),
    offsetof(Parameters, zqipsample_thickness_m),
    offsetof(Parameters, zqipsample_height_m),
    offsetof(Parameters, zqipsample_width_m),
    offsetof(Parameters, zqipsample_rotation_deg),
    offsetof(Parameters, zqipcontainer),
    offsetof(Parameters, zqipcontainer_thickness_m),
    offsetof(Parameters, zqipenvironment),
    offsetof(Parameters, zqipenvironment_radius_m),
    offsetof(Parameters, zqipenvironment_thickness_m),
    offsetof(Parameters, zqipdetector_height_m),
    offsetof(Parameters, zqipsample_detector_distance_m),
};
}  // namespace

// Each row gives a parameter's name, no variable yet, a type code and its default as text. Code 0
// rows pair with double fields in OFFSETS and code 2 rows with char* fields. The all-null last row
// ends the table.
const zqinputtable_row parameter_table[] = {
    {"beam_wavelength_Angs", nullptr, 0, "2"},
    {"beam_resolution_meV", nullptr, 0, "0.1"},
    {"sample_coh", nullptr, 2, "Rb_liq_coh.sqw"},
    {"sample_inc", nullptr, 2, "Rb_liq_inc.sqw"},
    {"sample_thickness_m", nullptr, 0, "1e-3"},
    {"sample_height_m", nullptr, 0, "0.05"},
    {"sample_width_m", nullptr, 0, "0.02"},
    {"sample_rotation_deg", nullptr, 0, "45"},
    {"container", nullptr, 2, "Al.laz"},
    {"container_thickness_m", nullptr, 0, "50e-6"},
    {"environment", nullptr, 2, "Al.laz"},
    {"environment_radius_m", nullptr, 0, "0.025"},
    {"environment_thickness_m", nullptr, 0, "2e-3"},
    {"detector_height_m", nullptr, 0, "3"},
    {"sample_detector_distance_m", nullptr, 0, "4.0"},
    {nullptr, nullptr, 0, nullptr},
};
// One row per parameter plus the terminator. A new parameter needs a row here and an OFFSETS entry
// at the same index.
static_assert(sizeof parameter_table / sizeof parameter_table[0] == PARAMETER_COUNT + 1);

void parameter_rows(Parameters& values, zqinputtable_row (&rows)[PARAMETER_COUNT + 1]) {
  // Copies the terminator too, so `rows` ends the same way as parameter_table.
  for (int i = 0; i <= PARAMETER_COUNT; ++i) rows[i] = parameter_table[i];
  // Row i gets the address of the field whose offset sits at index i of OFFSETS. For example, row
  // 4 "sample_thickness_m" points at values.zqipsample_thickness_m.
  for (int i = 0; i < PARAMETER_COUNT; ++i)
    rows[i].variable = reinterpret_cast<char*>(&values) + OFFSETS[i];
}

}  // namespace ondrix::instrument

ondrix::instrument::Parameters& zqparameters() {
  // Goes through bound_run, so it names the parameters of whichever run is bound at the time of
  // the call. With no binding, it names the process's own run.
  return ondrix::instrument::bound_run().config.parameters;
}
