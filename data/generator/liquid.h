// generator/liquid.h: dynamic structure factors of a simple monatomic liquid: a hard-sphere
// (Percus-Yevick) static structure factor, memory-function dynamics and a quantum form that
// keeps detailed balance and the zeroth and first sum rules.
#ifndef ONDRIX_DATAGEN_LIQUID_H
#define ONDRIX_DATAGEN_LIQUID_H

#include <string>
#include <vector>

namespace ondrix::datagen {

struct Liquid {
  std::string name;      // element name for the header, e.g. "rubidium"
  std::string coh_file;  // output file of the coherent S(q,w)
  std::string inc_file;  // output file of the incoherent S(q,w)
  double T;              // K
  double mass_density;   // g/cm^3
  double molar_mass;     // g/mol
  double sigma_coh;      // barns
  double sigma_inc;      // barns
  double sigma_abs;      // barns at 2200 m/s
  double D;              // self-diffusion coefficient, m^2/s
  double eta;            // hard-sphere packing fraction
  double einstein_meV;   // hbar times the Einstein frequency, meV
  double viscosity;      // shear viscosity, Pa s
  double q_step;         // 1/Angs; q grid is q_step, 2 q_step, ... q_count q_step
  int q_count;
  double w_step;  // meV; w grid is -w_max ... w_max
  double w_max;
};

// Boltzmann constant as the S(q,w) reader applies it (1/11.605 meV/K), so that the files'
// detailed balance is the one the program checks and undoes.
inline constexpr double READER_KB_MEV_PER_K = 1.0 / 11.605;

// Number of atoms per Angs^3.
double number_density(const Liquid& liquid);

// Percus-Yevick static structure factor of hard spheres of packing fraction eta and
// diameter sigma (Angs) at q (1/Angs), from the direct correlation function by quadrature.
double percus_yevick_sq(double q, double eta, double sigma);

// Hard-sphere diameter (Angs) of packing fraction eta at number density rho (1/Angs^3):
// eta = pi rho sigma^3 / 6.
double hard_sphere_diameter(double rho, double eta);

// Position of the main maximum of the Percus-Yevick S(q), 1/Angs.
double percus_yevick_peak(double eta, double sigma);

// Dawson's integral F(x) = exp(-x^2) integral_0^x exp(t^2) dt, relative error below 1e-9.
double dawson(double x);

struct LiquidFiles {
  std::string coherent;
  std::string incoherent;
  // Per q row: share of the model's zeroth moment that lies beyond the table's w range.
  std::vector<double> coherent_outside;
  std::vector<double> incoherent_outside;
};

// Texts of the two S(q,w) files, and what they leave out.
LiquidFiles liquid_files(const Liquid& liquid);

}  // namespace ondrix::datagen

#endif
