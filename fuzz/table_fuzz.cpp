// Fuzz target: the text table reader, the lookups on what it read, and the header
// keyword parser. Input: one byte for the block, one for the row limit, then the text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tables/table.h"

namespace {

// Rebinning a table whose range is huge against its smallest step would allocate without
// bound; keep the fuzzer's memory small.
bool small_rebin(const Table& t) {
  if (t.has_constant_step || t.x_step == 0) return true;
  const double rows = std::fabs(t.x_max - t.x_min) / std::fabs(t.x_step) + 2;
  return std::isfinite(rows) && rows * static_cast<double>(t.columns) < 1e6;
}

void exercise_lookups(Table& t) {
  Table_Stat(&t);
  const double xs[] = {t.x_min, t.x_max, 0.5 * (t.x_min + t.x_max), t.x_min - 1, NAN, INFINITY};
  for (double x : xs) {
    for (int64_t j = 0; j < 3; ++j) (void)Table_Value(t, x, j);
    (void)Table_Value2d(t, x, x);
    (void)Table_Value2d(t, 1.5, x);
  }
  std::strcpy(t.method, "nearest");
  (void)Table_Value(t, 0.5 * (t.x_min + t.x_max), 1);
  (void)Table_Value2d(t, 0.5, 0.5);
  std::strcpy(t.method, "linear");
  if (small_rebin(t)) Table_Rebin(&t);
  (void)Table_Value(t, t.x_min, 1);
}

void exercise_header(const char* header, const std::string& key) {
  char** values = Table_ParseHeader(header, "xlimits", "xylimits", "type", key.c_str(), "#");
  if (values == nullptr) return;
  for (int i = 0; i < 50; ++i) {
    if (values[i] != nullptr) (void)str_dup_numeric(values[i]);
  }
  ondrix::tables::free_header_values(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t block = data[0] % 4;
  const int64_t max_rows = data[1] % 8;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (text.empty()) text = "\n";
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  if (in == nullptr) return 0;
  Table t{};
  const int64_t n = Table_Read_Handle(&t, in, block, max_rows, "fuzz");
  std::fclose(in);
  if (n > 0 && (t.data == nullptr || n != t.rows * t.columns)) __builtin_trap();
  for (int64_t k = 0; k < n; ++k) {
    if (!std::isfinite(t.data[k])) __builtin_trap();  // the reader never stores NaN or inf
  }
  exercise_lookups(t);
  const std::string key = text.substr(0, text.find_first_of(" \n") % 16);
  if (t.header != nullptr) exercise_header(t.header, key);
  exercise_header(text.c_str(), key);
  Table_Free(&t);
  return 0;
}
