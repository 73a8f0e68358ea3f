// sqw/sqw_diagnosis.cpp: moments, characteristic frequencies, classical S(q,w), density
// of states and physical estimates of one data set, written as data files.
#include <cmath>
#include <cstdio>

#include "output/detector.h"
#include "runtime/constants.h"
#include "sqw/sqw.h"
#include "sqw/sqw_internal.h"

namespace {

using namespace ondrix::sqw;

// SI constants for the physical estimates. EV turns joules into eV for the chemical potential, and
// MEV_TO_HZ turns a frequency given in meV into Hz for the velocity and diffusion estimates.
constexpr double KB_SI = 1.3806503e-23;
constexpr double EV = 1.602176487e-19;
constexpr double H_PLANCK = 6.626069285143692e-34;
constexpr double MEV_TO_HZ = 241798933583.78238;

// Tables of one diagnosis, released together.
struct DiagTables {
  // Value-initialised, so any table that make_tables or fill_density_of_states never reached is
  // still zeroed when the destructor frees it. This applies to s_cl when T <= 0, and to g_qw after
  // an early return.
  Table s_cl{}, m0{}, m1{}, m3{}, w_c{}, w_l{}, m0_cl{}, g_w{}, g_qw{};
  // Releases all nine tables on every exit from Sqw_diagnosis, including the early returns after a
  // failed allocation.
  ~DiagTables() {
    for (Table* t : {&s_cl, &m0, &m1, &m3, &w_c, &w_l, &m0_cl, &g_w, &g_qw}) Table_Free(t);
  }
};

// Records the x range and step and marks the table as block 1. The q tables get 0..q_max in steps
// of q_step, and G(w) gets -w_max..w_max.
void set_axis(Table& t, double lo, double hi, double step) {
  t.x_min = lo;
  t.x_max = hi;
  t.x_step = step;
  t.block_number = 1;
}

// Allocates and titles the tables of a diagnosis. false (reported) when one cannot be had.
bool make_tables(const SqwVars& v, const SqwDataSet& d, DiagTables& tb) {
  const char* name = v.compname;
  const char* file = d.filename;
  const int64_t qb = d.q_bins, wb = d.w_bins;
  if (v.T > 0) {
    if (Table_Init(&tb.s_cl, qb, wb) == 0) {
      std::printf(
          "Isotropic_Sqw: %s: Cannot allocate S_cl(q,w) Table (%lix%i).\nWARNING          "
          "Skipping S(q,w) diagnosis.\n",
          name, static_cast<long>(qb), 1);
      return false;
    }
    std::snprintf(tb.s_cl.file_name, sizeof tb.s_cl.file_name,
                  "S(q,w)_cl from %s (dynamic structure factor, classical)", file);
    set_axis(tb.s_cl, 0, d.q_max, d.q_step);
  }
  // The six per-q tables share size, axis and a two-part title, so one loop makes them. Row m of
  // titles must stay in the same order as moments.
  Table* moments[6] = {&tb.m0, &tb.m1, &tb.m3, &tb.w_c, &tb.w_l, &tb.m0_cl};
  // Each title is the text before and after the file name.
  const char* const titles[6][2] = {
      {"S(q)=M0(q) from ", " [int S(q,w) dw]"},
      {"M1(q) 1-st moment from ",
       " [int w S(q,w) dw] = HBAR^2*q^2/2/m (f-sum rule, recoil, Vorlund T1 Eq 3.63 p72, "
       "Tessik p196)"},
      {"M3(q) 3-rd moment from ", " [int w^3 S(q,w) dw] = M1(q)*w_l^2(q)"},
      {"w_c(q) = sqrt(M1(q)/M0(q)*2kT) collective excitation from ",
       " (Vorlund T1 Eq 5.38 p180, p211 Eq 5.204). Gaussian half-width of the S(q,w) "
       "classical"},
      {"w_l(q) = sqrt(M3(q)/M1(q)) harmonic frequency from ", " (Vorlund T1 5.39 p 180)"},
      {"S_cl(q)=M0_cl(q) from ", " [int S_cl(q,w) dw]"}};
  for (int m = 0; m < 6; ++m) {
    if (Table_Init(moments[m], qb, 1) == 0) {
      std::printf(
          "Isotropic_Sqw: %s: Cannot allocate S(q,w) moment %ld Table (%lix%i).\nWARNING          "
          "Skipping S(q,w) diagnosis.\n",
          name, static_cast<long>(m), static_cast<long>(qb), 1);
      return false;
    }
    // Title = prefix + data file name + suffix. With file F the first reads "S(q)=M0(q) from F
    // [int S(q,w) dw]".
    std::snprintf(moments[m]->file_name, sizeof moments[m]->file_name, "%s%s%s", titles[m][0], file,
                  titles[m][1]);
    set_axis(*moments[m], 0, d.q_max, d.q_step);
  }
  if (Table_Init(&tb.g_w, wb, 1) == 0) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate S(q,w) moment %ld Table (%lix%i).\nWARNING          "
        "Skipping S(q,w) diagnosis.\n",
        name, 6L, static_cast<long>(qb), 1);
    return false;
  }
  std::snprintf(tb.g_w.file_name, sizeof tb.g_w.file_name,
                "G(w) generalized effective density of states from %s (Gravenor J Non Cryst Sol "
                "92 (1987) 153)",
                file);
  // G(w) has one row per energy bin, over the same symmetric range as the w axis of S(q,w).
  set_axis(tb.g_w, -d.w_max, d.w_max, d.w_step);
  return true;
}

