// output/datafile.h: the data files (single values, histograms, maps, event lists) and
// the data blocks of the simulation description file.
#ifndef ONDRIX_OUTPUT_DATAFILE_H
#define ONDRIX_OUTPUT_DATAFILE_H

#include <cstdint>
#include <cstdio>

#include "output/detector.h"
#include "runtime/coords.h"

// Entry points of the monitors and the run frame. Each returns the record it built;
// the caller's arrays are never modified. Texts may be null.

// One value: N, sum of weights, sum of squared weights; file "<component>.dat".
DetectorData zqdetector_out_0D(const char* title, double p0, double p1, double p2,
                               const char* component, Coords position);
// n bins between x1 and x2; arrays of n doubles (N and I2 may be null).
DetectorData zqdetector_out_1D(const char* title, const char* xlabel, const char* ylabel,
                               const char* xvar, double x1, double x2, int64_t n, const double* p0,
                               const double* p1, const double* p2, const char* filename,
                               const char* component, Coords position);
// m x n bins, element (ix, iy) at ix * n + iy. Every save appends a complete data set.
DetectorData zqdetector_out_2D(const char* title, const char* xlabel, const char* ylabel, double x1,
                               double x2, double y1, double y2, int64_t m, int64_t n,
                               const double* p0, const double* p1, const double* p2,
                               const char* filename, const char* component, Coords position);
// Event list of |m| rows of n columns (m < 0: one event per row). The file gets its
// header once; every call appends the rows it is given, so a caller writing the same
// buffer again passes only the rows not written before.
DetectorData zqdetector_out_list(const char* title, const char* xlabel, const char* ylabel,
                                 int64_t m, int64_t n, const double* p1, const char* filename,
                                 const char* component, Coords position);

// Data description lines of a record, each starting with `pre`.
void zqdatainfo_out(const char* pre, std::FILE* f, const DetectorData& detector);
// n lines of m numbers "%g " (transposed: element m*i + j, else i + n*j).
void zqdetector_out_array_ascii(int64_t m, int64_t n, const double* p, std::FILE* f,
                                bool transposed);

namespace ondrix::output {
// Receives every record that zqdetector_out_0D, _1D, _2D and _list build, right after its
// file is written (a 1D record still with its four-column array), for a caller that keeps
// the results in memory. An event list's record holds only the rows of that call. Null:
// none.
using RecordSink = void (*)(void* context, const DetectorData& record);
void set_record_sink(RecordSink sink, void* context);
}  // namespace ondrix::output

// The three file writers.
void zqdetector_out_0D_ascii(const DetectorData& detector);
void zqdetector_out_1D_ascii(const DetectorData& detector);
void zqdetector_out_2D_ascii(const DetectorData& detector);

#endif
