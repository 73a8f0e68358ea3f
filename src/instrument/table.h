// instrument/table.h: the instance table: one row per instance, in trace order, with
// its placement, its condition, the code the instrument adds and its component code. A
// constant the compiler sees, so that the trace of a ray unrolls over it.
#ifndef ONDRIX_INSTRUMENT_TABLE_H
#define ONDRIX_INSTRUMENT_TABLE_H

#include <cmath>

#include "instrument/components/kinds.h"
#include "instrument/parameters.h"
#include "runtime/random.h"

namespace ondrix::instrument {
namespace table {

// The zero vector, used in the rows below both as an offset of no length and as a rotation of zero
// degrees about each axis.
constexpr Coords origin() {
  return Coords{0, 0, 0};
}
// SamplePos sits 7 m along z from a1, and every sample-area instance is placed relative to it.
inline Coords seven_metres_along_z() {
  return Coords{0, 0, 7};
}
// Reads the parameters when called, so it follows the command line. SampleIn sits upstream of
// SamplePos by the environment radius (sign ignored) plus 0.01 m, e.g. a radius of 0.05 m puts it
// at z = -0.06 m.
inline Coords sample_in_offset() {
  return Coords{0, 0, -std::fabs(zqparameters().zqipenvironment_radius_m) - 0.01};
}
// Turns about the vertical y axis by the sample rotation in degrees. Only the container and sample
// rows use it, so the environment keeps the unturned frame.
inline Coords sample_turn() {
  return Coords{0, zqparameters().zqipsample_rotation_deg, 0};
}

// Null text and empty text both count as unset.
inline bool is_set(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// ---- Presence (from the parameters) ----
inline bool environment_present() {
  // Both Environment rows are present only with a named environment of positive thickness.
  return is_set(zqparameters().zqipenvironment) && zqparameters().zqipenvironment_thickness_m > 0;
}
inline bool container_present() {
  // The container also needs a positive sample height, so a sample of zero height drops its
  // container as well.
  return is_set(zqparameters().zqipcontainer) && zqparameters().zqipsample_height_m > 0 &&
         zqparameters().zqipcontainer_thickness_m > 0;
}
inline bool sample_present() {
  // Both sample width and height must be positive; zero in either removes Sample_in.
  return zqparameters().zqipsample_width_m > 0 && zqparameters().zqipsample_height_m > 0;
}

// ---- Conditions (on the ray's flags) ----
inline bool any_scattering(const RayState& r) {
  // True once anything has scattered in the sample, container or environment; the total detectors
  // record only such rays.
  return r.flag_sample != 0 || r.flag_env != 0;
}
// flag_sample is 1 only after one scattering with a positive sign from sample_class.
inline bool single_coherent(const RayState& r) {
  return r.flag_sample == 1;
}
// flag_sample is -1 only after one scattering with a negative sign.
inline bool single_incoherent(const RayState& r) {
  return r.flag_sample == -1;
}
// Two or more sample scatterings of either sign, e.g. 2 or -3; the values 0, 1 and -1 fail.
inline bool multiple(const RayState& r) {
  return r.flag_sample > 1 || r.flag_sample < -1;
}
// Any container or environment scattering, whatever the sample did, so one ray can count both here
// and in a sample class.
inline bool env_scattering(const RayState& r) {
  return r.flag_env != 0;
}

// ---- Code added by the instrument ----
inline void reset_flags(const InstrumentConfig&, RayState& r, const Results&) {
  // This is the added code of a1, the first row, so each ray starts its trace with both flags
  // cleared.
  r.flag_env = 0;
  r.flag_sample = 0;
}
// Time origin at the sample position: a nominal ray reaches it at a time drawn from a
// triangle of full width dt0 centred on 0.
inline void time_origin(const InstrumentConfig& cfg, RayState& r, const Results&) {
  // The subtracted term is the flight time over the SampleIn offset, so a nominal ray reaches
  // SamplePos near t = 0. With env_radius 0.05 m and vi 2000 m/s, that term is 0.06 / 2000 = 3e-5
  // s.
  r.neutron.t = 0.5 * cfg.dt0 * randtriangle(r.rng) - (std::fabs(cfg.env_radius) + 0.01) / cfg.vi;
  r.flag_env = 0;
  r.flag_sample = 0;
}
inline void count_env(const InstrumentConfig&, RayState& r, const Results&) {
  // Adds one per scattering instance, not per scattering: two scatterings in Environment_in still
  // add 1.
  if (r.zqScattered != 0) r.flag_env += 1;
}
inline void sample_class(const InstrumentConfig&, RayState& r, const Results& res) {
  // Overwrites flag_sample with the scattering count times the sign read from the results. Sign +1
  // with 2 scatterings gives 2 (multiple), sign -1 with 1 gives -1 (single incoherent), and no
  // scattering gives 0.
  r.flag_sample = static_cast<int>(sample_coherent_sign(res) * r.zqScattered);
}
// Removes from the time the extra length of a path that ends at height h on the bank.
inline void height_correction(const InstrumentConfig& cfg, RayState& r, const Results&) {
  // Edits the ray in place, so every detector row after SampleOut reads the corrected time.
  NeutronState& n = r.neutron;
  const double R = cfg.det_radius;
  // The ray covers the bank's radius R horizontally, in R / (horizontal speed).
  const double horizontal = std::sqrt(n.vx * n.vx + n.vz * n.vz);
  // h is the height at which the ray reaches horizontal distance R. With y = 0, R = 2.5 m and
  // vy/horizontal = 0.2, h = 0.5 m and the path is sqrt(6.25 + 0.25) = 2.5495 m. At 2000 m/s the
  // extra 0.0495 m takes 2.475e-5 s off t.
  const double h = n.y + R * n.vy / horizontal;
  n.t -= (std::sqrt(R * R + h * h) - R) / cfg.vi;
}

// Short names for the component code tables, used in the code column of the rows.
inline constexpr const ComponentCode* Progress = &PROGRESS_CODE;
inline constexpr const ComponentCode* Source = &SOURCE_CODE;
inline constexpr const ComponentCode* Arm = &ARM_CODE;
inline constexpr const ComponentCode* Sqw = &SQW_CODE;
inline constexpr const ComponentCode* MonitorNd = &MONITOR_ND_CODE;
inline constexpr const ComponentCode* MonitorSqw = &MONITOR_SQW_CODE;

// clang-format off
inline constexpr InstanceRow INSTANCES[ZQ_NUM_COMP] = {
  // id                  name                 type             at [m]                at relative to        rotated [deg] rotated relative to   present if           condition          values                     added code         code
  {ID_a1,                "a1",                "Progress_bar",  origin,               ID_none,              origin,      ID_none,              nullptr,             nullptr,           progress_settings,         reset_flags,       Progress},
  {ID_csource,           "csource",           "Source_gen",    origin,               ID_a1,                origin,      ID_a1,                nullptr,             nullptr,           csource_settings,          nullptr,           Source},
  {ID_SamplePos,         "SamplePos",         "Arm",           seven_metres_along_z, ID_a1,                origin,      ID_a1,                nullptr,             nullptr,           nullptr,                   nullptr,           Arm},
  {ID_SampleIn,          "SampleIn",          "Monitor_nD",    sample_in_offset,     ID_SamplePos,         origin,      ID_SamplePos,         nullptr,             nullptr,           beam_monitor_settings,     time_origin,       MonitorNd},
  {ID_Environment_in,    "Environment_in",    "Isotropic_Sqw", origin,               ID_SamplePos,         origin,      ID_SamplePos,         environment_present, nullptr,           environment_in_settings,   count_env,         Sqw},
  {ID_Container_in,      "Container_in",      "Isotropic_Sqw", origin,               ID_SamplePos,         sample_turn, ID_SamplePos,         container_present,   nullptr,           container_in_settings,     count_env,         Sqw},
  {ID_Sample_in,         "Sample_in",         "Isotropic_Sqw", origin,               ID_SamplePos,         sample_turn, ID_SamplePos,         sample_present,      nullptr,           sample_settings,           sample_class,      Sqw},
  {ID_Container_out,     "Container_out",     "Isotropic_Sqw", origin,               ID_SamplePos,         sample_turn, ID_SamplePos,         container_present,   nullptr,           container_out_settings,    count_env,         Sqw},
  {ID_Environment_out,   "Environment_out",   "Isotropic_Sqw", origin,               ID_SamplePos,         origin,      ID_SamplePos,         environment_present, nullptr,           environment_out_settings,  count_env,         Sqw},
  {ID_SampleOut,         "SampleOut",         "Arm",           origin,               ID_SamplePos,         origin,      ID_SamplePos,         nullptr,             nullptr,           nullptr,                   height_correction, Arm},
  {ID_Detector_nM,       "Detector_nM",       "Monitor_Sqw",   origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             any_scattering,    transfer_monitor_settings, nullptr,           MonitorSqw},
  {ID_Detector_nM_coh,   "Detector_nM_coh",   "Monitor_Sqw",   origin,               ID_Detector_nM,       origin,      ID_Detector_nM,       nullptr,             single_coherent,   transfer_monitor_settings, nullptr,           MonitorSqw},
  {ID_Detector_nM_inc,   "Detector_nM_inc",   "Monitor_Sqw",   origin,               ID_Detector_nM_coh,   origin,      ID_Detector_nM_coh,   nullptr,             single_incoherent, transfer_monitor_settings, nullptr,           MonitorSqw},
  {ID_Detector_nM_multi, "Detector_nM_multi", "Monitor_Sqw",   origin,               ID_Detector_nM_inc,   origin,      ID_Detector_nM_inc,   nullptr,             multiple,          transfer_monitor_settings, nullptr,           MonitorSqw},
  {ID_Detector_nM_env,   "Detector_nM_env",   "Monitor_Sqw",   origin,               ID_Detector_nM_multi, origin,      ID_Detector_nM_multi, nullptr,             env_scattering,    transfer_monitor_settings, nullptr,           MonitorSqw},
  {ID_M_total,           "M_total",           "Monitor_nD",    origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             any_scattering,    bank_monitor_settings,     nullptr,           MonitorNd},
  {ID_M_single_coh,      "M_single_coh",      "Monitor_nD",    origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             single_coherent,   bank_monitor_settings,     nullptr,           MonitorNd},
  {ID_M_single_inc,      "M_single_inc",      "Monitor_nD",    origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             single_incoherent, bank_monitor_settings,     nullptr,           MonitorNd},
  {ID_M_multi,           "M_multi",           "Monitor_nD",    origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             multiple,          bank_monitor_settings,     nullptr,           MonitorNd},
  {ID_M_env_container,   "M_env_container",   "Monitor_nD",    origin,               ID_SampleOut,         origin,      ID_SampleOut,         nullptr,             env_scattering,    bank_monitor_settings,     nullptr,           MonitorNd},
};
// clang-format on

// Every row sits at its id, and every reference points to an earlier instance.
constexpr bool rows_in_order() {
  // An id must equal its index plus one, and a reference passes only when it is at most that
  // index, i.e. it names an earlier id. a1 refers to ID_none and passes, so ID_none is at most 0.
  for (int i = 0; i < ZQ_NUM_COMP; ++i) {
    if (INSTANCES[i].id != i + 1) return false;
    if (INSTANCES[i].at_ref > i || INSTANCES[i].rot_ref > i) return false;
  }
  return true;
}
// Checked at compile time: reordering rows, or referring to a later instance, stops the build.
static_assert(rows_in_order());

}  // namespace table
}  // namespace ondrix::instrument

#endif
