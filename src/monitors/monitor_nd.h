// monitors/monitor_nd.h: the multi-dimensional monitor driven by an option text, and the
// momentum/energy transfer detector built on it.
#ifndef ONDRIX_MONITORS_MONITOR_ND_H
#define ONDRIX_MONITORS_MONITOR_ND_H

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/coords.h"
#include "runtime/fate.h"
#include "runtime/neutron_state.h"

struct DetectorData;  // output/: the record every save returns

// ---- Fixed sizes of the per-instance record -----------------------------------
// Texts are always terminated; whatever would not fit is cut.
inline constexpr int MONND_SLOTS = 30;           // slot 0 (signal) + at most 29 variables
inline constexpr int MONND_LABEL_LEN = 64;       // axis labels: room for the longest built-in
                                                 // label with " (abs) (log)"
inline constexpr int MONND_NAME_LEN = 30;        // short variable names
inline constexpr int MONND_MONLABEL_LEN = 1024;  // descriptive text of all 30 slots
inline constexpr int MONND_FILENAME_LEN = 128;
inline constexpr int MONND_USERNAME_LEN = 128;
inline constexpr int MONND_OPTIONS_LEN = 1024;
inline constexpr int MONND_COMPNAME_LEN = 128;

// The code table that Monitor_nD_Init fills; the same constants every time.
struct MonitorDefs {
  int32_t VAR_NONE, VAR_X, VAR_Y, VAR_Z, VAR_RADIUS, VAR_VX, VAR_VY, VAR_VZ, VAR_V, VAR_T, VAR_P,
      VAR_SX, VAR_SY, VAR_SZ, VAR_KX, VAR_KY, VAR_KZ, VAR_K, VAR_ENERGY, VAR_LAMBDA, VAR_KXY,
      VAR_KYZ, VAR_KXZ, VAR_VXY, VAR_VYZ, VAR_VXZ, VAR_HDIV, VAR_VDIV, VAR_ANGLE, VAR_NCOUNT,
      VAR_THETA, VAR_PHI, VAR_USER1, VAR_USER2, VAR_USER3, VAR_XY, VAR_XZ, VAR_YZ, VAR_PIXELID;
  int32_t PARSE_VARIABLE, PARSE_MIN, PARSE_MAX, PARSE_BINS, PARSE_FILE, PARSE_EVENTS;
  int32_t MOD_LOG, MOD_ABS, PARSE_SIGNAL, MOD_AUTO;
  char TOKEN_DELIMITERS[32];
  int8_t GEOM_SQUARE, GEOM_DISK, GEOM_SPHERE, GEOM_CYLINDER, GEOM_BANANA, GEOM_BOX, GEOM_PREVIOUS;
};

// The ray as handed to Monitor_nD_Trace (note: spin before time).
struct MonitorRay {
  double x, y, z, vx, vy, vz, sx, sy, sz, t, p;
};

// The binning of one axis, from its limits and bin count: the width of the range,
// the count as a double, and whether the width is > 0.
struct MonitorAxis {
  double lo, width, n;
  int64_t bins;
  uint8_t scaled;
};

