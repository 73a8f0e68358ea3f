// output/detector.h: the record through which every result is written, and its totals,
// errors, centre and width.
#ifndef ONDRIX_OUTPUT_DETECTOR_H
#define ONDRIX_OUTPUT_DETECTOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/coords.h"

// One data set ready to be written. Texts are std::string (any length; pass .c_str() to
// printf-style calls). A record borrows the caller's N and I arrays; it owns the errors
// it computes (a copy of the caller's squared-weight sums, converted) and the four-column
// array of a 1D set. Owned storage is shared between copies of the record and released
// with the last copy, so keeping the record of each save in one place (and overwriting
// it at the next save) holds at most one set of copies per monitor.
struct DetectorData {
  std::string filename;   // data file name; ".dat" added when it holds no "."
  std::string position;   // "%g %g %g"
  std::string component;  // component name
  std::string source;     // "Kolvane (Kolvane.instr)"
  std::string type;       // "array_0d", "array_1d(%ld)", ...; "" when empty
  std::string creator;    // "USER on HOST"
  std::string date;       // ctime text without its newline
  std::string title;
  std::string xlabel, ylabel, zlabel;  // ylabel holds the column names of an event list
  std::string xvar, yvar, zvar;
  std::string ncount;      // "%g/%g" during an interim save, else "%llu"
  std::string limits;      // two, four or six numbers
  std::string variables;   // column names of the data block
  std::string statistics;  // "X0=..; dX=..;" or "None"
  std::string signal;      // "Min=..; Max=..; Mean=..;" or "None"
  std::string values;      // "total error events"

  double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
  double total_intensity = 0, total_error = 0, total_events = 0;
  double min_value = 0, max_value = 0, mean_value = 0;
  double x_centre = 0, x_width = 0, y_centre = 0, y_width = 0;

  int32_t rank = 4;        // 0 single value, 1, 2, 3 dimensions, 4 empty
  uint8_t transposed = 0;  // 1: element (i, j) at i + j * dim_m
  int64_t dim_m = 0, dim_n = 0, dim_p = 0;
  int64_t date_seconds = 0;

  const double* events_array = nullptr;     // N per bin, or null
  const double* intensity_array = nullptr;  // I per bin; null makes the record empty
  const double* error_array = nullptr;      // error per bin (raw formats: I2), or null

  std::string format;  // output format name

  std::shared_ptr<double[]> owned_values;   // storage behind copied N and I (single values)
  std::shared_ptr<double[]> owned_errors;   // storage behind error_array, when converted
  std::shared_ptr<double[]> owned_columns;  // storage behind a four-column intensity_array
};

// Builds a record from the caller's arrays (N, I, I2; each m*n*p doubles, may be null)
// and texts (null or empty take defaults), computes its statistics and prints the
// "Detector:" line. The caller's arrays are never modified.
DetectorData zqdetector_import(const char* format, const char* component, const char* title,
                               int64_t m, int64_t n, int64_t p, const char* xlabel,
                               const char* ylabel, const char* zlabel, const char* xvar,
                               const char* yvar, const char* zvar, double x1, double x2, double y1,
                               double y2, double z1, double z2, const char* filename,
                               const double* p0, const double* p1, const double* p2,
                               Coords position);

// Errors, totals, range, centre and width of an imported record. Called by the import.
DetectorData zqdetector_statistics(DetectorData detector);

// Error of a sum of N weights with sum p1 and sum of squares p2; p1 when N <= 1.
double zqestimate_error(double N, double p1, double p2);
// The estimator the statistics use; initially zqestimate_error.
extern double (*zqestimate_error_p)(double N, double p1, double p2);

#endif
