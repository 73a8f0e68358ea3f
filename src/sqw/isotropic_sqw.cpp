// sqw/isotropic_sqw.cpp: set-up, scattering, report and drawing of an Isotropic_Sqw
// instance.
#include "sqw/isotropic_sqw.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/shapes.h"
#include "runtime/constants.h"
#include "runtime/messages.h"
#include "runtime/inline_math.h"
#include "runtime/propagate.h"
#include "runtime/random.h"
#include "runtime/trace.h"
#include "sqw/sqw_internal.h"

namespace {

using namespace ondrix::sqw;
using ondrix::K2V;
using ondrix::PI;
using ondrix::V2K;
using ondrix::VS2E;

enum Shape { CYLINDER = 0, BOX = 1, SPHERE = 2, MESH = 3 };

// The sizes the crossings use, from the given size and the thickness: a negative thickness
// widens the given (inner) size to the outer one, a positive one narrows the given (outer)
// size to the hole's. Box: width, height, depth; cylinder: radius, height; sphere: radius.
void set_sizes(IsotropicSqw& c) {
  const IsotropicSqwParams& P = c.par;
  const double th = P.thickness;
  double* const outer = c.outer;
  double* const inner = c.inner;
  switch (c.VarSqw.shape) {
    case BOX: {
      const double size[3] = {P.xwidth, P.yheight, P.zdepth};
      for (int k = 0; k < 3; ++k) {
        outer[k] = inner[k] = size[k];
        if (th < 0 && size[k] - 2 * th > 0) outer[k] -= 2 * th;
        if (th > 0 && size[k] - 2 * th > 0) inner[k] -= 2 * th;
      }
      c.outer_faces = box_faces(outer[0], outer[1], outer[2]);
      c.inner_faces = box_faces(inner[0], inner[1], inner[2]);
      break;
    }
    case CYLINDER:
      outer[0] = inner[0] = P.radius;
      outer[1] = inner[1] = P.yheight;
      if (th < 0) {
        outer[0] -= th;
        if (P.yheight - 2 * th > 0) outer[1] -= 2 * th;
      }
      if (th > 0) {
        inner[0] -= th;
        if (P.yheight - 2 * th > 0) inner[1] -= 2 * th;
      }
      c.outer_cyl = cylinder_size(outer[0], outer[1]);
      c.inner_cyl = cylinder_size(inner[0], inner[1]);
      break;
    case SPHERE:
      outer[0] = th < 0 ? P.radius - th : P.radius;
      inner[0] = th > 0 ? P.radius - th : P.radius;
      break;
    default:
      break;
  }
}

// Crossing times t = {in, out} of a box, sphere or mesh of the given sizes (the box: its
// faces).
[[gnu::always_inline]] inline int intersect(const IsotropicSqw& c, const NeutronState& s,
                                            const double* size, const BoxFaces& faces,
                                            double t[2]) {
  const int shape = c.VarSqw.shape;
  if (shape == BOX) return box_intersect_ray(s, faces, t);
  if (shape == SPHERE)
    return sphere_intersect(&t[0], &t[1], s.x, s.y, s.z, s.vx, s.vy, s.vz, size[0]);
  if (shape == MESH)
    return off_intersect(&t[0], &t[1], nullptr, nullptr, s.x, s.y, s.z, s.vx, s.vy, s.vz,
                         c.offdata);
  return 0;
}

// Crossing times of the outer shape (t0, t3) and of the hole (t1, t2), from the current
// position. false: the outer shape is missed.
bool crossings(const IsotropicSqw& c, const NeutronState& s, double& t0, double& t1, double& t2,
               double& t3) {
  double outer[2], hole[2];  // written where they count: on a hit
  bool through_hole;
  if (c.VarSqw.shape == BOX) {
    // The box and its hole share the path's spread components.
    const BoxPath path = box_path(s);
    if (!box_intersect_path(path, c.outer_faces, outer)) return false;
    through_hole = c.hollow && box_intersect_path(path, c.inner_faces, hole);
  } else if (c.VarSqw.shape == CYLINDER) {
    // The two cylinders share the axis: the path's terms serve both.
    const CylinderPath path = cylinder_path(s.x, s.z, s.vx, s.vz);
    if (!cylinder_intersect_ray(s, path, c.outer_cyl, outer)) return false;
    through_hole = c.hollow && cylinder_intersect_ray(s, path, c.inner_cyl, hole);
  } else {
    if (!intersect(c, s, c.outer, c.outer_faces, outer)) return false;
    through_hole = c.hollow && intersect(c, s, c.inner, c.inner_faces, hole);
  }
  t0 = outer[0];
  t3 = outer[1];
  t1 = t2 = t3;
  if (through_hole) {
    t1 = hole[0];
    t2 = hole[1];
  }
  return true;
}

// Result of one inelastic scattering attempt.
enum class Draw { ok, leave, absorb };

// Azimuth of the scattering about the incident direction: uniform, or, focusing single
// scattering, within the arcs the opening d_phi allows, p_mult taking their fraction of
// the circle. Arcs that cannot be met drop the focusing for the rest of the ray's step.
double draw_phi(RandomStream& rng, const IsotropicSqwParams& P, double theta, double& d_phi,
                double& p_mult) {
  double phi = 0;
  if (d_phi == 0) {
    phi = PI * randpm1(rng);
  } else if (P.order == 1) {
    const double sp = std::sin(0.5 * d_phi) / std::sin(theta);
    if (!(sp >= -1 && sp <= 1)) {
      d_phi = 0;  // focusing dropped for the rest of this ray's step
      phi = PI * randpm1(rng);
    } else {
      const double A = 2 * std::asin(sp);
      p_mult *= A / PI;
      const double u = 2 * rand01(rng) * A;
      phi = u > A ? PI + u - 1.5 * A : u - 0.5 * A;
    }
  }
  return phi;
}

// New direction: turn by theta about an axis normal to v, then by phi about v; speed vf.
void turn_velocity(NeutronState& s, double theta, double phi, double vf) {
  const Coords vel = coords_set(s.vx, s.vy, s.vz);
  const Coords e = std::fabs(s.vz) > std::fabs(s.vx) ? coords_set(1, 0, 0) : coords_set(0, 0, 1);
  Coords n = coords_xp(vel, e);
  const double nn = std::sqrt(coords_sp(n, n));
  n = nn == 0 ? coords_set(0, 1, 0) : coords_scale(n, 1 / nn);
  const double vn = std::sqrt(coords_sp(vel, vel));
  const Coords u = coords_scale(vel, 1 / vn);
  Coords out = ondrix::runtime::rotate_about(vel, n, theta);
  out = ondrix::runtime::rotate_about(out, u, phi);
  const double on = std::sqrt(coords_sp(out, out));
  out = coords_scale(out, vf / on);
  s.vx = out.x;
  s.vy = out.y;
  s.vz = out.z;
}

// Draws (w, q) from data set D and turns the velocity; see the scattering steps. `k` and
// `v` are updated on success.
Draw scatter_inelastic(RandomStream& rng, IsotropicSqw& c, const SqwDataSet& D, NeutronState& s,
                       double Ei, double& k, double& v, double& theta, double& p_mult,
                       double& d_phi, double scattered, double& rho_w, double& rho_q) {
  SqwVars& V = c.VarSqw;
  const IsotropicSqwParams& P = c.par;
  double w = 0, q = 0, cos_theta = 0, kf = 0;
  bool done = false;
  for (int tries = V.max_tries; tries > 0; --tries) {
    const double u_w = rand01(rng);
    const double u_q = rand01(rng);
    const SqwTransfer t = Sqw_draw_transfer(D, Ei, u_w, u_q, rho_w, rho_q);
    const bool warn = V.tries_exhausted < V.max_tries;
    if (t.rho_w_bad && V.verbose > 1 && warn)
      std::printf(
          "Isotropic_Sqw: %s: Warning: interpolation ratio_w=%g is wrong, index_w=%li, "
          "rand01=%g cumul=%g\n",
          V.compname, t.bad_rho_w, static_cast<long>(t.index_w), t.r_w,
          D.SW[t.index_w].cumul_proba);
    w = t.w;
    if (t.index_q == -1) {
      if (V.verbose > 2 && warn)
        std::printf(
            "Isotropic_Sqw: %s: Warning: No suitable (q|w) transfer\n"
            "               for w=%g index_w=%li\n",
            V.compname, w, static_cast<long>(t.index_w));
      continue;
    }
    if (t.rho_q_bad && V.verbose != 0 && warn)
      std::printf(
          "Isotropic_Sqw: %s: Warning: interpolation ratio_q=%g is wrong, index_q=%li\n"
          "               ratio_w=%g, index_w=%li\n",
          V.compname, t.bad_rho_q, static_cast<long>(t.index_q), rho_w,
          static_cast<long>(t.index_w));
    q = t.q;
    double r1 = 0;
    if (solve_2nd_order(&r1, nullptr, 1, 0, V.k2_per_meV * w - k * k) == 0) {
      if (V.verbose > 2 && V.tries_exhausted < V.max_tries)
        std::printf(
            "Isotropic_Sqw: %s: Warning: imaginary root for w=%g q=%g ki=%g (triangle can not "
            "close)\n",
            V.compname, w, q, Ei);
      continue;
    }
    kf = std::fabs(r1);
    cos_theta = (kf * kf + k * k - q * q) / (2 * kf * k);
    if (-1 < cos_theta && cos_theta < 1) {
      done = true;
      break;
    }
  }
  if (!done) {
    if (V.verbose > 1 && V.tries_exhausted < V.max_tries)
      std::printf(
          "Isotropic_Sqw: %s: Warning: No scattering [q,w] conditions\n"
          "               last try (%i): type=%c w=%g q=%g cos(theta)=%g k=%g\n",
          V.compname, V.max_tries, V.type ? V.type : '-', w, q, cos_theta, k);
    ++V.tries_exhausted;  // one event, however many of its tries failed
    if (P.order == 0 || scattered == P.order) return Draw::leave;
    return Draw::absorb;
  }
  theta = std::acos(cos_theta);
  k = kf;
  const double vf = K2V * kf;

  const double phi = draw_phi(rng, P, theta, d_phi, p_mult);
  turn_velocity(s, theta, phi, vf);
  v = vf;
  return Draw::ok;
}

// Where the ray crosses the shape this step, as times from its position: the entry wall
// (dt0), the hole (dt1), the exit wall (dt2), and the exit of a transmitted ray.
struct Passage {
  double dt0, dt1, dt2;
  double t_exit;
};
enum class Entry { inside, missed, removed };

// zqprop_dt with the run's gravity as the set-up found it.
[[gnu::always_inline]] inline bool move_ray(const IsotropicSqw& c, NeutronState& s, double dt) {
  return c.gravity ? ondrix::runtime::prop_dt_gravity(s, dt, c.rota)
                   : ondrix::runtime::prop_dt_straight(s, dt);
}

// Brings the ray to the shape (or across the hole it sits in) and measures its passage.
// missed: no (more) matter ahead; removed: the move was impossible.
Entry enter_shape(const IsotropicSqw& c, NeutronState& s, bool& in_concentric, Passage& p) {
  double t0, t1, t2, t3;
  if (!crossings(c, s, t0, t1, t2, t3)) return Entry::missed;
  double moved = 0;  // the crossing times stay those of the position before this move
  if (t0 > 0) {
    if (!move_ray(c, s, t0)) return Entry::removed;
    moved = t0;
  } else if (t1 <= 0 && 0 < t2) {  // inside the hole: to its far side
    if (!move_ray(c, s, t2)) return Entry::removed;
    moved = t2;
  }
  p.dt0 = segment(t0, t1);
  p.dt1 = segment(t1, t2);
  p.dt2 = segment(t2, t3);
  // Concentric mode: this instance handles only the entry wall of a hollow shape and
  // leaves the ray in the hole, for the instances placed there.
  if (!in_concentric && c.concentric_wall && t0 >= 0) in_concentric = true;
  if (in_concentric) p.dt1 = p.dt2 = 0;
  // A transmitted ray leaves at the exit: of the entry wall in concentric mode, else of
  // the whole shape (never part-way, inside the hole).
  p.t_exit = in_concentric ? p.dt0 : t3 - moved;
  // Segments are +0, -0 or positive, never NaN: their sum is above 0 unless both are 0.
  return p.dt0 + p.dt2 > 0 ? Entry::inside : Entry::missed;
}

// Cross sections [barns] at the ray's energy and the attenuation they give [1/m].
struct Attenuation {
  double s_coh, s_inc, s_tot;
  double mu_t;  // absorption and scattering
  double mu_s;  // scattering: V.mu_s
};

// Sets V.mu_s for speed v [m/s] (wave number k, energy Ei); T holds the data sets. false
// (counted, reported up to the limit) when nothing attenuates: the ray is to be absorbed.
bool attenuation(const IsotropicSqw& c, SqwVars& V, const SqwVars& T, double v, double k, double Ei,
                 Attenuation& a) {
  const double mu_a = V.mu_a_v / v;
  double s_coh = V.sigma_coh, s_inc = V.sigma_inc;
  if (k != 0) {
    if (c.coh_table) s_coh = sigma_at_energy(T.data_coh, Ei);
    if (c.inc_table) s_inc = sigma_at_energy(T.data_inc, Ei);
  }
  if (s_coh < 0) s_coh = 0;
  if (s_inc < 0) s_inc = 0;
  const double s_tot = s_coh + s_inc;
  double mu_s = V.mu_s = c.mu_per_barn * s_tot;
  const double mu_t = mu_a + mu_s;
  if (mu_t <= 0) {
    if (V.tries_exhausted < V.max_tries)
      std::printf("Isotropic_Sqw: %s: ERROR: Null total cross section %g. Removing event.\n",
                  V.compname, mu_t);
    ++V.tries_exhausted;
    return false;
  }
  if (mu_s <= 0) {
    if (V.verbose > 1 && V.tries_exhausted < V.max_tries)
      std::printf("Isotropic_Sqw: %s: Warning: Null scattering cross section %g. Ignoring.\n",
                  V.compname, mu_s);
    mu_s = V.mu_s = 0;
  }
  a = {s_coh, s_inc, s_tot, mu_t, mu_s};
  return true;
}

// The choice drawn with transmission probability pt.
SqwChoice choice_of(double pt) {
  const double ps = 1 - pt;
  return {pt, ps, !(ps <= 0 || ps > 1), !(ps == 1)};
}
// The forced transmission after `scattered` scatterings (1 - p_interact before any).
double forced_pt(const IsotropicSqwParams& P, double scattered) {
  return scattered == 0 ? 1 - P.p_interact : 1 - P.p_interact / (1 + 4 * scattered);
}
// The choice of one step through matter whose natural transmission is p_trans: the
// transmission and scattering probabilities it is drawn with (forced interaction lowers
// the transmission, less so after each scattering). Made at set-up for forced
// interaction before two scatterings, else worked out into `own`.
const SqwChoice& step_choice(const IsotropicSqw& c, double scattered, double p_trans,
                             SqwChoice& own) {
  if (!c.forced) return own = choice_of(p_trans);
  if (scattered == 0) return c.forced_choice[0];
  if (scattered == 1) return c.forced_choice[1];
  return own = choice_of(forced_pt(c.par, scattered));
}

// The data set (or isotropic elastic incoherent scattering) of one event, drawn from the
// cross sections.
struct Channel {
  const SqwDataSet* data;  // null: isotropic, or nothing
  char kind;               // 'i', 'c'; 0 with data null
  bool isotropic;
};
Channel pick_channel(RandomStream& rng, const SqwVars& V, const SqwVars& T, const Attenuation& a) {
  const double r = rand01(rng) * a.s_tot;
  if (V.sigma_inc > 0 && a.s_inc > r) {
    if (T.data_inc.intensity == 0) return {nullptr, 0, true};
    return {&T.data_inc, 'i', false};
  }
  if (V.sigma_coh > 0 && r > a.s_inc && T.data_coh.intensity != 0) return {&T.data_coh, 'c', false};
  return {nullptr, 0, false};
}

// Isotropic elastic scattering: a direction on the whole sphere, or within the focusing
// ring of half-width d_phi about the scattering plane.
void scatter_isotropic(RandomStream& rng, const IsotropicSqw& c, NeutronState& s, double d_phi,
                       double& p_mult) {
  if (d_phi != 0 && c.par.order == 1) {
    double solid_angle = 0;
    randvec_target_rect_angular(rng, &s.vx, &s.vy, &s.vz, &solid_angle, s.vx, s.vy, s.vz,
                                ondrix::TWO_PI, d_phi, c.rota);
    p_mult *= 0.25 * solid_angle / PI;
  } else {
    randvec_target_circle(rng, &s.vx, &s.vy, &s.vz, nullptr, s.vx, s.vy, s.vz, 0);
  }
}

// The ray's record at the end of its trace: the tallies of what left, and, where asked
// for, its final wave vector and the transfer of a single scattering.
void record_exit(const IsotropicSqw& c, SqwVars& V, const NeutronState& s, double v, double k,
                 double theta, double scattered) {
  if (scattered != 0) {  // an unscattered ray adds to no tally
    if (scattered == 1) {
      if (V.type == 'c')
        V.single_coh += s.p;
      else
        V.single_inc += s.p;
    } else {
      V.multi += s.p;
    }
  }
  if (!c.exit_record) return;
  V.kf_x = V2K * s.vx;
  V.kf_y = V2K * s.vy;
  V.kf_z = V2K * s.vz;
  V.tf = s.t;
  V.vf = v;
  V.kf = k;
  V.theta = theta;
  if (scattered == 0) {
    V.dq = V.dw = 0;
  } else if (scattered == 1) {
    const double dx = V.kf_x - V.ki_x, dy = V.kf_y - V.ki_y, dz = V.kf_z - V.ki_z;
    V.dq = std::sqrt(dx * dx + dy * dy + dz * dz);
    V.dw = (V.vf * V.vf - V.vi * V.vi) * VS2E;
  }
}

// The shape from the parameters: a mesh file, a box, a sphere or a cylinder.
void choose_shape(IsotropicSqw& c, const char* name) {
  IsotropicSqwParams& P = c.par;
  SqwVars& V = c.VarSqw;
  if (!no_file(P.geometry) && off_init(P.geometry, P.xwidth, P.yheight, P.zdepth, 0, &c.offdata)) {
    V.shape = MESH;
    P.thickness = 0;
    P.concentric = 0;
  } else if (P.xwidth != 0 && P.yheight != 0 && P.zdepth != 0) {
    V.shape = BOX;
  } else if (P.radius > 0) {
    V.shape = P.yheight == 0 ? SPHERE : CYLINDER;
  } else {
    ondrix::fatal_count(false, stderr,
                        "Isotropic_Sqw: %s: sample has invalid dimensions.\n"
                        "ERROR          Please check parameter values (xwidth, yheight, zdepth, "
                        "radius).\n",
                        name);
  }
}

// A hollow shape whose wall is thicker than the shape is reported (a sphere or a
// cylinder falls back to a bulk sample).
void check_thickness(IsotropicSqwParams& P, const char* name) {
  if (P.thickness != 0) {
    const double th = std::fabs(P.thickness);
    if (P.radius != 0 && th > P.radius) {
      std::fprintf(stderr,
                   "Isotropic_Sqw: %s: hollow sample thickness is larger than its volume "
                   "(sphere/cylinder).\n"
                   "WARNING        Please check parameter values. Using bulk sample "
                   "(thickness=0).\n",
                   name);
      P.thickness = 0;
    }
    if (P.radius == 0 && (2 * th > P.xwidth || 2 * th > P.yheight || 2 * th > P.zdepth))
      std::fprintf(stderr,
                   "Isotropic_Sqw: %s: hollow sample thickness is larger than its volume (box).\n"
                   "WARNING        Please check parameter values.\n",
                   name);
  }
}

void report_shape(const IsotropicSqw& c, const char* name) {
  const IsotropicSqwParams& P = c.par;
  const SqwVars& V = c.VarSqw;
  if (V.verbose != 0) {
    const char* hollow = P.thickness != 0 ? "hollow " : "";
    switch (V.shape) {
      case CYLINDER:
        std::printf(
            "Isotropic_Sqw: %s: is a %scylinder: radius=%f thickness=%f height=%f [J Comp Phys "
            "228 (2009) 5251]\n",
            name, hollow, P.radius, std::fabs(P.thickness), P.yheight);
        break;
      case BOX:
        std::printf("Isotropic_Sqw: %s: is a %sbox: width=%f height=%f depth=%f \n", name, hollow,
                    P.xwidth, P.yheight, P.zdepth);
        break;
      case SPHERE:
        std::printf("Isotropic_Sqw: %s: is a %ssphere: radius=%f thickness=%f\n", name, hollow,
                    P.radius, std::fabs(P.thickness));
        break;
      default:
        std::printf("Isotropic_Sqw: %s: is a volume defined from file %s\n", name, P.geometry);
    }
  }
}

// The scatterer's record from the parameters, before the data files are read.
void take_parameters(IsotropicSqw& c, const char* name) {
  const IsotropicSqwParams& P = c.par;
  SqwVars& V = c.VarSqw;
  std::snprintf(V.compname, sizeof V.compname, "%s", name);
  V.max_tries = 100;
  V.tries_exhausted = V.unrealistic_count = V.scatter_count = 0;
  V.largest_factor = 0;
  V.mean_scatt = V.mean_abs = V.psum_scatt = 0;
  V.single_coh = V.single_inc = V.multi = 0;
  V.threshold = P.threshold > 0 ? P.threshold : 0;
  V.kB = KB_MEV;
  V.k2_per_meV = K2_PER_MEV;
  V.lookup_length = 100;
  V.sigma_abs = P.sigma_abs;
  V.sigma_coh = P.sigma_coh;
  V.sigma_inc = P.sigma_inc;
  V.powder_barns = P.powder_barns;
  V.classical = P.classical;
  V.rho = P.rho;
  V.norm = P.norm;
  V.weight = P.weight;
  V.density = P.density;
  V.powder_Dd = P.powder_Dd;
  V.powder_DW = P.powder_DW;
  V.T = P.T;
  for (int k = 0; k < 9; ++k) V.columns[k] = c.columns[k];
  V.columns[SQW_COL_SQ] = V.columns[SQW_COL_J] < 0 ? 2 : 0;
  if (V.rho == 0 && P.powder_Vc > 0) V.rho = 1 / P.powder_Vc;
}

// Reads the data files, which fix the cross sections and the density.
void read_data(IsotropicSqw& c, const char* name) {
  const IsotropicSqwParams& P = c.par;
  SqwVars& V = c.VarSqw;
  if (Sqw_init(&V, P.Sqw_coh, P.Sqw_inc) == 0)
    std::printf("Isotropic_Sqw: %s: ERROR importing data files (Sqw_init coh=%s inc=%s).\n", name,
                P.Sqw_coh, P.Sqw_inc);
  if (V.sigma_coh < 0) V.sigma_coh = 0;
  if (V.sigma_inc < 0) V.sigma_inc = 0;
  if (V.sigma_abs < 0) V.sigma_abs = 0;
  if ((V.sigma_coh > 0 || V.sigma_inc > 0) && V.rho <= 0) {
    std::printf("Isotropic_Sqw: %s: WARNING: Null density (V_rho). Unactivating component.\n",
                name);
    V.sigma_coh = V.sigma_inc = 0;
  }
  V.mu_a_v = V.sigma_abs * (100 * V.rho) * 2200;
  if (V.T == 0 && (V.data_coh.intensity != 0 || V.data_inc.intensity != 0) && V.verbose != 0)
    std::printf(
        "Isotropic_Sqw: %s: Sample temperature not defined (T=0).\n"
        "Warning        Disabling detailed balance.\n",
        name);
  if (!(V.sigma_coh > 0) && !(V.sigma_inc > 0))
    std::printf(
        "Isotropic_Sqw: %s: Scattering cross section is zero\n"
        "ERROR          (sigma_coh, sigma_inc).\n",
        name);
}

// Focusing applies to single scattering only, within half a turn.
void set_focusing(IsotropicSqwParams& P, const char* name) {
  if (P.d_phi != 0) {
    P.d_phi = std::fabs(P.d_phi) * ondrix::DEG2RAD;
    if (P.d_phi > PI) P.d_phi = 0;
    if (P.d_phi != 0 && P.order != 1) {
      std::printf(
          "Isotropic_Sqw: %s: Focusing can only apply for single\n"
          "               scattering. Setting to order=1.\n",
          name);
      P.order = 1;
    }
  }
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------

void isotropic_sqw_init(IsotropicSqw& c, const char* name, int index, const Rotation rota) {
  c.name = name;
  c.index = index;
  rot_copy(c.rota, rota);
  IsotropicSqwParams& P = c.par;
  SqwVars& V = c.VarSqw;
  V.shape = -1;
  const double vb = P.verbose;  // out-of-range values saturate instead of wrapping
  V.verbose = static_cast<signed char>(!(vb > -128) ? (vb == vb ? -128 : 0)
                                       : vb > 127   ? 127
                                                    : static_cast<int>(vb));

  choose_shape(c, name);
  check_thickness(P, name);
  report_shape(c, name);
  if (P.concentric && P.thickness == 0) {
    std::printf(
        "Isotropic_Sqw: %s:Can not use concentric mode\n"
        "WARNING        on non hollow shape. Ignoring.\n",
        name);
    P.concentric = 0;
  }

  set_sizes(c);
  c.hollow = P.thickness != 0 && V.shape != MESH;
  c.concentric_wall = P.concentric != 0 && c.hollow;
  c.forced = P.p_interact > 0 && P.p_interact <= 1;
  for (int n = 0; n < 2; ++n) c.forced_choice[n] = choice_of(forced_pt(P, n));
  take_parameters(c, name);
  read_data(c, name);
  set_focusing(P, name);
  if (V.verbose > 1) {
    Sqw_diagnosis(&V, &V.data_coh);
    Sqw_diagnosis(&V, &V.data_inc);
  }
  Table_Free(&V.data_coh.Sqw);
  Table_Free(&V.data_inc.Sqw);
  // The cross sections do not change from here on.
  c.mu_per_barn = 100 * V.rho;
  c.transparent = !(V.sigma_coh > 0) && !(V.sigma_inc > 0);
  c.coh_table = V.sigma_coh > 0 && V.data_coh.intensity != 0;
  c.inc_table = V.sigma_inc > 0 && V.data_inc.intensity != 0;
  c.gravity = zqrun().zqgravitation != 0;
}

// ---- Scattering -------------------------------------------------------------------

ondrix::Fate isotropic_sqw_trace(IsotropicSqw& c, NeutronState& s, double& scattered,
                                 RandomStream& rng) {
  SqwVars& V = c.VarSqw;
  const IsotropicSqwParams& P = c.par;
  V.type = 0;
  if (c.exit_record) {
    V.vi = 0;
    V.ki = 0;
    V.ti = s.t;
    V.ki_x = V2K * s.vx;
    V.ki_y = V2K * s.vy;
    V.ki_z = V2K * s.vz;
  }
  bool in_concentric = false;
  double v = 0, k = 0, theta = 0, d_phi = P.d_phi;
  double rho_w = 0, rho_q = 0;

  // Without cross sections (fixed at set-up) there is no matter to enter.
  const bool matter = !c.transparent;
  while (matter) {
    Passage path{};
    const Entry entry = enter_shape(c, s, in_concentric, path);
    if (entry == Entry::removed) return ondrix::Fate::removed;
    if (entry == Entry::missed) break;

    if (v == 0) v = std::sqrt(s.vx * s.vx + s.vy * s.vy + s.vz * s.vz);
    k = V2K * v;
    const double Ei = VS2E * v * v;
    if (c.exit_record && V.vi == 0) {
      V.vi = v;
      V.ki = k;
    }
    if (v <= 0) {
      std::printf("Isotropic_Sqw: %s: ERROR: Null velocity !\n", V.compname);
      ++V.tries_exhausted;
      return ondrix::Fate::absorb;
    }
    const SqwVars& T = c.tables != nullptr ? *c.tables : V;  // the data sets
    Attenuation a{};
    if (!attenuation(c, V, T, v, k, Ei, a)) return ondrix::Fate::absorb;

    const double l = v * (path.dt0 + path.dt2);
    const double p_trans = std::exp(-a.mu_t * l);
    SqwChoice own;
    const SqwChoice& choice = step_choice(c, scattered, p_trans, own);
    // A certain transmission (no choice drawn) carries the natural probability P_trans;
    // a drawn one carries P_trans over the probability it was drawn with.
    const bool certain = !choice.in_range || a.mu_s * l <= 4e-7;
    const bool scatter = !certain && (!choice.drawn || rand01(rng) < choice.ps);
    if (!scatter) {
      if (V.type == 0) V.type = 't';
      if (certain) {
        s.p *= p_trans;
      } else {
        if (choice.pt == 0) return ondrix::Fate::absorb;
        s.p *= std::fabs(p_trans / choice.pt);
      }
      if (!move_ray(c, s, path.t_exit)) return ondrix::Fate::removed;
      break;
    }

    V.mean_scatt += s.p * (1 - std::exp(-a.mu_s * l));
    V.mean_abs += s.p * (1 - a.mu_s / a.mu_t);
    V.psum_scatt += s.p;

    // The point of the event, drawn from the attenuation along the path.
    double depth;
    if (a.mu_t * l < 1e-6)
      depth = rand01(rng) * l;
    else
      depth = -std::log(1 - rand01(rng) * (1 - p_trans)) / a.mu_t;
    double dt = depth / v;
    if (path.dt1 > 0 && path.dt0 > 0 && dt > path.dt0) dt += path.dt1;  // skip the hole
    if (!move_ray(c, s, dt)) return ondrix::Fate::removed;

    double p_mult = (a.mu_s / a.mu_t) * std::fabs((1 - p_trans) / choice.ps);
    const Channel ch = pick_channel(rng, V, T, a);
    if (ch.isotropic) {
      scatter_isotropic(rng, c, s, d_phi, p_mult);
      if (V.type == 0) V.type = 'v';
      zqtrace_scatter(s);
      scattered += 1;
    } else if (ch.data != nullptr) {
      const Draw res = scatter_inelastic(rng, c, *ch.data, s, Ei, k, v, theta, p_mult, d_phi,
                                         scattered, rho_w, rho_q);
      if (res == Draw::absorb) return ondrix::Fate::absorb;
      if (res == Draw::leave) break;
      if (V.type == 0) V.type = ch.kind;
      zqtrace_scatter(s);
      scattered += 1;
    }

    ++V.scatter_count;
    s.p *= p_mult;
    if (p_mult > 1) {
      // Only forced interaction raises a weight: the natural scattering probability
      // exceeded the forced one. A legitimate weight, reported, not warned about.
      ++V.unrealistic_count;
      if (p_mult > V.largest_factor) V.largest_factor = p_mult;
    }
    if (P.order != 0 && scattered >= P.order) break;
  }
  record_exit(c, V, s, v, k, theta, scattered);
  return ondrix::Fate::pass;
}

// ---- End of run and drawing ------------------------------------------------------

std::unique_ptr<IsotropicSqw> isotropic_sqw_tracer_copy(IsotropicSqw& c) {
  // The data sets stay with `c`: moved out for the copy, then back.
  SqwDataSet coh = std::move(c.VarSqw.data_coh);
  SqwDataSet inc = std::move(c.VarSqw.data_inc);
  auto copy = std::make_unique<IsotropicSqw>(c);
  c.VarSqw.data_coh = std::move(coh);
  c.VarSqw.data_inc = std::move(inc);
  copy->tables = &c.VarSqw;
  copy->mesh_scratch.reset();
  MeshData& mesh = copy->offdata;
  if (mesh.hits != nullptr) {
    // The ray test writes into these: one set per tracer.
    struct Scratch {
      std::vector<int8_t> sign;
      std::vector<Coords> points;
      std::vector<MeshHit> hits;
    };
    auto own = std::make_shared<Scratch>(
        Scratch{std::vector<int8_t>(static_cast<std::size_t>(mesh.vertex_count)),
                std::vector<Coords>(static_cast<std::size_t>(mesh.max_face_vertices)),
                std::vector<MeshHit>(OFF_INTERSECT_MAX)});
    mesh.vertex_sign = own->sign.data();
    mesh.polygon_points = own->points.data();
    mesh.hits = own->hits.data();
    copy->mesh_scratch = std::move(own);
  }
  isotropic_sqw_take_sums(*copy);
  return copy;
}

SqwSums isotropic_sqw_take_sums(IsotropicSqw& c) {
  SqwVars& V = c.VarSqw;
  const SqwSums sums{V.tries_exhausted, V.unrealistic_count, V.scatter_count,
                     V.mean_scatt,      V.mean_abs,          V.psum_scatt,
                     V.single_coh,      V.single_inc,        V.multi};
  V.tries_exhausted = V.unrealistic_count = V.scatter_count = 0;
  V.mean_scatt = V.mean_abs = V.psum_scatt = V.single_coh = V.single_inc = V.multi = 0;
  return sums;
}

void isotropic_sqw_add_sums(IsotropicSqw& c, const SqwSums& sums) {
  SqwVars& V = c.VarSqw;
  V.tries_exhausted += sums.tries_exhausted;
  V.unrealistic_count += sums.unrealistic_count;
  V.scatter_count += sums.scatter_count;
  V.mean_scatt += sums.mean_scatt;
  V.mean_abs += sums.mean_abs;
  V.psum_scatt += sums.psum_scatt;
  V.single_coh += sums.single_coh;
  V.single_inc += sums.single_inc;
  V.multi += sums.multi;
}

void isotropic_sqw_finally(IsotropicSqw& c) {
  SqwVars& V = c.VarSqw;
  const char* name = V.compname;
  if (V.sigma_coh > 0 || V.sigma_inc > 0) {
    Sqw_release_tables(&V.data_coh);
    Sqw_release_tables(&V.data_inc);
  }
  if (V.tries_exhausted != 0)
    std::printf(
        "Isotropic_Sqw: %s: %li neutron events (out of %li) that should have\n"
        "               scattered were transmitted because scattering conditions\n"
        "WARNING        could not be satisfied after %i tries.\n",
        name, static_cast<long>(V.tries_exhausted),
        static_cast<long>(V.tries_exhausted + V.scatter_count), V.max_tries);
  if (V.verbose > 0 && V.unrealistic_count != 0)
    std::printf(
        "Isotropic_Sqw: %s: %li scattering events (out of %li) had a forced-interaction\n"
        "               weight factor above 1 (largest %g)\n",
        name, static_cast<long>(V.unrealistic_count), static_cast<long>(V.scatter_count),
        V.largest_factor);
  if (V.verbose > 0 && V.psum_scatt > 0) {
    std::printf(
        "Isotropic_Sqw: %s: Scattering fraction=%g of incoming intensity\n"
        "               Absorption fraction           =%g\n",
        name, V.mean_scatt / V.psum_scatt, V.mean_abs / V.psum_scatt);
    std::printf(
        "               Single   scattering intensity =%g (coh=%g inc=%g)\n"
        "               Multiple scattering intensity =%g\n",
        V.single_coh + V.single_inc, V.single_coh, V.single_inc, V.multi);
  }
}

namespace {

void draw_cylinder(double r, double h) {
  zqdis_circle("xz", 0, h / 2, 0, r);
  zqdis_circle("xz", 0, -h / 2, 0, r);
  zqdis_line(-r, -h / 2, 0, -r, h / 2, 0);
  zqdis_line(r, -h / 2, 0, r, h / 2, 0);
  zqdis_line(0, -h / 2, -r, 0, h / 2, -r);
  zqdis_line(0, -h / 2, r, 0, h / 2, r);
}

void draw_box(double w, double h, double d) {
  const double x = w / 2, y = h / 2, z = d / 2;
  for (double zz : {-z, z})
    zqdis_multiline(5, -x, -y, zz, x, -y, zz, x, y, zz, -x, y, zz, -x, -y, zz);
  zqdis_line(-x, -y, -z, -x, -y, z);
  zqdis_line(x, -y, -z, x, -y, z);
  zqdis_line(-x, y, -z, -x, y, z);
  zqdis_line(x, y, -z, x, y, z);
}

void draw_spheres(double r) {
  zqdis_circle("xy", 0, 0, 0, r);
  zqdis_circle("xz", 0, 0, 0, r);
  zqdis_circle("yz", 0, 0, 0, r);
}

}  // namespace

void isotropic_sqw_display(const IsotropicSqw& c) {
  const SqwVars& V = c.VarSqw;
  const IsotropicSqwParams& P = c.par;
  if (V.sigma_coh <= 0 && V.sigma_inc <= 0) return;
  zqdis_magnify("xyz");
  const double r = P.radius, h = P.yheight, w = P.xwidth, d = P.zdepth, e = P.thickness;
  switch (V.shape) {
    case CYLINDER:
      draw_cylinder(r, h);
      if (e != 0) draw_cylinder(r - e, h);
      break;
    case BOX:
      draw_box(w, h, d);
      if (e != 0) draw_box(w - 2 * e, h - 2 * e, d - 2 * e);
      break;
    case SPHERE:
      if (e != 0) draw_spheres(r - e);
      draw_spheres(r);
      break;
    case MESH:
      off_display(c.offdata);
      break;
    default:
      break;
  }
}
