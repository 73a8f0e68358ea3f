// monitors/monitor_save.cpp: output of the multi-dimensional monitor (single value, 1D
// files, 2D map, event list), release of its storage, and its drawing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitors/monitor_internal.h"
#include "monitors/monitor_nd.h"
#include "output/datafile.h"
#include "output/detector.h"
#include "runtime/constants.h"
#include "runtime/trace.h"

namespace ondrix::monitors {

using namespace code;

namespace {

// A dot anywhere in the name counts, not only one that starts an extension. Such a name is then
// used as given for every output of the instance.
bool has_dot(const char* name) {
  return std::strchr(name, '.') != nullptr;
}

// The file names the writers get; a name without a dot gets its variables' names.
std::string name_1d(const MonitorVars& v, int64_t i) {
  // With File_Name "mon" and slot i named x, the file is "mon.x". With "mon.dat" the name is kept
  // as it is, so every 1D output of a Multiple monitor gets that same name.
  std::string file = v.File_Name;
  if (!has_dot(v.File_Name)) file += std::string(".") + v.Var_Name[i];
  return file;
}

std::string name_2d(const MonitorVars& v) {
  std::string file = v.File_Name;
  // With File_Name "mon" and slots 1 and 2 named x and y, the map file is "mon.x_y".
  if (!has_dot(v.File_Name)) file += std::string(".") + v.Var_Name[1] + "_" + v.Var_Name[2];
  return file;
}

std::string name_list(const MonitorVars& v) {
  std::string file = v.File_Name;
  if (has_dot(v.File_Name)) return file;
  // Slot 0 (the signal) leads, then each variable in slot order. With "mon", signal p and slots x
  // and y, the name is "mon_list.p.x.y".
  file += "_list";
  for (int64_t i = 0; i <= v.Var_Count; ++i) file += std::string(".") + v.Var_Name[i];
  return file;
}

// Whether the save writes the single value (named after the instance) instead of the
// 1D variable `i` (0: the 2D map).
bool integral_instead(const MonitorVars& v, int64_t i) {
  // With no histograms allocated, every output falls back to the single value. For the map (i =
  // 0), either axis having no bin is enough to fall back.
  if (!v.Mon2D_N) return true;
  return i > 0 ? v.Var_Bins[i] < 1 : v.Var_Bins[1] < 1 || v.Var_Bins[2] < 1;
}

// Scratch for the output copies, kept by the instance until its next save.
double* out_scratch(MonitorVars& v, int64_t count) {
  // A request for zero cells still gets one element, so realloc is never asked for zero bytes. The
  // block only grows. On failure, Out_block and Out_size stay as they were and the caller gets
  // null.
  if (count <= 0) count = 1;
  if (count > v.Out_size) {
    void* grown = std::realloc(v.Out_block, static_cast<size_t>(count) * sizeof(double));
    if (!grown) return nullptr;
    v.Out_block = static_cast<double*>(grown);
    v.Out_size = count;
  }
  return v.Out_block;
}

// Mean per bin for signals other than the weight, then the logarithmic scale of a
// trailing "log", on copies p, p2 of `cells` bins with counts n.
void output_rules(const MonitorVars& v, const double* n, double* p, double* p2, int64_t cells) {
  // For any signal but the weight, the sums become means per bin: p is divided by n and p2 by n^2.
  // A bin with n = 4, p = 8 and p2 = 20 gives 2 and 1.25. Bins with no count keep their values.
  if (v.Signal_Kind != VAR_P) {
    for (int64_t k = 0; k < cells; ++k) {
      if (n[k] > 0) {
        p[k] /= n[k];
        p2[k] /= n[k] * n[k];
      }
    }
  }
  if (v.Log_Pending) {
    double smallest = FLT_MAX_LIMIT;
    for (int64_t k = 0; k < cells; ++k)
      if (p[k] > 0 && p[k] < smallest) smallest = p[k];
    // The floor sits one decade below the smallest positive value: a smallest value of 0.02 gives
    // log10(0.02) - 1, about -2.70.
    const double floor_value = std::log10(smallest) - 1;
    for (int64_t k = 0; k < cells; ++k) {
      // Bins with no positive value or error take the floor with zero error. In the others, p2 is
      // divided by p^2 before p is replaced by its logarithm, so the two lines must stay in this
      // order. For p = 100 and p2 = 400 this gives p = 2 and p2 = 0.04.
      if (p[k] <= 0 || p2[k] <= 0) {
        p[k] = floor_value;
        p2[k] = 0;
      } else {
        p2[k] /= p[k] * p[k];
        p[k] = std::log10(p[k]);
      }
    }
  }
}

// The accumulated sums are handed on directly only for a weight signal without log scale. Every
// other case goes through output_rules on a copy, so the histograms themselves stay cumulative for
// later saves.
bool needs_copy(const MonitorVars& v) {
  return v.Signal_Kind != VAR_P || v.Log_Pending;
}

// Integral written in place of a histogram that has no cells.
DetectorData write_integral(const MonitorVars& v, const char* title) {
  // The totals count every event that reached the accumulation, inside the bins or not. For a
  // non-weight signal they become means: Sum_N 4 and Sum_p 10 give 2.5.
  double p1 = v.Sum_p, p2 = v.Sum_p2;
  if (v.Signal_Kind != VAR_P && v.Sum_N > 0) {
    const double n = static_cast<double>(v.Sum_N);
    p1 = v.Sum_p / n;
    p2 = v.Sum_p2 / (n * n);
  }
  return zqdetector_out_0D(title, static_cast<double>(v.Sum_N), p1, p2, v.Component_Name,
                           v.Component_Position);
}

DetectorData write_1d(MonitorVars& v, int64_t i) {
  const std::string file = name_1d(v, i);
  const std::string title = std::string(v.Var_Label[i]) + " monitor";
  const int64_t bins = v.Var_Bins[i];
  // Tested before Mon2D_N is read, since the tables may be null here.
  if (integral_instead(v, i)) return write_integral(v, title.c_str());
  if (v.Verbose)
    std::printf("Monitor_nD: %s write monitor file %s 1D (%li).\n", v.Component_Name, file.c_str(),
                static_cast<long>(bins));
  const double x1 = v.Var_Min[i];
  double x2 = v.Var_Max[i];
  // A zero-width range is widened by 1e-6, so the writer always gets two distinct limits.
  if (x2 == x1) x2 = x1 + 1e-6;
  // The 1D histograms are kept one array per variable, and slot i lives in array i - 1.
  const double* n = v.Mon2D_N[i - 1];
  const double* p = v.Mon2D_p[i - 1];
  const double* p2 = v.Mon2D_p2[i - 1];
  if (needs_copy(v)) {
    // One scratch block holds the bins' p values followed by their p2 values. When it cannot be
    // had, the raw sums are written unconverted.
    if (double* copy = out_scratch(v, 2 * bins)) {
      std::memcpy(copy, p, static_cast<size_t>(bins) * sizeof(double));
      std::memcpy(copy + bins, p2, static_cast<size_t>(bins) * sizeof(double));
      output_rules(v, n, copy, copy + bins, bins);
      p = copy;
      p2 = copy + bins;
    } else if (v.Verbose) {
      std::printf("Monitor_nD: %s cannot allocate memory for output. Using raw data.\n",
                  v.Component_Name);
    }
  }
  return zqdetector_out_1D(title.c_str(), v.Var_Label[i], v.Var_Label[0], v.Var_Name[i], x1, x2,
                           bins, n, p, p2, file.c_str(), v.Component_Name, v.Component_Position);
}

DetectorData write_2d(MonitorVars& v) {
  const std::string file = name_2d(v);
  const int64_t m = v.Var_Bins[1], n = v.Var_Bins[2];
  if (integral_instead(v, 0)) return write_integral(v, v.Monitor_Label);
  const int64_t cells = m * n;
  // The contiguous blocks are used rather than the row tables, so the map goes out as one array of
  // m * n cells, row after row.
  const double* cn = v.Mon2D_block[0];
  const double* cp = v.Mon2D_block[1];
  const double* cp2 = v.Mon2D_block[2];
  if (needs_copy(v)) {
    // The copy is requested only when 2 * cells fits in int64_t. Unlike the 1D case, a map whose
    // copy cannot be had is skipped, and an empty record is returned.
    double* copy = cells <= INT64_MAX / 2 ? out_scratch(v, 2 * cells) : nullptr;
    if (!copy) {
      if (v.Verbose)
        std::printf("Monitor_nD: %s cannot allocate memory for 2D array (%li). Skipping.\n",
                    v.Component_Name, static_cast<long>(24 * cells));
      return DetectorData{};
    }
    std::memcpy(copy, cp, static_cast<size_t>(cells) * sizeof(double));
    std::memcpy(copy + cells, cp2, static_cast<size_t>(cells) * sizeof(double));
    output_rules(v, cn, copy, copy + cells, cells);
    cp = copy;
    cp2 = copy + cells;
  }
  if (v.Verbose)
    std::printf("Monitor_nD: %s write monitor file %s 2D (%lix%li).\n", v.Component_Name,
                file.c_str(), static_cast<long>(m), static_cast<long>(n));
  const double x1 = v.Var_Min[1], y1 = v.Var_Min[2];
  double x2 = v.Var_Max[1], y2 = v.Var_Max[2];
  if (x2 == x1) x2 = x1 + 1e-6;
  if (y2 == y1) y2 = y1 + 1e-6;
  std::string title = v.Monitor_Label;
  // Only a weight signal spread over more than one cell gets " per bin". Other signals are already
  // means per bin.
  if (cells > 1 && v.Signal_Kind == VAR_P) title += " per bin";
  return zqdetector_out_2D(title.c_str(), v.Var_Label[1], v.Var_Label[2], x1, x2, y1, y2, m, n, cn,
                           cp, cp2, file.c_str(), v.Component_Name, v.Component_Position);
}

}  // namespace

bool write_event_list(MonitorVars& v, DetectorData& out) {
  // Nothing is written without a list mode, an event buffer and a file name.
  if (v.List_Mode == 0 || !v.Mon2D_Buffer || v.File_Name[0] == '\0') return false;
  const int64_t n = v.Var_Count;
  // Exactly the rows stored: a block shortened by a save in the automatic-limits phase
  // holds fewer rows than the buffer has room for.
  const int64_t rows = v.List_Stored;
  const int64_t fresh = rows - v.List_Written;
  if (fresh <= 0) return false;
  const std::string file = name_list(v);
  std::string columns;
  for (int64_t i = 0; i <= n; ++i) {
    columns += v.Var_Name[i];
    columns += ' ';
  }
  if (v.Verbose)
    std::printf("Monitor_nD: %s write event list %s (%li events, %li columns).\n", v.Component_Name,
                file.c_str(), static_cast<long>(fresh), static_cast<long>(n + 1));
  // The fresh rows start at List_Written * (n + 1): with n = 2 and 5 rows already written, they
  // begin at element 15 of the buffer.
  out = zqdetector_out_list(v.Monitor_Label, "List of neutron events", columns.c_str(), -fresh,
                            n + 1, v.Mon2D_Buffer + v.List_Written * (n + 1), file.c_str(),
                            v.Component_Name, v.Component_Position);
  // Set to the stored count rather than incremented, so the next save writes only rows stored
  // after this one.
  v.List_Written = rows;
  return true;
}

}  // namespace ondrix::monitors

