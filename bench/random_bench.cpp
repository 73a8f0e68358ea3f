// Cost of the random draws and directions, in nanoseconds per call.
#include <benchmark/benchmark.h>

#include "runtime/coords.h"
#include "runtime/random.h"

namespace {

void BM_rand01(benchmark::State& state) {
  // A fixed seed makes each run draw the same sequence.
  mt_srandom(1);
  for (auto _ : state) benchmark::DoNotOptimize(rand01());
}
BENCHMARK(BM_rand01);

void BM_randnorm(benchmark::State& state) {
  // Each benchmark reseeds, so its timings do not depend on how many draws earlier benchmarks
  // made.
  mt_srandom(1);
  for (auto _ : state) benchmark::DoNotOptimize(randnorm());
}
BENCHMARK(BM_randnorm);

void BM_randtriangle(benchmark::State& state) {
  mt_srandom(1);
  for (auto _ : state) benchmark::DoNotOptimize(randtriangle());
}
BENCHMARK(BM_randtriangle);

void BM_randvec_target_circle(benchmark::State& state) {
  mt_srandom(1);
  // The outputs are overwritten on each call, and only their sum is kept.
  double x, y, z, sa;
  for (auto _ : state) {
    // Summing the four outputs into one value keeps every write live under DoNotOptimize.
    randvec_target_circle(ondrix::runtime::process_stream(), &x, &y, &z, &sa, 0.01, 0.02, 7.0,
                          0.05);
    benchmark::DoNotOptimize(x + y + z + sa);
  }
}
BENCHMARK(BM_randvec_target_circle);

void BM_randvec_target_rect_angular(benchmark::State& state) {
  mt_srandom(1);
  Rotation A;
  // A nonzero middle angle gives a rotated frame, unlike the zero-angle rotation of the next
  // benchmark.
  rot_set_rotation(A, 0, 0.3, 0);
  double x, y, z, sa;
  for (auto _ : state) {
    randvec_target_rect_angular(ondrix::runtime::process_stream(), &x, &y, &z, &sa, 0.01, 0.02, 7.0,
                                0.1, 0.05, A);
    benchmark::DoNotOptimize(x + y + z + sa);
  }
}
BENCHMARK(BM_randvec_target_rect_angular);

void BM_randvec_target_rect_real(benchmark::State& state) {
  mt_srandom(1);
  Rotation A;
  rot_set_rotation(A, 0, 0, 0);
  double x, y, z, sa;
  for (auto _ : state) {
    randvec_target_rect_real(ondrix::runtime::process_stream(), &x, &y, &z, &sa, 0.0, 0.0, 7.0,
                             0.02, 0.04, A, 0, 0, 0, 0);
    benchmark::DoNotOptimize(x + y + z + sa);
  }
}
BENCHMARK(BM_randvec_target_rect_real);

}  // namespace
