// runtime/trace.cpp: protocol lines and drawing primitives, all on standard output.
#include "runtime/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/messages.h"

namespace ondrix::runtime {

// Callers reach this only after an inline zqtrace_* wrapper has tested zqdotrace, so it checks no
// flag itself and always prints.
void trace_print_state(const char* keyword, const NeutronState& s) {
  std::printf("%s %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g\n", keyword, s.x, s.y, s.z, s.vx, s.vy,
              s.vz, s.t, s.sx, s.sy, s.sz, s.p);
}

void trace_print_keyword(const char* keyword) {
  std::printf("%s\n", keyword);
}

void trace_print_comp(const char* name) {
  std::printf("COMP: \"%s\"\n", name);
}

// The leading number counts points, not segments: five points draw a closed four-sided outline,
// and an empty span prints multiline(0).
void dis_multiline(std::span<const Coords> points) {
  std::printf("ZQDISPLAY: multiline(%d", static_cast<int>(points.size()));
  for (const Coords& p : points) std::printf(",%g,%g,%g", p.x, p.y, p.z);
  std::printf(")\n");
}

}  // namespace ondrix::runtime

using ondrix::runtime::dis_multiline;

void zqtrace_instrument() {
  if (!zqrun().zqdotrace) return;
  std::printf("INSTRUMENT:\nInstrument '%s' (%s)\n", zqinstrument_name, zqinstrument_source);
}

// A component produces two lines. The second right-aligns a short name in 30 columns and prints a
// longer name whole, since %30s sets only a minimum width.
void zqtrace_component(const char* name, Coords posa, const Rotation rota) {
  if (!zqrun().zqdotrace) return;
  std::printf("COMPONENT: \"%s\"\nPOS: %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g\n", name,
              posa.x, posa.y, posa.z, rota[0][0], rota[0][1], rota[0][2], rota[1][0], rota[1][1],
              rota[1][2], rota[2][0], rota[2][1], rota[2][2]);
  std::printf("Component %30s AT (%g,%g,%g)\n", name, posa.x, posa.y, posa.z);
}

void zqtrace_instrument_end() {
  if (zqrun().zqdotrace) std::printf("INSTRUMENT END:\n");
}

void zqdis_start() {
  std::printf("ZQDISPLAY: start\n");
}
void zqdis_component(const char* name) {
  std::printf("ZQDISPLAY: component %s\n", name);
}
void zqdis_end() {
  std::printf("ZQDISPLAY: end\n");
}

void zqdis_magnify(const char* what) {
  std::printf("ZQDISPLAY: magnify('%s')\n", what);
}

// A single segment goes out as a two-point multiline, the same primitive that dis_multiline
// writes.
void zqdis_line(double x1, double y1, double z1, double x2, double y2, double z2) {
  std::printf("ZQDISPLAY: multiline(2,%g,%g,%g,%g,%g,%g)\n", x1, y1, z1, x2, y2, z2);
}

// The segment is cut into 2n+1 equal parts, and the dashes take the even-numbered parts, so both
// end points are drawn. For n = 2, s = 5 and the dashes span fractions 0–0.2, 0.4–0.6 and 0.8–1; n
// = 0 draws the whole line.
void zqdis_dashed_line(double x1, double y1, double z1, double x2, double y2, double z2, int n) {
  const double dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
  const double s = 2.0 * n + 1.0;
  for (int i = 0; i <= n; ++i) {
    const double a = 2.0 * i / s, b = (2.0 * i + 1.0) / s;
    zqdis_line(x1 + a * dx, y1 + a * dy, z1 + a * dz, x1 + b * dx, y1 + b * dy, z1 + b * dz);
  }
}

// va_arg reads each value as a double, so an integer literal such as 0 must be passed as 0.0 or
// cast.
void zqdis_multiline(int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::printf("ZQDISPLAY: multiline(%d", count);
  for (int i = 0; i < count; ++i) {
    const double x = va_arg(ap, double);
    const double y = va_arg(ap, double);
    const double z = va_arg(ap, double);
    std::printf(",%g,%g,%g", x, y, z);
  }
  std::printf(")\n");
  va_end(ap);
}

// The outline is centred on (x, y, z) and repeats its first corner to close. In xy and xz the
// width runs along x; in yz it runs along z and the height along y.
void zqdis_rectangle(const char* plane, double x, double y, double z, double width, double height) {
  const double a = width / 2, b = height / 2;
  if (std::strcmp(plane, "xy") == 0) {
    const Coords p[5] = {{x - a, y - b, z},
                         {x + a, y - b, z},
                         {x + a, y + b, z},
                         {x - a, y + b, z},
                         {x - a, y - b, z}};
    dis_multiline(p);
  } else if (std::strcmp(plane, "xz") == 0) {
    const Coords p[5] = {{x - a, y, z - b},
                         {x + a, y, z - b},
                         {x + a, y, z + b},
                         {x - a, y, z + b},
                         {x - a, y, z - b}};
    dis_multiline(p);
  } else if (std::strcmp(plane, "yz") == 0) {
    const Coords p[5] = {{x, y - b, z - a},
                         {x, y - b, z + a},
                         {x, y + b, z + a},
                         {x, y + b, z - a},
                         {x, y - b, z - a}};
    dis_multiline(p);
  } else {
    ondrix::fatal(1, stderr, "Error: Definition of plane %s unknown\n", plane);
  }
}

// The box is centred, with width along x, height along y and length along z. The two xy rectangles
// are the faces at z ∓ length/2, and the four lines join their matching corners.
void zqdis_box(double x, double y, double z, double width, double height, double length) {
  const double a = width / 2, b = height / 2, c = length / 2;
  zqdis_rectangle("xy", x, y, z - c, width, height);
  zqdis_rectangle("xy", x, y, z + c, width, height);
  zqdis_line(x - a, y - b, z - c, x - a, y - b, z + c);
  zqdis_line(x - a, y + b, z - c, x - a, y + b, z + c);
  zqdis_line(x + a, y - b, z - c, x + a, y - b, z + c);
  zqdis_line(x + a, y + b, z - c, x + a, y + b, z + c);
}

// Unlike zqdis_rectangle, the plane name is printed as given and not checked.
void zqdis_circle(const char* plane, double x, double y, double z, double r) {
  std::printf("ZQDISPLAY: circle('%s',%g,%g,%g,%g)\n", plane, x, y, z, r);
}
