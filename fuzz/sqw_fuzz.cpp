// Fuzz target: S(q,w) and powder line files checked strictly and read through the table
// library, then the searches and the cross-section integral on what was built. Input: one
// byte of settings, then the file text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "sqw/sqw.h"

namespace {

constexpr double KB = 0.08616975441619991;

// Keeps the fuzzer's memory small: the readers accept grids up to 2^25 points, which is
// correct but slow here.
bool small_values(const Table& t) {
  for (int64_t k = 0; k < t.rows * t.columns; ++k) {
    const double a = std::fabs(t.data[k]);
    if (a > 1e3 || (a != 0 && a < 1e-2)) return false;
  }
  return true;
}

bool small_grid(const Table* blocks, int64_t n) {
  if (n < 2) return true;
  for (int b = 0; b < 2; ++b) {
    const Table& t = blocks[b];
    if (!small_values(t)) return false;
    const double span = std::fmax(std::fabs(t.x_min), std::fabs(t.x_max));
    if (t.x_step != 0 && 2 * span / std::fabs(t.x_step) > 2000) return false;
  }
  return true;
}

void release(SqwVars& v) {
  for (SqwDataSet* d : {&v.data_inc, &v.data_coh}) {
    Table_Free(&d->Sqw);
    Sqw_release_tables(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  static const std::string path = "/tmp/kolvane-sqw-fuzz-" + std::to_string(getpid()) + ".sqw";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  struct Remove {
    ~Remove() { std::remove(path.c_str()); }
  } remove_file;

  // The strict check that the set-up runs first reads any input without ending the process.
  const std::optional<ondrix::sqw::DataFileFault> fault =
      ondrix::sqw::check_data_file(path.c_str());
  if (fault && (fault->line < 0 || fault->what.empty())) __builtin_trap();

  SqwVars v{};
  std::strcpy(v.compname, "Fuzz");
  v.kB = KB;
  v.k2_per_meV = ondrix::sqw::K2_PER_MEV;
  v.lookup_length = 100;
  v.max_tries = 100;
  v.type = (flags & 1) ? 'c' : 'i';
  v.classical = (flags & 2) ? -1 : (flags & 4) ? 1 : 0;
  v.T = (flags & 8) ? -1 : (flags & 16) ? 300 : 0;
  v.norm = (flags & 32) ? -1 : 0;
  v.rho = 0.02;
  v.sigma_coh = v.sigma_inc = 1;
  v.powder_barns = (flags & 64) ? 1 : 0;
  v.threshold = (flags & 128) ? 1e-10 : 0;
  Sqw_Data_init(&v.data_inc);
  Sqw_Data_init(&v.data_coh);

  int64_t n = 0;
  Table* blocks = Table_Read_Array(path.c_str(), &n);
  if (blocks == nullptr) return 0;
  const bool small = small_grid(blocks, n);
  if (n == 1 && small_values(blocks[0])) {
    // Powder lines: the conversion alone (a failure would end the program in the reader).
    for (int k = 0; k < 9; ++k) v.columns[k] = (flags >> (k % 8)) & 3;
    v.type = 'c';
    Table* out = Sqw_read_PowderN(&v, blocks[0]);
    if (out != nullptr && out[2].rows * out[2].columns < 1) __builtin_trap();
    Sqw_free_powder(out);
  }
  Table_Free_Array(blocks);
  if (n == 1 || !small) return 0;

  SqwDataSet* d = Sqw_readfile(&v, path.c_str(), v.type == 'c' ? &v.data_coh : &v.data_inc);
  if (d != nullptr && d->intensity != 0) {
    if (d->SW.size() != static_cast<size_t>(d->w_bins)) __builtin_trap();
    for (double r : {0.0, 0.25, 0.5, 0.999, 1.0, -1.0, std::nan("")}) {
      const int j = Sqw_search_SW(d, r);
      if (j < 0 || j >= d->w_bins) __builtin_trap();
      const int i = Sqw_search_Q_proba_per_w(d, r, j);
      if (i < -1 || i > d->q_bins) __builtin_trap();
    }
    (void)Sqw_integrate_iqSq(d, 0.5 * d->Ei_max);
  }
  release(v);
  return 0;
}
