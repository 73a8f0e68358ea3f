// instrument/instances.h: the instances of the Kolvane instrument, by id in trace order.
// The instance table (instrument/table.h) has one row per id, in this order; every other
// place names an instance by its id, never by its position.
#ifndef ONDRIX_INSTRUMENT_INSTANCES_H
#define ONDRIX_INSTRUMENT_INSTANCES_H

namespace ondrix::instrument {

enum InstanceId : int {
  ID_none,  // the fixed frame: absolute placement
  ID_a1,
  ID_csource,
  ID_SamplePos,
  ID_SampleIn,
  ID_Environment_in,
  ID_Container_in,
  ID_Sample_in,
  ID_Container_out,
  ID_Environment_out,
  ID_SampleOut,
  ID_Detector_nM,
  ID_Detector_nM_coh,
  ID_Detector_nM_inc,
  ID_Detector_nM_multi,
  ID_Detector_nM_env,
  ID_M_total,
  ID_M_single_coh,
  ID_M_single_inc,
  ID_M_multi,
  ID_M_env_container,
  ID_end
};

// Instances 1 .. ZQ_NUM_COMP; arrays by id have ZQ_NUM_COMP + 1 entries (0: fixed frame).
inline constexpr int ZQ_NUM_COMP = ID_end - 1;

// The instance after `id` in trace order.
constexpr InstanceId next(InstanceId id) {
  return static_cast<InstanceId>(id + 1);
}

}  // namespace ondrix::instrument

#endif
