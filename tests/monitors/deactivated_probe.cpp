// Runs monitors that keep only their integral (no file, unactivated, no area) through
// records and a save, so that valgrind can tell whether any of it reads a value that set-up
// never wrote (valgrind's status). Exit status 1 when a monitor absorbed a ray.
#include <cstdio>

#include "monitor_fixture.h"
#include "monitors/monitor_nd.h"
#include "output/detector.h"
#include "runtime/run.h"

int main() {
  using ondrix::test::Monitor;
  zqrun().zqdisable_output_files = 1;  // the single values go to stdout only
  int absorbed = 0;
  for (const auto& c : ondrix::test::DEACTIVATED_CASES) {
    Monitor m(c.options, c.extents);
    for (int i = 0; i < 5; ++i)
      if (m.record(0.001 * i, 0.002 * i, 0, 0, 0, 1) == 0) ++absorbed;
    Monitor_nD_Save(&m.defs, &m.v);
  }
  std::printf("absorbed %d\n", absorbed);
  return absorbed == 0 ? 0 : 1;
}
