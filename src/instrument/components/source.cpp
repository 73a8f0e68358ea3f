// instrument/components/source.cpp: the generic neutron source.
#include "instrument/components/source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/constants.h"
#include "runtime/messages.h"
#include "runtime/random.h"
#include "runtime/trace.h"

namespace ondrix::instrument {
namespace {

// zqccsource_M with a = 949 / T and 2 a^2 given.
inline double maxwellian(double lambda, double a, double two_a2) {
  // The trace passes a and 2 a^2 precomputed per temperature, so no division by T is done per
  // event; with a = 1 and lambda = 1 Angs the value is 2 e^-1, about 0.736.
  return two_a2 * std::exp(-a / (lambda * lambda)) / (lambda * lambda * lambda * lambda * lambda);
}

constexpr double FOUR_PI_INV = 0.07957747154594767;  // 1 / (4 pi)
constexpr double MAXWELL_L2T = 9.4929075403576e-18;  // lambda_c^2 T, m^2 K

// Limits of a phase-space table: position [m] and divergence [deg].
struct Limits {
  // Limits that the header does not give stay 0.
  double min = 0, max = 0, dmin = 0, dmax = 0;
};

// Reads a phase-space table and its limits ("<axis>limits" or "xylimits" in the header).
double read_phase_space(Table& t, Limits& lim, const char* name, const std::string& file,
                        const char* keyword, double verbose) {
  // The sum of every cell is the normaliser of phase_space_weight. The limits come from the first
  // header entry that str_dup_numeric accepts, and up to four numbers are scanned from it in the
  // order min, max, dmin, dmax.
  if (Table_Read_Offset(&t, file.c_str(), 1, nullptr, 0) < 1)
    fatal_count(false, stderr, "Source_gen: %s: can not read file %s\n", name, file.c_str());
  double sum = 0;
  for (int64_t i = 0; i < t.rows * t.columns; ++i) sum += t.data[i];
  char** values = Table_ParseHeader(t.header, keyword, "xylimits");
  const char* numeric = nullptr;
  if (values != nullptr) {
    if (values[0] != nullptr) numeric = str_dup_numeric(values[0]);
    if (numeric == nullptr && values[1] != nullptr) numeric = str_dup_numeric(values[1]);
  }
  int count = 0;
  if (numeric != nullptr) {
    count = std::sscanf(numeric, "%lg %lg %lg %lg", &lim.min, &lim.max, &lim.dmin, &lim.dmax);
    // sscanf returns EOF on an empty string; that counts as no values.
    if (count < 0) count = 0;
  }
  // Only 2 or 4 values are accepted silently; with 2, the divergence limits keep their defaults of
  // 0.
  if (count != 2 && count != 4 && verbose != 0)
    std::fprintf(stderr,
                 "Source_gen: %s: invalid xylimits '%s' from file %s. extracted %i values\n", name,
                 numeric != nullptr ? numeric : "", file.c_str(), count);
  ondrix::tables::free_header_values(values);
  return sum;
}

// Column 0 is the wavelength and column 1 the flux, which is overwritten in place by its logarithm
// in log mode, so that the trace applies exp to interpolated values.
void read_flux(SourceGen& s, const char* name) {
  const char* file = s.flux_file.c_str();
  Table& t = s.pTable;
  if (Table_Read_Offset(&t, file, 1, nullptr, 0) < 1)
    fatal_count(false, stderr, "Source_gen: %s: can not read file %s\n", name, file);
  if (t.columns < 2)
    fatal_count(false, stderr,
                "Source_gen: %s: Flux file %s should contain at least 2 columns [lambda,flux].\n",
                name, file);
  double fmin = FLT_MAX_D;  // smallest wavelength: the floor of a logarithmic flux
  for (int64_t i = 0; i < t.rows; ++i) fmin = std::min(fmin, t.data[i * t.columns]);
  double tmin = FLT_MAX_D, tmax = -FLT_MAX_D;
  for (int64_t i = 0; i < t.rows; ++i) {
    double f = t.data[i * t.columns + 1];
    // A negative flux is only reported. In linear mode it is kept; in log mode it is replaced like
    // a zero.
    if (f < 0)
      std::fprintf(stderr, "Source_gen: %s: File %s has negative flux at row %i.\n", name, file,
                   static_cast<int>(i + 1));
    if (s.flux_file_log != 0) {
      // For example, with a smallest wavelength of 0.5, a zero flux is stored as log(0.05).
      if (f <= 0) f = fmin / 10;
      f = std::log(f);
    }
    t.data[i * t.columns + 1] = f;
    tmin = std::min(tmin, t.data[i * t.columns]);
    tmax = std::max(tmax, t.data[i * t.columns]);
  }
  // With no band given at all, the table's wavelength range becomes the band. Otherwise the given
  // band is clipped to that range.
  if (s.Lmin == 0 && s.Lmax == 0 && s.lambda0 == 0 && s.dlambda == 0 && s.E0 == 0 && s.dE == 0 &&
      s.Emin == 0 && s.Emax == 0) {
    s.Lmin = tmin;
    s.Lmax = tmax;
    return;
  }
  if (s.Lmax > tmax) {
    if (s.verbose != 0)
      std::fprintf(stderr,
                   "Source_gen: %s: Maximum wavelength %g is beyond table range upper limit %g. "
                   "Constraining.\n",
                   name, s.Lmax, tmax);
    s.Lmax = tmax;
  }
  if (s.Lmin < tmin) {
    if (s.verbose != 0)
      std::fprintf(stderr,
                   "Source_gen: %s: Minimum wavelength %g is below table range lower limit %g. "
                   "Constraining.\n",
                   name, s.Lmin, tmin);
    s.Lmin = tmin;
  }
}

// For T > 0 this gives a characteristic wavelength of the Maxwellian. These wavelengths are only
// printed by report.
double maxwell_wavelength(double T, double lambda0) {
  return T > 0 ? 1e10 * std::sqrt(MAXWELL_L2T / T) : lambda0;
}

// The steps run in a fixed order. Emin and Emax override E0 and dE; E0 plus or minus dE gives Lmin
// and Lmax, the higher energy giving the shorter wavelength; and Lmin and Lmax give lambda0 and
// dlambda. For example, Emin 5 and Emax 15 give E0 10 and dE 5, then Lmin = sqrt(E_LAMBDA2 / 15).
void check_band(SourceGen& s, const char* name) {
  if (s.Emin < 0 || s.Emax < 0 || s.Lmin < 0 || s.Lmax < 0 || s.E0 < 0 || s.dE < 0 ||
      s.lambda0 < 0 || s.dlambda < 0)
    fatal(-1, stderr,
          "Source_gen: %s: Error: Negative average\n"
          "            or range values for wavelength or energy encountered\n",
          name);
  // dE >= E0 would make E0 - dE zero or negative, so the square root for Lmax could not be taken.
  if ((s.Emin == 0 && s.Emax > 0) || (s.dE > 0 && s.dE >= s.E0))
    fatal(-1, stderr, "Source_gen: %s: Error: minimal energy cannot be less or equal zero\n", name);
  if (s.Emax >= s.Emin && s.Emin > 0) {
    s.E0 = (s.Emin + s.Emax) / 2;
    s.dE = (s.Emax - s.Emin) / 2;
  }
  // Skipped when no energy was given, because E0 is then 0.
  if (s.E0 > s.dE && s.dE >= 0) {
    s.Lmin = std::sqrt(E_LAMBDA2 / (s.E0 + s.dE));
    s.Lmax = std::sqrt(E_LAMBDA2 / (s.E0 - s.dE));
  }
  if (s.Lmax > 0) {
    s.lambda0 = (s.Lmin + s.Lmax) / 2;
    s.dlambda = (s.Lmax - s.Lmin) / 2;
  }
  // dlambda <= lambda0 keeps Lmin = lambda0 - dlambda at or above 0.
  if (s.lambda0 <= 0 || s.dlambda > s.lambda0 || s.dlambda < 0)
    fatal(-1, stderr,
          "Source_gen: %s: Error: Wavelength range %.3f +/- %.3f AA calculated \n"
          "- whole wavelength range must be >= 0 \n"
          "- range must be > 0; otherwise intensity gets zero, use other sources in this case "
          "\n\n",
          name, s.lambda0, s.dlambda);
}

void report(const SourceGen& s, const char* name) {
  // Only -1 prints the short line; other negative values print the full report.
  if (s.verbose == -1) {
    std::printf("Source_gen: component %s unactivated\n", name);
    return;
  }
  std::printf("Source_gen: component %s ", name);
  // A rectangle needs both width and height; otherwise the disc line is printed, even when the
  // radius is 0.
  if (s.yheight == 0 || s.xwidth == 0)
    std::printf("(disk, radius=%g)", s.radius);
  else
    std::printf("(square %g x %g)", s.xwidth, s.yheight);
  if (s.dist != 0)
    std::printf("\n            focusing distance dist=%g area=%g x %g\n", s.dist, s.focus_xw,
                s.focus_yh);
  std::printf("            spectra ");
  // The energy range is reversed: Lmax gives the lower energy.
  std::printf("%.3f to %.3f AA (%.3f to %.3f meV)", s.Lmin, s.Lmax, E_LAMBDA2 / (s.Lmax * s.Lmax),
              E_LAMBDA2 / (s.Lmin * s.Lmin));
  std::printf("\n");
  if (!s.flux_file.empty()) {
    std::printf("  File %s for flux distribution used. Flux is dPhi/dlambda in [n/s/AA]. \n",
                s.flux_file.c_str());
    Table_Info(s.pTable);
  } else if (s.T1 >= 0 && s.I1 != 0) {
    if (s.T1 != 0) std::printf("            T1=%.1f K (%.3f AA)", s.T1, s.lambda1);
    if (s.T2 * s.I2 != 0) std::printf(", T2=%.1f K (%.3f AA)", s.T2, s.lambda2);
    if (s.T3 * s.I3 != 0) std::printf(", T3=%.1f K (%.3f AA)", s.T3, s.lambda3);
    if (s.T1 != 0) std::printf("\n");
    std::printf("  Flux is dPhi/dlambda in [n/s/cm2].\n");
  } else {
    std::printf("  Flux is Phi in [n/s].\n");
  }
  if (!s.xdiv_file.empty())
    std::printf(
        "  File %s x=[%g:%g] [m] xdiv=[%g:%g] [deg] used as horizontal phase space "
        "distribution.\n",
        s.xdiv_file.c_str(), s.pTable_xmin, s.pTable_xmax, s.pTable_dxmin, s.pTable_dxmax);
  if (!s.ydiv_file.empty())
    std::printf(
        "  File %s y=[%g:%g] [m] ydiv=[%g:%g] [deg] used as vertical phase space "
        "distribution.\n",
        s.ydiv_file.c_str(), s.pTable_ymin, s.pTable_ymax, s.pTable_dymin, s.pTable_dymax);
}

// Weight of a phase-space table (rows: divergence in degrees, columns: position) for a
// ray at `pos` whose direction has transverse component `d` over the longitudinal `rf`.
double phase_space_weight(const Table& t, double sum, double pos, double pmin, double pmax,
                          double d, double rf, double dmin, double dmax) {
  // Position maps linearly from [pmin, pmax] onto the columns, and the divergence angle from
  // [dmin, dmax] degrees onto the rows. For example, pmin -0.05, pmax 0.05 and 20 columns put
  // position 0 at column 10.
  const double column = (pos - pmin) / (pmax - pmin) * static_cast<double>(t.columns);
  const double theta = std::atan2(d, rf) * RAD2DEG;
  const double row = (theta - dmin) / (dmax - dmin) * static_cast<double>(t.rows);
  return Table_Value2d(t, row, column) / sum;
}

}  // namespace

}  // namespace ondrix::instrument

