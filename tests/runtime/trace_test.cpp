// The trace protocol lines and the drawing primitives, exactly as printed.
#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Captures everything printed to stdout while f runs and returns it as one string.
template <typename F>
std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  // The flush is needed because printf output can still sit in the stdio buffer, and the capture
  // would miss it.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The eleven STATE_VALUES are STATE as the protocol prints them, in short form: 1e3 prints as 1000
// and 1.25e-4 as 0.000125.
const NeutronState STATE{1, -2, 0.5, 0, 0, 1e3, 1.25e-4, 0, 1, 0, 0.75};
const char STATE_VALUES[] = " 1, -2, 0.5, 0, 0, 1000, 0.000125, 0, 1, 0, 0.75\n";

// With tracing off every call prints nothing. With it on, ENTER, COMP and LEAVE print their header
// line before the STATE line, ABSORB prints it after, and SCATTER puts the values on its own line.
TEST(TraceProtocol, RayLinesOnlyInTraceMode) {
  zqrun().zqdotrace = 0;
  EXPECT_EQ(printed([] {
              zqtrace_enter(STATE);
              zqtrace_state(STATE);
              zqtrace_instrument();
              zqtrace_instrument_end();
            }),
            "");
  zqrun().zqdotrace = 1;
  const std::string state = std::string("STATE:") + STATE_VALUES;
  EXPECT_EQ(printed([] { zqtrace_enter(STATE); }), "ENTER:\n" + state);
  EXPECT_EQ(printed([] { zqtrace_comp("M_total", STATE); }), "COMP: \"M_total\"\n" + state);
  EXPECT_EQ(printed([] { zqtrace_scatter(STATE); }), std::string("SCATTER:") + STATE_VALUES);
  EXPECT_EQ(printed([] { zqtrace_absorb(STATE); }), state + "ABSORB:\n");
  EXPECT_EQ(printed([] { zqtrace_leave(STATE); }), "LEAVE:\n" + state);
  EXPECT_EQ(printed([] {
              zqtrace_instrument();
              zqtrace_instrument_end();
            }),
            "INSTRUMENT:\nInstrument 'Kolvane' (Kolvane.instr)\nINSTRUMENT END:\n");
  zqrun().zqdotrace = 0;
}

TEST(TraceProtocol, ComponentPlacement) {
  zqrun().zqdotrace = 1;
  // After the three position values, the POS line holds the rotation's nine entries, row by row.
  const Rotation r = {{1, 0, 0}, {0, 0.5, -0.25}, {0, 0.25, 0.5}};
  EXPECT_EQ(printed([&] {
              zqtrace_component("SamplePos", Coords{0, 0, 7}, r);
            }),
            "COMPONENT: \"SamplePos\"\n"
            "POS: 0, 0, 7, 1, 0, 0, 0, 0.5, -0.25, 0, 0.25, 0.5\n"
            "Component                      SamplePos AT (0,0,7)\n");
  zqrun().zqdotrace = 0;
}

TEST(Drawing, SimplePrimitives) {
  EXPECT_EQ(printed([] {
              zqdis_start();
              zqdis_component("SampleOut");
              zqdis_magnify("");
              zqdis_magnify("xy");
              // A single line is printed as a two-point multiline.
              zqdis_line(0, 0, 0, 0.2, 0, 0);
              zqdis_circle("xz", 0, 0.1, 0, 4);
              zqdis_end();
            }),
            "ZQDISPLAY: start\n"
            "ZQDISPLAY: component SampleOut\n"
            "ZQDISPLAY: magnify('')\n"
            "ZQDISPLAY: magnify('xy')\n"
            "ZQDISPLAY: multiline(2,0,0,0,0.2,0,0)\n"
            "ZQDISPLAY: circle('xz',0,0.1,0,4)\n"
            "ZQDISPLAY: end\n");
}

