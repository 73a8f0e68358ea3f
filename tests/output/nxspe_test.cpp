// NXSPE spectra from an angle-time map: the energy bins, the conservation of each tube's
// intensity, where an elastic line lands, the tubes' angles; and the files of a save.
#include "output/nxspe.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "output/datafile.h"
#include "output/output_fixture.h"
#include "runtime/constants.h"

namespace {

using ondrix::output::Beamline;
using ondrix::output::NxspeSpectra;

constexpr double EI = 20.4468;  // meV, about 2 Angs
constexpr double RADIUS = 4;    // m

double flight_time() {  // elastic, sample to bank
  return RADIUS / std::sqrt(EI / ondrix::VS2E);
}

Beamline bank() {
  Beamline b;
  b.set = true;
  b.energy = EI;
  b.bank_radius = RADIUS;
  b.bank_height = 3;
  b.angle_time_maps = {"M_total"};
  return b;
}

// A map of `tubes` angle bins over [-30, 140] degrees and `times` time bins over
// [0.5 t0, 2 t0], x first, as the bank's monitors hand it over.
struct Map {
  Map(int64_t tubes_, int64_t times_)
      : tubes(tubes_),
        times(times_),
        n(static_cast<size_t>(tubes_ * times_), 1.0),
        i(n.size(), 0.0),
        e(n.size(), 0.0) {}
  DetectorData record() {
    return zqdetector_import("Ondrix", "M_total", "map", tubes, times, 1, "Angle [deg]", "TOF [s]",
                             "Signal per bin", "An", "TO", "I", -30, 140, 0.5 * flight_time(),
                             2 * flight_time(), 0, 0, "M_total.A_t", n.data(), i.data(), e.data(),
                             Coords{0, 0, 0});
  }
  double& at(int64_t tube, int64_t time) { return i[static_cast<size_t>(tube * times + time)]; }
  int64_t tubes, times;
  std::vector<double> n, i, e;
};

TEST(NxspeSpectra, EnergyBinsAreTheElasticTimeBinWidthWithAnEdgeAtZero) {
  Map map(3, 468);
  NxspeSpectra sp;
  ASSERT_TRUE(ondrix::output::nxspe_spectra(map.record(), bank(), sp));
  ASSERT_EQ(sp.energy.size(), static_cast<size_t>(sp.bins + 1));
  const double width = 2 * EI * (1.5 / 468);  // |dw/dt| at t0 times the time bin
  for (size_t k = 1; k < sp.energy.size(); ++k) {
    ASSERT_GT(sp.energy[k], sp.energy[k - 1]);
    EXPECT_NEAR(sp.energy[k] - sp.energy[k - 1], width, 1e-12 * width);
  }
  EXPECT_EQ(std::count(sp.energy.begin(), sp.energy.end(), 0.0), 1);
  // Energy transfer over [0.5 t0, 2 t0]: E_f from 4 Ei down to Ei / 4.
  EXPECT_LE(sp.energy.front(), -3 * EI);
  EXPECT_GT(sp.energy.front(), -3 * EI - width);
  EXPECT_GE(sp.energy.back(), 0.75 * EI);
  EXPECT_LT(sp.energy.back(), 0.75 * EI + width);
}

TEST(NxspeSpectra, EachTubeKeepsItsIntensityAndNothingIsNaN) {
  Map map(4, 50);
  for (int64_t t = 0; t < 4; ++t)
    for (int64_t j = 0; j < 50; ++j) {
      map.at(t, j) = std::pow(1.7, static_cast<double>((t * 7 + j * 3) % 11)) * (t + 1);
      map.e[static_cast<size_t>(t * 50 + j)] = 0.1 * map.at(t, j);
    }
  NxspeSpectra sp;
  ASSERT_TRUE(ondrix::output::nxspe_spectra(map.record(), bank(), sp));
  ASSERT_EQ(sp.data.size(), static_cast<size_t>(4 * sp.bins));
  for (int64_t t = 0; t < 4; ++t) {
    double over_time = 0, over_energy = 0;
    for (int64_t j = 0; j < 50; ++j) over_time += map.at(t, j);
    for (int64_t k = 0; k < sp.bins; ++k)
      over_energy += sp.data[static_cast<size_t>(t * sp.bins + k)] *
                     (sp.energy[static_cast<size_t>(k + 1)] - sp.energy[static_cast<size_t>(k)]);
    EXPECT_NEAR(over_energy, over_time, 1e-12 * over_time) << "tube " << t;
  }
  for (size_t k = 0; k < sp.data.size(); ++k) {
    ASSERT_TRUE(std::isfinite(sp.data[k]));
    ASSERT_TRUE(std::isfinite(sp.error[k]));
    ASSERT_GE(sp.error[k], 0);
  }
}

TEST(NxspeSpectra, ElasticTimeBinsLandNextToZeroTransfer) {
  // With 468 time bins over [0.5 t0, 2 t0], t0 is the edge between bins 155 and 156.
  Map map(2, 468);
  map.at(0, 155) = 1;  // just faster than elastic: neutron energy gain, w < 0
  map.at(1, 156) = 1;  // just slower: w > 0
  NxspeSpectra sp;
  ASSERT_TRUE(ondrix::output::nxspe_spectra(map.record(), bank(), sp));
  const auto zero = std::find(sp.energy.begin(), sp.energy.end(), 0.0) - sp.energy.begin();
  const auto peak = [&](int64_t tube) {
    const auto row = sp.data.begin() + tube * sp.bins;
    return std::max_element(row, row + sp.bins) - row;
  };
  EXPECT_EQ(peak(0), zero - 1);
  EXPECT_EQ(peak(1), zero);
  // Nearly all of it: the bins are as wide as the time bin at the elastic line.
  const double width = sp.energy[1] - sp.energy[0];
  EXPECT_GT(sp.data[static_cast<size_t>(zero - 1)] * width, 0.99);
  EXPECT_GT(sp.data[static_cast<size_t>(sp.bins + zero)] * width, 0.99);
}

TEST(NxspeSpectra, TubesHaveTheAbsoluteAngleOfTheBinCentreAndItsSide) {
  Map map(17, 10);  // 10 degree bins from -30: centres -25, -15, -5, 5, ...
  NxspeSpectra sp;
  ASSERT_TRUE(ondrix::output::nxspe_spectra(map.record(), bank(), sp));
  ASSERT_EQ(sp.polar.size(), 17u);
  for (size_t t = 0; t < 17; ++t) {
    const double centre = -25 + 10 * static_cast<double>(t);
    EXPECT_NEAR(sp.polar[t], std::fabs(centre), 1e-12);
    EXPECT_EQ(sp.azimuthal[t], centre < 0 ? 180 : 0);
    EXPECT_NEAR(sp.polar_width[t], 10, 1e-12);
    EXPECT_EQ(sp.distance[t], RADIUS);
  }
}

TEST(NxspeSpectra, TimeLimitsThatGiveNoFiniteEnergyAreRefused) {
  std::vector<double> n(4, 1), i(4, 1);
  const DetectorData d = zqdetector_import(
      "Ondrix", "M_total", "map", 2, 2, 1, "Angle [deg]", "TOF [s]", "", "An", "TO", "I", -30, 140,
      0, 1e-3, 0, 0, "M_total.A_t", n.data(), i.data(), nullptr, Coords{0, 0, 0});
  NxspeSpectra sp;
  EXPECT_FALSE(ondrix::output::nxspe_spectra(d, bank(), sp));
}

class NxspeSave : public ondrix::test::OutputTest {
 protected:
  void TearDown() override {
    ondrix::output::nxspe_reset();
    ondrix::output::nexus_set_beamline({});
    OutputTest::TearDown();
  }
};

TEST_F(NxspeSave, TheNxspeFormatWritesTheTextFileAndTheMapsFileAndAFailureWarns) {
  set_format("NXSPE");
  ondrix::output::nexus_set_beamline(bank());
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  EXPECT_STREQ(zqrun().zqformat, "Ondrix");  // the text files are the default format's
  ASSERT_TRUE(ondrix::output::nxspe_selected());
  Map map(3, 20);
  map.at(1, 5) = 2;
  const auto save = [&] {
    zqdetector_out_2D("map", "Angle [deg]", "TOF [s]", -30, 140, 0.5 * flight_time(),
                      2 * flight_time(), 3, 20, map.n.data(), map.i.data(), map.e.data(),
                      "M_total.A_t", "M_total", Coords{});
  };
  save();
  EXPECT_TRUE(exists("M_total.A_t"));
  const std::string path = dir() + "/M_total.nxspe";
  const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  EXPECT_GT(H5Lexists(f, "/entry/data/data", H5P_DEFAULT), 0);
  H5Fclose(f);
  zqsiminfo_close();

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // the rename over it fails
  testing::internal::CaptureStderr();
  save();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not write output file '" + path + "' (nxspe_save)\n");
  EXPECT_TRUE(ondrix::output::write_failed());
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(e.path().extension().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
