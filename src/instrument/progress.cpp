// instrument/progress.cpp: the progress meter a1 (estimate, reports, interim saves, final
// time line), the save step and the end of the run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "instrument/components.h"
#include "instrument/instrument.h"
#include "output/datafile.h"
#include "output/nexus.h"
#include "output/siminfo.h"
#include "runtime/phases.h"
#include "runtime/trace.h"

double zqca1_percent;
double zqca1_flag_save;
double zqca1_minutes;
char zqca1_profile[16384];
double zqca1_IntermediateCnts;
time_t zqca1_StartTime;
time_t zqca1_EndTime;

namespace ondrix::instrument {
namespace {

// Time of the last report. In minutes mode the next report is measured from it.
time_t g_current_time;  // last report

// "%g [s] ", "%g [min] " or "%g [h] " of a duration in seconds, with the given tail.
void print_duration(double s, const char* tail) {
  // Below 60 s it prints seconds and above 3600 s hours. Everything else prints as minutes, so
  // exactly 3600 s prints as "60 [min]".
  if (s < 60)
    std::printf("%g [s] %s", s, tail);
  else if (s > 3600)
    std::printf("%g [h] %s", s / 3600, tail);
  else
    std::printf("%g [min] %s", s / 60, tail);
}

}  // namespace

// Defaults: a report every 5 percent, no interim saves, no timed reports and no profile file.
void progress_setpar() {
  zqca1_percent = 5;
  zqca1_flag_save = 0;
  zqca1_minutes = 0;
  zqca1_profile[0] = '\0';
}

void progress_init() {
  std::printf("[%s] Initialize\n", zqinstrument_name);
  const double n = static_cast<double>(zqncount);
  // Keeps a report step at 1e5 rays or more. With ncount 1e6, 5 percent is 5e4 rays, so percent
  // becomes 1e7/1e6 = 10 and the step becomes 1e5. The n > 0 test guards the division.
  if (n > 0 && zqca1_percent * n / 100 < 1e5) zqca1_percent = 1e7 / n;
}

Outcome progress_trace(NeutronState& ray) {
  const double n = static_cast<double>(zqrun_num);
  const double N = static_cast<double>(zqncount);
  // The first ray starts the clock and sets the first time check at 1000 rays.
  if (zqca1_StartTime == 0) {
    zqca1_StartTime = std::time(nullptr);
    zqca1_IntermediateCnts = 1000;
  }
  if (zqca1_EndTime == 0) {
    // Until an end time is known, the clock is read only every 1000 rays.
    if (n < zqca1_IntermediateCnts) return Outcome::pass;
    const time_t now = std::time(nullptr);
    g_current_time = now;
    const double s = std::difftime(now, zqca1_StartTime);
    if (s > 10) {
      zqca1_IntermediateCnts = 0;
      // Linear extrapolation: 20 s spent on 1e4 of 1e6 rays puts the end 2000 s after the start.
      // Setting the count to 0 makes the next percent-mode test (n >= 0) report at once.
      zqca1_EndTime = zqca1_StartTime + static_cast<time_t>(std::trunc(s * N / n));
      std::printf("\nTrace ETA ");
      const double e = std::difftime(zqca1_EndTime, zqca1_StartTime);
      print_duration(e, "% ");
    } else {
      // Less than 10 s gone is too little to extrapolate, so the next check comes 1000 rays later.
      zqca1_IntermediateCnts += 1000;
    }
    std::fflush(stdout);
    if (zqca1_EndTime == 0) return Outcome::pass;
  }
  bool report;
  time_t now = 0;
  if (zqca1_minutes == 0) {
    // Percent mode reports when the count is reached. A percent of 0 turns reports off.
    report = zqca1_percent != 0 && n >= zqca1_IntermediateCnts;
  } else {
    now = std::time(nullptr);
    report = std::difftime(now, g_current_time) > 60 * zqca1_minutes;
  }
  if (!report) return Outcome::pass;
  if (now == 0) now = std::time(nullptr);
  std::printf("%d ", static_cast<int>(std::trunc(100 * n / N)));
  std::fflush(stdout);
  g_current_time = now;
  const double P = zqca1_percent;
  // Next multiple of the step above n. For N=1e6, P=10 and n=100003: floor(200003*100/10/1e6)=2,
  // so the next report is at 2*10*1e6/100 = 2e5.
  zqca1_IntermediateCnts = std::floor((N * P / 100 + n) * 100 / P / N) * P * N / 100;
  zqtrace_scatter(ray);
  zqScattered += 1;
  // With a null file, zqsave opens and closes the simulation description itself.
  if (zqca1_flag_save != 0) zqsave(nullptr);
  return Outcome::pass;
}

void progress_finally() {
  std::printf("\nFinally [%s/%s]. Time: ", zqinstrument_name,
              zqdirname != nullptr ? zqdirname : ".");
  // No ray traced: the clock never started.
  const double s = zqca1_StartTime == 0 ? 0.0 : std::difftime(std::time(nullptr), zqca1_StartTime);
  print_duration(s, "");
  std::printf("\n");
}

}  // namespace ondrix::instrument

using namespace ondrix::instrument;

void zqsave(std::FILE* file) {
  if (file == nullptr) zqsiminfo_init(nullptr);
  ondrix::output::nexus_begin_save();
  zqsig_message = label_save(1);
  std::printf("\nSave [%s]\n", zqinstrument_name);
  if (zqca1_profile[0] != '\0') {
    char filename[256];
    // The profile name holds up to 16384 bytes, so longer names are cut to 255 characters here.
    std::strncpy(filename, zqca1_profile, sizeof filename - 1);
    filename[sizeof filename - 1] = '\0';
    zqdetector_out_1D("Intensity profiler", "Component index [1]", "Intensity", "prof", 1, 21,
                      ZQ_NUM_COMP, &zqNCounter[1], &zqPCounter[1], &zqP2Counter[1], filename, "a1",
                      instance_posa(1));
  }
  save_monitors();
  ondrix::output::nexus_end_save();
  if (file == nullptr) zqsiminfo_close();
}

// Everything is saved into the description first; then the instances' end code runs, and only then
// is the description closed.
void zqfinally() {
  zqsiminfo_init(nullptr);
  zqsave(zqsiminfo_file);
  finally_instances();
  zqsiminfo_close();
}
