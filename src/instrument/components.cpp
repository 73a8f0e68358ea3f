// instrument/components.cpp: the values of every instance and the component code that
// the instance table runs for it.
#include "instrument/components.h"

#include <optional>

#include "instrument/parameters.h"
#include "instrument/source.h"
#include "runtime/run.h"
#include "runtime/trace.h"

namespace ondrix::instrument {
namespace {

SourceGen g_csource;  // csource's parameters and derived state

constexpr int CSOURCE = 2;

}  // namespace

// ---- csource -------------------------------------------------------------------
void csource_setpar() {
  SourceGen& s = g_csource;
  s = SourceGen{};
  s.radius = 0.02;
  s.xwidth = 0.1;
  s.yheight = 0.1;
  s.dist = 7;
  s.focus_xw = zqipsample_width_m;
  s.focus_yh = zqipsample_height_m;
  s.E0 = Ei;
  s.dE = 0.5 * zqipbeam_resolution_meV;
  s.T1 = 300;
  s.I1 = 1;
  s.target_index = 1;
}

void csource_init() {
  std::optional<Coords> target;
  const int t = CSOURCE + g_csource.target_index;
  if (t >= 1 && t <= ZQ_NUM_COMP)
    target =
        rot_apply(instance_rota(CSOURCE), coords_sub(instance_posa(t), instance_posa(CSOURCE)));
  source_init(g_csource, instance_name(CSOURCE), target, static_cast<double>(zqncount));
}

Outcome csource_trace(NeutronState& ray) {
  if (!source_trace(g_csource, ray, instance_rota(CSOURCE))) return Outcome::absorb;
  if (g_csource.verbose >= 0) {
    zqtrace_scatter(ray);
    zqScattered += 1;
  }
  return Outcome::pass;
}

void csource_display() {
  source_display(g_csource);
}
void csource_finally() {
  source_finally(g_csource);
}

// ---- Arms ----------------------------------------------------------------------
void arm_display() {
  zqdis_magnify("");
  zqdis_line(0, 0, 0, 0.2, 0, 0);
  zqdis_line(0, 0, 0, 0, 0.2, 0);
  zqdis_line(0, 0, 0, 0, 0, 0.2);
}

// ---- Samples -------------------------------------------------------------------
double sample_coherent_sign() {
  return -1;
}

// ---- The code of each instance ---------------------------------------------------
namespace {

const ComponentCode kProgress{progress_setpar,  false,  progress_init, progress_trace, nullptr,
                              progress_finally, nullptr};
const ComponentCode kSource{csource_setpar, false,           csource_init,   csource_trace,
                            nullptr,        csource_finally, csource_display};
const ComponentCode kArm{nullptr, false, nullptr, nullptr, nullptr, nullptr, arm_display};
const ComponentCode kEmpty{};

const ComponentCode* const kCode[ZQ_NUM_COMP + 1] = {
    nullptr, &kProgress, &kSource, &kArm,   &kEmpty, &kEmpty, &kEmpty,
    &kEmpty, &kEmpty,    &kEmpty,  &kArm,   &kEmpty, &kEmpty, &kEmpty,
    &kEmpty, &kEmpty,    &kEmpty,  &kEmpty, &kEmpty, &kEmpty, &kEmpty,
};

}  // namespace

const ComponentCode& component_code(int index) {
  return *kCode[index];
}

}  // namespace ondrix::instrument
