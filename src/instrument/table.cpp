// instrument/table.cpp: rows of the instance table by id.
#include "instrument/table.h"

namespace ondrix::instrument {

const InstanceRow& instance_row(InstanceId id) {
  return table::INSTANCES[id - 1];
}

}  // namespace ondrix::instrument
