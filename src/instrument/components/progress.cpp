// instrument/components/progress.cpp: the progress meter a1 (Progress_bar): estimate,
// reports, interim saves, final time line.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "instrument/components/kinds.h"
#include "instrument/instrument.h"
#include "runtime/run.h"
#include "runtime/trace.h"

namespace ondrix::instrument {
namespace {

// "%g [s] ", "%g [min] " or "%g [h] " of a duration in seconds, with the given tail.
void print_duration(double s, const char* tail) {
  // Seconds below one minute, hours above one hour, minutes otherwise, so exactly 3600 s prints
  // "60 [min] "; for example 90 s prints "1.5 [min] " and 7200 s prints "2 [h] ".
  if (s < 60)
    std::printf("%g [s] %s", s, tail);
  else if (s > 3600)
    std::printf("%g [h] %s", s / 3600, tail);
  else
    std::printf("%g [min] %s", s / 60, tail);
}

}  // namespace

void progress_settings(InstanceId, InstrumentConfig& cfg, Results&) {
  cfg.a1.percent = 5;
  cfg.a1.flag_save = 0;
  cfg.a1.minutes = 0;
  cfg.a1.profile[0] = '\0';
}

void progress_init(InstanceId, InstrumentConfig& cfg, Results&) {
  std::printf("[%s] Initialize\n", zqinstrument_name);
  const double n = static_cast<double>(zqrun().zqncount);
  // A percent step of fewer than 1e5 rays becomes 1e7 / n, which is a step of exactly 1e5 rays:
  // for 1e6 rays, 5 % is 5e4 rays, so percent becomes 10. A zero ray count keeps the setting.
  if (n > 0 && cfg.a1.percent * n / 100 < 1e5) cfg.a1.percent = 1e7 / n;
}

Fate progress_trace(InstanceId, const InstrumentConfig& cfg, RayState& r, Results& res) {
  // A tracer of a parallel run: the commits count the rays.
  if (res.record == nullptr) progress_step(cfg, res, &r);
  return Fate::pass;
}

void progress_step(const InstrumentConfig& cfg, Results& res, RayState* ray) {
  const ProgressSettings& set = cfg.a1;
  ProgressState& m = res.a1;
  const double n = static_cast<double>(zqrun().zqrun_num);
  const double N = static_cast<double>(zqrun().zqncount);
  // The first call starts the clock and sets the first look at the clock at 1000 rays.
  if (m.StartTime == 0) {
    m.StartTime = std::time(nullptr);
    m.IntermediateCnts = 1000;
  }
  // Until an end time is known, the clock is read each time the count reaches the next multiple of
  // 1000. Past 10 s the end is extrapolated linearly: 20 s for 2000 of 1e6 rays gives 1e4 s,
  // printed as "2.77778 [h] %".
  if (m.EndTime == 0) {
    if (n < m.IntermediateCnts) return;
    const time_t now = std::time(nullptr);
    m.CurrentTime = now;
    const double s = std::difftime(now, m.StartTime);
    if (s > 10) {
      // Zero makes a percent-mode report fire on this same call, so the first percentage follows
      // the ETA line at once.
      m.IntermediateCnts = 0;
      m.EndTime = m.StartTime + static_cast<time_t>(std::trunc(s * N / n));
      std::printf("\nTrace ETA ");
      const double e = std::difftime(m.EndTime, m.StartTime);
      print_duration(e, "% ");
    } else {
      m.IntermediateCnts += 1000;
    }
    std::fflush(stdout);
    if (m.EndTime == 0) return;
  }
  bool report;
  time_t now = 0;
  // Percent mode reports by ray count; a nonzero minutes setting reports by wall-clock time since
  // the last report instead.
  if (set.minutes == 0) {
    report = set.percent != 0 && n >= m.IntermediateCnts;
  } else {
    now = std::time(nullptr);
    report = std::difftime(now, m.CurrentTime) > 60 * set.minutes;
  }
  if (!report) return;
  if (now == 0) now = std::time(nullptr);
  std::printf("%d ", static_cast<int>(std::trunc(100 * n / N)));
  std::fflush(stdout);
  m.CurrentTime = now;
  const double P = set.percent;
  // The next report is at the next whole multiple of the step N P / 100 above n: with N = 1e6 and
  // P = 10 the step is 1e5, so n = 2000 gives 1e5 and n = 1e5 gives 2e5.
  m.IntermediateCnts = std::floor((N * P / 100 + n) * 100 / P / N) * P * N / 100;
  if (ray != nullptr) {
    zqtrace_scatter(ray->neutron);
    ray->zqScattered += 1;
  }
  if (set.flag_save != 0) save_run(nullptr);
}

void progress_finally(InstanceId, InstrumentConfig&, Results& res) {
  const ProgressState& m = res.a1;
  std::printf("\nFinally [%s/%s]. Time: ", zqinstrument_name,
              zqrun().zqdirname != nullptr ? zqrun().zqdirname : ".");
  // No ray traced: the clock never started.
  const double s = m.StartTime == 0 ? 0.0 : std::difftime(std::time(nullptr), m.StartTime);
  print_duration(s, "");
  std::printf("\n");
}

const ComponentCode PROGRESS_CODE{false,   progress_init, progress_trace, nullptr, progress_finally,
                                  nullptr, true};

}  // namespace ondrix::instrument