DetectorData Monitor_nD_Save(MonitorDefs* /*defs*/, MonitorVars* vars) {
  using namespace ondrix::monitors;
  using namespace ondrix::monitors::code;
  MonitorVars& v = *vars;
  const int64_t n = v.Var_Count;

  if (v.Verbose && v.Per_cm2) {
    // The active area is the bounding rectangle of the recorded hits in m^2, times 10000 for cm^2.
    // Hits spanning 0.1 m by 0.05 m give 50 cm^2.
    std::printf("Monitor_nD: %s: active flat detector area is %g [cm^2], total area is %g [cm^2]\n",
                v.Component_Name, (v.Hit_x_Max - v.Hit_x_Min) * (v.Hit_y_Max - v.Hit_y_Min) * 10000,
                v.Area);
    // The weighted mean absolute direction components give the angles ax and ay. The printed solid
    // angle works out to 4 * |ax * sin(ay)|.
    const double ax = std::atan(v.Sum_Dir_x / v.Sum_Weight);
    const double ay = std::atan(v.Sum_Dir_y / v.Sum_Weight);
    std::printf("Monitor_nD: %s: beam solid angle is %g [st] (%g x %g [deg^2])\n", v.Component_Name,
                2 * std::fabs(2 * ax * std::sin(ay)), ax * ondrix::RAD2DEG, ay * ondrix::RAD2DEG);
  }

  // Automatic limits still pending: fewer events than one block arrived.
  if (v.Buffer_Counter <= v.Buffer_Block && v.Auto_Limits != 0 && v.Mon2D_Buffer &&
      v.Buffer_Counter > 0) {
    if (v.Verbose)
      std::printf("Monitor_nD: %s getting %li Auto Limits from List (%li events).\n",
                  v.Component_Name, static_cast<long>(n), static_cast<long>(v.Buffer_Counter));
    // The limits come from the rows buffered so far. The state then passes through 2 for the
    // replay and ends at 0, each change going through set_auto_limits so that Plain_Path follows
    // it.
    find_auto_limits(v, v.Buffer_Counter, true, true);
    set_auto_limits(v, 2);
    // Cut to the rows actually present, so the replay covers exactly those rows and no unfilled
    // ones.
    v.Buffer_Block = v.Buffer_Counter;
    replay_buffer(v, v.Buffer_Block);
    set_auto_limits(v, 0);
    if (v.Verbose)
      std::printf("Monitor_nD: %s flushed %li Auto Limits from List (%li).\n", v.Component_Name,
                  static_cast<long>(n), static_cast<long>(v.Buffer_Counter));
  }

  // With no variables, the single value is the only output. It is written even when there is no
  // file name.
  if (n == 0) return write_integral(v, v.Monitor_Label);
  DetectorData last;
  // Without a file name, no list or histogram is written, and the record returned is empty.
  if (v.File_Name[0] == '\0') return last;
  // The list goes first. Whenever a histogram or single value follows, its record replaces the
  // list's in last.
  write_event_list(v, last);
  if (v.Multiple) {
    // Each 1D output replaces last, so only the final variable's record is returned.
    for (int64_t i = 1; i <= n; ++i) last = write_1d(v, i);
  } else if (v.Var_Count_No_Pixel == 2) {
    last = write_2d(v);
  }
  return last;
}

