// tables/read.cpp: the table record, the text reader and arrays of tables.
#include "tables/table.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "runtime/constants.h"
#include "runtime/messages.h"
#include "tables/line_reader.h"
#include "tables/table_io.h"

namespace ondrix::tables {

// A null name, an empty name, "NULL" and "0" all mean that no input file is wanted.
bool is_no_file(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, "NULL") == 0 ||
         std::strcmp(name, "0") == 0;
}

// The handle is reset after closing, so a second call does nothing.
void InputFile::close() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
}

// Tries the names from search_candidates in order and keeps the first that opens and is not a
// directory. searched_ is set when that name is not the first candidate, the name as given. A
// non-positive st_size is recorded as 0.
bool InputFile::open(const char* name, bool* too_long) {
  close();
  const std::vector<std::string> candidates =
      search_candidates(name, process_search_context(), too_long);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::FILE* f = std::fopen(candidates[i].c_str(), "rb");
    if (f == nullptr) continue;
    struct stat st {};
    // On POSIX, fopen can succeed on a directory, so fstat is what rejects it.
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::fclose(f);
      continue;
    }
    f_ = f;
    path_ = candidates[i];
    searched_ = i > 0;
    size_ = st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
    return true;
  }
  return false;
}

// True when some candidate for the name opens as a regular file.
bool input_found(const char* name) {
  if (is_no_file(name)) return false;
  InputFile file;
  bool too_long = false;
  return file.open(name, &too_long);
}

namespace {

constexpr std::size_t HEADER_LINE_MAX = 4096;  // characters of one comment line kept

// Values of the block being read, in a malloc'd buffer handed over to the table.
class ValueBuffer {
 public:
  ValueBuffer() = default;
  ~ValueBuffer() { std::free(p_); }
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;

  // Must come before any push: growth doubles the capacity, 1024, 2048, 4096 and so on, starting
  // from this value.
  bool reserve_initial() {
    p_ = static_cast<double*>(std::malloc(1024 * sizeof(double)));
    cap_ = p_ != nullptr ? 1024 : 0;
    return p_ != nullptr;
  }
  // False on memory failure; the buffer grows geometrically.
  bool push(double v) {
    if (n_ == cap_) {
      const std::size_t cap = cap_ * 2;
      // Stops the byte count cap * sizeof(double) from overflowing size_t.
      if (cap > std::numeric_limits<std::size_t>::max() / sizeof(double)) return fail(cap);
      auto* q = static_cast<double*>(std::realloc(p_, cap * sizeof(double)));
      // On failure the old block stays in p_, and the destructor frees it.
      if (q == nullptr) return fail(cap);
      p_ = q;
      cap_ = cap;
    }
    p_[n_++] = v;
    return true;
  }
  void restart() { n_ = 0; }
  std::size_t size() const { return n_; }
  // The values trimmed to their count; the buffer is empty afterwards.
  double* release() {
    // With no values, the buffer is freed and null is returned.
    if (n_ == 0) {  // realloc to 0 bytes may free and return null
      std::free(p_);
      p_ = nullptr;
      cap_ = 0;
      return nullptr;
    }
    double* q = static_cast<double*>(std::realloc(p_, n_ * sizeof(double)));
    // A shrinking realloc that fails leaves the larger block valid, and that block is returned
    // instead.
    if (q == nullptr) q = p_;
    p_ = nullptr;
    n_ = cap_ = 0;
    return q;
  }

 private:
  bool fail(std::size_t cap) {
    std::fprintf(stderr, "Error: Can not re-allocate memory %li (Table_Read_Handle).\n",
                 static_cast<long>(cap * sizeof(double)));
    return false;
  }
  double* p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

bool is_separator(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r';
}

// Case-insensitive prefix test; `word` must be lowercase.
bool starts_with_nocase(const char* b, const char* e, const char* word) {
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(e - b) < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (c != word[i]) return false;
  }
  return true;
}

// Infinities and NaN never reach the data: overflowing numbers read like "Inf" words.
double finite_value(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return v > 0 ? FLT_MAX_D : -FLT_MAX_D;
  return v;
}

}  // namespace

