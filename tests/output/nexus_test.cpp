// The HDF5 writer: layout of the NXdata groups, event lists across saves, and the save
// hooks (the file replaced by a rename, a failed write reported).
#include "output/nexus.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/datafile.h"
#include "output/output_fixture.h"

namespace {

using ondrix::output::NexusRun;
using ondrix::output::NexusWriter;

// Read-only view of a written file through the library's C interface.
class H5Reader {
 public:
  // Opens read-only and keeps the handle even when opening fails; a negative handle is what ok()
  // reports and what the destructor skips closing.
  explicit H5Reader(const std::string& path)
      : file_(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
  ~H5Reader() {
    if (file_ >= 0) H5Fclose(file_);
  }
  bool ok() const { return file_ >= 0; }
  // H5Lexists gives a positive value when the link is there, zero when it is absent and a negative
  // value on error, so only a positive result counts as present.
  bool exists(const std::string& path) const {
    return H5Lexists(file_, path.c_str(), H5P_DEFAULT) > 0;
  }
  // Gets the rank and then the extent of each dimension; a scalar dataspace has rank zero and
  // yields an empty vector, which SingleValueIsScalars checks for.
  std::vector<hsize_t> shape(const std::string& path) const {
    const hid_t d = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
    const hid_t s = H5Dget_space(d);
    std::vector<hsize_t> dims(static_cast<size_t>(H5Sget_simple_extent_ndims(s)));
    H5Sget_simple_extent_dims(s, dims.data(), nullptr);
    H5Sclose(s);
    H5Dclose(d);
    return dims;
  }
  // Reads every element converted to native double in storage order; the buffer is sized from the
  // point count, so a scalar dataset gives one element.
  std::vector<double> doubles(const std::string& path) const {
    const hid_t d = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
    const hid_t s = H5Dget_space(d);
    std::vector<double> v(static_cast<size_t>(H5Sget_simple_extent_npoints(s)));
    H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    H5Sclose(s);
    H5Dclose(d);
    return v;
  }
  std::vector<double> attr_doubles(const std::string& object, const char* name) const {
    const hid_t a = H5Aopen_by_name(file_, object.c_str(), name, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t s = H5Aget_space(a);
    std::vector<double> v(static_cast<size_t>(H5Sget_simple_extent_npoints(s)));
    H5Aread(a, H5T_NATIVE_DOUBLE, v.data());
    H5Sclose(s);
    H5Aclose(a);
    return v;
  }
  // Returns -1 unless the attribute holds exactly one value, so an array attribute fails a
  // single-number check instead of passing on its first element.
  double attr_double(const std::string& object, const char* name) const {
    const std::vector<double> v = attr_doubles(object, name);
    return v.size() == 1 ? v[0] : -1;
  }
  // A text attribute (one text or an array of them), texts joined by "|".
  std::string attr_text(const std::string& object, const char* name) const {
    const hid_t a = H5Aopen_by_name(file_, object.c_str(), name, H5P_DEFAULT, H5P_DEFAULT);
    if (a < 0) return "<none>";
    const hid_t s = H5Aget_space(a);
    std::vector<char*> texts(static_cast<size_t>(H5Sget_simple_extent_npoints(s)));
    // Reads through a variable-length UTF-8 string type, so the library allocates each string;
    // each is copied, then freed with H5free_memory, and a null entry counts as empty.
    const hid_t t = H5Tcopy(H5T_C_S1);
    H5Tset_size(t, H5T_VARIABLE);
    H5Tset_cset(t, H5T_CSET_UTF8);
    H5Aread(a, t, texts.data());
    std::string out;
    for (char* text : texts) {
      if (!out.empty()) out += '|';
      out += text ? text : "";
      H5free_memory(text);
    }
    H5Tclose(t);
    H5Sclose(s);
    H5Aclose(a);
    return out;
  }

 private:
  hid_t file_;
};

// Run metadata handed to finish(); the 2.5 given for wavelength is what
// /entry/parameters/wavelength is later checked against.
NexusRun stand_in_run() {
  NexusRun run;
  run.program = "Velmora";
  run.instrument = "Kolvane";
  run.parameters = {{"wavelength", 0, 2.5, 0, ""}, {"sample", 2, 0, 0, "Rb.sqw"}};
  return run;
}

class NexusTest : public ondrix::test::OutputTest {
 protected:
  // Every test here starts with the format set to HDF5; the event-list test switches it away only
  // around one import.
  void SetUp() override {
    OutputTest::SetUp();
    set_format("HDF5");
  }
  // Three bins over [0, 3] from the fixture arrays: bin width 1, so the centres are 0.5, 1.5 and
  // 2.5, and the counts and intensities sum to 3 and 0.75.
  DetectorData import_1d(const char* component, const char* filename) {
    return zqdetector_import(zqrun().zqformat, component, "title", 3, 1, 1, "Angle [deg]",
                             "Intensity", "Signal per bin", "A", "(I,I_err)", "I", 0, 3, 0, 0, 0, 0,
                             filename, n1_, i1_, i2_, Coords{0, 0, 1});
  }
  std::string file() const { return dir() + "/out.h5"; }

  // The last bin is zero in all three arrays, so the totals are just the first two bins.
  const double n1_[3] = {2, 1, 0};
  const double i1_[3] = {0.5, 0.25, 0};
  const double i2_[3] = {0.125, 0.0625, 0};
};

TEST_F(NexusTest, OneDimensionalSetHoldsTheRecordsDoublesAndBinCentres) {
  const DetectorData d = import_1d("Mon", "mon.A");
  NexusWriter w;
  // begin opens the file, add returns the path of the group it made, and finish writes the run
  // metadata; the file is read only after finish.
  ASSERT_TRUE(w.begin(file()));
  EXPECT_EQ(w.add(d), "/entry/instrument/Mon/data");
  ASSERT_TRUE(w.finish(stand_in_run()));

  const H5Reader r(file());
  ASSERT_TRUE(r.ok());
  const std::string g = "/entry/instrument/Mon/data";
  EXPECT_EQ(r.attr_text("/entry/instrument/Mon", "NX_class"), "NXmonitor");
  EXPECT_EQ(r.attr_text(g, "NX_class"), "NXdata");
  EXPECT_EQ(r.attr_text(g, "signal"), "data");
  EXPECT_EQ(r.attr_text(g, "axes"), "Angle");
  // The signal dataset holds the intensities as passed and the counts go to "events".
  EXPECT_EQ(r.doubles(g + "/data"), std::vector<double>(i1_, i1_ + 3));
  EXPECT_EQ(r.doubles(g + "/events"), std::vector<double>(n1_, n1_ + 3));
  EXPECT_EQ(r.doubles(g + "/data_errors"),
            std::vector<double>(d.error_array, d.error_array + 3));  // as the text prints them
  EXPECT_EQ(r.attr_text(g + "/data", "units"), "s^-1");
  EXPECT_EQ(r.attr_text(g + "/data_errors", "units"), "s^-1");
  // Errors go to data_errors only; no dataset named "errors" is written beside it.
  EXPECT_FALSE(r.exists(g + "/errors"));
  // Three bins on [0, 3]: centres 0.5, 1.5, 2.5.
  EXPECT_EQ(r.doubles(g + "/Angle"), (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(r.attr_text(g + "/Angle", "units"), "degree");
  EXPECT_EQ(r.attr_text(g + "/Angle", "long_name"), "Angle [deg]");
  EXPECT_EQ(r.attr_doubles(g + "/Angle", "limits"), (std::vector<double>{0, 3}));
  // I = 0.5 + 0.25 + 0 = 0.75 and N = 2 + 1 + 0 = 3.
  EXPECT_EQ(r.attr_double(g, "I"), 0.75);
  EXPECT_EQ(r.attr_double(g, "N"), 3);
  EXPECT_EQ(r.attr_double(g, "ERR"), d.total_error);
  EXPECT_EQ(r.attr_text("/entry", "NX_class"), "NXentry");
  EXPECT_EQ(r.attr_text("/entry/instrument", "NX_class"), "NXinstrument");
  EXPECT_EQ(r.doubles("/entry/parameters/wavelength"), std::vector<double>{2.5});
}

TEST_F(NexusTest, MapIsStoredXFirstWithBothAxesAndASecondSetGetsItsOwnGroup) {
  const double n[6] = {1, 1, 1, 1, 1, 1};
  const double i[6] = {1, 2, 3, 4, 5, 6};  // element (ix, iy) at ix * 3 + iy
  // Two x bins over [-1, 1] and three y bins over [0, 3]; no error array is given, which is why
  // data_errors is absent below.
  const DetectorData map = zqdetector_import(
      zqrun().zqformat, "Bank", "map", 2, 3, 1, "Angle [deg]", "TOF [s]", "Signal per bin", "An",
      "TO", "I", -1, 1, 0, 3, 0, 0, "bank.A_t", n, i, nullptr, Coords{0, 0, 0});
  NexusWriter w;
  ASSERT_TRUE(w.begin(file()));
  EXPECT_EQ(w.add(map), "/entry/instrument/Bank/data");
  // Later records for the same component get suffixed groups; the expected suffixes pair with the
  // extensions A and B of their filenames.
  EXPECT_EQ(w.add(import_1d("Bank", "bank.A")), "/entry/instrument/Bank/data_A");
  EXPECT_EQ(w.add(import_1d("Bank", "bank.B")), "/entry/instrument/Bank/data_B");
  ASSERT_TRUE(w.finish(stand_in_run()));

  const H5Reader r(file());
  const std::string g = "/entry/instrument/Bank/data";
  EXPECT_EQ(r.attr_text("/entry/instrument/Bank", "NX_class"), "NXdetector");
  // The shape is {x bins, y bins}, matching the ix * 3 + iy layout, so the flat values read back
  // in the order they were passed.
  EXPECT_EQ(r.shape(g + "/data"), (std::vector<hsize_t>{2, 3}));
  EXPECT_EQ(r.doubles(g + "/data"), std::vector<double>(i, i + 6));
  EXPECT_FALSE(r.exists(g + "/data_errors"));
  EXPECT_EQ(r.attr_text(g, "axes"), "Angle|TOF");
  // Bin width 1 on [-1, 1] gives centres -0.5 and 0.5; the TOF axis on [0, 3] gives 0.5, 1.5, 2.5.
  EXPECT_EQ(r.doubles(g + "/Angle"), (std::vector<double>{-0.5, 0.5}));
  EXPECT_EQ(r.doubles(g + "/TOF"), (std::vector<double>{0.5, 1.5, 2.5}));
  // Each axis names the dimension it runs along: Angle dimension 0, TOF dimension 1.
  EXPECT_EQ(r.attr_double(g, "Angle_indices"), 0);
  EXPECT_EQ(r.attr_double(g, "TOF_indices"), 1);
  EXPECT_TRUE(r.exists("/entry/instrument/Bank/data_B/data"));
}

TEST_F(NexusTest, SingleValueIsScalars) {
  const double v[3] = {4, 2.5, 1.75};  // N, I, I2
  const DetectorData d =
      zqdetector_import(zqrun().zqformat, "Total", "", 1, 1, 1, "I", "", "", "I", "", "", 0, 0, 0,
                        0, 0, 0, "", &v[0], &v[1], &v[2], Coords{});
  NexusWriter w;
  ASSERT_TRUE(w.begin(file()));
  w.add(d);
  ASSERT_TRUE(w.finish(stand_in_run()));
  const H5Reader r(file());
  // An empty shape means a scalar dataspace, not a one-element array.
  EXPECT_TRUE(r.shape("/entry/instrument/Total/data/data").empty());
  EXPECT_EQ(r.doubles("/entry/instrument/Total/data/data"), std::vector<double>{2.5});
  EXPECT_EQ(r.doubles("/entry/instrument/Total/data/data_errors"),
            std::vector<double>{d.total_error});
  EXPECT_EQ(r.doubles("/entry/instrument/Total/data/events"), std::vector<double>{4});
}

TEST_F(NexusTest, EventListHoldsTheRowsOfEverySaveSoFar) {
  // Monitors hand over only the rows that are new since the last save.
  const double first[4] = {1, 10, 2, 20};
  const double second[2] = {3, 30};
  NexusWriter w;
  // Each call runs a full begin-add-finish on the same file with the same writer; the row count is
  // passed negated, and only the import sees the list format.
  const auto save = [&](const double* rows, int64_t count) {
    ASSERT_TRUE(w.begin(file()));
    set_format("HDF5 list");
    const DetectorData d = zqdetector_import(
        zqrun().zqformat, "Events", "list", -count, 2, 1, "List of neutron events", "p x ", "", "",
        "", "", 1, 2, 1, 2, 0, 0, "events.p_x", nullptr, rows, nullptr, Coords{});
    set_format("HDF5");
    EXPECT_EQ(w.add(d), "/entry/instrument/Events/list");
    ASSERT_TRUE(w.finish(stand_in_run()));
  };
  // Two rows, then one row: the final dataset has three rows of two columns, so the second save
  // adds to the rows of the first instead of replacing them.
  save(first, 2);
  save(second, 1);
  const H5Reader r(file());
  const std::string g = "/entry/instrument/Events/list";
  EXPECT_EQ(r.shape(g + "/data"), (std::vector<hsize_t>{3, 2}));
  EXPECT_EQ(r.doubles(g + "/data"), (std::vector<double>{1, 10, 2, 20, 3, 30}));
  // The label "p x " yields the columns p and x; the trailing space adds no empty column.
  EXPECT_EQ(r.attr_text(g + "/data", "columns"), "p|x");
  EXPECT_EQ(r.attr_text(g, "signal"), "data");
}

TEST_F(NexusTest, EachSaveReplacesTheFileByARenameAndTheBlocksNameIt) {
  ondrix::output::nexus_select(zqrun().zqformat);
  ASSERT_TRUE(ondrix::output::nexus_selected());
  // The description file must be open so that the end of the save can record the file name and
  // group checked at the bottom.
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  const std::string path = dir() + "/ondrix.h5";
  const auto save = [&] {
    ondrix::output::nexus_begin_save();
    zqdetector_out_1D("t", "Angle [deg]", "I", "A", 0, 3, 3, n1_, i1_, i2_, "mon.A", "Mon",
                      Coords{});
    ondrix::output::nexus_end_save();
  };
  save();
  // Holds the first file open the way a reader would, to see what the second save does to it.
  std::FILE* earlier = std::fopen(path.c_str(), "rb");
  ASSERT_NE(earlier, nullptr);
  struct stat before {};
  ASSERT_EQ(fstat(fileno(earlier), &before), 0);
  save();
  struct stat after {
  }, held{};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(fstat(fileno(earlier), &held), 0);
  std::fclose(earlier);
  // A new file took the name; the one a reader held open was never written into again.
  EXPECT_NE(after.st_ino, before.st_ino);
  // A link count of zero means the old file was unlinked when the new one took its name, and its
  // unchanged size shows nothing was written into it.
  EXPECT_EQ(held.st_nlink, 0u);
  EXPECT_EQ(held.st_size, before.st_size);
  // Only ondrix.h5 and the description file remain; no temporary file survives a successful save.
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(e.path().extension(), e.path().filename() == "ondrix.h5" ? ".h5" : ".sim");
  EXPECT_TRUE(H5Reader(path).exists("/entry/instrument/Mon/data/data"));
  EXPECT_FALSE(exists("mon.A"));

  // Closing the description file writes it, after which it names the HDF5 file and the group of
  // the block.
  zqsiminfo_close();
  const std::string sim = read("ondrix.sim");
  EXPECT_NE(sim.find("  filename: ondrix.h5\n"), std::string::npos) << sim;
  EXPECT_NE(sim.find("  group: /entry/instrument/Mon/data\nend data\n"), std::string::npos) << sim;
}

TEST_F(NexusTest, FailedWriteWarnsAndFailsTheRun) {
  ondrix::output::nexus_select(zqrun().zqformat);
  // A directory in the file's place: the rename over it fails.
  std::filesystem::create_directory(dir() + "/ondrix.h5");
  // Standard error is captured so the warning can be compared exactly, path and hook name
  // included.
  testing::internal::CaptureStderr();
  ondrix::output::nexus_begin_save();
  zqdetector_out_1D("t", "Angle [deg]", "I", "A", 0, 3, 3, n1_, i1_, i2_, "mon.A", "Mon", Coords{});
  ondrix::output::nexus_end_save();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not write output file '" + dir() + "/ondrix.h5' (nexus_save)\n");
  EXPECT_TRUE(ondrix::output::write_failed());
  size_t files = 0;
  // The directory created in the file's place must be the only entry, so the temporary file was
  // removed after the rename failed.
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    EXPECT_EQ(e.path().filename(), "ondrix.h5");  // no temporary file left behind
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// A bank of four tubes over [-40, 40] degrees whose map "Bank" is angle against time,
// and the beam monitor "Beam".
ondrix::output::Beamline four_tubes() {
  ondrix::output::Beamline b;
  // Without set the beamline is ignored; intensity_units, for one, returns plain s^-1 for a
  // default Beamline.
  b.set = true;
  b.source_distance = 7;
  b.wavelength = 2;
  b.energy = 20.45;
  // A nonzero band keeps the intensity units at s^-1; with a band of zero they become
  // s^-1*angstrom^-1.
  b.energy_band = 0.1;
  b.bank_radius = 4;
  b.bank_height = 3;
  b.tube_width = 0.0254;
  b.tubes = 4;
  b.angle_min = -40;
  b.angle_max = 40;
  b.bank_monitors = {"Bank"};
  b.angle_time_maps = {"Bank"};
  b.beam_monitor = "Beam";
  b.sample.name = "Rb_liq";
  b.sample.temperature = 320;
  return b;
}

TEST_F(NexusTest, DefaultChainTubesSourceAndSampleFollowTheBeamline) {
  ondrix::output::nexus_set_beamline(four_tubes());
  const double n[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const double i[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Four angle bins over [-40, 40] give centres -30, -10, 10, 30; the intensity array is also
  // passed as the error array.
  const DetectorData map = zqdetector_import(
      zqrun().zqformat, "Bank", "map", 4, 2, 1, "Angle [deg]", "TOF [s]", "Signal per bin", "An",
      "TO", "I", -40, 40, 1e-3, 3e-3, 0, 0, "bank.A_t", n, i, i, Coords{0, 0, 0});
  NexusWriter w;
  ASSERT_TRUE(w.begin(file()));
  w.add(import_1d("Beam", "beam.x"));
  w.add(map);
  ASSERT_TRUE(w.finish(stand_in_run()));
  ondrix::output::nexus_set_beamline({});

  const H5Reader r(file());
  // The default attributes chain from the root to entry to the Bank map, the name listed in
  // angle_time_maps.
  EXPECT_EQ(r.attr_text("/", "default"), "entry");
  EXPECT_EQ(r.attr_text("/entry", "default"), "Bank");
  EXPECT_EQ(r.attr_text("/entry/Bank", "NX_class"), "NXdata");
  // /entry/Bank is an NXdata whose target names the map's group under the instrument, and it
  // carries the same values.
  EXPECT_EQ(r.attr_text("/entry/Bank", "target"), "/entry/instrument/Bank/data");
  EXPECT_EQ(r.doubles("/entry/Bank/data"), std::vector<double>(i, i + 8));
  EXPECT_EQ(r.attr_text("/entry/Bank/data", "units"), "s^-1");
  EXPECT_EQ(r.attr_text("/entry/Bank/TOF", "origin"), "sample");
  EXPECT_EQ(r.attr_text("/entry/Bank/Angle", "origin"), "<none>");
  EXPECT_EQ(r.attr_text("/entry/instrument/Bank", "NX_class"), "NXdetector");
  EXPECT_EQ(r.attr_text("/entry/instrument/Beam", "NX_class"), "NXmonitor");
  EXPECT_EQ(r.attr_text("/entry/Beam", "target"), "/entry/instrument/Beam");
  const std::string bank = "/entry/instrument/Bank/";
  // Polar angle is the absolute bin centre, 30, 10, 10, 30; azimuth is 180 on the negative side
  // and 0 on the positive; distance is bank_radius.
  EXPECT_EQ(r.doubles(bank + "polar_angle"), (std::vector<double>{30, 10, 10, 30}));
  EXPECT_EQ(r.doubles(bank + "azimuthal_angle"), (std::vector<double>{180, 180, 0, 0}));
  EXPECT_EQ(r.doubles(bank + "distance"), (std::vector<double>{4, 4, 4, 4}));
  EXPECT_EQ(r.attr_text(bank + "polar_angle", "units"), "degree");
  // Pixel width is tube_width and pixel height is bank_height.
  EXPECT_EQ(r.doubles(bank + "x_pixel_size"), std::vector<double>{0.0254});
  EXPECT_EQ(r.doubles(bank + "y_pixel_size"), std::vector<double>{3});
  // The source is placed at minus source_distance, while pre_sample_flightpath stores it as a
  // positive 7.
  EXPECT_EQ(r.doubles("/entry/instrument/source/distance"), std::vector<double>{-7});
  EXPECT_EQ(r.attr_text("/entry/instrument/source", "NX_class"), "NXsource");
  EXPECT_EQ(r.doubles("/entry/instrument/source/incident_energy"), std::vector<double>{20.45});
  EXPECT_EQ(r.doubles("/entry/pre_sample_flightpath"), std::vector<double>{7});
  EXPECT_EQ(r.attr_text("/entry/sample", "NX_class"), "NXsample");
  EXPECT_EQ(r.doubles("/entry/sample/temperature"), std::vector<double>{320});
  EXPECT_EQ(r.attr_text("/entry/program_name", "version"), KOLVANE_VERSION);
}

TEST_F(NexusTest, LargeArraysAreDeflatedAndReadBackTheSame) {
  // 64 x 64 = 4096 values, mostly zero; every 97th is 1/(k + 1), so k = 0 gives 1 and k = 97 gives
  // 1/98.
  std::vector<double> n(64 * 64, 0), i(64 * 64, 0);
  for (size_t k = 0; k < i.size(); k += 97) i[k] = n[k] = 1.0 / static_cast<double>(k + 1);
  const DetectorData map = zqdetector_import(
      zqrun().zqformat, "Big", "map", 64, 64, 1, "x [m]", "y [m]", "Signal per bin", "x", "y", "I",
      0, 1, 0, 1, 0, 0, "big.x_y", n.data(), i.data(), nullptr, Coords{0, 0, 0});
  NexusWriter w;
  ASSERT_TRUE(w.begin(file()));
  w.add(map);
  ASSERT_TRUE(w.finish(stand_in_run()));
  const H5Reader r(file());
  // Exact equality after reading back shows the compression lost nothing.
  EXPECT_EQ(r.doubles("/entry/instrument/Big/data/data"), i);
  // Opened again directly because H5Reader gives no access to creation property lists.
  const hid_t f = H5Fopen(file().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, "/entry/instrument/Big/data/data", H5P_DEFAULT);
  const hid_t p = H5Dget_create_plist(d);
  // Exactly one filter, deflate, on a chunked layout, which filters need in HDF5.
  ASSERT_EQ(H5Pget_nfilters(p), 1);
  EXPECT_EQ(H5Pget_filter2(p, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            H5Z_FILTER_DEFLATE);
  EXPECT_EQ(H5Pget_layout(p), H5D_CHUNKED);
  H5Pclose(p);
  H5Dclose(d);
  H5Fclose(f);
}

TEST(NexusUnits, LabelUnitsBecomeUdunitsNames) {
  const struct {
    const char *label, *udunits;
  } cases[] = {{"Angs-1", "angstrom^-1"},
               {"Angs", "angstrom"},
               {"deg", "degree"},
               {"meV", "meV"},
               {"s", "s"},
               {"m", "m"}};
  // Each label maps to its udunits name; meV, s and m come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(ondrix::output::udunits_of(c.label), c.udunits);
  ondrix::output::Beamline b;
  EXPECT_EQ(ondrix::output::intensity_units(b), "s^-1");
  b.set = true;
  b.energy_band = 0.1;
  EXPECT_EQ(ondrix::output::intensity_units(b), "s^-1");
  b.energy_band = 0;
  EXPECT_EQ(ondrix::output::intensity_units(b), "s^-1*angstrom^-1");
}

TEST(NexusSelect, OnlyTheWordHdf5InAnyCaseSelectsIt) {
  const struct {
    const char* format;
    bool selected;
  } cases[] = {{"HDF5", true},       {"hdf5", true},    {"Hdf5", true},
               {"HDF5 list", false}, {"Ondrix", false}, {"NeXus", false},
               {"HDF", false},       {"xHDF5", false},  {nullptr, false}};
  // Only the bare word in any letter case selects the writer; a longer format string or a prefix
  // does not, and null deselects.
  for (const auto& c : cases) {
    ondrix::output::nexus_select(c.format);
    EXPECT_EQ(ondrix::output::nexus_selected(), c.selected) << (c.format ? c.format : "null");
  }
  // Leaves the writer deselected so later tests start without it.
  ondrix::output::nexus_select(nullptr);
}

}  // namespace
