// monitors/monitor_init.cpp: the option language of the multi-dimensional monitor, its
// labels and storage mode, and the allocation of its histograms and event buffer.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "monitors/monitor_internal.h"
#include "monitors/monitor_nd.h"
#include "runtime/constants.h"
#include "runtime/messages.h"
#include "runtime/run.h"

namespace ondrix::monitors {
namespace {

using namespace code;

// At most 127 tokens are parsed; the first token beyond them and everything after it are skipped
// with a message.
constexpr int MAX_TOKENS = 127;
// Any of these characters separates tokens, so "x bins=50 limits=[0 1]" gives x, bins, 50, limits,
// 0, 1. fill_defs copies the same set into the defs.
constexpr char DELIMITERS[] = " =,;[](){}:";

// Default limits that depend on the monitor rather than on the variable.
enum class Range { fixed, x, y, z, xmax_arg, ncount };

// One variable of the option language: up to five spellings (unused entries null), its kind code,
// label, short name and the source of its default limits. lo and hi count only for Range::fixed;
// register_variable replaces them for the other ranges.
struct VarRow {
  const char* tokens[5];
  int32_t kind;
  const char* label;  // null: built (intensity, user labels)
  const char* name;
  Range range;
  double lo, hi;
};

// Variable names of the option language; the last matching row wins.
constexpr VarRow VAR_TABLE[] = {
    {{"x"}, VAR_X, "x [m]", "x", Range::x, 0, 0},
    {{"y"}, VAR_Y, "y [m]", "y", Range::y, 0, 0},
    {{"z"}, VAR_Z, "z [m]", "z", Range::z, 0, 0},
    {{"k", "wavevector"}, VAR_K, "|k| [Angs-1]", "k", Range::fixed, 0, 10},
    {{"v"}, VAR_V, "Velocity [m/s]", "v", Range::fixed, 0, 10000},
    {{"t", "time", "tof"}, VAR_T, "TOF [s]", "t", Range::fixed, 0, 0.1},
    {{"p", "i", "intensity", "flux"}, VAR_P, nullptr, "I", Range::fixed, 0, FLT_MAX_LIMIT},
    {{"vx"}, VAR_VX, "vx [m/s]", "vx", Range::fixed, -1000, 1000},
    {{"vy"}, VAR_VY, "vy [m/s]", "vy", Range::fixed, -1000, 1000},
    {{"vz"}, VAR_VZ, "vz [m/s]", "vz", Range::fixed, -10000, 10000},
    {{"kx"}, VAR_KX, "kx [Angs-1]", "kx", Range::fixed, -1, 1},
    {{"ky"}, VAR_KY, "ky [Angs-1]", "ky", Range::fixed, -1, 1},
    {{"kz"}, VAR_KZ, "kz [Angs-1]", "kz", Range::fixed, -10, 10},
    {{"sx"}, VAR_SX, "sx [1]", "sx", Range::fixed, -1, 1},
    {{"sy"}, VAR_SY, "sy [1]", "sy", Range::fixed, -1, 1},
    {{"sz"}, VAR_SZ, "sz [1]", "sz", Range::fixed, -1, 1},
    {{"energy", "omega", "e"}, VAR_ENERGY, "Energy [meV]", "E", Range::fixed, 0, 100},
    {{"lambda", "wavelength", "l"}, VAR_LAMBDA, "Wavelength [Angs]", "L", Range::fixed, 0, 100},
    {{"radius", "r"}, VAR_RADIUS, "Radius [m]", "xy", Range::xmax_arg, 0, 0},
    {{"xy"}, VAR_XY, "Radius (xy) [m]", "xy", Range::xmax_arg, 0, 0},
    {{"yz"}, VAR_YZ, "Radius (yz) [m]", "yz", Range::xmax_arg, 0, 0},
    {{"xz"}, VAR_XZ, "Radius (xz) [m]", "xz", Range::xmax_arg, 0, 0},
    {{"vxy"}, VAR_VXY, "Radial Velocity (xy) [m]", "Vxy", Range::fixed, 0, 2000},
    {{"vyz"}, VAR_VYZ, "Radial Velocity (yz) [m]", "Vyz", Range::fixed, 0, 2000},
    {{"vxz"}, VAR_VXZ, "Radial Velocity (xz) [m]", "Vxz", Range::fixed, 0, 2000},
    {{"kxy"}, VAR_KXY, "Radial Wavevector (xy) [Angs-1]", "Kxy", Range::fixed, 0, 2},
    {{"kyz"}, VAR_KYZ, "Radial Wavevector (yz) [Angs-1]", "Kyz", Range::fixed, 0, 2},
    {{"kxz"}, VAR_KXZ, "Radial Wavevector (xz) [Angs-1]", "Kxz", Range::fixed, 0, 2},
    {{"angle", "a"}, VAR_ANGLE, "Angle [deg]", "A", Range::fixed, -50, 50},
    {{"hdiv", "divergence", "xdiv", "hd", "dx"},
     VAR_HDIV,
     "Hor. Divergence [deg]",
     "hd",
     Range::fixed,
     -5,
     5},
    {{"vdiv", "ydiv", "vd", "dy"}, VAR_VDIV, "Vert. Divergence [deg]", "vd", Range::fixed, -5, 5},
    {{"theta", "longitude", "th"}, VAR_THETA, "Longitude [deg]", "th", Range::fixed, -180, 180},
    {{"phi", "lattitude", "ph"}, VAR_PHI, "Lattitude [deg]", "ph", Range::fixed, -180, 180},
    {{"ncounts", "n", "neutron"}, VAR_NCOUNT, "Neutron ID [1]", "n", Range::ncount, 0, 0},
    {{"id", "pixel"}, VAR_PIXELID, "Pixel ID [1]", "id", Range::fixed, 0, FLT_MAX_LIMIT},
    {{"user", "user1", "u1"}, VAR_USER1, nullptr, "U1", Range::fixed, -1e10, 1e10},
    {{"user2", "u2"}, VAR_USER2, nullptr, "U2", Range::fixed, -1e10, 1e10},
    {{"user3", "u3"}, VAR_USER3, nullptr, "U3", Range::fixed, -1e10, 1e10},
};

// Compares the lowercased token with every spelling of every row and keeps the last match, so a
// later row wins over an earlier one with the same spelling. Returns null when nothing matches.
const VarRow* find_variable(const std::string& token) {
  const VarRow* found = nullptr;
  for (const VarRow& row : VAR_TABLE)
    for (const char* t : row.tokens)
      if (t && token == t) found = &row;
  return found;
}

// A monitor that keeps only its integral: nothing may still refer to variable slots.
void deactivate(MonitorVars& v) {
  // Leaves only slot 0, the signal, so the monitor sums its integral and later code finds no
  // variable slot, event buffer or automatic limits to serve.
  v.Var_Count = 0;
  v.Var_Count_No_Pixel = 0;
  v.Auto_Limits = 0;
  v.List_Mode = 0;
}

// State of the parser besides the records.
struct Parser {
  // The state says what the next value token fills: a lower limit, an upper limit, bins, a file
  // name, an event count or the signal slot.
  int32_t state = PARSE_VARIABLE;
  // all widens the next limit or bin value to every slot. no, abs and all are one-shot and are
  // cleared when a variable registers.
  bool all = false;
  bool no = false;
  bool abs = false;
  int auto_counter = 0;  // +1: next variable, -1: every following variable
  bool end = false;
};

// First `n` characters of a user label (n = 30).
void user_label(char* dst, size_t cap, const char* user) {
  // The cut buffer holds 30 characters plus the terminator, so a longer user name is shortened
  // before it reaches the label.
  char cut[31];
  copy_text(cut, sizeof cut, user);
  copy_text(dst, cap, cut);
}

void fill_defs(MonitorDefs& d) {
  // Copies the option language's constants into the defs table, so code that reads MonitorDefs
  // sees the same kind, parse-state and shape codes as this file.
  d.VAR_NONE = VAR_NONE;
  d.VAR_X = VAR_X;
  d.VAR_Y = VAR_Y;
  d.VAR_Z = VAR_Z;
  d.VAR_RADIUS = VAR_RADIUS;
  d.VAR_VX = VAR_VX;
  d.VAR_VY = VAR_VY;
  d.VAR_VZ = VAR_VZ;
  d.VAR_V = VAR_V;
  d.VAR_T = VAR_T;
  d.VAR_P = VAR_P;
  d.VAR_SX = VAR_SX;
  d.VAR_SY = VAR_SY;
  d.VAR_SZ = VAR_SZ;
  d.VAR_KX = VAR_KX;
  d.VAR_KY = VAR_KY;
  d.VAR_KZ = VAR_KZ;
  d.VAR_K = VAR_K;
  d.VAR_ENERGY = VAR_ENERGY;
  d.VAR_LAMBDA = VAR_LAMBDA;
  d.VAR_KXY = VAR_KXY;
  d.VAR_KYZ = VAR_KYZ;
  d.VAR_KXZ = VAR_KXZ;
  d.VAR_VXY = VAR_VXY;
  d.VAR_VYZ = VAR_VYZ;
  d.VAR_VXZ = VAR_VXZ;
  d.VAR_HDIV = VAR_HDIV;
  d.VAR_VDIV = VAR_VDIV;
  d.VAR_ANGLE = VAR_ANGLE;
  d.VAR_NCOUNT = VAR_NCOUNT;
  d.VAR_THETA = VAR_THETA;
  d.VAR_PHI = VAR_PHI;
  d.VAR_USER1 = VAR_USER1;
  d.VAR_USER2 = VAR_USER2;
  d.VAR_USER3 = VAR_USER3;
  d.VAR_XY = VAR_XY;
  d.VAR_XZ = VAR_XZ;
  d.VAR_YZ = VAR_YZ;
  d.VAR_PIXELID = VAR_PIXELID;
  d.PARSE_VARIABLE = PARSE_VARIABLE;
  d.PARSE_MIN = PARSE_MIN;
  d.PARSE_MAX = PARSE_MAX;
  d.PARSE_BINS = PARSE_BINS;
  d.PARSE_FILE = PARSE_FILE;
  d.PARSE_EVENTS = PARSE_EVENTS;
  d.MOD_LOG = MOD_LOG;
  d.MOD_ABS = MOD_ABS;
  d.PARSE_SIGNAL = PARSE_SIGNAL;
  d.MOD_AUTO = MOD_AUTO;
  copy_text(d.TOKEN_DELIMITERS, DELIMITERS);
  d.GEOM_SQUARE = GEOM_SQUARE;
  d.GEOM_DISK = GEOM_DISK;
  d.GEOM_SPHERE = GEOM_SPHERE;
  d.GEOM_CYLINDER = GEOM_CYLINDER;
  d.GEOM_BANANA = GEOM_BANANA;
  d.GEOM_BOX = GEOM_BOX;
  d.GEOM_PREVIOUS = GEOM_PREVIOUS;
}

// Limit or bin value applied to the last slot, or to every slot with "all".
template <typename T, size_t N>
void set_slots(MonitorVars& v, const Parser& p, T (&field)[N], T value) {
  // Without all, only slot Var_Count is written: the variable registered last, or slot 0 before
  // any. Limits and bins must therefore follow their variable: "x limits=[0 1]" sets Var_Min[1] =
  // 0 and Var_Max[1] = 1. With all, slots 0 through Var_Count are written, the signal included.
  if (p.all) {
    for (int64_t i = 0; i <= v.Var_Count; ++i) field[i] = value;
  } else {
    field[v.Var_Count] = value;
  }
}

// Event-block size from a list count: the number rounded up. Counts below one or not a
// number leave the block as it is; very large ones are kept (the allocation refuses them).
void set_buffer_block(MonitorVars& v, const std::string& token) {
  // "list 2.5" gives a block of 3. Text that is not a number reads as 0, and NaN fails the test,
  // so both return here. The cap keeps the value inside int64_t for the cast.
  const double count = std::ceil(std::strtod(token.c_str(), nullptr));
  if (!(count >= 1.0)) return;
  v.Buffer_Block = count < 4.0e18 ? static_cast<int64_t>(count) : INT64_C(4000000000000000000);
  v.List_Mode = 1;
}

void stage_values(MonitorVars& v, Parser& p, const std::string& token) {
  // The checks run in this order so that a token is used once. A lower limit moves the state to
  // PARSE_MAX after the PARSE_MAX check has passed, so the next token fills the upper limit.
  // "limits=[0 10]" thus sets min 0, then max 10, then returns to PARSE_VARIABLE.
  if (p.state == PARSE_MAX) {
    set_slots(v, p, v.Var_Max, std::strtod(token.c_str(), nullptr));
    p.state = PARSE_VARIABLE;
    p.all = false;
  }
  if (p.state == PARSE_MIN) {
    set_slots(v, p, v.Var_Min, std::strtod(token.c_str(), nullptr));
    p.state = PARSE_MAX;  // "all" stays for the upper limit that follows
  }
  if (p.state == PARSE_BINS) {
    set_slots(v, p, v.Var_Bins, static_cast<int64_t>(std::strtol(token.c_str(), nullptr, 10)));
    p.state = PARSE_VARIABLE;
    p.all = false;
  }
  if (p.state == PARSE_FILE) {
    if (!p.no) {
      copy_text(v.File_Name, token.c_str());
    } else {
      v.File_Name[0] = '\0';
      deactivate(v);
      p.end = true;
    }
    p.state = PARSE_VARIABLE;
  }
  // "list all", or "all list" followed by any token, keeps every event (mode 2). Otherwise the
  // token is read as the block size, and a token that is not a number leaves mode 1 with the block
  // as it was.
  if (p.state == PARSE_EVENTS) {
    if (token == "all" || p.all) {
      v.List_Mode = 2;
    } else {
      v.List_Mode = 1;
      set_buffer_block(v, token);
    }
    p.state = PARSE_VARIABLE;
    p.all = false;
  }
}

// Returns true when the token is a keyword.
bool stage_keywords(MonitorVars& v, Parser& p, const std::string& t) {
  // Matches the whole lowercased token. Each keyword sets a flag or moves the parser into a value
  // state, and the return value tells parse_options the token was understood. "log" waits in
  // Log_Pending for the next variable, or marks the signal in finish_labels when none follows.
  if (t == "borders") {
    v.With_Borders = 1;
  } else if (t == "verbose") {
    v.Verbose = 1;
  } else if (t == "log") {
    v.Log_Pending = 1;
  } else if (t == "abs") {
    p.abs = true;
  } else if (t == "multiple") {
    v.Multiple = 1;
  } else if (t == "list" || t == "events") {
    v.List_Mode = 1;
    p.state = PARSE_EVENTS;
  } else if (t == "limits" || t == "min") {
    p.state = PARSE_MIN;
  } else if (t == "slit" || t == "absorb") {
    v.Absorb = 1;
  } else if (t == "max") {
    p.state = PARSE_MAX;
  } else if (t == "bins" || t == "dim") {
    p.state = PARSE_BINS;
  } else if (t == "file" || t == "filename") {
    p.state = PARSE_FILE;
    // "no file" empties the file name, deactivates the monitor and ends parsing at once.
    if (p.no) {
      v.File_Name[0] = '\0';
      deactivate(v);
      p.end = true;
    }
  } else if (t == "unactivate") {
    // Ends parsing, so tokens after "unactivate" are ignored.
    deactivate(v);
    p.end = true;
  } else if (t == "all") {
    p.all = true;
  } else if (t == "sphere") {
    v.Shape = GEOM_SPHERE;
  } else if (t == "cylinder") {
    v.Shape = GEOM_CYLINDER;
  } else if (t == "banana") {
    v.Shape = GEOM_BANANA;
  } else if (t == "square") {
    v.Shape = GEOM_SQUARE;
  } else if (t == "disk") {
    v.Shape = GEOM_DISK;
  } else if (t == "box") {
    v.Shape = GEOM_BOX;
  } else if (t == "previous") {
    v.Shape = GEOM_PREVIOUS;
  } else if (t == "parallel") {
    v.Parallel = 1;
  } else if (t == "capture") {
    v.Capture = 1;
  } else if (t == "auto") {
    // "auto" alone applies to the next variable (counter 1). "all auto" applies to every later one
    // (counter -1), after which further "auto" tokens change nothing.
    if (p.auto_counter != -1) {
      v.Auto_Limits = 1;
      if (p.all) {
        p.auto_counter = -1;
        p.all = false;
      } else {
        p.auto_counter = 1;
      }
    }
  } else if (t == "premonitor") {
    v.Pre_Monitor = 1;
  } else if (t == "3he_pressure" || t == "pressure") {
    v.He3_Pressure = 3;
  } else if (t == "no" || t == "not") {
    p.no = true;
  } else if (t == "signal") {
    p.state = PARSE_SIGNAL;
  } else if (t == "mantid") {
    v.Mantid = 1;
  } else {
    return false;
  }
  return true;
}

// Builds the kind word from the row's code plus the pending log, abs and auto marks, and stores it
// in a slot. After "signal" that is slot 0; otherwise it is the next free slot while fewer than
// MAX_VARIABLES are used. A variable beyond that is dropped, with a message only in verbose mode.
void register_variable(MonitorVars& v, Parser& p, const VarRow& row, double xmax_arg) {
  // Intensity and the id variables take no one-shot auto: a pending one is cancelled here, so it
  // does not pass on to the next variable either. "all auto" (-1) stays in force.
  if (row.kind == VAR_P || row.kind == VAR_NCOUNT || row.kind == VAR_PIXELID) {
    if (p.auto_counter == 1) p.auto_counter = 0;
  }
  // A pixel id can only be recorded per event, so it turns on list mode.
  if (row.kind == VAR_PIXELID) v.List_Mode = 1;

  int32_t word = row.kind;
  if (v.Log_Pending) {
    word |= MOD_LOG;
    v.Log_Pending = 0;
  }
  if (p.abs) word |= MOD_ABS;
  if (p.auto_counter != 0) {
    word |= MOD_AUTO;
    if (p.auto_counter == 1) p.auto_counter = 0;
  }

  int64_t slot = -1;
  if (p.state == PARSE_SIGNAL) {
    slot = 0;
    v.Signal_Kind = word;
  } else if (v.Var_Count < MAX_VARIABLES) {
    slot = ++v.Var_Count;
    if (word != VAR_PIXELID) ++v.Var_Count_No_Pixel;
  } else if (v.Verbose) {
    std::printf("Monitor_nD: %s reached max number of variables (%i).\n", v.Component_Name,
                MONND_SLOTS);
  }

  if (slot >= 0) {
    v.Var_Kind[slot] = word;
    char* label = v.Var_Label[slot];
    if (row.kind == VAR_P) {
      // An explicitly named intensity is one value per event: no "/bin".
      copy_text(label, MONND_LABEL_LEN, "Intensity [n/s");
      if (v.Per_cm2) append_text(label, MONND_LABEL_LEN, "/cm2");
      append_text(label, MONND_LABEL_LEN, "]");
    } else if (row.kind == VAR_USER1) {
      user_label(label, MONND_LABEL_LEN, v.User_Name1);
    } else if (row.kind == VAR_USER2) {
      user_label(label, MONND_LABEL_LEN, v.User_Name2);
    } else if (row.kind == VAR_USER3) {
      user_label(label, MONND_LABEL_LEN, v.User_Name3);
    } else {
      copy_text(label, MONND_LABEL_LEN, row.label);
    }
    copy_text(v.Var_Name[slot], MONND_NAME_LEN, row.name);
    double lo = row.lo, hi = row.hi;
    // Position variables take the monitor's extent, radius-like ones run from 0 to the xmax
    // argument of Init, and the neutron id runs from 0 to the run's ray count. For example, "x" on
    // a monitor 0.1 m wide gets -0.05 to 0.05.
    switch (row.range) {
      case Range::x:
        lo = v.X_Min;
        hi = v.X_Max;
        break;
      case Range::y:
        lo = v.Y_Min;
        hi = v.Y_Max;
        break;
      case Range::z:
        lo = v.Z_Min;
        hi = v.Z_Max;
        break;
      case Range::xmax_arg:
        lo = 0;
        hi = xmax_arg;
        break;
      case Range::ncount:
        lo = 0;
        hi = static_cast<double>(zqrun().zqncount);
        break;
      case Range::fixed:
        break;
    }
    if (lo > hi) std::swap(lo, hi);
    v.Var_Min[slot] = lo;
    v.Var_Max[slot] = hi;
    // Default bins are 20, or 1 for neutron and pixel ids; slot 0 keeps its single bin, so a
    // signal set by "signal" is not binned.
    if (slot > 0) v.Var_Bins[slot] = (word == VAR_NCOUNT || word == VAR_PIXELID) ? 1 : 20;
  }
  // Resetting here makes abs, no and all apply to one variable only.
  p.state = PARSE_VARIABLE;
  p.abs = p.no = p.all = false;
}

// Several of these words are read elsewhere, straight from the Options text: cm2, cm^2, binary,
// float and double in Monitor_nD_Init, and incoming in finish_labels. The others have no effect
// here. None of them draws an unknown-keyword message.
bool silently_ignored(const std::string& t) {
  static const char* const words[] = {"cm2",   "incoming", "outgoing", "cm^2",
                                      "float", "double",   "binary",   "steradian"};
  for (const char* w : words)
    if (t == w) return true;
  return false;
}

// Tokenises and parses Options; returns the automatic-limits counter at the end.
int parse_options(MonitorVars& v, double xmax_arg) {
  // Works on a copy of Options. It splits the text into runs of non-delimiter characters and
  // lowercases each one. Each token then goes through value staging, keywords and variable lookup,
  // in that order.
  const std::string text(v.Options);
  Parser p;
  int count = 0;
  size_t pos = 0;
  while (!p.end) {
    pos = text.find_first_not_of(DELIMITERS, pos);
    if (pos == std::string::npos) break;
    if (count == MAX_TOKENS) {  // a token is left over: it and the rest are skipped
      std::printf("Monitor_nD: %s reached max number of tokens (%i). Skipping.\n", v.Component_Name,
                  MAX_TOKENS + 1);
      break;
    }
    ++count;
    size_t stop = text.find_first_of(DELIMITERS, pos);
    if (stop == std::string::npos) stop = text.size();
    std::string token = text.substr(pos, stop - pos);
    pos = stop;
    for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const int32_t state_before = p.state;
    stage_values(v, p, token);
    bool recognised = false;
    if (!p.end) recognised = stage_keywords(v, p, token);
    bool variable = false;
    if (!p.end) {
      if (const VarRow* row = find_variable(token)) {
        register_variable(v, p, *row, xmax_arg);
        variable = true;
      }
    }
    // A token is reported only in verbose mode, and only when nothing used it: it is not a
    // variable, not a keyword, one of the ignored words, and it did not change the parser state. A
    // consumed value always changes the state.
    if (!variable && !recognised && p.state == state_before && !p.end && !silently_ignored(token) &&
        v.Verbose) {
      std::printf("Monitor_nD: %s: unknown '%s' keyword in 'options'. Ignoring.\n",
                  v.Component_Name, token.c_str());
    }
  }
  // Explicit limits given in descending order.
  for (int64_t i = 0; i <= v.Var_Count; ++i)
    if (v.Var_Min[i] > v.Var_Max[i]) std::swap(v.Var_Min[i], v.Var_Max[i]);
  // Non-zero when "all auto" was given, or when an "auto" was never taken by a variable, as in "x
  // y auto". finish_labels then marks every slot automatic.
  return p.auto_counter;
}

// The generic word for a kind in the monitor label; the user kinds give the user's own names.
const char* slot_word(const MonitorVars& v, int32_t kind) {
  switch (kind) {
    case VAR_X:
    case VAR_Y:
    case VAR_Z:
      return "Position";
    case VAR_ANGLE:
    case VAR_THETA:
    case VAR_PHI:
      return "Angle";
    case VAR_RADIUS:
    case VAR_XY:
    case VAR_YZ:
    case VAR_XZ:
      return "Radius";
    case VAR_VX:
    case VAR_VY:
    case VAR_VZ:
    case VAR_V:
    case VAR_VXY:
    case VAR_VYZ:
    case VAR_VXZ:
      return "Velocity";
    case VAR_KX:
    case VAR_KY:
    case VAR_KZ:
    case VAR_KXY:
    case VAR_KYZ:
    case VAR_KXZ:
    case VAR_K:
      return "Wavevector";
    case VAR_SX:
    case VAR_SY:
    case VAR_SZ:
      return "Spin";
    case VAR_HDIV:
    case VAR_VDIV:
      return "Divergence";
    case VAR_ENERGY:
      return "Energy";
    case VAR_LAMBDA:
      return "Wavelength";
    case VAR_NCOUNT:
      return "Neutron_ID";
    case VAR_PIXELID:
      return "Pixel_ID";
    case VAR_T:
      return "Time_Of_Flight";
    case VAR_P:
      return "Intensity";
    case VAR_USER1:
      return v.User_Name1;
    case VAR_USER2:
      return v.User_Name2;
    case VAR_USER3:
      return v.User_Name3;
    default:
      return "Unknown";
  }
}

// Runs after parsing, on the final slots. It tidies the shape and modes, builds each slot's label
// and the monitor label, and chooses between one map and separate histograms; allocate then
// follows that choice.
void finish_labels(MonitorVars& v, int auto_counter) {
  // A box of zero depth is treated as a flat square.
  if (v.Shape == GEOM_BOX && v.Z_Max == v.Z_Min) v.Shape = GEOM_SQUARE;
  // A "log" left after the last variable applies to the signal.
  if (v.Log_Pending) v.Var_Kind[0] |= MOD_LOG;
  if (v.Var_Count == 0) {
    v.Auto_Limits = 0;
    v.Multiple = 0;
    v.List_Mode = 0;
  }
  v.Monitor_Label[0] = '\0';
  int64_t product = 1;
  // The label lists every slot, signal first: "x y" gives a label that begins " Intensity Position
  // Position Monitor".
  for (int64_t i = 0; i <= v.Var_Count; ++i) {
    if (auto_counter != 0) v.Var_Kind[i] |= MOD_AUTO;
    if (v.Var_Kind[i] & MOD_ABS) append_text(v.Var_Label[i], MONND_LABEL_LEN, " (abs)");
    if (v.Var_Kind[i] & MOD_LOG) append_text(v.Var_Label[i], MONND_LABEL_LEN, " (log)");
    append_text(v.Monitor_Label, " ");
    const int32_t kind = v.Var_Kind[i] & KIND_MASK;
    if (kind == VAR_USER1 || kind == VAR_USER2 || kind == VAR_USER3) {
      char cut[31];
      copy_text(cut, slot_word(v, kind));
      append_text(v.Monitor_Label, cut);
    } else {
      append_text(v.Monitor_Label, slot_word(v, kind));
    }
    // Saturates instead of overflowing on absurd bin counts.
    if (__builtin_mul_overflow(product, v.Var_Bins[i], &product)) product = INT64_MAX;
  }
  // The intensity label gains units, per cm2 when asked and per bin when more than one cell is
  // counted. Bins of 50 and 30 give a product of 1500, so "/bin" is added.
  if ((v.Var_Kind[0] & KIND_MASK) == VAR_P) {
    append_text(v.Var_Label[0], MONND_LABEL_LEN, " [n/s");
    if (v.Per_cm2) append_text(v.Var_Label[0], MONND_LABEL_LEN, "/cm2");
    if (product > 1 && v.Var_Count > 0) append_text(v.Var_Label[0], MONND_LABEL_LEN, "/bin");
    append_text(v.Var_Label[0], MONND_LABEL_LEN, "]");
  }
  if (product > 1 && v.Var_Count > 0 && v.Capture) {
    std::printf(
        "Monitor_nD: %s: Using capture flux weightening on %ld bins.\n"
        "WARNING     Use binned data with caution, and prefer monitor integral value (I,Ierr).\n",
        v.Component_Name, static_cast<long>(product));
  }
  append_text(v.Monitor_Label, " Monitor");
  static const char* const shapes[] = {" (Square)", " (Disk)", " (Sphere)",     " (Cylinder)",
                                       " (Banana)", " (Box)",  " (on PREVIOUS)"};
  if (v.Shape >= 0 && v.Shape <= GEOM_PREVIOUS) append_text(v.Monitor_Label, shapes[v.Shape]);
  const int s = std::abs(v.Shape);
  // For volume shapes the sign records the side they count: positive when "incoming" appears
  // anywhere in the raw options, negative otherwise.
  if (s == GEOM_CYLINDER || s == GEOM_BANANA || s == GEOM_SPHERE || s == GEOM_BOX) {
    if (std::strstr(v.Options, "incoming")) {
      v.Shape = s;
      append_text(v.Monitor_Label, " [in]");
    } else {
      v.Shape = -s;
      append_text(v.Monitor_Label, " [out]");
    }
  }
  if (v.Pre_Monitor) {
    append_text(v.Monitor_Label, " at ");
    char cut[31];
    copy_text(cut, v.User_Name1);
    append_text(v.Monitor_Label, cut);
  }
  if (v.Log_Pending) append_text(v.Monitor_Label, " [log] ");
  // Without list or multiple mode, anything but exactly two non-pixel variables becomes separate
  // one-dimensional histograms: "x y z" turns Multiple on, while "x y" stays one map. When a pixel
  // id is present, list mode is turned on too.
  if (v.Var_Count_No_Pixel != 2 && !v.List_Mode && !v.Multiple) {
    v.Multiple = 1;
    if (v.Var_Count_No_Pixel != v.Var_Count) v.List_Mode = 1;
  }
}

// Bytes of `count` doubles, or -1 when that cannot be a size.
int64_t bytes_of(int64_t count) {
  int64_t bytes = 0;
  if (count < 0 || __builtin_mul_overflow(count, static_cast<int64_t>(sizeof(double)), &bytes))
    return -1;
  return bytes;
}

// Returns null for an impossible count or a failed calloc. A count of 0 still allocates one zeroed
// double, so success always gives a non-null block.
double* zeroed(int64_t count) {
  if (bytes_of(count) < 0) return nullptr;
  return static_cast<double*>(
      std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(double)));
}

// Allocates the event buffer and the histograms that the modes chosen by finish_labels need. A
// missing buffer only turns list mode and automatic limits off, while a missing histogram ends in
// fatal.
void allocate(MonitorVars& v) {
  const int64_t n = v.Var_Count;
  // The buffer holds one row per event: n variable values plus the signal, so (n + 1) *
  // Buffer_Block doubles. Two variables with the default block take 3 * 10000.
  if ((v.Auto_Limits || v.List_Mode) && n > 0) {
    int64_t count = 0;
    v.Mon2D_Buffer = nullptr;
    if (v.Buffer_Block >= 1 && !__builtin_mul_overflow(n + 1, v.Buffer_Block, &count))
      v.Mon2D_Buffer = zeroed(count);
    if (!v.Mon2D_Buffer) {
      const int64_t bytes = bytes_of(count);
      std::printf(
          "Monitor_nD: %s cannot allocate Vars->Mon2D_Buffer (%li). No list and auto limits.\n",
          v.Component_Name, static_cast<long>(bytes < 0 ? INT64_MAX : bytes));
      v.List_Mode = 0;
      v.Auto_Limits = 0;
    }
    // Set whether or not the buffer was allocated.
    v.Buffer_Size = v.Buffer_Block;
  }
  // All three tables start null. A monitor with neither separate histograms nor a two-variable map
  // keeps them null, and plain_map reads that as no map.
  v.Mon2D_N = v.Mon2D_p = v.Mon2D_p2 = nullptr;
  double*** tables[3] = {&v.Mon2D_N, &v.Mon2D_p, &v.Mon2D_p2};
  // Mon2D_N, Mon2D_p and Mon2D_p2 each get a table of n row pointers into one block of the summed
  // bins. Bins of 50 and 30 give an 80-cell block with rows at offsets 0 and 50. Negative bins
  // count as 0, and widest only names the largest histogram in the error message.
  if (v.Multiple && v.Var_Count_No_Pixel > 0 && n > 0) {
    // N histograms, one block each for counts, signals and squared signals.
    int64_t total = 0;
    int64_t widest = 1;
    bool overflow = false;
    for (int64_t i = 1; i <= n; ++i) {
      const int64_t bins = v.Var_Bins[i] > 0 ? v.Var_Bins[i] : 0;
      if (bins > v.Var_Bins[widest]) widest = i;
      overflow |= __builtin_add_overflow(total, bins, &total);
    }
    for (int k = 0; k < 3; ++k) {
      double** table = static_cast<double**>(std::calloc(static_cast<size_t>(n), sizeof(double*)));
      if (!table) {
        fatal(-1, stderr, "Monitor_nD: %s n1D cannot allocate Vars->Mon2D_N/p/p2 (%li). Fatal.\n",
              v.Component_Name, static_cast<long>(n * static_cast<int64_t>(sizeof(double*))));
      }
      double* block = overflow ? nullptr : zeroed(total);
      if (!block) {
        const int64_t bytes = overflow ? -1 : bytes_of(total);
        fatal(-1, stderr,
              "Monitor_nD: %s n1D cannot allocate %s Vars->Mon2D_N/p/p2[%li] (%li). Fatal.\n",
              v.Component_Name, v.Var_Name[widest], static_cast<long>(widest - 1),
              static_cast<long>(bytes < 0 ? INT64_MAX : bytes));
      }
      int64_t offset = 0;
      for (int64_t i = 1; i <= n; ++i) {
        table[i - 1] = block + offset;
        offset += v.Var_Bins[i] > 0 ? v.Var_Bins[i] : 0;
      }
      *tables[k] = table;
      // Mon2D_block keeps each block's base: the row tables point into it, and histogram_cells
      // tests it.
      v.Mon2D_block[k] = block;
    }
  } else if (v.Var_Count_No_Pixel == 2) {
    // One map: Var_Bins[1] rows of Var_Bins[2], one contiguous block in row order.
    const int64_t rows = v.Var_Bins[1] > 0 ? v.Var_Bins[1] : 0;
    const int64_t cols = v.Var_Bins[2] > 0 ? v.Var_Bins[2] : 0;
    int64_t cells = 0;
    const bool overflow = __builtin_mul_overflow(rows, cols, &cells);
    for (int k = 0; k < 3; ++k) {
      double* block = overflow ? nullptr : zeroed(cells);
      if (!block) {
        const int64_t bytes = overflow ? -1 : bytes_of(cells);
        fatal(-1, stderr,
              "Monitor_nD: %s 2D cannot allocate %s Vars->Mon2D_N/p/p2[%li] (%li). Fatal.\n",
              v.Component_Name, v.Var_Name[1], 0L,
              static_cast<long>(bytes < 0 ? INT64_MAX : bytes));
      }
      double** table = static_cast<double**>(
          std::calloc(static_cast<size_t>(rows > 0 ? rows : 1), sizeof(double*)));
      if (!table) {
        int64_t bytes = 0;
        if (__builtin_mul_overflow(rows, static_cast<int64_t>(sizeof(double*)), &bytes))
          bytes = INT64_MAX;
        fatal(-1, stderr, "Monitor_nD: %s 2D cannot allocate %s Vars->Mon2D_N/p/p2 (%li). Fatal.\n",
              v.Component_Name, v.Var_Name[1], static_cast<long>(bytes));
      }
      // Row r begins at r * cols: with 30 columns, row 2 starts at cell 60.
      for (int64_t r = 0; r < rows; ++r) table[r] = block + r * cols;
      *tables[k] = table;
      v.Mon2D_block[k] = block;
    }
  }
}

void finish_geometry(MonitorVars& v) {
  v.Sum_N = 0;
  v.Sum_p = v.Sum_p2 = 0;
  v.Radius = std::fabs(v.X_Max - v.X_Min) / 2;
  v.Area = std::fabs(v.X_Max - v.X_Min) * std::fabs(v.Y_Max - v.Y_Min) * 10000;
  const int s = std::abs(v.Shape);
  if (s == GEOM_DISK || s == GEOM_SPHERE) v.Area = PI * v.Radius * v.Radius * 10000;
  v.Height = std::fabs(v.Y_Max - v.Y_Min);
  // Banana_Edge is 0.99 of half the height.
  v.Banana_Edge = 0.99 * v.Height / 2;
  if (v.Area == 0 && s != GEOM_PREVIOUS) deactivate(v);  // its arrays wait for Finally
  if (v.Var_Count == 0 && v.Verbose)
    std::printf("Monitor_nD: %s is unactivated (0D)\n", v.Component_Name);
  if (v.Verbose) {
    std::printf("Monitor_nD: %s is a %s.\n", v.Component_Name, v.Monitor_Label);
    std::printf("Monitor_nD: version %s with options=%s\n", "$Revision: 4553 $", v.Options);
  }
  // Strides are running products of the bins, saturating at INT64_MAX: bins of 50 and 30 give
  // strides 1, 50 and 1500.
  v.Var_Stride[0] = 1;
  for (int64_t i = 1; i <= v.Var_Count; ++i) {
    if (__builtin_mul_overflow(v.Var_Stride[i - 1], v.Var_Bins[i], &v.Var_Stride[i]))
      v.Var_Stride[i] = INT64_MAX;
  }
}

// Byte offset in the record of the value of a variable that is a plain field; PLAIN_ANGLE for
// the angle, -1 when the value is computed otherwise.
int32_t plain_field(int32_t kind) {
  // Offsets count from the start of MonitorVars, the ray's fields through the Ray member, so the
  // straight path reads each value at a fixed byte offset.
  const auto ray = [](size_t member) {
    return static_cast<int32_t>(offsetof(MonitorVars, Ray) + member);
  };
  switch (kind) {
    case VAR_X:
      return ray(offsetof(MonitorRay, x));
    case VAR_Y:
      return ray(offsetof(MonitorRay, y));
    case VAR_Z:
      return ray(offsetof(MonitorRay, z));
    case VAR_VX:
      return ray(offsetof(MonitorRay, vx));
    case VAR_VY:
      return ray(offsetof(MonitorRay, vy));
    case VAR_VZ:
      return ray(offsetof(MonitorRay, vz));
    case VAR_SX:
      return ray(offsetof(MonitorRay, sx));
    case VAR_SY:
      return ray(offsetof(MonitorRay, sy));
    case VAR_SZ:
      return ray(offsetof(MonitorRay, sz));
    case VAR_T:
      return ray(offsetof(MonitorRay, t));
    case VAR_P:
      return ray(offsetof(MonitorRay, p));
    case VAR_USER1:
      return static_cast<int32_t>(offsetof(MonitorVars, User_Value1));
    case VAR_USER2:
      return static_cast<int32_t>(offsetof(MonitorVars, User_Value2));
    case VAR_USER3:
      return static_cast<int32_t>(offsetof(MonitorVars, User_Value3));
    case VAR_ANGLE:
      return PLAIN_ANGLE;
    default:
      return -1;
  }
}

// Whether the events of the finished set-up can take the straight path of a plain map,
// and where that path finds the values.
bool plain_map(MonitorVars& v) {
  // Qualifies only with exactly two variables, neither of them a pixel id, kept in one allocated
  // map.
  if (v.Var_Count != 2 || v.Var_Count_No_Pixel != 2 || v.Multiple || v.Mon2D_N == nullptr)
    return false;
  // A pending "log" marks the signal but leaves it as it is.
  const int32_t signal = v.Var_Kind[0] & ~MOD_AUTO;
  // The signal must be plain intensity, with the auto mark ignored.
  if (signal != VAR_P && !(signal == (VAR_P | MOD_LOG) && v.Log_Pending)) return false;
  for (int64_t i = 1; i <= 2; ++i) {
    if ((v.Var_Kind[i] & (MOD_LOG | MOD_ABS)) != 0) return false;
    // Axes marked log or abs, pixel axes and single-bin axes all need the general path.
    if ((v.Var_Kind[i] & KIND_MASK) == VAR_PIXELID || v.Var_Bins[i] <= 1) return false;
  }
  // Slot 0 has no plain field: the signal is not read from an offset here.
  v.Plain_Field[0] = -1;
  for (int64_t i = 1; i <= 2; ++i) v.Plain_Field[i] = plain_field(v.Var_Kind[i] & KIND_MASK);
  return true;
}

}  // namespace

