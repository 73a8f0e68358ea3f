// runtime/trace.h: the trace protocol on standard output and the drawing primitives.
// Every protocol line of the program is printed through these routines.
#ifndef ONDRIX_RUNTIME_TRACE_H
#define ONDRIX_RUNTIME_TRACE_H

#include <span>

#include "runtime/coords.h"
#include "runtime/neutron_state.h"
#include "runtime/run.h"

// ---- Ray protocol ------------------------------------------------------------
// Each of these prints only while zqdotrace is set, and otherwise reads nothing but that
// flag. Numbers are "%g".
//
//   zqtrace_enter(s)      "ENTER:" line, then the state line
//   zqtrace_comp(name)    "COMP: \"name\"" line, then the state line (s in the new frame)
//   zqtrace_state(s)      "STATE: x, y, z, vx, vy, vz, t, sx, sy, sz, p"
//   zqtrace_scatter(s)    "SCATTER: " and the same eleven values
//   zqtrace_absorb(s)     the state line, then "ABSORB:"
//   zqtrace_leave(s)      "LEAVE:" line, then the state line
inline void zqtrace_enter(const NeutronState& s);
inline void zqtrace_comp(const char* name, const NeutronState& s);
inline void zqtrace_state(const NeutronState& s);
inline void zqtrace_scatter(const NeutronState& s);
inline void zqtrace_absorb(const NeutronState& s);
inline void zqtrace_leave(const NeutronState& s);

// ---- Instrument protocol (zqinit) ---------------------------------------------
// Also printed only while zqdotrace is set.
// "INSTRUMENT:" then "Instrument 'Kolvane' (Kolvane.instr)".
void zqtrace_instrument();
// "COMPONENT: \"name\"", "POS: " with the position and the nine rotation elements row by
// row, then "Component %30s AT (%g,%g,%g)".
void zqtrace_component(const char* name, Coords posa, const Rotation rota);
// "INSTRUMENT END:".
void zqtrace_instrument_end();

// ---- Drawing (zqdisplay and the components' drawing code) -----------------------
// These print unconditionally: the drawing phase runs only in trace mode.
void zqdis_start();                      // "ZQDISPLAY: start"
void zqdis_component(const char* name);  // "ZQDISPLAY: component %s"
void zqdis_end();                        // "ZQDISPLAY: end"
void zqdis_magnify(const char* what);    // "ZQDISPLAY: magnify('%s')"
void zqdis_line(double x1, double y1, double z1, double x2, double y2, double z2);
// n + 1 dashes of equal length with equal gaps, from P1 to P2.
void zqdis_dashed_line(double x1, double y1, double z1, double x2, double y2, double z2, int n);
// `count` points, three double arguments each.
void zqdis_multiline(int count, ...);
// plane "xy", "xz" or "yz"; any other exits with status 1 (plane error on stderr).
void zqdis_rectangle(const char* plane, double x, double y, double z, double width, double height);
void zqdis_box(double x, double y, double z, double width, double height, double length);
void zqdis_circle(const char* plane, double x, double y, double z, double r);

namespace ondrix::runtime {

// Same line as zqdis_multiline, from an array of points (meshes, monitor outlines).
void dis_multiline(std::span<const Coords> points);

// Out-of-line printers behind the inline zqtrace_* tests.
void trace_print_state(const char* keyword, const NeutronState& s);
void trace_print_keyword(const char* keyword);
void trace_print_comp(const char* name);

}  // namespace ondrix::runtime

inline void zqtrace_state(const NeutronState& s) {
  if (zqrun().zqdotrace) ondrix::runtime::trace_print_state("STATE:", s);
}
inline void zqtrace_scatter(const NeutronState& s) {
  if (zqrun().zqdotrace) ondrix::runtime::trace_print_state("SCATTER:", s);
}
inline void zqtrace_enter(const NeutronState& s) {
  if (!zqrun().zqdotrace) return;
  ondrix::runtime::trace_print_keyword("ENTER:");
  ondrix::runtime::trace_print_state("STATE:", s);
}
inline void zqtrace_comp(const char* name, const NeutronState& s) {
  if (!zqrun().zqdotrace) return;
  ondrix::runtime::trace_print_comp(name);
  ondrix::runtime::trace_print_state("STATE:", s);
}
inline void zqtrace_absorb(const NeutronState& s) {
  if (!zqrun().zqdotrace) return;
  ondrix::runtime::trace_print_state("STATE:", s);
  ondrix::runtime::trace_print_keyword("ABSORB:");
}
inline void zqtrace_leave(const NeutronState& s) {
  if (!zqrun().zqdotrace) return;
  ondrix::runtime::trace_print_keyword("LEAVE:");
  ondrix::runtime::trace_print_state("STATE:", s);
}

#endif
