// instrument/blocks.h: the instrument's side of parallel runs. Each thread traces blocks
// with its own ray state and its own copy of the small per-instance records (the large
// monitor maps and S(q,w) tables are not copied); what a block adds is kept in a
// BlockRecord: the monitors' events, as the inputs of their accumulation, and small
// partial sums of the counters. The commit adds the records to the run's results in
// block order, replaying the events into the monitors.
#ifndef ONDRIX_INSTRUMENT_BLOCKS_H
#define ONDRIX_INSTRUMENT_BLOCKS_H

#include <memory>
#include <vector>

#include "instrument/state.h"
#include "runtime/blocks.h"

namespace ondrix::instrument {

// One monitor event: what Monitor_nD_Trace reads.
struct MonitorEvent {
  InstanceId id;
  MonitorRay ray;
  double user[3];
};

struct BlockRecord : runtime::BlockResult {
  double N[ZQ_NUM_COMP + 1] = {};
  double P[ZQ_NUM_COMP + 1] = {};
  double P2[ZQ_NUM_COMP + 1] = {};
  double absorbed[ZQ_NUM_COMP + 1] = {};
  SqwSums sqw[ZQ_NUM_COMP + 1] = {};
  double largest[ZQ_NUM_COMP + 1] = {};  // the samples' largest weight factor in the block
  std::vector<MonitorEvent> events;      // in ray order
};

// Sends a monitor's events to the block record of a tracer; no sink without one.
class EventRecorder final : public monitors::EventSink {
 public:
  EventRecorder(BlockRecord* record, InstanceId id) : record_(record), id_(id) {}
  monitors::EventSink* sink() { return record_ != nullptr ? this : nullptr; }
  void record(const MonitorVars& v) override {
    record_->events.push_back({id_, v.Ray, {v.User_Value1, v.User_Value2, v.User_Value3}});
  }

 private:
  BlockRecord* record_;
  InstanceId id_;
};

// A tracer's results: its own copy of the run's small per-instance records (the monitors'
// settings, the samples' records; the large maps and tables are shared), with no block
// record yet. Ends the process on a monitor that cannot hand its events on.
Results tracer_results();

// The entry points handed to the run frame (instrument phases).
std::unique_ptr<runtime::BlockTracer> new_tracer();
std::unique_ptr<runtime::BlockResult> new_block();
void commit_block(runtime::BlockResult& block);
void block_committed();

}  // namespace ondrix::instrument

#endif
