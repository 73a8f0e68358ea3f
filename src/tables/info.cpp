// tables/info.cpp: descriptions of tables, and tables written as data files.
#include "tables/table.h"

#include <cstring>
#include <string>

#include "output/datafile.h"
#include "runtime/coords.h"

// Prints one description line: the file name, the block (or "catenated" for block 0), the rows x
// columns, the x range, the axis flags and the interpolation method. It then prints at most 75
// characters of the header. Returns rows * columns, or 0 when the table has no data or no
// elements.
int64_t Table_Info(const Table& t) {
  char block[64];
  if (t.block_number != 0)
    std::snprintf(block, sizeof block, "block %li", static_cast<long>(t.block_number));
  else
    std::snprintf(block, sizeof block, "catenated");
  // The precision is the size of the field, so the name prints correctly even when it fills the
  // field without a terminator.
  std::printf("Table from file '%.*s' (%s)", static_cast<int>(sizeof t.file_name), t.file_name,
              block);
  int64_t result = 0;
  const int64_t size = t.rows * t.columns;
  if (t.data != nullptr && size != 0) {
    std::printf(" is %li x %li ", static_cast<long>(t.rows), static_cast<long>(t.columns));
    // A single element has no range, so only x_min is shown.
    if (size < 2)
      std::printf("(x=%g) ", t.x_min);
    else
      std::printf("(x=%g:%g)", t.x_min, t.x_max);
    if (t.is_monotonic) std::printf(", monotonic");
    if (t.has_constant_step) std::printf(", constant step");
    std::printf(". interpolation: %.*s\n", static_cast<int>(sizeof t.method), t.method);
    result = size;
  } else {
    std::printf(" is empty.\n");
  }
  if (t.header != nullptr && t.header[0] != '\0') {
    // strnlen stops at 75 characters. If the byte at that position is not the terminator, the
    // header is longer and gets " ...". For example, a 100-character header prints as its first 75
    // characters followed by " ...".
    std::string head(t.header, strnlen(t.header, 75));
    if (t.header[head.size()] != '\0') head += " ...";
    // Line breaks become ';' so a header of several comment lines prints on one line.
    for (char& c : head)
      if (c == '\r' || c == '\n') c = ';';
    std::printf("  '%s'\n", head.c_str());
  }
  return result;
}

// Returns -1 for a null array, otherwise the number of tables described.
int64_t Table_Info_Array(const Table* array) {
  if (array == nullptr) return -1;
  // Every entry of an array holds the same length; taking the first one's also keeps a
  // single table (length 1) from being read past.
  const int64_t length = array[0].array_length;
  int64_t n = 0;
  while (n < length) {
    const Table& t = array[n];
    // Stops at the first entry with no data and no header, or with zero elements, such as the
    // closing entry that Table_Read_Array stores after the last block.
    if ((t.data == nullptr && t.header == nullptr) || t.rows * t.columns == 0) break;
    Table_Info(t);
    ++n;
  }
  std::printf("This Table array contains %li elements\n", static_cast<long>(n));
  return n;
}

DetectorData Table_Write(const Table& t, const char* file, const char* xlabel, const char* ylabel,
                         double x1, double x2, double y1, double y2) {
  // A table that claims elements but has no data gives a result with dim_m set to 0, and nothing
  // is written.
  if (t.data == nullptr && t.rows * t.columns != 0) {
    DetectorData empty{};
    empty.dim_m = 0;
    return empty;
  }
  // Passing 0 for both limits asks for defaults: the table's own x range, and 1 to columns for y.
  if (x1 == x2 && x1 == 0) {
    x1 = t.x_min;
    x2 = t.x_max;
  }
  if (y1 == y2 && y1 == 0) {
    y1 = 1;
    y2 = static_cast<double>(t.columns);
  }
  if (xlabel == nullptr) xlabel = "";
  if (ylabel == nullptr) ylabel = "";
  const Coords origin{0, 0, 0};
  // A single row or column is written as a 1D curve of rows * columns points; anything else is
  // written as a 2D map.
  if (t.rows == 1 || t.columns == 1)
    return zqdetector_out_1D(t.file_name, xlabel, ylabel, "x", x1, x2, t.rows * t.columns, nullptr,
                             t.data, nullptr, file, file, origin);
  return zqdetector_out_2D(t.file_name, xlabel, ylabel, x1, x2, y1, y2, t.rows, t.columns, nullptr,
                           t.data, nullptr, file, file, origin);
}
