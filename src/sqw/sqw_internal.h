// sqw/sqw_internal.h: helpers shared by the files of the S(q,w) library.
#ifndef ONDRIX_SQW_SQW_INTERNAL_H
#define ONDRIX_SQW_SQW_INTERNAL_H

#include <cstring>

#include "sqw/sqw.h"

namespace ondrix::sqw {

// A file name that means "no file".
inline bool no_file(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, "NULL") == 0 ||
         std::strcmp(name, "0") == 0;
}

inline const char* coh_inc(char type) {
  return type == 'c' ? "coh" : "inc";
}

// Grid value S(i, j) of a q_bins x w_bins table (no clamping: callers stay in range).
inline double grid(const Table& t, int64_t i, int64_t j) {
  return t.data[i * t.columns + j];
}

// Last stage of Sqw_readfile: builds iqSq, SW, QW and the lookups from the normalised grid
// `full`, which becomes data.Sqw. false (tables released) on failure.
bool build_sampling_tables(SqwVars& vars, SqwDataSet& data, Table& full, const char* file);

}  // namespace ondrix::sqw

#endif
