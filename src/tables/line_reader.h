// tables/line_reader.h: whole lines of a text file, any length, for the table and mesh
// readers.
#ifndef ONDRIX_TABLES_LINE_READER_H
#define ONDRIX_TABLES_LINE_READER_H

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ondrix::tables {

// One line at a time into a growing buffer. The line keeps its terminator, and `size`
// counts every byte read (NUL bytes too), so that sizes add up to offsets in the file.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  ~LineReader() { std::free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False at the end of the stream.
  bool next() {
    const ssize_t n = ::getline(&buf_, &cap_, in_);
    if (n <= 0) return false;
    len_ = static_cast<std::size_t>(n);
    return true;
  }
  const char* text() const { return buf_; }  // NUL-terminated after the last byte read
  const char* begin() const { return buf_; }
  const char* end() const { return buf_ + len_; }
  std::size_t size() const { return len_; }
  bool starts_with(const char* prefix) const {
    return std::strncmp(buf_, prefix, std::strlen(prefix)) == 0;
  }

 private:
  std::FILE* in_;
  char* buf_ = nullptr;
  std::size_t cap_ = 0, len_ = 0;
};

}  // namespace ondrix::tables

#endif
