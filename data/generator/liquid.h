// generator/liquid.h: dynamic structure factors of a simple monatomic liquid: a hard-sphere
// (Percus-Yevick) static structure factor with diffusive (Lorentzian) dynamics.
#ifndef ONDRIX_DATAGEN_LIQUID_H
#define ONDRIX_DATAGEN_LIQUID_H

#include <string>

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
  double q_step;         // 1/Angs; q grid is q_step, 2 q_step, ... q_count q_step
  int q_count;
  double w_step;  // meV; w grid is -w_max ... w_max
  double w_max;
};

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

struct LiquidFiles {
  std::string coherent;
  std::string incoherent;
};

// Texts of the two S(q,w) files.
LiquidFiles liquid_files(const Liquid& liquid);

}  // namespace ondrix::datagen

#endif
