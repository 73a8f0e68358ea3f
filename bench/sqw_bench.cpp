// The sample step (one scattering event, one transmitted ray), the searches on the
// sampling tables, and the set-up of a 200 x 400 S(q,w) grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "runtime/mt.h"
#include "runtime/neutron_state.h"
#include "sqw/isotropic_sqw.h"
#include "sqw/sqw.h"

namespace {

// Boltzmann constant in meV per kelvin, used in the grid's exponential factor and as kB in the
// set-up benchmarks.
constexpr double KB = 0.08616975441619991;

// A quantum liquid-like S(q,w) on 200 q x 400 w values, written once per process.
const std::string& grid_file() {
  // Written on the first call only. The process id in the name keeps concurrent runs from sharing
  // a file, and the path lives for the whole process.
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("kolvane-sqw-bench-" + std::to_string(getpid()) + ".sqw"))
                              .string();
    std::FILE* f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "# classical 0\n# q\n");
    // q runs from 0.02 to 4.0 in steps of 0.02 (200 values), and w runs from -20 to 19.9 in steps
    // of 0.1 (400 values).
    for (int i = 0; i < 200; ++i) std::fprintf(f, "%g ", 0.02 * (i + 1));
    std::fprintf(f, "\n# w\n");
    for (int j = 0; j < 400; ++j) std::fprintf(f, "%g ", -20 + 0.1 * j);
    std::fprintf(f, "\n# sqw\n");
    for (int i = 0; i < 200; ++i) {
      const double q = 0.02 * (i + 1), g = 0.5 + q * q;
      for (int j = 0; j < 400; ++j) {
        const double w = -20 + 0.1 * j;
        // A Lorentzian in w of width g = 0.5 + q^2, times exp(w / (2 kB 300)). At q = 1 and w = 0
        // it is 1.5 / 2.25 = 0.667, and positive w are weighted up over negative ones.
        std::fprintf(f, "%g ", g / (w * w + g * g) * std::exp(w / (2 * KB * 300)));
      }
      std::fprintf(f, "\n");
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

const Rotation IDENTITY = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A slab sample 2 mm thick reading the grid file (coherent), or a transparent-thin one.
std::unique_ptr<IsotropicSqw> make_sample(bool with_data, double rho, double p_interact) {
  auto c = std::make_unique<IsotropicSqw>();
  IsotropicSqwParams& p = c->par;
  // With data, the coherent file is the grid and the incoherent one is "NULL". Without data, both
  // are "NULL" and only the incoherent and absorption cross sections are nonzero.
  std::strcpy(p.Sqw_coh, with_data ? grid_file().c_str() : "NULL");
  std::strcpy(p.Sqw_inc, "NULL");
  p.xwidth = p.yheight = 0.05;
  p.zdepth = 0.002;
  p.sigma_coh = with_data ? 6 : 0;
  p.sigma_inc = with_data ? 0 : 1;
  p.sigma_abs = 0.4;
  p.rho = rho;
  p.threshold = 1e-10;
  p.classical = -1;
  p.norm = -1;
  p.order = 1;
  p.p_interact = p_interact;
  // The set-up's printing goes to /dev/null and stdout is restored afterwards, which keeps the
  // benchmark output readable.
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  isotropic_sqw_init(*c, "Bench", 7, IDENTITY);
  std::fclose(stdout);
  stdout = saved;
  return c;
}

NeutronState incoming() {
  NeutronState r{};
  r.z = -0.1;
  // From E = 5.22703725e-6 v^2 (E in meV, v in m/s), 20 meV gives vz of about 1956 m/s, starting
  // 0.1 before the origin.
  r.vz = std::sqrt(20 / 5.22703725e-6);  // 20 meV
  r.p = 1;
  return r;
}

void BM_ScatteringEvent(benchmark::State& state) {
  auto c = make_sample(true, 0.0108, 1.0);
  mt_srandom(1);
  for (auto _ : state) {
    // A fresh ray on each iteration, so every call sees the same incoming state and nothing
    // carried over from the last trace.
    NeutronState r = incoming();
    double scattered = 0;
    benchmark::DoNotOptimize(
        isotropic_sqw_trace(*c, r, scattered, ondrix::runtime::process_stream()));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScatteringEvent);

void BM_TransmittedRay(benchmark::State& state) {
  auto c = make_sample(false, 1e-9, 0.0);  // mu_s l below the threshold: always transmitted
  for (auto _ : state) {
    NeutronState r = incoming();
    double scattered = 0;
    benchmark::DoNotOptimize(
        isotropic_sqw_trace(*c, r, scattered, ondrix::runtime::process_stream()));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransmittedRay);

// The searches, with the lookups (as built) and without them.
void searches(benchmark::State& state, bool lookups) {
  auto c = make_sample(true, 0.0108, 1.0);
  SqwDataSet& d = c->VarSqw.data_coh;
  if (!lookups) {
    // Emptying both lookup tables makes the searches run without them.
    d.SW_lookup.clear();
    d.QW_lookup.clear();
  }
  mt_srandom(2);
  int64_t sum = 0;
  for (auto _ : state) {
    // Multiplying mt_random by 2^-32 maps a 32-bit output into [0, 1). The index j found by the
    // first search is passed on to the second.
    const int j = Sqw_search_SW(&d, mt_random() * (1.0 / 4294967296.0));
    sum += Sqw_search_Q_proba_per_w(&d, mt_random() * (1.0 / 4294967296.0), j);
  }
  // Summing the returned indices and using the sum once keeps the searches from being removed
  // without a barrier inside the loop.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
void BM_SearchesWithLookups(benchmark::State& state) {
  searches(state, true);
}
void BM_SearchesWithoutLookups(benchmark::State& state) {
  searches(state, false);
}
BENCHMARK(BM_SearchesWithLookups);
BENCHMARK(BM_SearchesWithoutLookups);

// Reading, resampling, normalising and tabulating a 200 x 400 grid.
void BM_Setup200x400(benchmark::State& state) {
  const std::string& file = grid_file();
  for (auto _ : state) {
    // A fresh set of variables on each iteration. The two release calls below free what the read
    // built, so memory does not grow across iterations.
    SqwVars v{};
    std::strcpy(v.compname, "Bench");
    v.kB = KB;
    v.k2_per_meV = ondrix::sqw::K2_PER_MEV;
    v.lookup_length = 100;
    v.classical = -1;
    v.norm = -1;
    v.sigma_coh = 6;
    v.rho = 0.0108;
    v.type = 'c';
    benchmark::DoNotOptimize(Sqw_readfile(&v, file.c_str(), &v.data_coh));
    Table_Free(&v.data_coh.Sqw);
    Sqw_release_tables(&v.data_coh);
  }
}
BENCHMARK(BM_Setup200x400)->Unit(benchmark::kMillisecond);

// Set-up of an elastic S(q) of 300 000 q values (one energy): its cross-section table has
// one row per q, so the table build must be linear in the number of values.
void BM_SetupElastic300000(benchmark::State& state) {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("kolvane-sqw-bench-elastic-" + std::to_string(getpid()) + ".sqw"))
                              .string();
    std::FILE* f = std::fopen(p.c_str(), "w");
    const int n = 300000;
    std::fprintf(f, "# q\n");
    // q runs from 1e-4 to 30 in 300 000 steps, with a single w of 0 and S between 0.5 and 1.5.
    for (int i = 0; i < n; ++i) std::fprintf(f, "%.9g\n", 1e-4 * (i + 1));
    std::fprintf(f, "# w\n0\n# sqw\n");
    for (int i = 0; i < n; ++i) std::fprintf(f, "%.9g\n", 1 + 0.5 * std::sin(1e-3 * i));
    std::fclose(f);
    return p;
  }();
  for (auto _ : state) {
    SqwVars v{};
    std::strcpy(v.compname, "Bench");
    v.kB = KB;
    v.k2_per_meV = ondrix::sqw::K2_PER_MEV;
    v.lookup_length = 100;
    v.classical = -1;
    v.sigma_inc = 5;
    v.rho = 0.05;
    v.type = 'i';
    benchmark::DoNotOptimize(Sqw_readfile(&v, path.c_str(), &v.data_inc));
    Table_Free(&v.data_inc.Sqw);
    Sqw_release_tables(&v.data_inc);
  }
}
// Only three iterations, since each one reads and tabulates 300 000 values.
BENCHMARK(BM_SetupElastic300000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