// What the moments give the physical estimates: the reference row (the first at or
// beyond the file's smallest q with intensity), its q and S(q), and <u^2>.
struct Reference {
  int64_t row;  // -1: none
  double q;
  double s0;
  double u2;
};

// Moments per q row (and the classical S(q,w) when T > 0) into the tables.
Reference fill_moments(const SqwVars& v, const SqwDataSet& d, DiagTables& tb) {
  const double T = v.T, kB = v.kB;
  // The reference search starts at the file's smallest q, or at one q_step when that is not
  // positive. s0 is 1 and row is -1 until a row qualifies.
  Reference ref{-1, d.q_min_file > 0 ? d.q_min_file : d.q_step, 1, 0};
  double u2_sum = 0;
  long u2_n = 0;
  for (int64_t i = 0; i < d.q_bins; ++i) {
    // Row i sits at q = i * q_step, so row 0 is q = 0.
    const double q = static_cast<double>(i) * d.q_step;
    double m0 = 0, m1 = 0, m3 = 0, m0_cl = 0;
    for (int64_t j = 0; j < d.w_bins; ++j) {
      // Column j sits at w = j * w_step - w_max. For example, with w_max 10 and w_step 0.5, j = 0
      // is -10 and j = 20 is the elastic column w = 0.
      const double w = static_cast<double>(j) * d.w_step - d.w_max;
      const double s = grid(d.Sqw, i, j);
      m0 += s * d.w_step;
      if (w != 0) {
        m1 += w * s * d.w_step;
        m3 += w * w * w * s * d.w_step;
      }
      if (T > 0) {
        // Classical limit: S times exp(-w / 2kT). For example, with kB*T = 2 and w = 4 the factor
        // is e^-1, about 0.37.
        const double scl = std::exp(-w / (2 * kB * T)) * s;
        if (!Table_SetElement(&tb.s_cl, i, j, scl))
          std::printf(
              "Isotropic_Sqw: %s: Error when setting Sqw_cl[%li q=%g,%li w=%g]=%g from file %s\n",
              v.compname, static_cast<long>(i), q, static_cast<long>(j), w, scl, d.filename);
        m0_cl += scl * d.w_step;
      }
    }
    // The first row at or beyond ref.q with nonzero M0 becomes the reference, and its q replaces
    // ref.q. Its M0 is used as s0 only when above 0.9; otherwise the logarithms below are taken
    // against 1.
    if (ref.row < 0 && q >= ref.q && m0 != 0) {
      ref.row = i;
      ref.q = q;
      ref.s0 = m0 > 0.9 ? m0 : 1;
    }
    // Every row from the reference onward adds 3 ln(M0/s0) / q^2. For example, M0 = 0.5, s0 = 1 at
    // q = 2 gives 3 * (-0.693) / 4 = -0.52. The reference row itself adds 0 when s0 is its own M0.
    if (ref.row >= 0 && q != 0 && m0 != 0) {
      u2_sum += 3 * std::log(m0 / ref.s0) / (q * q);
      ++u2_n;
    }
    Table_SetElement(&tb.m0, i, 0, m0);
    Table_SetElement(&tb.m1, i, 0, m1);
    Table_SetElement(&tb.m3, i, 0, m3);
    // w_c is written only where M1 > 0, M0 is nonzero and T > 0; other rows are not written.
    if (m1 > 0 && m0 != 0 && T > 0)
      Table_SetElement(&tb.w_c, i, 0, std::sqrt(m1 / m0 * 2 * T * kB));
    // Requiring M3 * M1 > 0 keeps M3/M1 positive for the root. For example, M1 = 2 and M3 = 8 give
    // w_l = 2.
    if (m1 != 0 && m3 * m1 > 0) Table_SetElement(&tb.w_l, i, 0, std::sqrt(m3 / m1));
    if (T > 0) Table_SetElement(&tb.m0_cl, i, 0, m0_cl);
  }
  // Mean of the per-row terms, or 0 when no row counted. A zero suppresses the <u^2> estimate and
  // the q factor in G(q,w).
  ref.u2 = u2_n ? u2_sum / static_cast<double>(u2_n) : 0;
  return ref;
}