// Same function as maxwellian, but it derives a from T on each call.
double zqccsource_M(double lambda, double T) {
  const double a = 949.0 / T;
  return ondrix::instrument::maxwellian(lambda, a, 2 * a * a);
}

namespace ondrix::instrument {

void source_init(SourceGen& s, const char* name, std::optional<Coords> target, double ncount) {
  // An explicit dist wins. Otherwise the distance to the target is the length of the vector, sqrt
  // of its dot product with itself.
  if (s.target_index != 0 && s.dist == 0 && target) s.dist = std::sqrt(coords_sp(*target, *target));

  if (!s.flux_file.empty()) {
    read_flux(s, name);
  } else {
    s.lambda1 = maxwell_wavelength(s.T1, s.lambda0);
    s.lambda2 = maxwell_wavelength(s.T2, s.lambda0);
    s.lambda3 = maxwell_wavelength(s.T3, s.lambda0);
  }
  // A phase-space file supplies the width when none is given. It also supplies the focus size, as
  // its divergence span, when neither a focus size nor dist is given.
  if (!s.xdiv_file.empty()) {
    Limits lim;
    s.pTable_xsum = read_phase_space(s.pTable_x, lim, name, s.xdiv_file, "xlimits", s.verbose);
    s.pTable_xmin = lim.min, s.pTable_xmax = lim.max;
    s.pTable_dxmin = lim.dmin, s.pTable_dxmax = lim.dmax;
    if (s.xwidth == 0) s.xwidth = s.pTable_xmax - s.pTable_xmin;
    if (s.focus_xw == 0 && s.dist == 0) s.focus_xw = std::fabs(s.pTable_dxmax - s.pTable_dxmin);
  }
  if (!s.ydiv_file.empty()) {
    Limits lim;
    s.pTable_ysum = read_phase_space(s.pTable_y, lim, name, s.ydiv_file, "ylimits", s.verbose);
    s.pTable_ymin = lim.min, s.pTable_ymax = lim.max;
    s.pTable_dymin = lim.dmin, s.pTable_dymax = lim.dmax;
    if (s.yheight == 0) s.yheight = s.pTable_ymax - s.pTable_ymin;
    if (s.focus_yh == 0 && s.dist == 0) s.focus_yh = std::fabs(s.pTable_dymax - s.pTable_dymin);
  }

  // This runs after read_flux, whose Lmin and Lmax it converts into lambda0 and dlambda.
  check_band(s, name);

  // Absolute values are taken only after the sign checks above, so these fields hold magnitudes
  // from here on.
  s.radius = std::fabs(s.radius);
  s.xwidth = std::fabs(s.xwidth);
  s.yheight = std::fabs(s.yheight);
  s.I1 = std::fabs(s.I1);
  s.lambda0 = std::fabs(s.lambda0);
  s.dlambda = std::fabs(s.dlambda);
  s.focus_xw = std::fabs(s.focus_xw);
  s.focus_yh = std::fabs(s.focus_yh);
  s.dist = std::fabs(s.dist);
  const Rotation unrotated = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The window for an unrotated source is built once. The trace rebuilds it only for a rotation
  // that fails the identity test.
  s.focus_target = runtime::rect_target(0, 0, s.dist, unrotated);
  const double T[3] = {s.T1, s.T2, s.T3};
  for (int i = 0; i < 3; ++i) {
    // A zero temperature makes a infinite, but an entry is read only where maxwell[i] holds, and
    // that needs T > 0.
    s.maxwell_a[i] = 949.0 / T[i];
    s.maxwell_2a2[i] = 2 * s.maxwell_a[i] * s.maxwell_a[i];
  }

  if (s.focus_ah == 0 && s.focus_aw == 0 && s.focus_xw == 0 && s.focus_yh == 0)
    fatal(-1, stderr,
          "Source_gen: %s: Error: No focusing information.\n"
          "            Specify focus_xw, focus_yh or focus_aw, focus_ah\n",
          name);

  // The band is rebuilt from the final centre and half-width.
  s.Lmin = s.lambda0 - s.dlambda;
  s.Lmax = s.lambda0 + s.dlambda;

  const bool has_flux = !s.flux_file.empty();
  // Spectral sources weigh by area in cm2 times band width: a radius of 0.01 m and a 4 Angs band
  // give p_in = 4 pi. A flux file not given per Angs replaces the band by its row count. Other
  // sources use 1 / (4 pi).
  if ((s.I1 > 0 && s.T1 >= 0) || has_flux) {
    const double area_cm2 =
        s.radius != 0 ? PI * s.radius * s.radius * 10000 : s.xwidth * s.yheight * 10000;
    // A band of no width is a monochromatic beam: its weight is the flux per Angs at
    // its wavelength, the limit of the band's weight over its width.
    const double band = s.Lmax > s.Lmin ? s.Lmax - s.Lmin : 1.0;
    s.p_in = area_cm2 * band;
    if (has_flux && s.flux_file_perAA == 0) s.p_in *= static_cast<double>(s.pTable.rows) / band;
  } else {
    s.p_in = FOUR_PI_INV;
  }
  // In double: a run of zero events gives an infinite factor, never a trap.
  s.p_in /= ncount;
  // With T1 = 0, I1 scales the flat spectrum, because no Maxwellian term is active then.
  if (s.T1 == 0 && s.I1 != 0) s.p_in *= s.I1;

  if (s.radius == 0 && s.yheight == 0 && s.xwidth == 0)
    fatal(-1, stderr,
          "Source_gen: %s: Error: Please specify source geometry (radius, yheight, xwidth)\n",
          name);
  if (s.focus_xw * s.focus_yh == 0)
    fatal(-1, stderr, "Source_gen: %s: Error: Please specify source target (focus_xw, focus_yh)\n",
          name);

  s.traced = !(s.verbose < 0);
  s.counted = s.verbose >= 0;
  s.disc = s.radius != 0;
  s.deep = s.zdepth != 0;
  s.angular = s.focus_aw != 0 || s.focus_ah != 0;
  s.flux = has_flux;
  // The second and third Maxwellian terms are used only together with the first, and none is used
  // when a flux file is given.
  const bool maxwell = !has_flux && s.T1 > 0 && s.I1 > 0;
  s.maxwell[0] = maxwell;
  s.maxwell[1] = maxwell && s.T2 > 0 && s.I2 > 0;
  s.maxwell[2] = maxwell && s.T3 > 0 && s.I3 > 0;
  // A table summing to zero or less is ignored, which keeps phase_space_weight from dividing by
  // that sum.
  s.xdiv = !s.xdiv_file.empty() && s.pTable_xsum > 0;
  s.ydiv = !s.ydiv_file.empty() && s.pTable_ysum > 0;

  if (s.verbose != 0) report(s, name);
}

bool source_trace(const SourceGen& s, NeutronState& ray, const Rotation rota,
                  runtime::RandomStream& rng) {
  // An inactive source leaves the ray as it came in.
  if (!s.traced) return true;
  double x, y, z = 0;
  if (s.disc) {
    // Taking the square root of a uniform number for the radius gives a uniform density over the
    // disc area.
    const double chi = TWO_PI * rand01(rng);
    const double r = std::sqrt(rand01(rng)) * s.radius;
    x = r * std::cos(chi);
    y = r * std::sin(chi);
  } else {
    x = randpm1(rng) * s.xwidth / 2;
    y = randpm1(rng) * s.yheight / 2;
  }
  if (s.deep) z = randpm1(rng) * s.zdepth / 2;

  const double lambda = s.lambda0 + s.dlambda * randpm1(rng);
  // The draw is uniform in lambda0 plus or minus dlambda. When dlambda equals lambda0 it can reach
  // 0, and such a ray is absorbed.
  if (lambda <= 0) return false;
  const double v = K2V * TWO_PI / lambda;

  double omega = 0, dx, dy, rf;
  if (s.angular) {
    double ux, uy, uz;
    // omega is the solid angle of the angular window and becomes part of the weight.
    randvec_target_rect_angular(rng, &ux, &uy, &uz, &omega, 0, 0, 1, s.focus_aw * DEG2RAD,
                                s.focus_ah * DEG2RAD, rota);
    ray.vx = v * ux, ray.vy = v * uy, ray.vz = v * uz;
    // The divergence of a unit direction is taken against its beam component.
    dx = ux, dy = uy, rf = uz;
  } else {
    double xf, yf, zf;
    // Every rotation the identity test passes sees the window as the unrotated source does.
    runtime::RectTarget turned;
    const runtime::RectTarget* window = &s.focus_target;
    if (!rot_test_identity(rota)) {
      turned = runtime::rect_target(0, 0, s.dist, rota);
      window = &turned;
    }
    runtime::randvec_rect_real(rng, &xf, &yf, &zf, &omega, *window, s.focus_xw, s.focus_yh, rota, x,
                               y, z, 2);
    // The direction runs from the emission point to the drawn window point. The longitudinal part
    // is dist, not dist minus z.
    dx = xf - x;
    dy = yf - y;
    rf = std::sqrt(dx * dx + dy * dy + s.dist * s.dist);
    ray.vx = v * dx / rf, ray.vy = v * dy / rf, ray.vz = v * s.dist / rf;
  }

  // The weight is p_in times the solid angle times the spectrum at the drawn wavelength; a flat
  // spectrum adds no factor.
  double p = s.p_in * omega;
  if (s.flux) {
    // The flux is interpolated at lambda in column 1; in log mode exp undoes the stored logarithm.
    double f = Table_Value(s.pTable, lambda, 1);
    if (s.flux_file_log != 0) f = std::exp(f);
    p *= f;
  } else if (s.maxwell[0]) {
    double spectrum = s.I1 * maxwellian(lambda, s.maxwell_a[0], s.maxwell_2a2[0]);
    if (s.maxwell[1]) spectrum += s.I2 * maxwellian(lambda, s.maxwell_a[1], s.maxwell_2a2[1]);
    if (s.maxwell[2]) spectrum += s.I3 * maxwellian(lambda, s.maxwell_a[2], s.maxwell_2a2[2]);
    p *= spectrum;
  }
  // The divergence for the x table is dx over rf, in degrees, as phase_space_weight converts it.
  if (s.xdiv)
    p *= phase_space_weight(s.pTable_x, s.pTable_xsum, x, s.pTable_xmin, s.pTable_xmax, dx, rf,
                            s.pTable_dxmin, s.pTable_dxmax);
  if (s.ydiv)
    p *= phase_space_weight(s.pTable_y, s.pTable_ysum, y, s.pTable_ymin, s.pTable_ymax, dy, rf,
                            s.pTable_dymin, s.pTable_dymax);
  // The position is written only after the weight is known; time and spin are left unchanged.
  ray.x = x, ray.y = y, ray.z = z;
  ray.p = p;
  return true;
}

void source_display(const SourceGen& s) {
  zqdis_magnify("xy");
  const double w = s.xwidth, h = s.yheight;
  auto outline = [&](double z) {
    if (s.radius != 0)
      zqdis_circle("xy", 0, 0, z, s.radius);
    else
      zqdis_multiline(5, -w / 2, -h / 2, z, w / 2, -h / 2, z, w / 2, h / 2, z, -w / 2, h / 2, z,
                      -w / 2, -h / 2, z);
  };
  outline(0);
  // A deep source is also outlined at its front and back faces.
  if (s.zdepth != 0) {
    outline(-s.zdepth / 2);
    outline(s.zdepth / 2);
  }
  if (s.dist != 0) {
    // Angular widths become sizes at dist through their tangent; otherwise the focus size is drawn
    // directly.
    const double fw = s.focus_aw != 0 ? s.dist * std::tan(s.focus_aw * DEG2RAD) : s.focus_xw;
    const double fh = s.focus_ah != 0 ? s.dist * std::tan(s.focus_ah * DEG2RAD) : s.focus_yh;
    zqdis_dashed_line(0, 0, 0, -fw / 2, -fh / 2, s.dist, 4);
    zqdis_dashed_line(0, 0, 0, fw / 2, -fh / 2, s.dist, 4);
    zqdis_dashed_line(0, 0, 0, fw / 2, fh / 2, s.dist, 4);
    zqdis_dashed_line(0, 0, 0, -fw / 2, fh / 2, s.dist, 4);
  }
}

void source_finally(SourceGen& s) {
  // Releases the flux table and both phase-space tables.
  Table_Free(&s.pTable);
  Table_Free(&s.pTable_x);
  Table_Free(&s.pTable_y);
}

}  // namespace ondrix::instrument
