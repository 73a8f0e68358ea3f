// tables/table_io.h: opening table files along the search path (the table readers, and
// the strict checks of the data files that the S(q,w) library and the instrument make).
#ifndef ONDRIX_TABLES_TABLE_IO_H
#define ONDRIX_TABLES_TABLE_IO_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace ondrix::tables {

// An input file opened for reading; closes in its destructor.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Tries every search candidate of `name` in order; directories do not count as files.
  // False when none opens; `too_long` tells whether some candidate was left out.
  bool open(const char* name, bool* too_long);
  void close();

  std::FILE* get() const { return f_; }
  const std::string& path() const { return path_; }
  bool searched() const { return searched_; }  // found elsewhere than under the name itself
  int64_t size() const { return size_; }       // bytes, 0 when negative

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
  bool searched_ = false;
  int64_t size_ = 0;
};

// True for the names that mean "no file": null, empty, "NULL" and "0".
bool is_no_file(const char* name);

// The value of one token [b, e) of a data line: "NaN..." 0, "Inf..."/"+Inf..." and "-In..."
// +-3.4028234663852886e38 (case ignored), else its longest numeric prefix; overflowing
// numbers read like the infinity words. False when the token is not a number.
bool parse_table_token(const char* b, const char* e, double* value);

}  // namespace ondrix::tables

#endif