// The sizes that allocate gave the blocks.
int64_t histogram_cells(const MonitorVars& v) {
  // Repeats allocate's size choice so that both agree: the summed bins of separate histograms,
  // rows times columns of one map, or 0 when no block exists. A change to allocate's layout must
  // change this too.
  if (v.Mon2D_block[0] == nullptr) return 0;
  const int64_t n = v.Var_Count;
  if (v.Multiple && v.Var_Count_No_Pixel > 0 && n > 0) {
    int64_t total = 0;
    for (int64_t i = 1; i <= n; ++i) total += v.Var_Bins[i] > 0 ? v.Var_Bins[i] : 0;
    return total;
  }
  if (v.Var_Count_No_Pixel == 2)
    return (v.Var_Bins[1] > 0 ? v.Var_Bins[1] : 0) * (v.Var_Bins[2] > 0 ? v.Var_Bins[2] : 0);
  return 0;
}

namespace {

// A map with an axis of no width keeps the general path: the straight one bins by the
// axes' widths.
void update_plain_path(MonitorVars& v) {
  // Recomputed from all its inputs each time. The straight path is taken only for a plain map with
  // no event list, no automatic limits and a positive width on both axes.
  v.Plain_Path = v.Plain_Map && v.List_Mode == 0 && v.Auto_Limits == 0 && v.Plain_Axis[1].scaled &&
                         v.Plain_Axis[2].scaled
                     ? 1
                     : 0;
}

}  // namespace

