// tables/table_fixture.h: what every table test needs: an owned table and its values.
#ifndef KOLVANE_TESTS_TABLES_TABLE_FIXTURE_H
#define KOLVANE_TESTS_TABLES_TABLE_FIXTURE_H

#include <vector>

#include "tables/table.h"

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
