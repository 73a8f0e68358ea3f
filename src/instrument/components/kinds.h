// instrument/components/kinds.h: the component kinds of the instance table: the code of
// each (progress meter, source, arm, samples, monitors) and the values the instrument
// gives each instance. The source and the progress meter are here; the samples hand the ray
// to sqw/isotropic_sqw.h, the monitors to monitors/monitor_nd.h.
#ifndef ONDRIX_INSTRUMENT_COMPONENTS_KINDS_H
#define ONDRIX_INSTRUMENT_COMPONENTS_KINDS_H

#include "instrument/components.h"

namespace ondrix::instrument {

// ---- The code of each kind (kinds.cpp, progress.cpp) ----
extern const ComponentCode PROGRESS_CODE;     // Progress_bar
extern const ComponentCode SOURCE_CODE;       // Source_gen
extern const ComponentCode ARM_CODE;          // Arm
extern const ComponentCode SQW_CODE;          // Isotropic_Sqw
extern const ComponentCode MONITOR_ND_CODE;   // Monitor_nD
extern const ComponentCode MONITOR_SQW_CODE;  // Monitor_Sqw

// +1 when the sample's event is of the coherent type, else -1.
double sample_coherent_sign(const Results& res);

// ---- The values of each instance (kinds.cpp, progress.cpp) ----
void progress_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void csource_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void environment_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void environment_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void container_in_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void container_out_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void sample_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void beam_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void transfer_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);
void bank_monitor_settings(InstanceId id, InstrumentConfig& cfg, Results& res);

// Progress meter a1 (also called on their own by the tests).
void progress_init(InstanceId id, InstrumentConfig& cfg, Results& res);
Fate progress_trace(InstanceId id, const InstrumentConfig& cfg, RayState& ray, Results& res);
void progress_finally(InstanceId id, InstrumentConfig& cfg, Results& res);
// The meter's work for the ray count zqrun_num; `ray` (null in a parallel run, where
// the commits call it) gets the SCATTER line of a report.
void progress_step(const InstrumentConfig& cfg, Results& res, RayState* ray);

}  // namespace ondrix::instrument

#endif