// Prints the physical estimates of the data (T > 0): of a liquid from coherent data, of
// motion from incoherent data; a data set alone gives both.
void print_estimates(const SqwVars& v, const SqwDataSet& d, const DiagTables& tb,
                     const Reference& ref) {
  const double T = v.T;
  // Coherent data prints the liquid estimates and incoherent data the motion estimates. When the
  // other data set has zero intensity, this one prints both.
  const bool other_empty = (d.type == 'c' ? v.data_inc.intensity : v.data_coh.intensity) == 0;
  const bool print_coh = d.type == 'c' || other_empty;
  const bool print_inc = d.type == 'i' || other_empty;
  const double q_ref = ref.q, u2 = ref.u2;
  if (print_coh || print_inc)
    std::printf("Isotropic_Sqw: %s: Physical constants from the S(q,w) %s. Values are estimates.\n",
                v.compname, d.filename);
  // The w_c and w_l estimates use the reference row only when it is beyond row 0 and q_ref lies in
  // (0, 0.6) Angs-1. Otherwise both are 0 and those lines are skipped.
  const bool ref_ok = ref.row > 0 && q_ref > 0 && q_ref < 0.6;
  const double wc_ref = ref_ok ? Table_Index(tb.w_c, ref.row, 0) : 0;
  const double wl_ref = ref_ok ? Table_Index(tb.w_l, ref.row, 0) : 0;
  if (print_coh) {
    if (v.weight != 0) {
      // Thermal wavelength h / sqrt(2 pi m kB T), scaled by 1e10 to Angstroms. rho is per Angs^3,
      // which makes z = rho * lambda^3 dimensionless.
      const double lambda =
          H_PLANCK / std::sqrt(ondrix::TWO_PI * v.weight * AMU_KG * KB_SI * T) * 1e10;
      const double z = v.rho * lambda * lambda * lambda;
      // mu = kB T ln z, converted from joules to eV.
      const double mu = std::log(z) * KB_SI * T / EV;
      std::printf("# De Broglie wavelength     LAMBDA=%g [Angs]\n", lambda);
      std::printf("# Fugacity                       z=%g (from Tessik p32 Eq 2.31)\n", z);
      std::printf("# Chemical potential            mu=%g [eV] (eq. perfect gas)\n", mu);
    }
    if (ref_ok) {
      std::printf(
          "# Isothermal compressibility Chi_T=%g [Pa-1] (Tessik  p201 Eq 10.21) at q=%g "
          "[Angs-1]\n",
          ref.s0 / (KB_SI * T * v.rho * 1e30), q_ref);
      std::printf(
          "# Isothermal sound velocity    c_T=%g [m/s]  (Vorlund T1 p210 Eq 5.197) at q=%g "
          "[Angs-1]\n",
          ondrix::TWO_PI * wc_ref * MEV_TO_HZ / q_ref / 1e10, q_ref);
      const double c = ondrix::TWO_PI * wl_ref * MEV_TO_HZ / q_ref / 1e10;
      std::printf(
          "# Elastic modulus              C11=%g [GPa]  (Tessik Eq 14.10b p284) [rough "
          "estimate] at q=%g [Angs-1]\n",
          AMU_KG * v.weight * (1e30 * v.rho) * c * c / 1e9, q_ref);
    }
  }
  if (print_inc) {
    if (u2 != 0)
      std::printf("# Mean square displacement   <u^2>=%g [Angs^2] (<3 * ln(S(q)) / q^2>)\n", u2);
    if (ref_ok) {
      // D is taken from w_c over q_ref^2, in the same Hz and metre conversion as c_T, scaled by
      // the constants written here.
      const double ds =
          ondrix::TWO_PI * wc_ref * MEV_TO_HZ / (q_ref * q_ref) / 1e14 * 2.35482004503 * 0.5;
      std::printf("# Diffusion coefficient          D=%g [mm^2/s] (Tessik p220)\n", ds);
      if (u2 != 0 && ds != 0)
        std::printf("# Jump relaxation time         tau=%g [ns] (Tessik Eq 11.8 p220)\n",
                    u2 * 0.01 / 6 / ds);
    }
  }
}