// The value of token [b, e): the special words by prefix, else its longest numeric prefix
// (as strtod reads it). False when the token does not start with a number.
bool parse_table_token(const char* b, const char* e, double* value) {
  // Only the prefix is matched, so "Inf", "infinity" and "NaN" qualify, as does any longer token
  // that starts with these letters.
  if (starts_with_nocase(b, e, "nan")) {
    *value = 0.0;
    return true;
  }
  if (starts_with_nocase(b, e, "inf") || starts_with_nocase(b, e, "+inf")) {
    *value = FLT_MAX_D;
    return true;
  }
  if (starts_with_nocase(b, e, "-in")) {
    *value = -FLT_MAX_D;
    return true;
  }
  const char* s = b;
  while (s < e && (*s == '\v' || *s == '\f')) ++s;  // blanks strtod would skip
  // from_chars does not accept a leading '+', so it is skipped. It is kept when another sign
  // follows, as in "+-1", which from_chars then rejects.
  if (s < e && *s == '+' && s + 1 < e && s[1] != '+' && s[1] != '-') ++s;
  const char* digits = s < e && (*s == '-' || *s == '+') ? s + 1 : s;
  // Without the hex format, from_chars would read "0x1A" as 0, so hex tokens go to strtod.
  const bool hex = e - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (!hex) {
    double v = 0.0;
    // Reads the longest numeric prefix, so "1.5abc" gives 1.5. A number out of range falls through
    // to strtod, whose HUGE_VAL finite_value turns into ±FLT_MAX_D.
    const auto r = std::from_chars(s, e, v);
    if (r.ec == std::errc()) {
      *value = finite_value(v);
      return true;
    }
    if (r.ec == std::errc::invalid_argument) return false;
  }
  // Hexadecimal and out-of-range numbers: the C library's reading.
  const std::string token(b, e);
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (end == token.c_str()) return false;
  *value = finite_value(v);
  return true;
}

}  // namespace ondrix::tables

using ondrix::tables::InputFile;

// Clears every field and sets the method to "linear". Negative sizes become 0. When either size is
// 0, the sizes are stored without data and 0 is returned. Otherwise the elements are zero-filled
// by calloc.
int64_t Table_Init(Table* t, int64_t rows, int64_t columns) {
  if (t == nullptr) return 0;
  std::memset(t->file_name, 0, sizeof t->file_name);
  t->file_size = 0;
  t->header = nullptr;
  t->data = nullptr;
  t->x_min = t->x_max = t->x_step = 0.0;
  t->block_begin = t->block_end = t->block_number = t->array_length = 0;
  t->is_monotonic = t->has_constant_step = 0;
  std::memset(t->method, 0, sizeof t->method);
  std::strcpy(t->method, "linear");
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  t->rows = t->columns = 0;
  if (rows == 0 || columns == 0) {
    t->rows = rows;
    t->columns = columns;
    return 0;
  }
  // Rejects sizes whose element count overflows int64_t or whose byte count exceeds size_t.
  const bool too_big = rows > std::numeric_limits<int64_t>::max() / columns ||
                       static_cast<uint64_t>(rows * columns) >
                           std::numeric_limits<std::size_t>::max() / sizeof(double);
  double* data = too_big ? nullptr
                         : static_cast<double*>(std::calloc(
                               static_cast<std::size_t>(rows * columns), sizeof(double)));
  if (data == nullptr) {
    std::fprintf(stderr, "Error: allocating %ld double elements.Too big (Table_Init).\n",
                 too_big ? std::numeric_limits<long>::max() : static_cast<long>(rows * columns));
    return 0;
  }
  t->data = data;
  t->rows = rows;
  t->columns = columns;
  return rows * columns;
}

int64_t Table_Read(Table* t, const char* name, int64_t block) {
  return Table_Read_Offset(t, name, block, nullptr, 0);
}