// Per-instance state of a multi-dimensional monitor. Zero at program start.
// Histogram and buffer blocks are allocated by Monitor_nD_Init and released by
// Monitor_nD_Finally.
struct MonitorVars {
  double Area;    // cm2
  double Radius;  // m, half the x extent
  double Height;  // m, y extent
  uint8_t With_Borders;
  uint8_t List_Mode;  // 0 none, 1 first block, 2 all events, 3 all events after a flush
  uint8_t Multiple;
  uint8_t Verbose;
  int32_t Shape;        // GEOM_*; negative: volume shape recording the outgoing crossing
  uint8_t Auto_Limits;  // 0 off, 1 collecting, 2 limits found, replay pending
  uint8_t Absorb;
  uint8_t Per_cm2;
  uint8_t Log_Pending;
  uint8_t Parallel;
  uint8_t Binary_List;  // 0 text, 1 float, 2 double
  uint8_t Capture;
  int32_t Signal_Kind;
  int32_t Mantid;
  int64_t Var_Count;  // N
  int64_t Var_Count_No_Pixel;
  int64_t Buffer_Block;  // rows per buffer block, default 10000
  int64_t Event_Counter;
  int64_t Buffer_Counter;
  int64_t Buffer_Size;  // rows allocated in Mon2D_Buffer
  int32_t Var_Kind[MONND_SLOTS];
  char Var_Label[MONND_SLOTS][MONND_LABEL_LEN];
  char Var_Name[MONND_SLOTS][MONND_NAME_LEN];
  int64_t Var_Bins[MONND_SLOTS];
  int64_t Var_Stride[MONND_SLOTS];
  double Var_Min[MONND_SLOTS];
  double Var_Max[MONND_SLOTS];
  char Monitor_Label[MONND_MONLABEL_LEN];
  char File_Name[MONND_FILENAME_LEN];
  MonitorRay Ray;
  double He3_Pressure;  // bar
  uint8_t Pre_Monitor;
  char User_Name1[MONND_USERNAME_LEN];
  char User_Name2[MONND_USERNAME_LEN];
  char User_Name3[MONND_USERNAME_LEN];
  double User_Value1, User_Value2, User_Value3;
  char Options[MONND_OPTIONS_LEN];
  int64_t Sum_N;
  double Sum_p, Sum_p2;
  double** Mon2D_N;  // 2D: Var_Bins[1] rows of Var_Bins[2]; 1D: N arrays of Var_Bins[i]
  double** Mon2D_p;
  double** Mon2D_p2;
  double* Mon2D_Buffer;  // rows of N+1 doubles: signal, then slots 1..N
  double X_Min, X_Max, Y_Min, Y_Max, Z_Min, Z_Max;
  double Sum_Dir_x, Sum_Dir_y;
  double Hit_x_Min, Hit_y_Min, Hit_x_Max, Hit_y_Max;
  double Sum_Weight;
  char Component_Name[MONND_COMPNAME_LEN];
  Coords Component_Position;
  // Storage behind the three histogram pointer tables (one zeroed block each); owned
  // with them.
  double* Mon2D_block[3];
  // Output copies (mean per bin, log scale) handed to the writers; kept until the next
  // save so that the returned record stays valid.
  double* Out_block;
  int64_t Out_size;
  // Rows of the current event-list portion stored in Mon2D_Buffer, and those of them
  // already written (the list file only grows).
  int64_t List_Stored;
  int64_t List_Written;
  // Set at set-up from the options: a map of two variables that needs none of the
  // general per-event work (no list, automatic limits, modifiers, pixel ids or one-bin
  // axes), recorded on a straight path while no list or automatic limits are active.
  uint8_t Plain_Map;
  // Plain_Map with neither a list nor automatic limits active, and both axes of some width.
  // After set-up only set_plain_axes, set_list_mode and set_auto_limits write it, and every
  // change of what it depends on goes through them.
  uint8_t Plain_Path;
  // Of a plain map's slots 1 and 2: the byte offset in this record of the value when it is
  // a plain field (a ray coordinate or a user value), PLAIN_ANGLE (-2) for the angle, -1 when
  // it is computed otherwise.
  int32_t Plain_Field[3];
  // Of a plain map's slots 1 and 2: the binning, made again whenever their limits change
  // (set-up, automatic limits, a resumed run).
  MonitorAxis Plain_Axis[3];
  // Set at the end of the instance's set-up: a shape crossed at a time (sphere, cylinder,
  // banana, box) by a trace that hands the ray on as it arrived and records it as it is at
  // the crossing; without gravity the trace then moves only the recorded copy.
  uint8_t Restored_Crossing;
  // Set likewise: a square or disk that hands on the moved ray; without gravity the
  // trace moves the ray only when it records it or ends it.
  uint8_t Flat_Crossing;
  // Set with Height: a banana's crossings reach its edges from 0.99 * Height / 2 on.
  double Banana_Edge;
};

// Parses Vars->Options into slots, chooses the storage mode and allocates it. The caller
// has set Component_Name, Component_Position, Options and optionally User_Name1..3.
// Ends the program with status -1 when a histogram cannot be allocated.
void Monitor_nD_Init(MonitorDefs* defs, MonitorVars* vars, double xwidth, double yheight,
                     double zdepth, double xmin, double xmax, double ymin, double ymax, double zmin,
                     double zmax);

// Records the ray in Vars->Ray (and the user values); returns the signal, 0 when an
// absorbing monitor rejected it. No allocation except growing an all-events list; a full
// all-events list is written out (list file only) and its buffer reused.
double Monitor_nD_Trace(MonitorDefs* defs, MonitorVars* vars);

// Writes the accumulated data (cumulative since the start) and returns the record of the
// last output written (an empty record when nothing was written). Finishes pending
// automatic limits first. An event list only receives the rows not written before. The
// record's arrays stay valid until the next save of the instance or Monitor_nD_Finally.
DetectorData Monitor_nD_Save(MonitorDefs* defs, MonitorVars* vars);

// The names Monitor_nD_Save gives the data file writers, at most one file each (a name
// without a dot gets the writers' extension); a single value is named after the instance.
std::vector<std::string> Monitor_nD_File_Names(const MonitorVars* vars);

// Releases the histograms and the event buffer (once, at the end of the run).
void Monitor_nD_Finally(MonitorDefs* defs, MonitorVars* vars);

// Draws the monitor's shape in the display protocol.
void Monitor_nD_ZqDisplay(MonitorDefs* defs, MonitorVars* vars);

