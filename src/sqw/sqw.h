// sqw/sqw.h: tabulated dynamic structure factors S(q,w): reading and normalisation of
// S(q,w) and powder line files, the sampling tables drawn from, and the diagnosis files.
// Units: q [1/Angs], w [meV] (> 0: the neutron loses energy), S [1/meV], cross sections
// [barns], densities [1/Angs^3], temperatures [K], speeds [m/s].
#ifndef ONDRIX_SQW_SQW_H
#define ONDRIX_SQW_SQW_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/table.h"

// One energy-transfer entry of SW, and one momentum entry of a QW row.
struct SwBin {
  double w;            // grid energy transfer, meV
  double proba;        // sum over q of S(q,w) dq
  double cumul_proba;  // normalised cumulated probability, 0 (first) ... 1 (last)
};
struct QBin {
  double Q;            // grid momentum, 1/Angs
  double proba;        // S(Q,w)
  double cumul_proba;  // normalised cumulated Q S(Q,w), 0 ... 1
};

// One data file after reading. An empty vector is "none". Owned by its SqwVars.
struct SqwDataSet {
  std::vector<SwBin> SW;                        // w_bins entries
  std::vector<std::vector<QBin>> QW;            // w_bins rows of q_bins entries: P(Q|w)
  std::vector<int64_t> SW_lookup;               // lookup_length start indexes into SW
  std::vector<std::vector<int64_t>> QW_lookup;  // w_bins rows of lookup_length indexes
  // Whether the cumulated probabilities of SW and of each QW row rise (never fall, no NaN):
  // only those get start tables below.
  bool SW_rising = false;
  std::vector<char> QW_rising;
  // Finer start indexes for the searches of rising cumulations: entry k is the first index
  // whose cumulated value reaches k / slots. The slot count is a power of two, so k / slots
  // is exact and never above the number searched for. 0 slots: none (SW), none for any row
  // (QW; rows that do not rise never use theirs).
  int64_t SW_slots = 0;
  std::vector<int32_t> SW_start;  // SW_slots + 1 entries
  int64_t QW_slots = 0;
  std::vector<int32_t> QW_start;  // w_bins rows of QW_slots + 1 entries
  Table Sqw;                      // S(q,w) on the grid, q_bins x w_bins (released after set-up)
  Table iqSq;                     // cross section [barns] against incident energy [meV]
  int64_t q_bins;
  int64_t w_bins;
  double q_max;  // the q grid runs 0 ... q_max
  double q_step;
  double w_max;  // the w grid runs -w_max ... w_max
  double w_step;
  int64_t lookup_length;
  char filename[80];
  double intensity;  // total after normalisation; 0: no data
  double Ei_max;     // largest incident energy of iqSq, meV
  int64_t iqSq_length;
  // Elastic data only: cumulated q S(q) over the grid and the cross section iqSq was
  // built with, from which Sqw_sigma_elastic gives the cross section exactly.
  std::vector<double> iq_cumul;
  double iq_sigma;
  // Where the single energy is +0 and q rises, the kinematic range at a finite incident
  // energy E holds the first i q values: those whose threshold, the least energy whose
  // range holds them, is at most E. The integral over them is entry i. Counting starts
  // from the q values whose thresholds lie in an earlier cell of sqrt(E).
  std::vector<double> iq_integral;     // q_bins + 1 entries, or none
  std::vector<double> iq_threshold;    // q_bins + 1 entries, meV (infinite: never held), last inf
  std::vector<int32_t> iq_cell_start;  // iq_cells + 1 entries
  double iq_cell_scale = 0;            // the cell of E is sqrt(E) iq_cell_scale, at most iq_cells
  int64_t iq_cells = 0;
  double iq_row_step = 0;       // energy step of the rows of iqSq, meV
  bool iq_rows_direct = false;  // iqSq: one linear column of at least 3 finite values >= +0
  char type;                    // ' ' before reading, then 'c' or 'i'
  double q_min_file;
};

// Per-instance record of an S(q,w) scatterer (the instrument's zqc<instance>_VarSqw).
// Filled by the sample set-up, then read by the tracing; counters and sums grow per event.
struct SqwVars {
  char compname[256];
  SqwDataSet data_inc;
  SqwDataSet data_coh;
  double sigma_abs;  // barns per scattering unit, at 2200 m/s
  double sigma_coh;
  double sigma_inc;
  double mu_s;     // 1/m, scattering coefficient of the current event
  double mu_a_v;   // 100 rho sigma_abs 2200; divided by the speed: 1/m
  double rho;      // scattering units per Angs^3
  double weight;   // g/mol
  double density;  // g/cm^3
  double T;        // K; 0 no detailed balance; < 0 taken from the data
  int shape;       // -1 unknown, 0 cylinder, 1 box, 2 sphere, 3 mesh
  double threshold;
  double classical;  // -1 undecided, 0 quantum, 1 classical
  double norm;       // > 0 user factor, 0 none, < 0 automatic
  double powder_barns;
  double powder_Dd;
  double powder_DW;
  double kB;          // meV/K
  double k2_per_meV;  // 2m/hbar^2, 1/(Angs^2 meV)
  int max_tries;
  int64_t tries_exhausted;
  int64_t unrealistic_count;  // scatterings whose weight factor exceeded 1
  double largest_factor;      // the largest of those factors
  int64_t scatter_count;
  signed char verbose;
  int columns[9];  // powder columns (1-based, 0 absent): j d F2 DW Dd inv2d q F Sq
  int64_t lookup_length;
  double dq;  // 1/Angs, last single scattering
  double dw;  // meV gained by the neutron, last single scattering
  char type;  // reading: 'i' or 'c'; tracing: event type (0, 't', 'v', 'i', 'c')
  double ki_x, ki_y, ki_z;
  double kf_x, kf_y, kf_z;
  double ti, tf;
  double vi, vf;
  double ki, kf;
  double theta;
  double mean_scatt;
  double mean_abs;
  double psum_scatt;
  double single_coh, single_inc, multi;
};