// Changing list mode or automatic limits through these setters keeps Plain_Path in step; a direct
// write to the field would leave it stale.
void set_list_mode(MonitorVars& v, uint8_t mode) {
  v.List_Mode = mode;
  update_plain_path(v);
}

void set_auto_limits(MonitorVars& v, uint8_t state) {
  v.Auto_Limits = state;
  update_plain_path(v);
}

// Caches each axis's lower limit, width and bins for the straight path. It runs for every monitor,
// so it reads slots 1 and 2 whether or not they hold variables. Limits 0 to 10 with 20 bins give
// lo 0, width 10, n 20 and scaled 1.
void set_plain_axes(MonitorVars& v) {
  for (int64_t i = 1; i <= 2; ++i) {
    MonitorAxis& a = v.Plain_Axis[i];
    a.lo = v.Var_Min[i];
    a.width = v.Var_Max[i] - v.Var_Min[i];
    a.n = static_cast<double>(v.Var_Bins[i]);
    a.bins = v.Var_Bins[i];
    a.scaled = a.width > 0 ? 1 : 0;
  }
  update_plain_path(v);
}

}  // namespace ondrix::monitors

// Sets the monitor up in a fixed order: constants, defaults, extent, flags read from the raw
// options, the signal slot, the default file name, parsing, labels, allocation, geometry and the
// plain-map cache. The order matters: parsing reads the extent for position limits, allocation
// follows the modes finish_labels sets, the strides need the final bins, and plain_map needs the
// tables allocate made.
void Monitor_nD_Init(MonitorDefs* defs, MonitorVars* vars, double xwidth, double yheight,
                     double zdepth, double xmin, double xmax, double ymin, double ymax, double zmin,
                     double zmax) {
  using namespace ondrix::monitors;
  using namespace ondrix::monitors::code;
  MonitorVars& v = *vars;
  fill_defs(*defs);

  v.Radius = v.Height = 0;
  v.With_Borders = v.List_Mode = v.Multiple = v.Verbose = 0;
  v.Auto_Limits = v.Absorb = v.Per_cm2 = v.Log_Pending = v.Parallel = 0;
  v.Binary_List = v.Capture = 0;
  v.He3_Pressure = 0;
  v.User_Value1 = v.User_Value2 = 0;
  v.Var_Count = v.Var_Count_No_Pixel = 0;
  v.Event_Counter = v.Buffer_Counter = v.Buffer_Size = 0;
  v.Sum_Dir_x = v.Sum_Dir_y = 0;
  v.Hit_x_Min = v.Hit_y_Min = v.Hit_x_Max = v.Hit_y_Max = 0;
  v.Mantid = 0;
  v.Buffer_Block = 10000;
  v.Signal_Kind = VAR_P;
  v.Shape = GEOM_SQUARE;
  v.List_Stored = v.List_Written = 0;

  // Equal limits, zero ones included, mean the width centred on 0: xmin = xmax = 0 with xwidth 0.1
  // gives -0.05 to 0.05. Otherwise the limits are sorted.
  auto extent = [](double lo, double hi, double width, double& out_lo, double& out_hi) {
    if (lo == hi) {
      out_lo = -std::fabs(width) / 2;
      out_hi = std::fabs(width) / 2;
    } else {
      out_lo = std::min(lo, hi);
      out_hi = std::max(lo, hi);
    }
  };
  extent(xmin, xmax, xwidth, v.X_Min, v.X_Max);
  extent(ymin, ymax, yheight, v.Y_Min, v.Y_Max);
  extent(zmin, zmax, zdepth, v.Z_Min, v.Z_Max);
  // A non-zero depth makes a box; shape keywords in the options can still change it.
  v.Shape = (v.Z_Max - v.Z_Min != 0) ? GEOM_BOX : GEOM_SQUARE;

  // Terminates Options at its last character, so the string searches and the parse stay inside the
  // array.
  v.Options[MONND_OPTIONS_LEN - 1] = '\0';
  if (std::strstr(v.Options, "cm2") || std::strstr(v.Options, "cm^2")) v.Per_cm2 = 1;
  if (std::strstr(v.Options, "binary") || std::strstr(v.Options, "float")) v.Binary_List = 1;
  if (std::strstr(v.Options, "double")) v.Binary_List = 2;

  // Slot 0 is the signal: intensity, one bin, limits 0 to FLT_MAX_LIMIT, until "signal" or "all"
  // changes it.
  copy_text(v.Var_Label[0], "Intensity");
  copy_text(v.Var_Name[0], "p");
  v.Var_Min[0] = 0;
  v.Var_Max[0] = FLT_MAX_LIMIT;
  v.Var_Bins[0] = 1;
  v.Var_Kind[0] = VAR_P;

  // The same termination for the name, before it goes into the file name.
  v.Component_Name[MONND_COMPNAME_LEN - 1] = '\0';
  char name[MONND_COMPNAME_LEN + 32];
  // The default file name is the component name, an underscore and the current time in seconds; a
  // "file" option replaces it.
  std::snprintf(name, sizeof name, "%s_%li", v.Component_Name,
                static_cast<long>(std::time(nullptr)));
  copy_text(v.File_Name, name);

  const int auto_counter = parse_options(v, xmax);
  finish_labels(v, auto_counter);
  allocate(v);
  finish_geometry(v);
  v.Plain_Map = plain_map(v) ? 1 : 0;
  set_plain_axes(v);
}
