// sqw/isotropic_sqw.h: the Isotropic_Sqw component: a sample, container or environment
// that scatters by tabulated S(q,w) (coherent, incoherent, isotropic elastic incoherent).
//
// How the instrument plugs an instance into the component sequence:
//
//   IsotropicSqw Sample_in;                       // one per instance, in the run's results
//   // setpar (placement): fill Sample_in.par and Sample_in.columns
//   // init (after all placements):
//   isotropic_sqw_init(Sample_in, "Sample_in", 7, zqrotaSample_in);
//   // trace, ray in the instance's frame, zqScattered already 0:
//   switch (isotropic_sqw_trace(Sample_in, ray, zqScattered, stream)) {
//     case Fate::pass: break;        // ray goes on (maybe scattered, re-weighted)
//     case Fate::absorb:             // zqtrace_absorb(ray); end the ray
//     case Fate::removed:            // zqAbsorbProp[7] += 1; zqtrace_absorb(ray); end
//   }
//   // after the instance: Sample_in.VarSqw.type is the first process ('c', 'i', 'v', 't', 0)
//   // finally: isotropic_sqw_finally(Sample_in);   display: isotropic_sqw_display(Sample_in);
//
// The contract names of the parameters (zqcSample_in_p_interact ...) can be references to
// the fields of `par`; zqcSample_in_VarSqw and zqcSample_in_offdata to VarSqw and offdata.
// The trace prints the "SCATTER:" lines itself; it allocates nothing.
#ifndef ONDRIX_SQW_ISOTROPIC_SQW_H
#define ONDRIX_SQW_ISOTROPIC_SQW_H

#include <memory>
#include <emmintrin.h>

#include "geometry/interoff.h"
#include "geometry/shapes.h"
#include "runtime/coords.h"
#include "runtime/fate.h"
#include "runtime/mt.h"
#include "runtime/neutron_state.h"
#include "sqw/sqw.h"

// The parameters of one instance, as the instrument sets them. The set-up rewrites
// thickness, concentric (mesh, non-hollow), d_phi (degrees -> radians) and order (focusing).
struct IsotropicSqwParams {
  char Sqw_coh[16384];             // coherent file; "", "NULL" or "0": none
  char Sqw_inc[16384];             // incoherent file; same rules
  char geometry[16384];            // OFF/NOFF/PLY mesh file; same rules
  double radius;                   // m, cylinder or sphere
  double thickness;                // m: > 0 hollow, size is outer; < 0 size is inner; 0 solid
  double xwidth, yheight, zdepth;  // m, box; yheight also the cylinder height
  double threshold;                // S values below it dropped while reading
  int order;                       // most scatterings in the instance, 0 = no limit
  double T;                        // K: 0 none, < 0 from the data
  double verbose;
  double d_phi;                            // vertical focusing, degrees (radians after set-up)
  int concentric;                          // concentric mode of hollow cylinders
  double rho;                              // 1/Angs^3, 0: from the file
  double sigma_abs, sigma_coh, sigma_inc;  // barns, 0: from the file
  double classical;                        // -1 from the data, 0 quantum, 1 classical
  double powder_Dd, powder_DW, powder_Vc, powder_barns;
  double density, weight;  // g/cm^3, g/mol, 0: from the file
  double p_interact;       // forced interaction probability (0: off)
  double norm;             // > 0 user factor, 0 none, < 0 automatic
};

// The transmission and scattering probabilities (pt, ps = 1 - pt) a step's choice is drawn
// with, and what they decide: whether ps is in (0, 1] or NaN (else the transmission is
// certain) and whether it is not 1 (else the scattering needs no draw).
struct SqwChoice {
  double pt, ps;
  bool in_range, drawn;
};

