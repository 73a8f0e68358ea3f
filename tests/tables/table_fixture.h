// tables/table_fixture.h: what every table test needs: the parameter table that the
// output library reads (the instrument's is not linked here) and an owned table.
// Included by exactly one file of each test executable.
#ifndef KOLVANE_TESTS_TABLES_TABLE_FIXTURE_H
#define KOLVANE_TESTS_TABLES_TABLE_FIXTURE_H

#include <vector>

#include "runtime/phases.h"
#include "tables/table.h"

zqinputtable_row zqinputtable[] = {{nullptr, nullptr, 0, nullptr}};
extern const int zqnumipar = 0;

namespace ondrix::test {

// Owns a table for the duration of a test.
struct Owned {
  Table t{};
  ~Owned() { Table_Free(&t); }
  // The table released for the next read (a read does not release what it replaces).
  Table* fresh() {
    Table_Free(&t);
    return &t;
  }
};

inline std::vector<double> values(const Table& t) {
  if (t.data == nullptr) return {};
  return std::vector<double>(t.data, t.data + t.rows * t.columns);
}

}  // namespace ondrix::test

#endif