namespace ondrix::monitors {

// Instance parameters as the instrument gives them. min/max at +-1e40 mean "not given".
struct MonitorParams {
  double xwidth = 0, yheight = 0, zdepth = 0;
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
  double radius = 0;
  double bins = 0;  // 0 keeps the option text's bins
  double min = -1e40, max = 1e40;
  double restore_neutron = 0;  // Monitor_nD only: record, then hand on the ray unchanged
  int index = 0;               // Monitor_Sqw only: reference instance, relative (< 0)
  const char* options = "";    // cut at 1023 characters
};

// Set-up of one Monitor_nD instance: builds the final option text, checks the geometry,
// calls Monitor_nD_Init, adjusts File_Name and Parallel, and marks `detector_dim_m`
// (the instance's DetectorData dim_m) empty. Missing geometry ends the program with the
// length of the "has no dimension specified" message as status.
void monitor_nd_setup(MonitorDefs& defs, MonitorVars& vars, int64_t& detector_dim_m,
                      const char* name, Coords position, const MonitorParams& params);

// Set-up of one Monitor_Sqw instance. `instance_number` is this instance's position in
// the sequence (1-based); `params.index` must point to an earlier instance
// (1 <= instance_number + index < instance_number), else the program ends with status -1
// ("Monitor_Sqw: %s: index %d does not point to an earlier component. Fatal.").
void monitor_sqw_setup(MonitorDefs& defs, MonitorVars& vars, int64_t& detector_dim_m,
                       const char* name, Coords position, const MonitorParams& params,
                       int instance_number);

struct TraceResult {
  Fate action;    // pass: `ray` may be moved or restored to its entry state
  int scatters;   // add to zqScattered; the SCATTER lines are already printed
  bool restored;  // the ray was set back to its entry state
};

// Where a tracer of a parallel run sends a monitor's events instead of accumulating them:
// the inputs of Monitor_nD_Trace (Ray and the user values), to be handed to the monitor
// itself later, in the order of the rays.
class EventSink {
 public:
  virtual void record(const MonitorVars& vars) = 0;

 protected:
  ~EventSink() = default;
};

// Cells in each of the three histogram blocks (Mon2D_block[0..2]); 0 when there are none.
int64_t histogram_cells(const MonitorVars& vars);

// A plain map's binning (Plain_Axis) from Var_Min, Var_Max and Var_Bins, and Plain_Path
// with it; to be called whenever something replaces those after set-up, as a resumed run
// does.
void set_plain_axes(MonitorVars& vars);
// List_Mode and Auto_Limits after set-up, each with Plain_Path.
void set_list_mode(MonitorVars& vars, uint8_t mode);
void set_auto_limits(MonitorVars& vars, uint8_t state);

// True when whether Monitor_nD_Trace rejects an event does not depend on what the monitor
// has accumulated (the monitor does not absorb and its signal is the ray's weight), so
// that a Monitor_nD instance can hand its events to a sink.
bool monitor_can_defer(const MonitorVars& vars);

// What a ray's monitors remember of each other's work: the monitors of a bank record the
// same ray at the same crossing, one after the other. Each ray state holds its own, so that
// tracers on several threads never share one.
struct AngleMemo {
  // The last velocity (vx, vy, vz) whose angle was worked out, and the angle. All-zero
  // while nothing is remembered, which no velocity asking for an angle (vz != 0) matches.
  unsigned char velocity[3 * sizeof(double)] = {};
  double degrees = 0;
};
struct CrossingMemo {
  // The last ray (x, y, z, vx, vy, vz) and shape whose crossing was worked out, and its
  // result and time.
  unsigned char path[6 * sizeof(double)] = {};
  uint64_t radius = 0, height = 0;  // bits of Radius and Height
  int32_t shape = 0;                // Shape; 0 while nothing is remembered
  int32_t result = 0;
  double dt = 0;
};
struct TraceMemos {
  AngleMemo angle;
  CrossingMemo crossing;
};

// Monitor_nD_Trace for events handed to the monitor one after another (the commits of a
// parallel run): the same results, the angles of repeated velocities taken from `memos`.
double record_handed_event(MonitorDefs& defs, MonitorVars& vars, TraceMemos& memos);

// Trace of a Monitor_nD instance in its own frame. `entry` is the state stored on entry
// to this instance (zqcomp_storein), which `ray` equals on the call: a ray handed on as it
// arrived may be left untouched rather than restored. `rota` is the instance's absolute
// rotation (gravity only).
// Prints SCATTER lines through zqtrace_scatter; never prints ABSORB. With a sink (only
// for a monitor_can_defer instance) the event goes to the sink, not into the monitor.
TraceResult monitor_nd_trace(MonitorDefs& defs, MonitorVars& vars, NeutronState& ray,
                             const NeutronState& entry, const Rotation rota, TraceMemos& memos,
                             EventSink* sink = nullptr);

// Trace of a Monitor_Sqw instance (`ray` and `entry` as for monitor_nd_trace): `reference`
// is the state stored on entry to the instance at (this instance + index); q and energy
// transfer come from its velocity.
// Records and hands on the entry state; absorbs only a banana crossing at its edge.
TraceResult monitor_sqw_trace(MonitorDefs& defs, MonitorVars& vars, NeutronState& ray,
                              const NeutronState& entry, const Rotation rota,
                              const NeutronState& reference, TraceMemos& memos,
                              EventSink* sink = nullptr);

}  // namespace ondrix::monitors

#endif