// One instance: its parameters, powder columns, mesh and record.
struct IsotropicSqw {
  IsotropicSqwParams par;
  int columns[9];    // powder columns, zero unless set
  MeshData offdata;  // mesh of shape 3
  SqwVars VarSqw;
  // Set by isotropic_sqw_init.
  const char* name;
  int index;                              // position in the sequence (for the caller's counters)
  Rotation rota;                          // absolute rotation (focusing, gravity)
  double outer[3], inner[3];              // sizes of the shape and of its hole, thickness applied
  BoxFaces outer_faces{}, inner_faces{};  // the same of a box, as its faces
  CylinderSize outer_cyl{}, inner_cyl{};  // the same of a cylinder, as its crossing uses them
  bool hollow = false;                    // a hole to cross: thickness set, not a mesh
  bool concentric_wall = false;           // concentric mode applies (hollow)
  bool forced = false;                    // forced interaction: 0 < p_interact <= 1
  SqwChoice forced_choice[2]{};           // forced: before any scattering and after one
  bool transparent = false;               // no cross section: rays pass untouched
  bool coh_table = false, inc_table = false;  // a cross section looked up in its data set
  bool gravity = false;    // the run's moves fall under gravity (zqgravitation at set-up)
  double mu_per_barn = 0;  // 100 V.rho: the attenuation [1/m] of a cross section of 1 barn
  // The record's wave vectors, times, speeds, angle and transfer (`ti`, `ki_*`, `vi`, `ki`,
  // `tf`, `kf_*`, `vf`, `kf`, `theta`, `dq`, `dw`) are written after every ray, for code
  // that reads them; an instrument whose code reads none of them turns this off.
  bool exit_record = true;
  // A tracer's copy reads the data sets of the instance it copies (its own are empty).
  const SqwVars* tables = nullptr;
  // A tracer's copy of a mesh shape owns the work buffers its offdata points at; the
  // mesh itself stays with the instance.
  std::shared_ptr<void> mesh_scratch;
};

// The counters and sums that the trace adds to, as one block of rays added them.
struct SqwSums {
  int64_t tries_exhausted, unrealistic_count, scatter_count;
  double mean_scatt, mean_abs, psum_scatt, single_coh, single_inc, multi;
};

// Set-up: shape, checks, reports, reading the data files. Invalid dimensions end the
// program (status: the message length); everything else only warns.
void isotropic_sqw_init(IsotropicSqw& c, const char* name, int index, const Rotation rota);

// One ray in the instance's frame. `scattered` is the sequence's zqScattered (0 on
// entry); it grows by one per scattering. Draws from the ray's `stream`.
ondrix::Fate isotropic_sqw_trace(IsotropicSqw& c, NeutronState& ray, double& scattered,
                                 ondrix::runtime::RandomStream& stream);

// A copy of `c` for a tracer of a parallel run: everything but the data sets, which it
// reads from `c`; its counters and sums start at zero. `c` must outlive it. A mesh shape
// shares the mesh with `c` and gets work buffers of its own.
std::unique_ptr<IsotropicSqw> isotropic_sqw_tracer_copy(IsotropicSqw& c);
// Returns the counters and sums and sets them to zero.
SqwSums isotropic_sqw_take_sums(IsotropicSqw& c);
// Adds counters and sums taken from a tracer's copy.
void isotropic_sqw_add_sums(IsotropicSqw& c, const SqwSums& sums);

// End of run: releases the tables and prints the instance's report on standard output.
void isotropic_sqw_finally(IsotropicSqw& c);

// Drawing (trace mode): circles and lines of the shape, or the mesh.
void isotropic_sqw_display(const IsotropicSqw& c);

namespace ondrix::sqw {

// The time in matter from crossing `from` to crossing `to`, both from the ray's position:
// to - max(from, 0), at least 0; a NaN start counts as 0 and a NaN length as 0, and a
// length of -0 stays -0 (fmax's results, without its NaN branches).
inline double segment(double from, double to) {
  // maxsd gives its first operand when greater, else the second: NaN gives 0 as well.
  const __m128d zero = _mm_setzero_pd();
  const __m128d start = _mm_max_sd(_mm_set_sd(from), zero);
  const __m128d d = _mm_sub_sd(_mm_set_sd(to), start);
  return _mm_cvtsd_f64(_mm_and_pd(_mm_cmple_sd(zero, d), d));  // 0 <= d keeps d, bits and all
}

}  // namespace ondrix::sqw

#endif
