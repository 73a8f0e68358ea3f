// Cost of recording one event: a 2D map (the bank detectors) and an event list.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "monitors/monitor_nd.h"

namespace {

struct Bench {
  MonitorDefs defs{};
  std::unique_ptr<MonitorVars> holder = std::make_unique<MonitorVars>();
  MonitorVars& v = *holder;
  explicit Bench(const char* options) {
    std::strcpy(v.Component_Name, "Bench");
    std::strcpy(v.Options, options);
    Monitor_nD_Init(&defs, &v, 8, 3, 8, 0, 0, 0, 0, 0, 0);
    v.File_Name[0] = '\0';  // a full list is flushed without writing a file
  }
  ~Bench() { Monitor_nD_Finally(&defs, &v); }
};

// Rays spread over the map so that the bins touched vary; made before timing.
struct Rays {
  static constexpr uint64_t COUNT = 4096;
  MonitorRay ray[COUNT];
  Rays() {
    for (uint64_t i = 0; i < COUNT; ++i) {
      const double a = 0.0005 * static_cast<double>(i % 2000);
      ray[i] = MonitorRay{4 * std::sin(a),
                          0.1,
                          4 * std::cos(a),
                          2000 * std::sin(a),
                          0,
                          2000 * std::cos(a),
                          0,
                          0,
                          0,
                          0.001 + 7e-7 * static_cast<double>(i),
                          1e-3};
    }
  }
};
const Rays RAYS;

void fill_ray(MonitorVars& v, uint64_t i) {
  v.Ray = RAYS.ray[i % Rays::COUNT];
}

void BM_Map2D(benchmark::State& state) {
  Bench b("banana angle limits=[-30 140] time limits=[0.001 0.004] all bins=468");
  uint64_t i = 0;
  for (auto _ : state) {
    fill_ray(b.v, ++i);
    benchmark::DoNotOptimize(Monitor_nD_Trace(&b.defs, &b.v));
  }
}
BENCHMARK(BM_Map2D);

void BM_TransferMap2D(benchmark::State& state) {
  Bench b("user1 limits=[0 9.42478] user2 limits=[-40.9021 81.8042] all bins=468 banana");
  uint64_t i = 0;
  for (auto _ : state) {
    fill_ray(b.v, ++i);
    b.v.User_Value1 = 0.004 * static_cast<double>(i % 2000);
    b.v.User_Value2 = -40 + 0.01 * static_cast<double>(i % 10000);
    benchmark::DoNotOptimize(Monitor_nD_Trace(&b.defs, &b.v));
  }
}
BENCHMARK(BM_TransferMap2D);

void BM_EventList(benchmark::State& state) {
  // Every event stored: the block is larger than the run.
  Bench b("list=2000000 angle t");
  uint64_t i = 0;
  for (auto _ : state) {
    fill_ray(b.v, ++i);
    benchmark::DoNotOptimize(Monitor_nD_Trace(&b.defs, &b.v));
  }
}
BENCHMARK(BM_EventList)->Iterations(1000000);

void BM_EventListAll(benchmark::State& state) {
  // All events: the buffer grows to 20000 rows, then is flushed and reused.
  Bench b("list all angle t");
  uint64_t i = 0;
  for (auto _ : state) {
    fill_ray(b.v, ++i);
    benchmark::DoNotOptimize(Monitor_nD_Trace(&b.defs, &b.v));
  }
}
BENCHMARK(BM_EventListAll);

}  // namespace