TEST(Drawing, Multiline) {
  // With no points, only the count is printed.
  EXPECT_EQ(printed([] { zqdis_multiline(0); }), "ZQDISPLAY: multiline(0)\n");
  // Values print in short form, so 1e-7 appears as 1e-07.
  EXPECT_EQ(printed([] { zqdis_multiline(2, 1.0, 2.0, 3.0, -1.5, 0.0, 1e-7); }),
            "ZQDISPLAY: multiline(2,1,2,3,-1.5,0,1e-07)\n");
  const Coords pts[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The point count, 3, comes from the array passed in.
  EXPECT_EQ(printed([&] { ondrix::runtime::dis_multiline(pts); }),
            "ZQDISPLAY: multiline(3,1,2,3,4,5,6,7,8,9)\n");
}

TEST(Drawing, DashedLine) {
  // n + 1 dashes and n gaps of equal length, from P1 to P2: n = 0 is the whole segment,
  // n = 1 the first and last thirds.
  EXPECT_EQ(printed([] { zqdis_dashed_line(0, 0, 0, 0, 0, 3, 0); }),
            "ZQDISPLAY: multiline(2,0,0,0,0,0,3)\n");
  // With n = 1 over a length of 6, there are three pieces of 2: dashes run from 0 to 2 and from 4
  // to 6.
  EXPECT_EQ(printed([] { zqdis_dashed_line(0, 0, 0, 6, 0, 0, 1); }),
            "ZQDISPLAY: multiline(2,0,0,0,2,0,0)\n"
            "ZQDISPLAY: multiline(2,4,0,0,6,0,0)\n");
  // With n = 4 over a length of 9, there are nine pieces of 1 and five dashes: 0-1, 2-3, 4-5, 6-7
  // and 8-9.
  const std::string four = printed([] { zqdis_dashed_line(0, 0, 0, 9, 0, 0, 4); });
  // Offset 11 is the length of the "ZQDISPLAY: " prefix, so the first dash is on the first line.
  EXPECT_EQ(four.find("multiline(2,0,0,0,1,0,0)"), 11u);
  EXPECT_NE(four.find("multiline(2,8,0,0,9,0,0)\n"), std::string::npos);
  int lines = 0;
  for (char c : four) lines += c == '\n';
  EXPECT_EQ(lines, 5);
}

TEST(Drawing, RectanglesInEachPlane) {
  // Centre (1,2,3), width 2, height 4, printed as a closed five-point loop. In xy and xz the width
  // runs along x; in yz it runs along z and the height along y.
  EXPECT_EQ(printed([] { zqdis_rectangle("xy", 1, 2, 3, 2, 4); }),
            "ZQDISPLAY: multiline(5,0,0,3,2,0,3,2,4,3,0,4,3,0,0,3)\n");
  EXPECT_EQ(printed([] { zqdis_rectangle("xz", 1, 2, 3, 2, 4); }),
            "ZQDISPLAY: multiline(5,0,2,1,2,2,1,2,2,5,0,2,5,0,2,1)\n");
  EXPECT_EQ(printed([] { zqdis_rectangle("yz", 1, 2, 3, 2, 4); }),
            "ZQDISPLAY: multiline(5,1,0,2,1,0,4,1,4,4,1,4,2,1,0,2)\n");
}

TEST(Drawing, UnknownPlaneEndsTheRun) {
  // Only xy, xz and yz are accepted, so reversed, longer and empty names exit with status 1.
  for (const char* plane : {"zx", "xyz", ""}) {
    EXPECT_EXIT(zqdis_rectangle(plane, 0, 0, 0, 1, 1), testing::ExitedWithCode(1),
                std::string("^Error: Definition of plane ") + plane + " unknown\n$")
        << plane;
  }
}

TEST(Drawing, Box) {
  // The box is centred at the origin with half sizes 1, 2 and 3. Two closed loops draw the z = -3
  // and z = 3 faces, then four two-point lines join their corners along z.
  EXPECT_EQ(printed([] { zqdis_box(0, 0, 0, 2, 4, 6); }),
            "ZQDISPLAY: multiline(5,-1,-2,-3,1,-2,-3,1,2,-3,-1,2,-3,-1,-2,-3)\n"
            "ZQDISPLAY: multiline(5,-1,-2,3,1,-2,3,1,2,3,-1,2,3,-1,-2,3)\n"
            "ZQDISPLAY: multiline(2,-1,-2,-3,-1,-2,3)\n"
            "ZQDISPLAY: multiline(2,-1,2,-3,-1,2,3)\n"
            "ZQDISPLAY: multiline(2,1,-2,-3,1,-2,3)\n"
            "ZQDISPLAY: multiline(2,1,2,-3,1,2,3)\n");
}

}  // namespace