std::vector<std::string> Monitor_nD_File_Names(const MonitorVars* vars) {
  using namespace ondrix::monitors;
  const MonitorVars& v = *vars;
  std::vector<std::string> names;
  // Follows the same choices and order as Monitor_nD_Save, so the names match what a save writes:
  // list first, then the 1D files or the map.
  if (v.Var_Count == 0) return {v.Component_Name};
  if (v.File_Name[0] == '\0') return names;
  if (v.List_Mode != 0) names.push_back(name_list(v));
  if (v.Multiple) {
    for (int64_t i = 1; i <= v.Var_Count; ++i)
      names.push_back(integral_instead(v, i) ? std::string(v.Component_Name) : name_1d(v, i));
  } else if (v.Var_Count_No_Pixel == 2) {
    names.push_back(integral_instead(v, 0) ? std::string(v.Component_Name) : name_2d(v));
  }
  return names;
}

void Monitor_nD_Finally(MonitorDefs* /*defs*/, MonitorVars* vars) {
  MonitorVars& v = *vars;
  // Every pointer is nulled after it is freed, so a repeated call frees nothing twice and later
  // code sees no histograms.
  std::free(v.Mon2D_Buffer);
  v.Mon2D_Buffer = nullptr;
  // The blocks hold the cells and the tables hold the row pointers into them. Both are owned here
  // and released together.
  double*** tables[3] = {&v.Mon2D_N, &v.Mon2D_p, &v.Mon2D_p2};
  for (int k = 0; k < 3; ++k) {
    std::free(v.Mon2D_block[k]);
    v.Mon2D_block[k] = nullptr;
    std::free(*tables[k]);
    *tables[k] = nullptr;
  }
  std::free(v.Out_block);
  v.Out_block = nullptr;
  v.Out_size = 0;
}