// Generalised density of states G(q,w) and G(w), both normalised to their total (T > 0).
// false (reported) when G(q,w) cannot be allocated.
bool fill_density_of_states(const SqwVars& v, const SqwDataSet& d, double u2, DiagTables& tb) {
  const int64_t qb = d.q_bins, wb = d.w_bins;
  const double T = v.T, kB = v.kB;
  if (Table_Init(&tb.g_qw, qb, wb) == 0) {
    std::printf(
        "Isotropic_Sqw: %s: Cannot allocate G(q,w) Table (%lix%i).\nWARNING          Skipping "
        "S(q,w) diagnosis.\n",
        v.compname, static_cast<long>(qb), 1);
    return false;
  }
  std::snprintf(tb.g_qw.file_name, sizeof tb.g_qw.file_name,
                "G(q,w) from %s (generalized density of states, Gravenor J Non Cryst Sol 92 "
                "(1987) 153)",
                d.filename);
  set_axis(tb.g_qw, 0, d.q_max, d.q_step);
  double g_total = 0;
  for (int64_t j = 0; j < wb; ++j) {
    const double w = static_cast<double>(j) * d.w_step - d.w_max;
    const double e = std::exp(w / (T * kB));
    // At w = 0, e - 1 is 0 and n is infinite. The isfinite test below therefore leaves the elastic
    // column at 0, and the q = 0 row is 0 to avoid dividing by q^2.
    const double n = 1 / (e - 1) + 1;
    double g_w = 0;
    for (int64_t i = 0; i < qb; ++i) {
      const double q = static_cast<double>(i) * d.q_step;
      // This factor undoes an exp(-<u^2> q^2 / 3) decay of S with q; without a <u^2> it is 1.
      const double f = u2 != 0 ? std::exp(u2 * 2 * q * q / 6) : 1;
      double g = 0;
      if (q != 0 && n != 0 && std::isfinite(n))
        g = grid(d.Sqw, i, j) * f * 2 * (AMU_KG * v.weight) * w / n / (q * q);
      if (!Table_SetElement(&tb.g_qw, i, j, g))
        std::printf(
            "Isotropic_Sqw: %s: Error when setting Gqw[%li q=%g,%li w=%g]=%g from file %s\n",
            v.compname, static_cast<long>(i), q, static_cast<long>(j), w, g, d.filename);
      g_w += g;
      g_total += g;
    }
    Table_SetElement(&tb.g_w, j, 0, g_w);
  }
  // An all-zero density of states stays zero rather than 0/0.
  if (g_total != 0) {
    for (int64_t k = 0; k < wb; ++k) tb.g_w.data[k] /= g_total;
    for (int64_t k = 0; k < qb * wb; ++k) tb.g_qw.data[k] /= g_total;
  }
  return true;
}

}  // namespace

