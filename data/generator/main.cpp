// generator/main.cpp: kolvane-datagen writes the sample data files shipped in data/.
// Usage: kolvane-datagen [output directory]   (default: the current directory)
// Every constant is a published value; data/README.md names the sources.
#include <cstdio>
#include <string>
#include <vector>

#include "crystal.h"
#include "liquid.h"
#include "text.h"

namespace {

using ondrix::datagen::Centring;
using ondrix::datagen::CubicElement;
using ondrix::datagen::Liquid;

// Lattice constants: aluminium, vanadium and niobium at room temperature. Scattering
// lengths and cross sections: Sears (1992). Molar masses: IUPAC standard atomic weights.
// Debye temperatures: Kittel, Introduction to Solid State Physics.
const std::vector<CubicElement> kCrystals = {
    {"Al.laz", "aluminium", Centring::Face, 4.0495, 3.449, 1.495, 0.0082, 0.231, 26.9815385, 428,
     293, 0.5},
    {"V.laz", "vanadium", Centring::Body, 3.024, -0.3824, 0.0184, 5.08, 5.08, 50.9415, 380, 293,
     0.5},
    {"Nb.laz", "niobium", Centring::Body, 3.3004, 7.054, 6.253, 0.0024, 1.15, 92.90637, 275, 293,
     0.5},
};

// Liquid rubidium just above its melting point (312.5 K).
const Liquid kRubidium = {
    "rubidium",
    "Rb_liq_coh.sqw",
    "Rb_liq_inc.sqw",
    320.0,   // K
    1.46,    // g/cm^3
    85.468,  // g/mol
    6.32,
    0.5,
    0.38,
    2.6e-9,   // m^2/s
    0.45,     // hard-sphere packing fraction of the liquid alkali metals at melting
    4.0,      // meV, hbar Omega_E
    0.67e-3,  // Pa s, shear viscosity near melting
    0.0625,
    160,  // q: 0.0625 ... 10 1/Angs
    0.25,
    64.0,  // w: -64 ... 64 meV
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "Usage: %s [output directory]\n", argv[0]);
    return 1;
  }
  const std::string dir = argc == 2 ? std::string(argv[1]) + "/" : std::string();
  bool ok = true;
  auto put = [&](const std::string& name, const std::string& text) {
    if (ondrix::datagen::write_file(dir + name, text)) {
      std::printf("kolvane-datagen: wrote %s%s\n", dir.c_str(), name.c_str());
    } else {
      std::fprintf(stderr, "kolvane-datagen: can not write %s%s\n", dir.c_str(), name.c_str());
      ok = false;
    }
  };
  for (const CubicElement& c : kCrystals) put(c.file, ondrix::datagen::powder_file(c));
  const auto liquid = ondrix::datagen::liquid_files(kRubidium);
  put(kRubidium.coh_file, liquid.coherent);
  put(kRubidium.inc_file, liquid.incoherent);
  std::printf("kolvane-datagen: %s, share of each q row's zeroth moment beyond |w| = %g meV\n",
              kRubidium.name.c_str(), kRubidium.w_max);
  std::printf("  q [1/Angs]  coherent  incoherent\n");
  for (std::size_t i = 0; i < liquid.coherent_outside.size(); ++i)
    std::printf("  %-10g  %-8.2g  %.2g\n", static_cast<double>(i + 1) * kRubidium.q_step,
                liquid.coherent_outside[i], liquid.incoherent_outside[i]);
  return ok ? 0 : 1;
}
