// Cost of the frame change of a ray and of the rotation algebra, in nanoseconds per call.
#include <benchmark/benchmark.h>

#include "runtime/coords.h"
#include "runtime/propagate.h"

namespace {

// Each call starts from the same position because x, y and z are reset after every change, while
// the velocity and spin outputs are fed back unchanged into the next call.
void frame_change(benchmark::State& state, double phx, double phy, double phz) {
  Rotation t;
  rot_set_rotation(t, phx, phy, phz);
  const Coords a = coords_set(0.1, -0.2, 7.0);
  double x = 0.01, y = 0.02, z = 0.03, vx = 1, vy = 2, vz = 2000, sx = 0, sy = 0, sz = 0;
  for (auto _ : state) {
    zqcoordschange(a, t, &x, &y, &z, &vx, &vy, &vz, &sx, &sy, &sz);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(vz);
    x = 0.01, y = 0.02, z = 0.03;
  }
}

void BM_zqcoordschange_rotated(benchmark::State& state) {
  frame_change(state, 0.1, 0.5, 0.2);
}
BENCHMARK(BM_zqcoordschange_rotated);

void BM_zqcoordschange_identity(benchmark::State& state) {
  // All-zero angles give the identity rotation, so this pair times the same call with and without
  // a rotation.
  frame_change(state, 0, 0, 0);
}
BENCHMARK(BM_zqcoordschange_identity);

void BM_rot_apply(benchmark::State& state) {
  Rotation t;
  rot_set_rotation(t, 0.1, 0.5, 0.2);
  Coords c = coords_set(1, 2, 3);
  for (auto _ : state) {
    // Feeding each result back as the next input chains the calls, so the time is that of
    // dependent applications one after another.
    c = rot_apply(t, c);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_rot_apply);

void BM_prop_dt_gravity(benchmark::State& state) {
  Rotation t;
  rot_set_rotation(t, 0.1, 0.5, 0.2);
  NeutronState s{0, 0, 0, 1, 2, 2000, 0, 0, 0, 0, 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ondrix::runtime::prop_dt_gravity(s, 1e-6, t));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_prop_dt_gravity);

}  // namespace
