// tables/binary.cpp: tables from headerless files of little-endian floats or doubles.
#include "tables/table.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/messages.h"
#include "tables/table_io.h"

namespace {

// Element k of a little-endian buffer of `size`-byte floating-point values.
double element(const unsigned char* bytes, std::size_t k, std::size_t size) {
  // Eight bytes hold either width of value; only the first `size` are filled from the buffer and
  // only those are read back.
  unsigned char b[8];
  std::memcpy(b, bytes + k * size, size);
  // On a big-endian host the bytes are reversed so that the memcpy below reads the little-endian
  // value; a 4-byte value swaps bytes 0 with 3 and 1 with 2.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < size / 2; ++i) std::swap(b[i], b[size - 1 - i]);
  }
  // Any size other than that of a double is read as a float and widened on return.
  if (size == sizeof(double)) {
    double d;
    std::memcpy(&d, b, sizeof d);
    return d;
  }
  float f;
  std::memcpy(&f, b, sizeof f);
  return f;
}

}  // namespace

// Reads rows * columns values, or the whole file's worth, from *offset on, converts them to
// doubles in t and moves *offset past what was read. Returns the count read, -1 when the table
// cannot be set up, and 0 when there is nothing to read.
int64_t Table_Read_Offset_Binary(Table* t, const char* name, const char* type, int64_t* offset,
                                 int64_t rows, int64_t columns) {
  if (t == nullptr) return -1;
  // The table is reset before any check, so each early return leaves it empty.
  Table_Init(t, 0, 0);
  if (ondrix::tables::is_no_file(name)) return -1;
  const char* type_name = type != nullptr ? type : "float";
  if (columns <= 0) {
    std::fprintf(stderr,
                 "Error: column count %li of %s file '%s' must be positive "
                 "(Table_Read_Offset_Binary)\n",
                 static_cast<long>(columns), type_name, name);
    return -1;
  }
  ondrix::tables::InputFile file;
  bool too_long = false;
  if (!file.open(name, &too_long)) {
    if (too_long)
      ondrix::note(stderr,
                   "Error: File name '%s' is too long to be searched for (more than %zu "
                   "characters with its directory) (Table_Read_Offset_Binary)\n",
                   name, ondrix::tables::PATH_LIMIT - 1);
    ondrix::note(stderr, "Error: Could not open input file '%s' (Table_Read_Offset_Binary)\n",
                 name);
    return -1;
  }
  if (file.searched()) std::printf("Opening input file '%s' (Table_Read)\n", file.path().c_str());
  t->file_size = file.size();
  const int64_t start = offset != nullptr ? *offset : 0;  // no offset: from the start
  // Any type other than "double", including none, is read as 4-byte floats.
  const std::size_t size = type != nullptr && std::strcmp(type, "double") == 0 ? 8 : 4;
  std::FILE* in = file.get();
  if (start != 0) std::fseek(in, static_cast<long>(start), SEEK_SET);
  t->block_begin = std::ftell(in);

  // Counts values in the whole file, not in what follows the offset: a 100-byte file of floats
  // gives 25 whatever the offset.
  const auto file_count = static_cast<int64_t>(static_cast<std::size_t>(t->file_size) / size);
  int64_t count = file_count;
  // rows * columns * size < file_size, without overflow.
  if (rows > 0 && rows <= file_count / columns &&
      rows * columns * static_cast<int64_t>(size) < t->file_size)
    count = rows * columns;
  // A zero count, or an offset at or past the end, returns 0 with nothing read and t still empty.
  if (count == 0 || start >= t->file_size) return 0;

  auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(count) * size));
  if (bytes == nullptr)
    ondrix::fatal(-1, stderr,
                  "Error: allocating %ld elements for %s file '%s'. Too big "
                  "(Table_Read_Offset_Binary).\n",
                  static_cast<long>(count), type_name, name);
  // fread may give fewer than count values; only those n are kept, so n, not count, sizes the data
  // below.
  const std::size_t n = std::fread(bytes, size, static_cast<std::size_t>(count), in);
  if (n == 0) {
    std::free(bytes);
    ondrix::fatal(-1, stderr,
                  "Error: reading %ld elements from %s file '%s' (Table_Read_Offset_Binary)\n", 0L,
                  type_name, name);
  }
  t->block_end = std::ftell(in);
  // A following call given the same offset carries on where this one stopped.
  if (offset != nullptr) *offset = t->block_end;
  file.close();

  auto* data = static_cast<double*>(std::malloc(n * sizeof(double)));
  if (data == nullptr) {
    std::free(bytes);
    ondrix::fatal(-1, stderr,
                  "Error: allocating %ld elements for %s file '%s'. Too big "
                  "(Table_Read_Offset_Binary).\n",
                  static_cast<long>(n), type_name, name);
  }
  for (std::size_t k = 0; k < n; ++k) data[k] = element(bytes, k, size);
  std::free(bytes);

  t->data = data;
  std::snprintf(t->file_name, sizeof t->file_name, "%s", name);
  t->array_length = 1;
  t->block_number = 1;
  t->columns = columns;
  // A partial last row is dropped: n = 10 with 3 columns gives 3 rows.
  t->rows = static_cast<int64_t>(n) / columns;
  Table_Stat(t);
  return static_cast<int64_t>(n);
}
