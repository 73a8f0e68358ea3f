// The shipped powder line files (Al.laz, V.laz, Nb.laz) against crystallography: the
// reflections of the fcc and bcc lattices, their multiplicities, structure factors and
// Debye-Waller factors, and the header keywords the powder reader looks for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/data_files.h"

namespace ondrix::test {
namespace {

constexpr double PI = 3.14159265358979323846;

struct Crystal {
  const char* file;
  bool fcc;          // else bcc
  double a;          // lattice constant, Angs
  double sigma_coh;  // barns per atom (Sears 1992)
  double sigma_inc;
  double sigma_abs;
  double molar_mass;  // g/mol
  double debye_T;     // K (Kittel)
};

const Crystal CRYSTALS[] = {
    {"Al.laz", true, 4.0495, 1.495, 0.0082, 0.231, 26.98, 428},
    {"V.laz", false, 3.024, 0.0184, 5.08, 5.08, 50.94, 380},
    {"Nb.laz", false, 3.3004, 6.253, 0.0024, 1.15, 92.91, 275},
};

void PrintTo(const Crystal& c, std::ostream* os) {
  *os << c.file;
}

// Multiplicity of {hkl} in the cubic holohedry m-3m (textbook table, h >= k >= l >= 0).
int cubic_multiplicity(int h, int k, int l) {
  if (k == 0) return 6;                 // {h00}
  if (h == k && k == l) return 8;       // {hhh}
  if (l == 0) return h == k ? 12 : 24;  // {hh0}, {hk0}
  if (h == k || k == l) return 24;      // {hhl}, {hkk}
  return 48;                            // {hkl}
}

bool reflection_allowed(bool fcc, int h, int k, int l) {
  if (fcc) return (h % 2 == k % 2) && (k % 2 == l % 2);  // unmixed indices
  return (h + k + l) % 2 == 0;
}

struct Family {
  int h, k, l;
};

// All families with d >= d_min, by decreasing d.
std::vector<Family> expected_families(bool fcc, double a, double d_min) {
  std::vector<Family> out;
  const int m = static_cast<int>(a / d_min) + 1;
  for (int n = 1; n <= m * m; ++n) {
    if (a / std::sqrt(n) < d_min) break;
    for (int h = m; h >= 0; --h)
      for (int k = h; k >= 0; --k)
        for (int l = k; l >= 0; --l)
          if (h * h + k * k + l * l == n && reflection_allowed(fcc, h, k, l))
            out.push_back({h, k, l});
  }
  return out;
}

class PowderFile : public ::testing::TestWithParam<Crystal> {};

TEST_P(PowderFile, HeaderHasTheReaderKeywordsAndNoOthers) {
  const Crystal c = GetParam();
  const DataFile f = read_data_file(c.file);
  ASSERT_EQ(f.blocks.size(), 1u) << c.file << ": a powder file is one block";
  // Cell volume and the atoms of the cell as the scattering unit; per-atom cross sections.
  // Column j must not be 4: with powder_barns set the reader would take the file for
  // another format with |F|^2 in fm^2.
  expect_header_keywords(c.file, f.header,
                         {{"Vc", std::pow(c.a, 3)},
                          {"nb_atoms", c.fcc ? 4 : 2},
                          {"sigma_coh", c.sigma_coh},
                          {"sigma_inc", c.sigma_inc},
                          {"sigma_abs", c.sigma_abs},
                          {"Temperature", 293},
                          {"column_d", 4},
                          {"column_j", 5},
                          {"column_F2", 6},
                          {"column_DW", 7}});
}

TEST_P(PowderFile, ListsEveryAllowedReflectionDownToHalfAnAngstrom) {
  const Crystal c = GetParam();
  const DataFile f = read_data_file(c.file);
  ASSERT_EQ(f.blocks.size(), 1u);
  const Block& b = f.blocks[0];
  ASSERT_EQ(b.columns, 7);
  const std::vector<Family> want = expected_families(c.fcc, c.a, 0.5);
  ASSERT_EQ(b.rows, static_cast<int64_t>(want.size()));
  for (int64_t i = 0; i < b.rows; ++i) {
    const int h = static_cast<int>(b.at(i, 0));
    const int k = static_cast<int>(b.at(i, 1));
    const int l = static_cast<int>(b.at(i, 2));
    const double n = h * h + k * k + l * l;
    SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(i) + ": " + std::to_string(h) +
                 std::to_string(k) + std::to_string(l));
    // Same families, in order of decreasing d (families of equal d in any order).
    const Family& w = want[static_cast<std::size_t>(i)];
    EXPECT_EQ(n, w.h * w.h + w.k * w.k + w.l * w.l);
    EXPECT_TRUE(reflection_allowed(c.fcc, h, k, l));
    EXPECT_NEAR(b.at(i, 3), c.a / std::sqrt(n), 1e-6 * c.a);
    EXPECT_EQ(b.at(i, 4), cubic_multiplicity(h, k, l));
  }
}

TEST(PowderFile, FirstMultiplicitiesAreTheTextbookOnes) {
  const std::vector<double> fcc = {8, 6, 12, 24, 8, 6, 24, 24, 24};  // 111 200 220 311 222 ...
  const std::vector<double> bcc = {12, 6, 24, 12, 24, 8};            // 110 200 211 220 310 222
  for (const auto& [file, want] : {std::pair{"Al.laz", fcc}, std::pair{"V.laz", bcc}}) {
    const DataFile f = read_data_file(file);
    ASSERT_EQ(f.blocks.size(), 1u) << file;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(f.blocks[0].at(static_cast<int64_t>(i), 4), want[i]) << file << " line " << i;
  }
}

TEST_P(PowderFile, StructureFactorAndDebyeWallerFollowThePhysics) {
  const Crystal c = GetParam();
  const DataFile f = read_data_file(c.file);
  ASSERT_EQ(f.blocks.size(), 1u);
  const Block& b = f.blocks[0];
  // Every allowed reflection of a monatomic fcc (bcc) cell has F = 4b (2b); b^2 = sigma/4pi,
  // and 1 barn is the unit of the column (the instrument reads it with powder_barns = 1).
  const double atoms = c.fcc ? 4 : 2;
  const double f2 = atoms * atoms * c.sigma_coh / (4 * PI);
  // DW = exp(-B / 2d^2): one B for all lines. The Debye model bounds it at T between the
  // classical value and the classical value plus the zero-point motion.
  const double hbar = 1.054571817e-34, kb = 1.380649e-23, amu = 1.66053906660e-27;
  const double T = 293, m = c.molar_mass * amu;
  const double unit = 8 * PI * PI * 3 * hbar * hbar / (m * kb * c.debye_T) * 1e20;  // Angs^2
  const double b_classical = unit * T / c.debye_T;
  const double b_zero_point = unit / 4;
  const double b_first = -2 * b.at(0, 3) * b.at(0, 3) * std::log(b.at(0, 6));
  EXPECT_GT(b_first, b_classical) << c.file;
  EXPECT_LT(b_first, b_classical + b_zero_point) << c.file;
  for (int64_t i = 0; i < b.rows; ++i) {
    EXPECT_NEAR(b.at(i, 5), f2, 2e-3 * f2) << c.file << " line " << i;
    const double d = b.at(i, 3);
    EXPECT_NEAR(b.at(i, 6), std::exp(-b_first / (2 * d * d)), 1e-6) << c.file << " line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Crystals, PowderFile, ::testing::ValuesIn(CRYSTALS), [](const auto& info) {
  std::string n = info.param.file;
  return n.substr(0, n.find('.'));
});

}  // namespace
}  // namespace ondrix::test