int64_t Table_Read_Offset(Table* t, const char* name, int64_t block, int64_t* offset,
                          int64_t max_rows) {
  if (t == nullptr) return -1;
  // Resets t first, so it holds no stale pointers even on the error returns below.
  Table_Init(t, 0, 0);
  if (ondrix::tables::is_no_file(name)) return -1;
  InputFile file;
  bool too_long = false;
  if (!file.open(name, &too_long)) {
    if (too_long)
      ondrix::note(stderr,
                   "Error: File name '%s' is too long to be searched for (more than %zu "
                   "characters with its directory) (Table_Read_Offset)\n",
                   name, ondrix::tables::PATH_LIMIT - 1);
    ondrix::note(stderr, "Error: Could not open input file '%s' (Table_Read_Offset)\n", name);
    return -1;
  }
  const bool from_start = offset == nullptr || *offset == 0;
  // The resolved path is printed only when the file was found somewhere other than the given name,
  // and only for reads from the start.
  if (file.searched() && from_start)
    std::printf("Opening input file '%s' (Table_Read)\n", file.path().c_str());
  std::FILE* in = file.get();
  if (!from_start) std::fseek(in, static_cast<long>(*offset), SEEK_SET);
  const int64_t begin = std::ftell(in);
  char label[sizeof t->file_name];
  // Reads at an offset are labelled "name@offset"; otherwise the name is cut to 128 characters.
  if (!from_start)
    std::snprintf(label, sizeof label, "%s@%li", name, static_cast<long>(*offset));
  else
    std::snprintf(label, sizeof label, "%.128s", name);
  // After the read, the block bounds come from the stream position, and Table_Stat fills x_min,
  // x_max, the step and the flags. *offset moves to the end of the block, so the next call
  // continues from there.
  const int64_t result = Table_Read_Handle(t, in, block, max_rows, label);
  t->file_size = file.size();
  t->block_begin = begin;
  t->block_end = std::ftell(in);
  Table_Stat(t);
  if (offset != nullptr) *offset = t->block_end;
  return result;
}

// Comment lines (first non-blank character '#', '%', ';' or '/') are added to the header, at most
// 4096 characters each, and end a block. Lines of numbers form blocks. Block 0 joins every block
// together; a block k > 0 keeps only the k-th. Returns the number of values, 0 for none, or -1 on
// error.
int64_t Table_Read_Handle(Table* t, std::FILE* in, int64_t block, int64_t max_rows,
                          const char* name) {
  using ondrix::tables::HEADER_LINE_MAX;
  if (t == nullptr) return -1;
  Table_Init(t, 0, 0);
  if (name != nullptr && name[0] != '\0')
    std::snprintf(t->file_name, sizeof t->file_name, "%s", name);
  if (in == nullptr) {
    std::fprintf(stderr, "Error: File handle is NULL (Table_Read_Handle).\n");
    return -1;
  }
  std::string header;
  ondrix::tables::ValueBuffer values;
  try {
    // reserve can throw; the capacity test below catches both a throw and a short reservation.
    header.reserve(HEADER_LINE_MAX);
  } catch (const std::bad_alloc&) {
  }
  if (header.capacity() < HEADER_LINE_MAX || !values.reserve_initial()) {
    std::fprintf(stderr, "Error: Could not allocate Table and Header (Table_Read_Handle).\n");
    return -1;
  }

  // Position of the start of the current line, for putting back a line over the row limit.
  int64_t position = std::ftell(in);
  int64_t block_index = 0, rows = 0, columns = 0;
  bool in_block = false;
  ondrix::tables::LineReader line(in);
  try {
    while (line.next()) {
      const int64_t line_start = position;
      // When ftell fails, position stays negative and the line is never put back.
      if (position >= 0) position += static_cast<int64_t>(line.size());
      const char* p = line.begin();
      const char* const end = line.end();
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p < end && (*p == '#' || *p == '%' || *p == ';' || *p == '/')) {
        header.append(line.begin(), std::min(line.size(), HEADER_LINE_MAX));
        in_block = false;
        // block_index already counts the requested block, so a comment after it ends the read.
        if (block > 0 && block == block_index) break;
        continue;
      }
      int64_t line_values = 0;
      bool stop = false;
      while (p < end) {
        while (p < end && ondrix::tables::is_separator(*p)) ++p;
        if (p == end) break;
        const char* token_end = p;
        while (token_end < end && !ondrix::tables::is_separator(*token_end)) ++token_end;
        double v = 0.0;
        // A non-numeric token stops the read when block_index equals block: that is, inside the
        // requested block, or, with block 0, before any value. Otherwise it only closes the
        // current block.
        if (!ondrix::tables::parse_table_token(p, token_end, &v)) {
          if (block_index == block)
            stop = true;
          else
            in_block = false;
          break;
        }
        p = token_end;
        // The first value after a break opens a new block. For block > 0 earlier values are
        // dropped; for block 0 they are kept, which joins the blocks.
        if (!in_block) {
          ++block_index;
          in_block = true;
          if (block > 0) {
            values.restart();
            rows = 0;
          }
        }
        // Values outside the requested block are parsed only to find where blocks end.
        if (block > 0 && block_index != block) continue;
        // Checked at the first value of a line. The line is put back with fseek, so the next read
        // starts at it.
        if (line_values == 0 && max_rows > 0 && rows >= max_rows) {
          if (line_start >= 0) std::fseek(in, static_cast<long>(line_start), SEEK_SET);
          stop = true;
          break;
        }
        if (!values.push(v)) return -1;
        if (line_values == 0) ++rows;
        ++line_values;
      }
      // columns comes from the last line with values. Lines of unequal length are detected below
      // by the count.
      if (line_values > 0) columns = line_values;
      if (stop) break;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Error: Could not allocate Table and Header (Table_Read_Handle).\n");
    return -1;
  }

  t->block_number = block;
  t->array_length = 1;
  // If malloc fails, the header stays null.
  t->header = static_cast<char*>(std::malloc(header.size() + 1));
  if (t->header != nullptr) std::memcpy(t->header, header.c_str(), header.size() + 1);
  const int64_t count = static_cast<int64_t>(values.size());
  if (rows == 0 || count == 0 || columns == 0) {
    t->rows = t->columns = 0;
    return 0;
  }
  // Unequal lines are reshaped into one row of all the values. For example, lines of 3 and 2
  // values give count 5, rows 2 and columns 2; 5 is not 4, so the table becomes 1 x 5.
  if (count != rows * columns) {
    std::fprintf(stderr,
                 "Warning: Read_Table :%s %s Data has %li values that should be %li x %li\n",
                 t->file_name, block == 0 ? " catenated" : "", static_cast<long>(count),
                 static_cast<long>(rows), static_cast<long>(columns));
    rows = 1;
    columns = count;
  }
  t->data = values.release();
  t->rows = rows;
  t->columns = columns;
  return count;
}

