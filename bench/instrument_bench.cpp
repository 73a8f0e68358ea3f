// Rays per second of the instance sequence alone (twenty instances without code), of the
// source alone, and of the whole default instrument without output files, with the share
// of the trace time spent in each instance.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "instrument/components/kinds.h"
#include "instrument/components/source.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "runtime/cmdline.h"
#include "runtime/mt.h"
#include "runtime/phases.h"
#include "runtime/run.h"

namespace {

using namespace ondrix::instrument;
using ondrix::Fate;

// The instrument's defaults, set as the command line sets them when one parameter is given.
void set_defaults() {
  char prog[] = "kolvane", param[] = "beam_wavelength_Angs=2";
  char* argv[] = {prog, param, nullptr};
  ondrix::runtime::set_instrument(phases());
  zqparseoptions(2, argv);
}

const ComponentCode NOTHING{};

// The frame of the sequence: frame changes, counters, entry states, conditions and the
// instrument's added code, with no component code at all.
void BM_EmptySequence(benchmark::State& state) {
  set_defaults();
  instrument_setup();
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, &NOTHING);
  place_instances();
  ondrix::runtime::mt_seed(ray_state().rng.mt, 1);
  for (auto _ : state) {
    zqraytrace();
    benchmark::DoNotOptimize(ray_state().neutron.p);
  }
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, nullptr);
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
    benchmark::DoNotOptimize(source_trace(s, ray, identity, ondrix::runtime::process_stream()));
    benchmark::DoNotOptimize(ray.p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceAlone);

// Trace time per instance, collected by wrappers around each instance's trace code.
double g_seconds[ZQ_NUM_COMP + 1];
ComponentCode g_timed[ZQ_NUM_COMP + 1];
using TraceFn = decltype(ComponentCode::trace);
TraceFn g_inner[ZQ_NUM_COMP + 1];

Fate timed_trace(InstanceId id, const InstrumentConfig& cfg, RayState& ray, Results& res) {
  const auto t0 = std::chrono::steady_clock::now();
  const Fate fate = g_inner[id](id, cfg, ray, res);
  g_seconds[id] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return fate;
}
void wrap_all() {
  for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
    g_inner[id] = component_code(id).trace;
    g_timed[id] = component_code(id);
    g_timed[id].trace = g_inner[id] != nullptr ? timed_trace : nullptr;
  }
}

bool g_instrument_ready = false;

// The default instrument: the data files are read from the project's data directory.
void init_instrument() {
  if (g_instrument_ready) return;
  const std::filesystem::path data =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
  if (chdir(data.c_str()) != 0) return;
  set_defaults();
  zqrun().zqdisable_output_files = 1;
  zqrun().zqncount = 1000000000;  // the meter stays silent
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
    wrap_all();
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
      g_seconds[id] = 0;
      set_component_code(id, &g_timed[id]);
    }
  }
  ondrix::runtime::mt_seed(ray_state().rng.mt, 1);
  for (auto _ : state) {
    zqraytrace();
    benchmark::DoNotOptimize(ray_state().neutron.p);
  }
  state.SetItemsProcessed(state.iterations());
  if (timed) {
    double total = 0;
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) total += g_seconds[id];
    // Shares of the instances' own trace code; the bank detectors summed by kind.
    double transfer = 0, bank = 0;
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) {
      const double share = total > 0 ? g_seconds[id] / total : 0;
      if (instance_row(id).code == &MONITOR_SQW_CODE)
        transfer += share;
      else if (id >= ID_M_total)
        bank += share;
      else if (g_inner[id] != nullptr)
        state.counters[std::string("share_") + instance_name(id)] = share;
    }
    state.counters["share_Detector_nM*"] = transfer;
    state.counters["share_M_*"] = bank;
    for (InstanceId id = ID_a1; id < ID_end; id = next(id)) set_component_code(id, nullptr);
  }
}
BENCHMARK(BM_WholeInstrument)->Arg(0)->ArgName("timed")->Arg(1);

}  // namespace
