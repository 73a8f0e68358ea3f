// Table lookups on the per-ray path and reading a large numeric text table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "tables/table.h"

namespace {

// A two-column table x, f(x); statistics done.
Table make_table(const std::vector<double>& x) {
  Table t{};
  // Rows are stored one after another, two values each, so row i holds x at 2i and f(x) at 2i + 1.
  Table_Init(&t, static_cast<int64_t>(x.size()), 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    t.data[2 * i] = x[i];
    t.data[2 * i + 1] = std::sin(x[i]);
  }
  Table_Stat(&t);
  return t;
}

// The table comes by value and its storage is freed at the end, so the caller passes a temporary
// and must not use it afterwards.
void lookups(benchmark::State& state, Table t) {
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(t.x_min, t.x_max);
  std::vector<double> xs(4096);
  // The query points are drawn once over the table's x range before timing, so the random
  // generator stays out of the measured loop.
  for (double& x : xs) x = u(gen);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Table_Value(t, xs[k], 1));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
  Table_Free(&t);
}

void BM_TableValue_ConstantStep(benchmark::State& state) {
  std::vector<double> x(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.01 * static_cast<double>(i);
  lookups(state, make_table(x));
}
BENCHMARK(BM_TableValue_ConstantStep)->Arg(1000)->Arg(100000);

void BM_TableValue_Monotonic(benchmark::State& state) {
  std::vector<double> x(static_cast<std::size_t>(state.range(0)));
  // x = 1e-6 i^2 spaces the rows unevenly: the step from row i to row i + 1 is 1e-6 (2i + 1), for
  // example 0.002001 at i = 1000.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1e-6 * static_cast<double>(i * i);
  lookups(state, make_table(x));
}
BENCHMARK(BM_TableValue_Monotonic)->Arg(1000)->Arg(100000);

// A 50 MB file of 5 columns of "%.9g" numbers, made once in /tmp and removed at exit.
struct BigFile {
  std::string path = "/tmp/kolvane_tables_bench_" + std::to_string(getpid()) + ".dat";
  std::size_t bytes = 0;
  BigFile() {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    int written = std::fprintf(f, "# a generated table\n# columns: x a b c d\n");
    std::mt19937_64 gen(2);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    long row = 0;
    // Writing stops once about 50 MB have been counted, or when a write returns no positive count.
    while (written > 0 && bytes < 50u * 1000 * 1000) {
      bytes += static_cast<std::size_t>(written);
      written = std::fprintf(f, "%ld %.9g %.9g %.9g %.9g\n", row++, u(gen), u(gen), u(gen), u(gen));
    }
    std::fclose(f);
  }
  ~BigFile() { std::remove(path.c_str()); }
};

void BM_TableRead_50MB(benchmark::State& state) {
  // Static, so the file is made on first use and removed by the destructor at program exit.
  static BigFile file;
  for (auto _ : state) {
    Table t{};
    benchmark::DoNotOptimize(Table_Read(&t, file.path.c_str(), 0));
    Table_Free(&t);
  }
  // The byte count turns the timing into a read throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_TableRead_50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
