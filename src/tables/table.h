// tables/table.h: numeric tables read from text or binary files, their header keywords,
// lookups, interpolation and rebinning. Every outside input of a run is read through here.
#ifndef ONDRIX_TABLES_TABLE_H
#define ONDRIX_TABLES_TABLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct DetectorData;  // output/: the record every written data set passes through

// A numeric table: rows x columns doubles plus the comment lines met while reading.
// A plain value: copying it copies the pointers; Table_Free releases what it owns.
struct Table {
  char file_name[256];     // file name, "name@offset" or "name#index"
  int64_t file_size;       // bytes, 0 when unknown
  char* header;            // owned (malloc), comment lines in file order; empty after a parse
  double* data;            // owned (malloc), rows*columns values row after row, or null
  double x_min, x_max;     // range of the first column (of the row for a single row)
  double x_step;           // signed difference of smallest magnitude of the first column
  int64_t rows, columns;   // matrix size
  int64_t block_begin;     // stream position where reading began
  int64_t block_end;       // stream position where it stopped
  int64_t block_number;    // block requested (0: all catenated); in an array: index + 1
  int64_t array_length;    // 1; in an array: number of non-empty tables
  char is_monotonic;       // first column never decreasing
  char has_constant_step;  // first column has a constant step (within 4 %)
  char method[64];         // interpolation: "linear" (default) or "nearest"
};

// Element (i, j) is data[i * columns + j].

// ---- Model and text reader ---------------------------------------------------

// Clears `t` (without releasing its arrays) and allocates rows*columns zeros.
// Returns the number of elements allocated; 0 for a null table or on failure.
int64_t Table_Init(Table* t, int64_t rows, int64_t columns);

// Reads block `block` (0: all blocks catenated) of the text file `name`, found along the
// input search path. Returns the number of values read, 0 when none, -1 on error.
int64_t Table_Read(Table* t, const char* name, int64_t block);

// As Table_Read, starting at *offset (null: from the start) and stopping after
// `max_rows` rows (0: no limit); *offset is moved to where reading stopped.
int64_t Table_Read_Offset(Table* t, const char* name, int64_t block, int64_t* offset,
                          int64_t max_rows);

// Parses block `block` of the open stream `in` into `t`, named `name` (may be null).
// Does not run Table_Stat. Returns the number of values, 0 when none, -1 on error.
int64_t Table_Read_Handle(Table* t, std::FILE* in, int64_t block, int64_t max_rows,
                          const char* name);

// Reads every block of `name` into a malloc'd array ended by one empty table; sets *count
// (may be null) to the number of non-empty tables. Null only on memory failure.
Table* Table_Read_Array(const char* name, int64_t* count);

// Releases data and header and nulls them; the other fields stay.
void Table_Free(Table* t);
// Releases every table of an array from Table_Read_Array, then the array.
void Table_Free_Array(Table* array);

// ---- Binary tables, header keywords, writer and information ------------------

// Reads a headerless little-endian file of "float" or "double" values with `columns`
// columns; rows 0 reads as many as the file holds. `offset` may be null (read from 0).
// Returns values read, 0 when none, -1 on error; memory and read failures end the run.
int64_t Table_Read_Offset_Binary(Table* t, const char* name, const char* type, int64_t* offset,
                                 int64_t rows, int64_t columns);

// Searches each keyword (case ignored) in `header`; the keyword list ends with a null
// pointer. Returns a malloc'd array of 50 entries: entry i is a malloc'd copy of the rest
// of the line after keyword i, or null. Null for a null or empty header. Caller frees all.
char** Table_ParseHeader_backend(const char* header, ...);

// The same call with the closing null keyword added: Table_ParseHeader(h, "xlimits", "ylimits").
template <typename... Keys>
char** Table_ParseHeader(const char* header, Keys... keys) {
  return Table_ParseHeader_backend(header, keys..., static_cast<const char*>(nullptr));
}

// Blanks every character of `text` that cannot be part of a number or a word, in place;
// returns a pointer to its first non-blank character, or null for a null or empty text.
char* str_dup_numeric(char* text);

// Writes the table as a 1D (one row or column) or 2D data file named `file`; x1 = x2 = 0
// takes the first-column range, y1 = y2 = 0 takes 1 .. columns. Labels may be null.
DetectorData Table_Write(const Table& t, const char* file, const char* xlabel, const char* ylabel,
                         double x1, double x2, double y1, double y2);

// Prints a short description on standard output; returns rows*columns (0 when empty).
int64_t Table_Info(const Table& t);
// Describes each table of an array; returns how many, -1 for a null array.
int64_t Table_Info_Array(const Table* array);

// ---- Lookup, interpolation, statistics and rebinning --------------------------
// Lookups are read-only, clamp their indices and never fail. They expect an increasing
// first column.

// Element (i, j), indices clamped; a single row or column is indexed by i + j. 0 without data.
double Table_Index(const Table& t, int64_t i, int64_t j);
// Stores `value` at (i, j) with the same clamping; 1 when stored, 0 without data.
int Table_SetElement(Table* t, int64_t i, int64_t j, double value);
// Value of column j at first-column value X, by `method`; clamped to the first/last row.
double Table_Value(const Table& t, double X, int64_t j);
// Value at fractional row X and column Y, by `method`.
double Table_Value2d(const Table& t, double X, double Y);
// Sets x_min, x_max, x_step, is_monotonic and has_constant_step from the first column.
void Table_Stat(Table* t);
// Resamples onto the constant step x_step. Returns rows*columns afterwards; -1 for a null
// table; 0 when there is nothing to do.
int64_t Table_Rebin(Table* t);

double Table_Interp1d(double x, double x1, double y1, double x2, double y2);
double Table_Interp1d_nearest(double x, double x1, double y1, double x2, double y2);
// z11 at (x1, y1), z12 at (x1, y2), z21 at (x2, y1), z22 at (x2, y2).
double Table_Interp2d(double x, double y, double x1, double y1, double x2, double y2, double z11,
                      double z12, double z21, double z22);

namespace ondrix::tables {

// Longest path the search tries, terminator included; longer candidates are skipped.
inline constexpr std::size_t PATH_LIMIT = 1024;

// What the input search path is built from (the run's globals in production).
struct SearchContext {
  const char* source = nullptr;   // instrument description file name
  const char* exe = nullptr;      // program path as invoked
  const char* home = nullptr;     // HOME, or null
  const char* install = nullptr;  // VELMORA, or null for the default directory
  std::string program_dir;        // real directory of the running program ("" unknown)
};

// The context of this process: run globals, environment, /proc/self/exe.
SearchContext process_search_context();

// Candidate paths for `name`, in search order (the name itself first). A candidate longer
// than PATH_LIMIT - 1 characters is left out and `*too_long` (may be null) set.
std::vector<std::string> search_candidates(const char* name, const SearchContext& ctx,
                                           bool* too_long);

// True when `name` opens as a file somewhere on the search path (the readers' own test);
// false for the names that mean "no file".
bool input_found(const char* name);

// Frees an array from Table_ParseHeader and its entries.
void free_header_values(char** values);

}  // namespace ondrix::tables

#endif