// Does nothing without a data set, intensity or grid. fill_moments must run before
// print_estimates, which reads w_c and w_l, and before fill_density_of_states, which takes ref.u2.
void Sqw_diagnosis(SqwVars* vars, SqwDataSet* data) {
  if (vars == nullptr || data == nullptr || data->intensity == 0 || data->Sqw.data == nullptr)
    return;
  SqwVars& v = *vars;
  SqwDataSet& d = *data;
  const char* name = v.compname;
  const int64_t wb = d.w_bins;
  const bool hot = v.T > 0;

  DiagTables tb;
  if (!make_tables(v, d, tb)) return;
  const Reference ref = fill_moments(v, d, tb);

  // Builds "<compname>_coh<ext>" or "<compname>_inc<ext>" into the shared fname buffer, which each
  // write overwrites.
  auto out_name = [&](char* buf, std::size_t n, const char* ext) {
    std::snprintf(buf, n, "%s_%s%s", name, coh_inc(d.type), ext);
    return buf;
  };
  char fname[512];

  if (hot) {
    Table_Write(tb.s_cl, out_name(fname, sizeof fname, "_cl.sqw"), "Momentum [Angs-1]",
                "'S(q,w)*exp(hw/2kT) classical limit' Energy [meV]", 0, d.q_max, -d.w_max, d.w_max);
    // S_cl is freed right after writing, before G(q,w) is allocated, so two q x w tables are not
    // held at once.
    Table_Free(&tb.s_cl);
    print_estimates(v, d, tb, ref);
    if (!fill_density_of_states(v, d, ref.u2, tb)) return;
    // The two-dimensional G(q,w) is written only when there is more than one energy bin.
    if (wb > 1)
      Table_Write(tb.g_qw, out_name(fname, sizeof fname, ".gqw"), "Momentum [Angs-1]",
                  "'Generalized density of states' Energy [meV]", 0, d.q_max, -d.w_max, d.w_max);
    Table_Free(&tb.g_qw);
  }

  // With a single energy bin, as for elastic data, only S(q) and the cross-section table below are
  // written.
  if (wb > 1) {
    Table_Write(tb.m1, out_name(fname, sizeof fname, ".m1"), "Momentum [Angs-1]",
                "int w S(q,w) dw (recoil) q^2/2m [meV]", 0, d.q_max, 0, 0);
    Table_Write(tb.w_l, out_name(fname, sizeof fname, ".w_l"), "Momentum [Angs-1]",
                "w_l(q) harmonic frequency [meV]", 0, d.q_max, 0, 0);
    Table_Write(d.Sqw, out_name(fname, sizeof fname, ".sqw"), "Momentum [Angs-1]",
                "'S(q,w) dynamical structure factor [meV-1]' Energy [meV]", 0, d.q_max, -d.w_max,
                d.w_max);
    if (hot) {
      Table_Write(tb.w_c, out_name(fname, sizeof fname, ".w_c"), "Momentum [Angs-1]",
                  "w_c(q) collective excitation [meV]", 0, d.q_max, 0, 0);
      Table_Write(tb.m0_cl, out_name(fname, sizeof fname, "_cl.sq"), "Momentum [Angs-1]",
                  "int S_cl(q,w) dw", 0, d.q_max, 0, 0);
      Table_Write(tb.g_w, out_name(fname, sizeof fname, ".gw"), "Energy [meV]",
                  "'Generalized effective density of states' Energy [meV]", -d.w_max, d.w_max, 0,
                  0);
    }
  }
  // S(q) from M0 and the cross-section table iqSq are written for every data set that reaches this
  // point.
  Table_Write(tb.m0, out_name(fname, sizeof fname, ".sq"), "Momentum [Angs-1]",
              "S(q) = int S(q,w) dw", 0, d.q_max, 0, 0);
  Table_Write(d.iqSq, out_name(fname, sizeof fname, ".sigma"), "Energy [meV]",
              "sigma kf/ki int q S(q,w) dw scattering cross section [barns]", 0, 0, 0, 0);
}
