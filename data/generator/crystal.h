// generator/crystal.h: powder line files of cubic elements (fcc, bcc) from their lattice
// constant, coherent scattering length and Debye temperature.
#ifndef ONDRIX_DATAGEN_CRYSTAL_H
#define ONDRIX_DATAGEN_CRYSTAL_H

#include <string>
#include <vector>

namespace ondrix::datagen {

enum class Centring { Face, Body };  // fcc (F) or bcc (I) Bravais lattice

struct CubicElement {
  std::string file;   // output file name, e.g. "Al.laz"
  std::string name;   // element name for the header, e.g. "aluminium"
  Centring centring;  // lattice type
  double a;           // lattice constant, Angs
  double b_coh;       // bound coherent scattering length, fm
  double sigma_coh;   // barns per atom
  double sigma_inc;   // barns per atom
  double sigma_abs;   // barns per atom at 2200 m/s
  double molar_mass;  // g/mol
  double debye_T;     // Debye temperature, K
  double T;           // temperature of the Debye-Waller factor, K
  double d_min;       // smallest d-spacing listed, Angs
};

// One family {hkl} of equivalent reflections, h >= k >= l >= 0.
struct Reflection {
  int h, k, l;
  int n;           // h^2 + k^2 + l^2
  int equivalent;  // number of (h,k,l) vectors in the family
};

// Every family allowed by the centring with d = a/sqrt(n) >= d_min, by increasing n,
// then decreasing h, k.
std::vector<Reflection> reflections(Centring centring, double a, double d_min);

// Atoms in the conventional cubic cell: 4 (fcc) or 2 (bcc).
int atoms_per_cell(Centring centring);

// Isotropic Debye-Waller parameter B = 8 pi^2 <u_x^2> of the Debye model, Angs^2.
double debye_b(double molar_mass, double debye_T, double T);

// Text of the powder line file.
std::string powder_file(const CubicElement& element);

}  // namespace ondrix::datagen

#endif
