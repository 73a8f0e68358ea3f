// Cost of one MT19937 output, the draw under every random number of a run.
#include <benchmark/benchmark.h>

#include "runtime/mt.h"
#include "runtime/signals.h"

namespace {

void BM_MtRandom(benchmark::State& state) {
  mt_srandom(5489);
  for (auto _ : state) benchmark::DoNotOptimize(mt_random());
  // Reported as "time_per_output": CPU time per call, refills included.
  state.counters["time_per_output"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MtRandom);

// The signal test made between two rays: one relaxed flag load.
void BM_SignalCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zqsig_pending());
  state.counters["time_per_check"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignalCheck);

}  // namespace