// Reads the blocks one by one, each as block 1 from the offset the previous read left. Entries are
// named "name#index", and block_number is index + 1. After the last table, one more entry holds
// the read that found no values. Every entry gets array_length equal to the number of tables read.
Table* Table_Read_Array(const char* name, int64_t* count) {
  std::size_t capacity = 256;
  auto* array = static_cast<Table*>(std::calloc(capacity, sizeof(Table)));
  if (array == nullptr) {
    std::fprintf(stderr, "Error: Can not allocate memory %li (Table_Read_Array).\n",
                 static_cast<long>(capacity * sizeof(Table)));
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  int64_t offset = 0;
  Table t;
  int64_t result = Table_Read_Offset(&t, name, 1, &offset, 0);
  std::size_t index = 0;
  for (;;) {
    std::snprintf(t.file_name, sizeof t.file_name, "%s#%li", name != nullptr ? name : "",
                  static_cast<long>(index));
    t.block_number = static_cast<int64_t>(index) + 1;
    // A plain copy: the array entry now owns data and header. The next Table_Read_Offset resets t
    // through Table_Init, which nulls the pointers without freeing them.
    array[index] = t;
    if (result <= 0) break;
    ++index;
    // Grows by 256 while keeping at least one free slot, so the next store at array[index] stays
    // inside the array.
    if (index + 1 >= capacity) {
      const std::size_t grown = capacity + 256;
      auto* q = static_cast<Table*>(std::realloc(array, grown * sizeof(Table)));
      if (q == nullptr) {
        std::fprintf(stderr, "Error: Can not re-allocate memory %li (Table_Read_Array).\n",
                     static_cast<long>(grown * sizeof(Table)));
        for (std::size_t i = 0; i < index; ++i) Table_Free(&array[i]);
        std::free(array);
        if (count != nullptr) *count = 0;
        return nullptr;
      }
      array = q;
      capacity = grown;
    }
    const int64_t before = offset;
    result = Table_Read_Offset(&t, name, 1, &offset, 0);
    // A stream that did not move would give the same block for ever.
    if (result > 0 && offset <= before) {
      Table_Free(&t);
      result = 0;
    }
  }
  const auto n = static_cast<int64_t>(index);
  // Includes the closing entry at array[index].
  for (std::size_t i = 0; i <= index; ++i) array[i].array_length = n;
  if (count != nullptr) *count = n;
  return array;
}

// The pointers are nulled, so freeing the same table again frees nothing twice.
void Table_Free(Table* t) {
  if (t == nullptr) return;
  std::free(t->data);
  std::free(t->header);
  t->data = nullptr;
  t->header = nullptr;
}

void Table_Free_Array(Table* array) {
  if (array == nullptr) return;
  const int64_t n = array[0].array_length > 0 ? array[0].array_length : 0;
  // Runs to array_length inclusive, which also covers the closing entry that Table_Read_Array
  // stores.
  for (int64_t i = 0; i <= n; ++i) Table_Free(&array[i]);
  std::free(array);
}
