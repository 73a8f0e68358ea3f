// runtime/constants.h: physical and numeric constants shared by the subsystems.
// Each value is the one the instrument's formulas were written with; keep them here only.
#ifndef ONDRIX_RUNTIME_CONSTANTS_H
#define ONDRIX_RUNTIME_CONSTANTS_H

namespace ondrix {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double DEG2RAD = 0.017453292519943295;  // pi/180
inline constexpr double RAD2DEG = 57.29577951308232;     // 180/pi

// Neutron: speed [m/s] = V2K^-1 * k [1/Angs]; energy [meV] = VS2E * v^2.
inline constexpr double K2V = 629.622368;
inline constexpr double V2K = 1.58825361e-3;
inline constexpr double VS2E = 5.22703725e-6;
inline constexpr double SE2V = 437.393377;
// E [meV] = 81.81 / lambda^2 [Angs]
inline constexpr double E_LAMBDA2 = 81.81;

inline constexpr double GRAVITY = 9.81;  // m/s^2, along -y of the fixed frame

// Largest float, used for infinities read from tables.
inline constexpr double FLT_MAX_D = 3.4028234663852886e38;

// CODATA 2018 recommended values, used by the data generator (data/generator) to make the
// shipped sample files from physics; the simulation itself keeps the values above.
inline constexpr double CODATA_HBAR_MEV_S = 6.582119569e-13;   // reduced Planck constant, meV s
inline constexpr double CODATA_HBAR_J_S = 1.054571817e-34;     // reduced Planck constant, J s
inline constexpr double CODATA_KB_MEV_PER_K = 8.617333262e-2;  // Boltzmann constant, meV/K
inline constexpr double CODATA_KB_J_PER_K = 1.380649e-23;      // Boltzmann constant, J/K
inline constexpr double CODATA_AMU_KG = 1.66053906660e-27;     // atomic mass constant, kg
inline constexpr double CODATA_AVOGADRO = 6.02214076e23;       // Avogadro constant, 1/mol

}  // namespace ondrix

#endif
