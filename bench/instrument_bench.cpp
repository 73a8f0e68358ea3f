// Rays per second of the instance sequence alone (twenty instances without code), of the
// source alone, and of the whole default instrument without output files, with the share
// of the trace time spent in each instance.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "instrument/source.h"
#include "runtime/mt.h"
#include "runtime/cmdline.h"
#include "runtime/phases.h"

namespace {

using namespace ondrix::instrument;

// The instrument's defaults, set as the command line sets them when one parameter is given.
void set_defaults() {
  char prog[] = "kolvane", param[] = "beam_wavelength_Angs=2";
  char* argv[] = {prog, param, nullptr};
  zqparseoptions(2, argv);
}

void start_ray() {
  zqnx = zqny = zqnz = zqnvx = zqnvy = zqnt = zqnsx = zqnsy = zqnsz = 0;
  zqnvz = 1;
  zqnp = 1;
}

const ComponentCode kNothing{};

// The frame of the sequence: frame changes, counters, entry states, conditions and the
// instrument's added code, with no component code at all.
void BM_EmptySequence(benchmark::State& state) {
  set_defaults();
  instrument_setup();
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) set_component_code(i, &kNothing);
  place_instances();
  mt_srandom(1);
  for (auto _ : state) {
    start_ray();
    zqraytrace();
    benchmark::DoNotOptimize(zqnp);
  }
  for (int i = 1; i <= ZQ_NUM_COMP; ++i) set_component_code(i, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptySequence);

void BM_SourceAlone(benchmark::State& state) {
  SourceGen s;
  s.radius = 0.02;
  s.xwidth = s.yheight = 0.1;
  s.dist = 7;
  s.focus_xw = 0.02;
  s.focus_yh = 0.05;
  s.E0 = 20.4511;
  s.dE = 0.05;
  s.T1 = 300;
  s.I1 = 1;
  s.target_index = 1;
  source_init(s, "csource", std::nullopt, 1e6);
  const Rotation identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  mt_srandom(1);
  NeutronState ray{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(source_trace(s, ray, identity));
    benchmark::DoNotOptimize(ray.p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceAlone);

// Trace time per instance, collected by wrappers around each instance's trace code.
double g_seconds[ZQ_NUM_COMP + 1];
ComponentCode g_timed[ZQ_NUM_COMP + 1];
TraceFn g_inner[ZQ_NUM_COMP + 1];

template <int I>
Outcome timed_trace(NeutronState& ray) {
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome o = g_inner[I](ray);
  g_seconds[I] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return o;
}
template <int... I>
void wrap_all(std::integer_sequence<int, I...>) {
  ((g_inner[I + 1] = component_code(I + 1).trace, g_timed[I + 1] = component_code(I + 1),
    g_timed[I + 1].trace = g_inner[I + 1] != nullptr ? timed_trace<I + 1> : nullptr),
   ...);
}

bool g_instrument_ready = false;

// The default instrument: the data files are read from the project's data directory.
void init_instrument() {
  if (g_instrument_ready) return;
  const std::filesystem::path data =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
  if (chdir(data.c_str()) != 0) return;
  set_defaults();
  zqdisable_output_files = 1;
  zqncount = 1000000000;  // the meter stays silent
  zqinit();
  g_instrument_ready = true;
}

void BM_WholeInstrument(benchmark::State& state) {
  init_instrument();
  if (!g_instrument_ready) {
    state.SkipWithError("data directory not found");
    return;
  }
  const bool timed = state.range(0) != 0;
  if (timed) {
    wrap_all(std::make_integer_sequence<int, ZQ_NUM_COMP>{});
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
      g_seconds[i] = 0;
      set_component_code(i, &g_timed[i]);
    }
  }
  mt_srandom(1);
  for (auto _ : state) {
    start_ray();
    zqraytrace();
    benchmark::DoNotOptimize(zqnp);
  }
  state.SetItemsProcessed(state.iterations());
  if (timed) {
    double total = 0;
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) total += g_seconds[i];
    // Shares of the instances' own trace code; the bank detectors summed by kind.
    double transfer = 0, bank = 0;
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) {
      const double share = total > 0 ? g_seconds[i] / total : 0;
      if (i >= 11 && i <= 15)
        transfer += share;
      else if (i >= 16)
        bank += share;
      else if (g_inner[i] != nullptr)
        state.counters[std::string("share_") + instance_name(i)] = share;
    }
    state.counters["share_Detector_nM*"] = transfer;
    state.counters["share_M_*"] = bank;
    for (int i = 1; i <= ZQ_NUM_COMP; ++i) set_component_code(i, nullptr);
  }
}
BENCHMARK(BM_WholeInstrument)->Arg(0)->ArgName("timed")->Arg(1);

}  // namespace
