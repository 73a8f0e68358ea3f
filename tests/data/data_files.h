// data/data_files.h: reads a shipped data file back through the table reader, as the
// program does, for the tests of the files' physics and format.
#ifndef KOLVANE_TESTS_DATA_DATA_FILES_H
#define KOLVANE_TESTS_DATA_DATA_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tables/table.h"

namespace ondrix::test {

// Directory of the shipped files: KOLVANE_DATA, else the source tree's data folder.
inline std::string data_dir() {
  const char* env = std::getenv("KOLVANE_DATA");
  return env && *env ? std::string(env) : std::string(KOLVANE_SOURCE_DIR) + "/data";
}

struct Block {
  int64_t rows = 0;
  int64_t columns = 0;
  std::vector<double> values;  // row after row
  double at(int64_t i, int64_t j) const {
    return values[static_cast<std::size_t>(i * columns + j)];
  }
};

struct DataFile {
  std::string header;  // comment lines of the first block, where the reader looks for keywords
  std::vector<Block> blocks;
};

inline DataFile read_data_file(const std::string& name) {
  DataFile file;
  const std::string path = data_dir() + "/" + name;
  int64_t count = 0;
  Table* array = Table_Read_Array(path.c_str(), &count);
  if (!array) return file;
  for (int64_t b = 0; b < count; ++b) {
    const Table& t = array[b];
    if (b == 0 && t.header) file.header = t.header;
    Block block;
    block.rows = t.rows;
    block.columns = t.columns;
    if (t.data) block.values.assign(t.data, t.data + t.rows * t.columns);
    file.blocks.push_back(std::move(block));
  }
  Table_Free_Array(array);
  return file;
}

// Every header keyword the S(q,w) and powder reader looks for, as it spells them.
inline const std::vector<std::string>& reader_keywords() {
  static const std::vector<std::string> keys = {"Vc",           "V_0",
                                                "sigma_abs",    "sigma_a ",
                                                "sigma_inc",    "sigma_i ",
                                                "column_j",     "column_d",
                                                "column_F2",    "column_DW",
                                                "column_Dd",    "column_inv2d",
                                                "column_1/2d",  "column_sintheta_lambda",
                                                "column_q",     "sigma_coh",
                                                "sigma_c ",     "Temperature",
                                                "column_Sq",    "column_F ",
                                                "V_rho",        "density",
                                                "weight",       "nb_atoms",
                                                "multiplicity", "classical"};
  return keys;
}

// The value the reader finds for `key` (first occurrence, case ignored, rest of the line),
// or nullopt-like "absent" flag through `found`.
inline std::string header_value(const std::string& header, const std::string& key, bool* found) {
  char** values = Table_ParseHeader(header.c_str(), key.c_str());
  *found = values && values[0];
  std::string out = *found ? std::string(values[0]) : std::string();
  ondrix::tables::free_header_values(values);
  return out;
}

// Checks that exactly the keywords of `expected` are present and that each reads as its
// number (column keywords as integers, the others as decimal numbers).
inline void expect_header_keywords(const std::string& file, const std::string& header,
                                   const std::vector<std::pair<std::string, double>>& expected) {
  for (const std::string& key : reader_keywords()) {
    bool found = false;
    const std::string value = header_value(header, key, &found);
    const auto it = std::find_if(expected.begin(), expected.end(),
                                 [&](const auto& e) { return e.first == key; });
    if (it == expected.end()) {
      EXPECT_FALSE(found) << file << ": unexpected keyword '" << key << "' reads '" << value << "'";
      continue;
    }
    ASSERT_TRUE(found) << file << ": keyword '" << key << "' missing";
    char* end = nullptr;
    const double v = key.rfind("column_", 0) == 0
                         ? static_cast<double>(std::strtol(value.c_str(), &end, 10))
                         : std::strtod(value.c_str(), &end);
    EXPECT_NE(end, value.c_str()) << file << ": '" << key << "' has no number: '" << value << "'";
    EXPECT_NEAR(v, it->second, 1e-7 * std::fabs(it->second)) << file << ": keyword '" << key << "'";
  }
}

}  // namespace ondrix::test

#endif
