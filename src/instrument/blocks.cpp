// instrument/blocks.cpp: tracers, block records and the commit of parallel runs.
#include "instrument/blocks.h"

#include "instrument/checkpoint.h"
#include "instrument/components/kinds.h"
#include "instrument/instrument.h"
#include "runtime/messages.h"
#include "runtime/propagate.h"

namespace ondrix::instrument {
namespace {

// Each thread uses one tracer, which owns its ray state and its own Results from tracer_results,
// so tracing a block never writes the run's counters.
class Tracer final : public runtime::BlockTracer {
 public:
  Tracer() : res_(tracer_results()) {}

  void trace(uint64_t block, uint64_t rays, runtime::BlockResult& out) override {
    // The ray generator is reseeded from the run seed and the block number before each block.
    runtime::seed_block(ray_.rng, zqrun().zqseed, block);
    BlockRecord& rec = static_cast<BlockRecord&>(out);
    rec.events.clear();
    // Counters are zeroed per block so that the record holds only this block's partial sums; ids
    // run from 0 to ZQ_NUM_COMP inclusive, matching the arrays' size.
    for (int id = 0; id <= ZQ_NUM_COMP; ++id) {
      res_.zqNCounter[id] = res_.zqPCounter[id] = res_.zqP2Counter[id] = res_.zqAbsorbProp[id] = 0;
      if (res_.sqw[id] != nullptr) res_.sqw[id]->VarSqw.largest_factor = 0;
    }
    // Monitor event sinks built from res_.record push this block's events into rec, in ray order.
    res_.record = &rec;
    const InstrumentConfig& cfg = config();
    for (uint64_t i = 0; i < rays; ++i) {
      zqgenstate(ray_.neutron);
      trace_ray(cfg, ray_, res_);
    }
    for (int id = 0; id <= ZQ_NUM_COMP; ++id) {
      rec.N[id] = res_.zqNCounter[id];
      rec.P[id] = res_.zqPCounter[id];
      rec.P2[id] = res_.zqP2Counter[id];
      rec.absorbed[id] = res_.zqAbsorbProp[id];
      // Instances without an S(q,w) record give empty sums and a largest factor of 0.
      rec.sqw[id] = res_.sqw[id] != nullptr ? isotropic_sqw_take_sums(*res_.sqw[id]) : SqwSums{};
      rec.largest[id] = res_.sqw[id] != nullptr ? res_.sqw[id]->VarSqw.largest_factor : 0;
    }
  }

 private:
  RayState ray_;
  Results res_;
};

}  // namespace

Results tracer_results() {
  Results& run = results();
  Results res;
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    if (run.monitor[id] != nullptr) {
      const MonitorInstance& m = *run.monitor[id];
      // Matching the component code's address picks out Monitor_nD instances; any of them that
      // cannot defer its events stops the run before tracing starts.
      if (&component_code(id) == &MONITOR_ND_CODE && !monitors::monitor_can_defer(m.vars))
        fatal(1, stderr, "Error: monitor %s cannot trace in parallel (--threads)\n",
              instance_name(id));
      res.monitor[id] = std::make_unique<MonitorInstance>(m);
    }
    if (run.sqw[id] != nullptr) res.sqw[id] = isotropic_sqw_tracer_copy(*run.sqw[id]);
  }
  return res;
}

std::unique_ptr<runtime::BlockTracer> new_tracer() {
  return std::make_unique<Tracer>();
}

std::unique_ptr<runtime::BlockResult> new_block() {
  return std::make_unique<BlockRecord>();
}

// Commit adds the partial sums and keeps the largest factor as a maximum rather than a sum.
void commit_block(runtime::BlockResult& block) {
  const BlockRecord& rec = static_cast<const BlockRecord&>(block);
  Results& res = results();
  for (int id = 0; id <= ZQ_NUM_COMP; ++id) {
    res.zqNCounter[id] += rec.N[id];
    res.zqPCounter[id] += rec.P[id];
    res.zqP2Counter[id] += rec.P2[id];
    res.zqAbsorbProp[id] += rec.absorbed[id];
    if (res.sqw[id] != nullptr) {
      isotropic_sqw_add_sums(*res.sqw[id], rec.sqw[id]);
      double& largest = res.sqw[id]->VarSqw.largest_factor;
      if (rec.largest[id] > largest) largest = rec.largest[id];
    }
  }
  // One memo set is shared by all of the block's replayed events.
  ondrix::monitors::TraceMemos memos;
  for (const MonitorEvent& e : rec.events) {
    // Each event's id must name an instance that has a monitor in the run's results.
    MonitorInstance& m = *res.monitor[e.id];
    m.vars.Ray = e.ray;
    m.vars.User_Value1 = e.user[0];
    m.vars.User_Value2 = e.user[1];
    m.vars.User_Value3 = e.user[2];
    ondrix::monitors::record_handed_event(m.defs, m.vars, memos);
  }
}

// Progress is reported first, then any due checkpoint is written, so it includes the block just
// committed.
void block_committed() {
  progress_step(config(), results(), nullptr);
  checkpoint_if_due();
}

}  // namespace ondrix::instrument
