"""The NXSPE files read with h5py the way direct-geometry loaders read them (the first
NXentry, its 'definition', NXSPE_info and data): the fields and their sizes, each tube's
intensity the same as in the angle-time map of ondrix.h5, the tubes' angles, and an
elastic scatterer's line in one of the two bins next to zero energy transfer. Also runs
README's h5py blocks on a run."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np

try:
    import h5py
except ImportError:  # tools/setup installs python3-h5py
    h5py = None

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(os.path.dirname(TOOLS), "data")
EXE = os.environ.get("KOLVANE_EXE", "")
MAPS = ["M_env_container", "M_multi", "M_single_coh", "M_single_inc", "M_total"]


def run(out, *args):
    r = subprocess.run([EXE, *args, "-n", "20000", "-s", "2024", "-d", out],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    if r.returncode != 0:
        raise AssertionError("run %s failed (%d):\n%s" % (args, r.returncode, r.stderr))


def textwrap_dedent(block):
    return "".join(line[4:] if line.startswith("    ") else line
                   for line in block.splitlines(True))


def first_entry(f):
    """The first NXentry of the file, as the loaders take it."""
    for name in f:
        if f[name].attrs.get("NX_class") == "NXentry":
            return f[name]
    raise AssertionError("no NXentry")


def elastic_line_bins(path):
    """Per tube that holds intensity: the offset of its largest bin from the bin that
    starts at zero energy transfer."""
    with h5py.File(path, "r") as f:
        data = first_entry(f)["data"]
        energy, values = data["energy"][()], data["data"][()]
    zero = int(np.flatnonzero(energy == 0)[0])
    seen = values.sum(axis=1) > 0
    return zero, np.argmax(values[seen], axis=1) - zero


@unittest.skipUnless(EXE and os.access(EXE, os.X_OK), "the program is not built (KOLVANE_EXE)")
@unittest.skipUnless(h5py, "h5py is missing (Debian package python3-h5py)")
class NxspeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "out")
        run(cls.out, "--format=HDF5", "beam_wavelength_Angs=2")
        cls.h5 = h5py.File(os.path.join(cls.out, "ondrix.h5"), "r")

    @classmethod
    def tearDownClass(cls):
        cls.h5.close()
        cls.tmp.cleanup()

    def test_one_file_per_angle_time_map_beside_the_run_file(self):
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n.endswith(".nxspe")),
                         [m + ".nxspe" for m in MAPS])

    def test_fields_and_sizes_as_the_loader_reads_them(self):
        ei = self.h5["entry/instrument/source/incident_energy"][()]
        for m in MAPS:
            with self.subTest(m), h5py.File(os.path.join(self.out, m + ".nxspe"), "r") as f:
                entry = first_entry(f)
                self.assertEqual(entry["definition"][()], b"NXSPE")
                self.assertEqual(entry["definition"].attrs["version"], "1.3")
                self.assertEqual(entry["program_name"][()], b"Kolvane")
                info = entry["NXSPE_info"]
                self.assertEqual(info.attrs["NX_class"], "NXcollection")
                self.assertEqual(info["fixed_energy"][()], ei)
                self.assertEqual(info["fixed_energy"].attrs["units"], "meV")
                self.assertEqual(info["ki_over_kf_scaling"][()], 0)
                self.assertEqual(info["psi"][()], 0.0)
                data = entry["data"]
                self.assertEqual(data.attrs["NX_class"], "NXdata")
                spectra, bins = data["data"].shape
                self.assertEqual(spectra, 468)
                self.assertEqual(data["error"].shape, (spectra, bins))
                self.assertEqual(data["energy"].shape, (bins + 1,))
                self.assertTrue(np.all(np.diff(data["energy"][()]) > 0))
                for name in ("polar", "polar_width", "azimuthal", "azimuthal_width", "distance"):
                    self.assertEqual(data[name].shape, (spectra,), name)
                for name, unit in (("energy", "meV"), ("polar", "degree"),
                                   ("polar_width", "degree"), ("azimuthal", "degree"),
                                   ("azimuthal_width", "degree"), ("distance", "m"),
                                   ("data", "s^-1*meV^-1"), ("error", "s^-1*meV^-1")):
                    self.assertEqual(data[name].attrs["units"], unit, name)
                np.testing.assert_array_equal(data["distance"][()], np.full(spectra, 4.0))
                # A loader masks a tube whose first value is not finite: none is.
                self.assertTrue(np.all(np.isfinite(data["data"][()])))
                self.assertTrue(np.all(np.isfinite(data["error"][()])))
                self.assertEqual(entry["instrument"].attrs["NX_class"], "NXinstrument")
                self.assertEqual(entry["instrument/name"][()], b"Kolvane")
                fermi = entry["instrument/fermi"]
                self.assertEqual(fermi.attrs["NX_class"], "NXfermi_chopper")
                self.assertEqual(fermi["energy"][()], ei)
                sample = entry["sample"]
                self.assertEqual(sample.attrs["NX_class"], "NXsample")
                self.assertEqual(sample["rotation_angle"][()], 45.0)
                self.assertEqual(sample["temperature"][()], 320.0)
                self.assertIn("seblock", sample)

    def test_each_tube_holds_the_intensity_of_its_angle_bin_of_the_map(self):
        for m in MAPS:
            with self.subTest(m), h5py.File(os.path.join(self.out, m + ".nxspe"), "r") as f:
                data = first_entry(f)["data"]
                over_energy = (data["data"][()] * np.diff(data["energy"][()])).sum(axis=1)
                over_time = self.h5["entry/instrument/%s/data/data" % m][()].sum(axis=1)
                self.assertGreater(over_time.sum(), 0)
                np.testing.assert_allclose(over_energy, over_time, rtol=1e-12,
                                           atol=1e-12 * over_time.max())

    def test_polar_is_the_absolute_angle_of_the_map_bin_centres(self):
        centres = self.h5["entry/instrument/M_total/data/Angle"][()]
        with h5py.File(os.path.join(self.out, "M_total.nxspe"), "r") as f:
            data = first_entry(f)["data"]
            np.testing.assert_allclose(data["polar"][()], np.abs(centres), atol=1e-9)
            np.testing.assert_array_equal(data["azimuthal"][()], np.where(centres < 0, 180, 0))
            np.testing.assert_allclose(data["polar_width"][()], 170 / 468, rtol=1e-12)

    def test_readme_h5py_blocks_run_on_a_run(self):
        with open(os.path.join(os.path.dirname(TOOLS), "README.md"), encoding="utf-8") as f:
            text = f.read()
        blocks = [textwrap_dedent(b) for b in re.findall(r"\n\n((?:    .*\n|\n(?=    ))+)", text)
                  if b.startswith("    import h5py\n")]
        self.assertEqual(len(blocks), 2)
        for block in blocks:
            with self.subTest(block.splitlines()[1]):
                r = subprocess.run([sys.executable, "-c", block], cwd=self.tmp.name,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.strip())
        self.assertIn("s^-1 degree s\n", subprocess.run(
            [sys.executable, "-c", blocks[0]], cwd=self.tmp.name, stdout=subprocess.PIPE,
            text=True, timeout=120).stdout)

    def test_elastic_scatterer_line_is_next_to_zero_transfer_in_every_tube(self):
        # Vanadium without the powder lines that 2 Angs can reach (d >= 1 Angs): incoherent
        # elastic scattering only, in a small sample without container and environment.
        with tempfile.TemporaryDirectory() as tmp:
            vanadium = os.path.join(tmp, "V_incoherent.laz")
            with open(os.path.join(DATA, "V.laz")) as src, open(vanadium, "w") as dst:
                for line in src:
                    if line.startswith("#") or float(line.split()[3]) < 1.0:
                        dst.write(line)
            out = os.path.join(tmp, "out")
            run(out, "--format=NXSPE", "beam_wavelength_Angs=2", "beam_resolution_meV=0.001",
                "sample_coh=" + vanadium, "sample_inc=NULL", "sample_width_m=0.004",
                "sample_height_m=0.01", "container_thickness_m=0", "environment_thickness_m=0")
            names = sorted(os.listdir(out))
            for m in MAPS:
                self.assertIn(m + ".nxspe", names)
                self.assertEqual(len([n for n in names if n.startswith(m + "_")]), 1, names)
            zero, offsets = elastic_line_bins(os.path.join(out, "M_total.nxspe"))
            self.assertGreater(len(offsets), 400)
            self.assertEqual(sorted(set(offsets.tolist()) - {-1, 0}), [])


if __name__ == "__main__":
    unittest.main()