void Monitor_nD_ZqDisplay(MonitorDefs* /*defs*/, MonitorVars* vars) {
  using namespace ondrix::monitors::code;
  const MonitorVars& v = *vars;
  constexpr double D2R = ondrix::DEG2RAD;
  // The full circle is drawn unless a variable narrows the angles. When several slots set the same
  // limits, the last one in slot order wins.
  double lon_min = -180, lon_max = 180, lat_min = -180, lat_max = 180;
  bool restricted = false;
  for (int64_t i = 0; i <= v.Var_Count; ++i) {
    switch (v.Var_Kind[i] & KIND_MASK) {
      case VAR_HDIV:
      case VAR_THETA:
        lon_min = v.Var_Min[i];
        lon_max = v.Var_Max[i];
        restricted = true;
        break;
      case VAR_VDIV:
      case VAR_PHI:
        lat_min = v.Var_Min[i];
        lat_max = v.Var_Max[i];
        restricted = true;
        break;
      case VAR_ANGLE:
        lon_min = lat_min = v.Var_Min[i];
        lon_max = lat_max = v.Var_Max[i];
        restricted = true;
        break;
      case VAR_RADIUS:
        lon_min = lon_max = lat_min = lat_max =
            ondrix::RAD2DEG * std::atan2(v.Var_Max[i], v.Radius);
        restricted = true;
        break;
      default:
        break;
    }
  }
  // The sign of Shape (the outgoing-crossing mark) does not change the drawing.
  const int s = std::abs(v.Shape);
  const double R = v.Radius;
  if (restricted && s != GEOM_PREVIOUS) {
    // Each restricted angular range is split into 24 steps, and one closed five-point outline is
    // drawn per step.
    const double dlon = (lon_max - lon_min) / 24;
    if (s == GEOM_CYLINDER || s == GEOM_BANANA) {
      zqdis_magnify("xyz");
      for (int j = 1; j <= 24; ++j) {
        // The angles a0 and a1 bound one facet of the wall, drawn at radius R from Y_Min to Y_Max.
        // Here x takes the sine and z the cosine, so angle 0 points along z.
        const double a0 = (lon_min + (j - 1) * dlon) * D2R, a1 = (lon_min + j * dlon) * D2R;
        zqdis_multiline(5, R * std::sin(a0), v.Y_Min, R * std::cos(a0), R * std::sin(a0), v.Y_Max,
                        R * std::cos(a0), R * std::sin(a1), v.Y_Max, R * std::cos(a1),
                        R * std::sin(a1), v.Y_Min, R * std::cos(a1), R * std::sin(a0), v.Y_Min,
                        R * std::cos(a0));
      }
    } else if (s == GEOM_SPHERE) {
      zqdis_magnify("xyz");
      const double dlat = (lat_max - lat_min) / 24;
      for (int j = 1; j <= 24; ++j) {
        const double a0 = (lon_min + (j - 1) * dlon) * D2R, a1 = (lon_min + j * dlon) * D2R;
        for (int k = 1; k <= 24; ++k) {
          // Latitudes are turned into angles from the +y pole by 90 - lat, so y is R cos(b) on
          // each patch.
          const double b0 = (90 - lat_min + (k - 1) * dlat) * D2R;
          const double b1 = (90 - lat_min + k * dlat) * D2R;
          zqdis_multiline(
              5, R * std::sin(a0) * std::sin(b0), R * std::cos(b0), R * std::cos(a0) * std::sin(b0),
              R * std::sin(a0) * std::sin(b1), R * std::cos(b1), R * std::cos(a0) * std::sin(b1),
              R * std::sin(a1) * std::sin(b1), R * std::cos(b1), R * std::cos(a1) * std::sin(b1),
              R * std::sin(a1) * std::sin(b0), R * std::cos(b0), R * std::cos(a1) * std::sin(b0),
              R * std::sin(a0) * std::sin(b0), R * std::cos(b0), R * std::cos(a0) * std::sin(b0));
        }
      }
    }
    // A curved shape with restricted angles ends here and skips the full outlines below. A
    // restricted square, disk or box still falls through to them.
    if (s == GEOM_CYLINDER || s == GEOM_BANANA || s == GEOM_SPHERE) {
      // The detector description line is printed only when Mantid is exactly 1.
      if (v.Mantid == 1)
        std::printf("MANTID_BANANA_DET:  %g, %g, %g, %g, %g, %li, %li\n", R, v.Var_Min[1],
                    v.Var_Max[1], v.Var_Min[2], v.Var_Max[2], static_cast<long>(v.Var_Bins[1]),
                    static_cast<long>(v.Var_Bins[2]));
      return;
    }
  }
  switch (s) {
    case GEOM_DISK:
      zqdis_magnify("");
      zqdis_circle("xy", 0, 0, 0, R);
      break;
    case GEOM_SQUARE:
      zqdis_magnify("xy");
      // The rectangle is drawn in the z = 0 plane from the x and y limits, closed by repeating its
      // first corner.
      zqdis_multiline(5, v.X_Min, v.Y_Min, 0.0, v.X_Max, v.Y_Min, 0.0, v.X_Max, v.Y_Max, 0.0,
                      v.X_Min, v.Y_Max, 0.0, v.X_Min, v.Y_Min, 0.0);
      if (v.Mantid == 1)
        std::printf("MANTID_RECTANGULAR_DET:  %g, %g, %g, %g, %li, %li\n", v.Var_Min[1],
                    v.Var_Max[1], v.Var_Min[2], v.Var_Max[2], static_cast<long>(v.Var_Bins[1]),
                    static_cast<long>(v.Var_Bins[2]));
      break;
    case GEOM_CYLINDER:
    case GEOM_BANANA: {
      const double h = v.Height / 2;
      zqdis_magnify("xyz");
      // Two rings at plus and minus half the height, joined by four vertical lines at the quarter
      // points of the circle.
      zqdis_circle("xz", 0, h, 0, R);
      zqdis_circle("xz", 0, -h, 0, R);
      zqdis_line(-R, -h, 0, -R, h, 0);
      zqdis_line(R, -h, 0, R, h, 0);
      zqdis_line(0, -h, -R, 0, h, -R);
      zqdis_line(0, -h, R, 0, h, R);
      break;
    }
    case GEOM_BOX:
      zqdis_magnify("xyz");
      // The two z faces are drawn as closed rectangles, and the four lines below join their
      // corners.
      for (const double z : {v.Z_Min, v.Z_Max})
        zqdis_multiline(5, v.X_Min, v.Y_Min, z, v.X_Max, v.Y_Min, z, v.X_Max, v.Y_Max, z, v.X_Min,
                        v.Y_Max, z, v.X_Min, v.Y_Min, z);
      zqdis_line(v.X_Min, v.Y_Min, v.Z_Min, v.X_Min, v.Y_Min, v.Z_Max);
      zqdis_line(v.X_Max, v.Y_Min, v.Z_Min, v.X_Max, v.Y_Min, v.Z_Max);
      zqdis_line(v.X_Max, v.Y_Max, v.Z_Min, v.X_Max, v.Y_Max, v.Z_Max);
      zqdis_line(v.X_Min, v.Y_Max, v.Z_Min, v.X_Min, v.Y_Max, v.Z_Max);
      break;
    // Any shape not listed above also lands here and gets three circles of radius R, one in each
    // coordinate plane.
    default:  // sphere and previous
      zqdis_magnify("");
      zqdis_circle("xy", 0, 0, 0, R);
      zqdis_circle("xz", 0, 0, 0, R);
      zqdis_circle("yz", 0, 0, 0, R);
      break;
  }
}