// Slots of SqwVars::columns.
enum SqwColumn {
  SQW_COL_J,
  SQW_COL_D,
  SQW_COL_F2,
  SQW_COL_DW,
  SQW_COL_DD,
  SQW_COL_INV2D,
  SQW_COL_Q,
  SQW_COL_F,
  SQW_COL_SQ
};

// Resets one data set (the two tables are left as they are).
void Sqw_Data_init(SqwDataSet* data);
// Reads `file` (S(q,w) or powder lines) into `data` for the instance `vars` (vars->type
// 'i' or 'c' says which). Returns `data` (intensity 0: no data) or null on failure. A
// broken powder file ends the program with status -1.
SqwDataSet* Sqw_readfile(SqwVars* vars, const char* file, SqwDataSet* data);
// Reads the incoherent, then the coherent file. 0 on failure, 1 when the incoherent part
// is isotropic elastic, else the sum of both intensities.
double Sqw_init(SqwVars* vars, const char* file_coh, const char* file_inc);

// Converts the single block of a powder line file into a four-table array (q axis, w axis
// with the one value 0, S values, empty end), or null. The caller releases it with
// Sqw_free_powder.
Table* Sqw_read_PowderN(SqwVars* vars, Table table);
void Sqw_free_powder(Table* array);
// Normal density of mean `mean` and standard deviation `sigma`.
double Sqw_powder_gauss(double x, double mean, double sigma);

// Kinematically allowed integral of q S(q,w) dq dw at incident energy Ei [meV].
double Sqw_integrate_iqSq(const SqwDataSet* data, double Ei);
// Cross section [barns] of elastic data (one energy) at incident energy Ei [meV], exact
// where the table iqSq interpolates across the steps of the Bragg edges; 0 for other data.
double Sqw_sigma_elastic(const SqwDataSet* data, double Ei);
// Index into SW of the first entry whose cumulated probability reaches randnum.
int Sqw_search_SW(const SqwDataSet* data, double randnum);
// Index into QW[index_w] likewise (q_bins when randnum is beyond the row), or -1.
int Sqw_search_Q_proba_per_w(const SqwDataSet* data, double randnum, int index_w);

// Writes the diagnosis files of one data set ("<instance>_coh.sq" ...) and prints its
// physical estimates. Nothing for a null or empty data set.
void Sqw_diagnosis(SqwVars* vars, SqwDataSet* data);

// One try of the draw of an energy and momentum transfer from data set D at incident
// energy Ei [meV], from two uniform numbers in [0, 1) that the caller draws in this order:
// u_w picks the energy (below the largest transfer Ei can give), u_q the momentum at that
// energy. rho_w and rho_q are the interpolation ratios, kept from the previous try where
// a grid has a single point. The result says what the caller may have to report.
struct SqwTransfer {
  double w;                     // energy transfer, meV (> 0: the neutron loses energy)
  double q;                     // momentum transfer, 1/Angs
  int index_w;                  // SW entry drawn
  int index_q;                  // QW entry drawn, -1: no row for this energy (q is not drawn)
  double r_w, r_q;              // the uniforms as scaled for the searches
  double bad_rho_w, bad_rho_q;  // a ratio outside [0, 1] before clamping, else 0
  bool rho_w_bad, rho_q_bad;
};
SqwTransfer Sqw_draw_transfer(const SqwDataSet& D, double Ei, double u_w, double u_q, double& rho_w,
                              double& rho_q);

// Releases the sampling tables of a data set (iqSq, SW, QW, the lookups).
void Sqw_release_tables(SqwDataSet* data);

namespace ondrix::sqw {

inline constexpr double KB_MEV = 0.08616975441619991;      // 1/11.605 meV/K
inline constexpr double K2_PER_MEV = 0.48259643301875965;  // 2m/hbar^2
inline constexpr double SQRT_K2 = 0.694691610010341;       // k = SQRT_K2 sqrt(E)
inline constexpr double MN_KG = 1.67492728e-27;
inline constexpr double AMU_KG = 1.660538921e-27;
inline constexpr double HBAR2_2M = 2.0725;  // meV Angs^2
inline constexpr double AVOGADRO = 6.02214179e23;
inline constexpr double TWO_PI2 = 19.739208802178716;

// Largest grid (q_bins x w_bins, or powder bins) accepted: beyond it the reading takes
// its allocation-failure path instead of trying.
inline constexpr double MAX_GRID_POINTS = 33554432.0;  // 2^25

// Bytes of one line of a data file, its line feed excluded, that check_data_file accepts.
inline constexpr std::size_t DATA_LINE_MAX = std::size_t{1} << 20;

// What makes a data file unusable: its line (1-based; 0 for the file as a whole) and
// what is wrong there, with the value.
struct DataFileFault {
  int64_t line = 0;
  std::string what;
};

// Reads the S(q,w) or powder line file `name`, found as Table_Read finds it, strictly:
// every line is a comment, blank, or whole finite numbers, and none is longer than
// DATA_LINE_MAX; the file holds 3 blocks (q increasing, w monotonic, S of n_q rows of
// n_w values) or 1 (powder lines of equal length); no S, cross section, density,
// multiplicity or |F|^2 is negative, and no header value is infinite or NaN. The first
// fault found; none for a sound file, for a name that means no file ("", "NULL", "0")
// and for a file that is not found (the table reader reports that one).
std::optional<DataFileFault> check_data_file(const char* name);

}  // namespace ondrix::sqw

#endif
