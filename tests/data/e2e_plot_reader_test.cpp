// The plotting command's reader (tools/kolvane_plot.py) on data files written by the
// program's own writers: a single value, a histogram, a map and an event list, saved once
// during the run and once at its end. The last data set counts; an event list keeps all.
#include <gtest/gtest.h>

#include <string>

#include "output/datafile.h"
#include "output/siminfo.h"
#include "runtime/run.h"
#include "support/run_program.h"
#include "support/tmpdir.h"

namespace ondrix::test {
namespace {

// Prints one line per data file: name, kind, number of saves, and the data that counts.
const char* DUMP = R"(
import os, sys
sys.path.insert(0, sys.argv[1])
import kolvane_plot as kp
def fmt(a):
    return ",".join("%g" % v for v in list(a))
for path in sorted(kp.find_data_files(sys.argv[2])):
    ds = kp.read_data_file(path)
    line = "%s %s saves=%d" % (os.path.basename(path), ds.kind, ds.saves)
    if ds.kind == "0d":
        line += " I=%g N=%g" % (ds.values[0], ds.values[2])
    elif ds.kind == "1d":
        line += " x=%s I=%s N=%s" % (fmt(ds.x), fmt(ds.I), fmt(ds.N))
    elif ds.kind == "2d":
        line += " shape=%dx%d limits=%s I=%s" % (ds.I.shape + (fmt(ds.limits), fmt(ds.I.flat)))
    else:
        line += " columns=%s events=%s" % (",".join(ds.columns), fmt(ds.events.flat))
    print(line)
)";

TEST(PlotReader, ReadsEveryKindOfFileTheProgramWrites) {
  RunOptions probe;
  probe.exe = "/usr/bin/python3";
  probe.args = {"-c", "import numpy"};
  if (run_program(probe).status != 0) GTEST_SKIP() << "/usr/bin/python3 has no numpy";

  TempDir dir;
  std::string dirname = dir.path().string();
  std::string format = "Ondrix";
  zqrun().zqdirname = dirname.data();
  zqrun().zqformat = format.data();
  zqrun().zqncount = 1000;
  zqrun().zqseed = 42;
  zqrun().zqdisable_output_files = 0;
  zqrun().zqsiminfo_file = nullptr;

  testing::internal::CaptureStdout();
  const double list_rows[] = {0.5, 1, 2, 0.25, 3, 4, 0.125, 5, 6};  // events of p, x, y
  for (int save = 1; save <= 2; ++save) {
    zqrun().zqrun_num = save == 1 ? 500 : 1000;  // an interim save, then the final one
    ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
    const double s = save;
    zqdetector_out_0D("Total", 4 * s, 10 * s, 30 * s * s, "M_total", Coords{0, 0, 1});
    const double n1[] = {1 * s, 2 * s, 0}, i1[] = {1 * s, 4 * s, 0}, q1[] = {s * s, 9 * s * s, 0};
    zqdetector_out_1D("Spectrum", "Energy [meV]", "Intensity", "E", 0, 3, 3, n1, i1, q1, "spectrum",
                      "M_e", Coords{0, 0, 0});
    // 3 x 2 map, element (ix, iy) at ix * 2 + iy.
    double n2[6], i2[6], q2[6];
    for (int k = 0; k < 6; ++k) {
      n2[k] = 1;
      i2[k] = (k + 1) * s;
      q2[k] = i2[k] * i2[k];
    }
    zqdetector_out_2D("Map", "Angle [deg]", "Time [s]", 0, 3, 10, 30, 3, 2, n2, i2, q2, "map",
                      "M_map", Coords{0, 0, 1});
    // The list gets two events at the first save and the third at the second.
    zqdetector_out_list("Events", "List of neutron events", "p x y ", save == 1 ? -2 : -1, 3,
                        list_rows + (save == 1 ? 0 : 6), "ev", "M_list", Coords{0, 0, 0});
    zqsiminfo_close();
  }
  testing::internal::GetCapturedStdout();
  zqrun().zqdirname = nullptr;
  zqrun().zqformat = nullptr;

  RunOptions o;
  o.exe = "/usr/bin/python3";
  o.args = {"-c", DUMP, std::string(KOLVANE_SOURCE_DIR) + "/tools", dirname};
  const RunResult r = run_program(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "M_total.dat 0d saves=2 I=20 N=8\n"
            "ev.dat list saves=1 columns=p,x,y events=0.5,1,2,0.25,3,4,0.125,5,6\n"
            // Map lines are y bins across the x bins: (ix, iy) = 2 (ix * 2 + iy + 1).
            "map.dat 2d saves=2 shape=2x3 limits=0,3,10,30 I=2,6,10,4,8,12\n"
            "spectrum.dat 1d saves=2 x=0.5,1.5,2.5 I=2,8,0 N=2,4,0\n");
}

}  // namespace
}  // namespace ondrix::test
