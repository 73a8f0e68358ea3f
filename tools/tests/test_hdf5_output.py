"""The HDF5 output read with h5py: for the same seed it holds the doubles that the text
files print rounded, its NXdata groups are found by their 'signal' and 'axes'
attributes, a reader following the 'default' attributes from the root finds the total
bank map, every unit is one that UDUNITS reads, the beam, the tubes and the sample are
described, the description file names its groups, a failed write fails the run, and
kolvane-plot draws it as it draws the text files."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

os.environ.setdefault("MPLBACKEND", "Agg")
TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOOLS)

import numpy as np  # noqa: E402

import kolvane_plot as kp  # noqa: E402

try:
    import h5py
except ImportError:  # tools/setup installs python3-h5py
    h5py = None

EXE = os.environ.get("KOLVANE_EXE", "")
SEED = "2024"
MONITORS = ["Detector_nM", "Detector_nM_coh", "Detector_nM_env", "Detector_nM_inc",
            "Detector_nM_multi", "M_env_container", "M_multi", "M_single_coh",
            "M_single_inc", "M_total", "SampleIn"]
MAPS = ["M_env_container", "M_multi", "M_single_coh", "M_single_inc", "M_total"]
NXSPE = sorted(m + ".nxspe" for m in MAPS)
# Every unit the file may hold; each must parse with UDUNITS (udunits2).
UNITS = ["angstrom", "angstrom^-1", "degree", "K", "m", "meV", "s", "s^-1",
         "s^-1*angstrom^-1"]


def monitors(h5):
    """The monitor groups of /entry/instrument, by name."""
    return sorted(n for n, g in h5["entry/instrument"].items() if isinstance(g, h5py.Group) and
                  g.attrs.get("NX_class") in ("NXdetector", "NXmonitor"))


def run(out, *options):
    return subprocess.run([EXE, *options, "-n", "20000", "-s", SEED, "-d", out,
                           "beam_wavelength_Angs=2"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)


def text_blocks(path):
    """Header keys and the Data, Errors and Events blocks of a 2D text file, as tokens."""
    header, blocks, current = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^# (Data|Errors|Events) \[", line)
            if m:
                current = blocks.setdefault(m.group(1), [])
            elif line.startswith("# "):
                key, _, value = line[2:].rstrip("\n").partition(": ")
                header.setdefault(key, value)
            elif current is not None:
                current.append(line.split())
    return header, {k: np.array(v) for k, v in blocks.items()}


def printed(values):
    """Each value as the text writer prints it ("%g"), formatting each distinct value once."""
    distinct, where = np.unique(values, return_inverse=True)
    return np.array(["%g" % v for v in distinct])[where].reshape(values.shape)


@unittest.skipUnless(EXE and os.access(EXE, os.X_OK), "the program is not built (KOLVANE_EXE)")
@unittest.skipUnless(h5py, "h5py is missing (Debian package python3-h5py)")
class SameSeedTest(unittest.TestCase):
    """A text run and an HDF5 run of the default instrument with the same seed."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.text_dir = os.path.join(cls.tmp.name, "text")
        cls.h5_dir = os.path.join(cls.tmp.name, "h5")
        for out, options in ((cls.text_dir, ()), (cls.h5_dir, ("--format=hdf5",))):
            r = run(out, *options)
            if r.returncode != 0:
                raise AssertionError("run %s failed (%d):\n%s" % (options, r.returncode, r.stderr))
        cls.h5 = h5py.File(os.path.join(cls.h5_dir, "ondrix.h5"), "r")

    @classmethod
    def tearDownClass(cls):
        cls.h5.close()
        cls.tmp.cleanup()

    def text_file(self, component):
        names = [n for n in os.listdir(self.text_dir) if re.fullmatch(component + r"_\d+\..*", n)]
        self.assertEqual(len(names), 1, names)
        return os.path.join(self.text_dir, names[0])

    def test_only_the_h5_file_the_nxspe_files_and_the_description_are_written(self):
        self.assertEqual(sorted(os.listdir(self.h5_dir)), NXSPE + ["ondrix.h5", "ondrix.sim"])
        self.assertEqual(monitors(self.h5), MONITORS)

    def test_every_value_prints_as_the_text_file_prints_it(self):
        for component in MONITORS:
            with self.subTest(component):
                header, blocks = text_blocks(self.text_file(component))
                group = self.h5["entry/instrument/%s/data" % component]
                xname, yname = [a for a in group.attrs["axes"]]
                for block, name in (("Data", "data"), ("Errors", "data_errors"),
                                    ("Events", "events")):
                    # Text rows are y bins across the x bins; the file stores x first.
                    expected = blocks[block]
                    actual = printed(group[name][()].T)
                    self.assertEqual(actual.shape, expected.shape)
                    bad = np.argwhere(actual != expected)
                    self.assertEqual(len(bad), 0, "%s %s differs first at row, column %s: %s "
                                     "against %s" % (component, block, bad[:1], actual[tuple(
                                         bad[0])] if len(bad) else "", expected[tuple(bad[0])]
                                         if len(bad) else ""))
                self.assertEqual(header["values"], "%g %g %g" % tuple(
                    group.attrs[k] for k in ("I", "ERR", "N")))
                edges = tuple(group[xname].attrs["limits"]) + tuple(group[yname].attrs["limits"])
                self.assertEqual(header["xylimits"], "%g %g %g %g" % edges)
                for axis in (xname, yname):
                    lower, upper = group[axis].attrs["limits"]
                    count = len(group[axis])
                    np.testing.assert_allclose(
                        group[axis][()], lower + (np.arange(count) + 0.5) / count * (upper - lower),
                        rtol=0, atol=1e-12 * (upper - lower))
                self.assertEqual(group[xname].attrs["long_name"], header["xlabel"])
                self.assertEqual(group[yname].attrs["long_name"], header["ylabel"])

    def test_nxdata_groups_are_found_by_signal_and_axes(self):
        found = []

        def visit(name, obj):
            if isinstance(obj, h5py.Group) and obj.attrs.get("NX_class") == "NXdata":
                found.append(name)
                data = obj[obj.attrs["signal"]]
                axes = list(obj.attrs["axes"])
                self.assertEqual(len(axes), data.ndim, name)
                for dim, axis in enumerate(axes):
                    self.assertEqual(obj[axis].shape, (data.shape[dim],), name)
                    self.assertEqual(obj.attrs[axis + "_indices"], dim, name)
                    self.assertIn("units", obj[axis].attrs, name)
                self.assertEqual(obj["data_errors"].shape, data.shape)
                parent = self.h5[obj.parent.name]
                self.assertEqual(parent.attrs["NX_class"],
                                 "NXmonitor" if name.startswith("SampleIn/") else "NXdetector")
                self.assertEqual(parent.parent.attrs["NX_class"], "NXinstrument")
        # From the instrument, so that each group is reached by its own path, not by a link.
        self.h5["entry/instrument"].visititems(visit)
        self.assertEqual(sorted(found), ["%s/data" % m for m in MONITORS])

    def test_default_chain_leads_from_the_root_to_the_total_bank_map(self):
        entry = self.h5[self.h5.attrs["default"]]
        self.assertEqual(entry.attrs["NX_class"], "NXentry")
        data = entry[entry.attrs["default"]]
        self.assertEqual(data.attrs["NX_class"], "NXdata")
        self.assertEqual(data.attrs["target"], "/entry/instrument/M_total/data")
        signal = data[data.attrs["signal"]]
        self.assertEqual(signal.shape, (468, 468))
        np.testing.assert_array_equal(signal[()], self.h5["entry/instrument/M_total/data/data"])
        units = [data[a].attrs["units"] for a in data.attrs["axes"]]
        self.assertEqual(units, ["degree", "s"])
        self.assertEqual(signal.attrs["units"], "s^-1")
        self.assertEqual(data["TOF"].attrs["origin"], "sample")

    def test_every_unit_is_one_udunits_reads_and_no_dataset_is_named_errors(self):
        found, named_errors = {}, []

        def visit(name, obj):
            if isinstance(obj, h5py.Dataset):
                if name.split("/")[-1] == "errors":
                    named_errors.append(name)
                if "units" in obj.attrs:
                    found.setdefault(obj.attrs["units"], name)
            elif obj.attrs.get("NX_class") == "NXdata":
                names = [obj.attrs["signal"]] + [a for a in obj.attrs.get("axes", []) if a != "."]
                for n in names:
                    self.assertIn("units", obj[n].attrs, "%s/%s" % (name, n))
        self.h5.visititems(visit)
        self.assertEqual(named_errors, [])
        self.assertEqual(sorted(set(found) - set(UNITS)), [], found)
        for unit in ["degree", "s", "s^-1", "angstrom^-1", "meV", "m", "K"]:
            self.assertIn(unit, found)

    def test_source_sample_and_beam_monitor_are_described(self):
        entry = self.h5["entry"]
        self.assertEqual(entry["program_name"][()], b"Kolvane")
        self.assertIn("version", entry["program_name"].attrs)
        self.assertNotIn("definition", entry)
        source = entry["instrument/source"]
        self.assertEqual(source.attrs["NX_class"], "NXsource")
        self.assertEqual(source["distance"][()], -7.0)
        self.assertEqual(entry["pre_sample_flightpath"][()], 7.0)
        self.assertEqual(source["incident_wavelength"][()], 2.0)
        # E = h^2 / (2 m lambda^2): 81.8042 meV Angs^2 / lambda^2.
        self.assertAlmostEqual(source["incident_energy"][()], 81.8042 / 4, delta=1e-3)
        self.assertEqual(source["incident_energy_spread"][()], 0.1)
        sample = entry["sample"]
        self.assertEqual(sample.attrs["NX_class"], "NXsample")
        self.assertEqual(sample["coherent_data_file"][()], b"Rb_liq_coh.sqw")
        with open(os.path.join(os.path.dirname(TOOLS), "data", "Rb_liq_coh.sqw")) as f:
            temperature = float(re.search(r"^# Temperature (\S+)", f.read(), re.M).group(1))
        self.assertEqual(sample["temperature"][()], temperature)
        self.assertEqual(sample["rotation_angle"][()], 45.0)
        self.assertEqual(sample["container/name"][()], b"Al.laz")
        self.assertEqual(entry["instrument/SampleIn"].attrs["NX_class"], "NXmonitor")
        self.assertEqual(entry["SampleIn"].attrs["NX_class"], "NXmonitor")

    def test_every_bank_detector_says_where_its_tubes_are(self):
        centres = self.h5["entry/instrument/M_total/data/Angle"][()]
        banks = [m for m in MONITORS if m != "SampleIn"]
        for name in banks:
            with self.subTest(name):
                g = self.h5["entry/instrument/" + name]
                self.assertEqual(g.attrs["NX_class"], "NXdetector")
                np.testing.assert_array_equal(g["distance"][()], np.full(468, 4.0))
                np.testing.assert_allclose(g["polar_angle"][()], np.abs(centres), atol=1e-9)
                np.testing.assert_array_equal(g["azimuthal_angle"][()],
                                              np.where(centres < 0, 180.0, 0.0))
                self.assertEqual(g["number_of_tubes"][()], 468)
                self.assertEqual(g["x_pixel_size"][()], 0.0254)
                self.assertEqual(g["y_pixel_size"][()], 3.0)

    def test_entry_describes_the_run(self):
        entry = self.h5["entry"]
        self.assertEqual(entry.attrs["NX_class"], "NXentry")
        self.assertEqual(entry["rays_requested"][()], 20000)
        self.assertEqual(entry["rays_traced"][()], 20000)
        self.assertEqual(entry["seed"][()], int(SEED))
        self.assertIs(bool(entry["trace"][()]), False)
        self.assertEqual(entry["parameters"].attrs["NX_class"], "NXparameters")
        self.assertEqual(entry["parameters/beam_wavelength_Angs"][()], 2.0)
        self.assertEqual(entry["parameters/sample_coh"][()], b"Rb_liq_coh.sqw")
        self.assertLessEqual(entry["start_time"][()], entry["end_time"][()])
        self.assertRegex(entry["end_time"][()].decode(),
                         r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")

    def test_description_file_blocks_name_the_file_and_the_group(self):
        with open(os.path.join(self.h5_dir, "ondrix.sim"), encoding="utf-8") as f:
            blocks = re.findall(r"\nbegin data\n(.*?)end data\n", f.read(), re.S)
        self.assertEqual(len(blocks), len(MONITORS))
        for block in blocks:
            self.assertIn("  filename: ondrix.h5\n", block)
            component = re.search(r"  component: (\S+)\n", block).group(1)
            self.assertTrue(block.endswith("  group: /entry/instrument/%s/data\n" % component),
                            block)

    def test_plot_reads_the_same_maps_from_both(self):
        from_h5 = {d.component: d for d in kp.read_nexus_file(
            os.path.join(self.h5_dir, "ondrix.h5"))}
        self.assertEqual(sorted(from_h5), MONITORS)
        for component in MONITORS:
            with self.subTest(component):
                text = kp.read_data_file(self.text_file(component))
                h5 = from_h5[component]
                self.assertEqual(h5.kind, "2d")
                np.testing.assert_allclose(h5.I, text.I, rtol=1e-5, atol=0)
                np.testing.assert_allclose(h5.limits, text.limits, rtol=1e-5)
                self.assertEqual((h5.xlabel, h5.ylabel), (text.xlabel, text.ylabel))
        r = subprocess.run([os.path.join(TOOLS, "kolvane-plot"), self.h5_dir],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.getsize(os.path.join(self.h5_dir, "kolvane_overview.png")) > 0)

    def test_plot_draws_one_named_monitor_of_the_h5_file(self):
        path = os.path.join(self.h5_dir, "ondrix.h5")
        one = kp.read_nexus_file(path, "M_single_coh")
        self.assertEqual([d.component for d in one], ["M_single_coh"])
        np.testing.assert_array_equal(one[0].I, self.h5["entry/instrument/M_single_coh/data/data"][
            ()].T)
        with tempfile.TemporaryDirectory() as tmp:
            for name, out in ((path + "/M_total", "a.png"), (path + ":Detector_nM", "b.png")):
                r = subprocess.run([os.path.join(TOOLS, "kolvane-plot"), "-o",
                                    os.path.join(tmp, out), name], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertGreater(os.path.getsize(os.path.join(tmp, out)), 0)
        r = subprocess.run([os.path.join(TOOLS, "kolvane-plot"), path + "/Nothing"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
        self.assertEqual(r.returncode, 1)
        self.assertIn("kolvane-plot: error: %s: no monitor data 'Nothing' (monitors: "
                      "Detector_nM, " % path, r.stderr)
        self.assertNotIn("Traceback", r.stderr)


@unittest.skipUnless(h5py, "h5py is missing (Debian package python3-h5py)")
class PlotErrorTest(unittest.TestCase):
    def test_unreadable_h5_files_are_named_without_traceback(self):
        def not_hdf5(path):
            with open(path, "w") as f:
                f.write("# Format: text\n")

        def no_instrument(path):
            with h5py.File(path, "w") as f:
                f.create_group("entry")
        cases = [(not_hdf5, "can not read as HDF5"), (no_instrument, "no /entry/instrument group")]
        for make, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "ondrix.h5")
                make(path)
                r = subprocess.run([os.path.join(TOOLS, "kolvane-plot"), tmp],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   timeout=300)
                self.assertEqual(r.returncode, 1)
                self.assertIn("kolvane-plot: error: %s: %s" % (path, message), r.stderr)
                self.assertNotIn("Traceback", r.stderr)


class LongRun:
    """An HDF5 run of (practically) endless rays, driven by signals."""

    def __init__(self, out):
        self.out = out
        self.p = subprocess.Popen([EXE, "--format=HDF5", "-n", "1e15", "-d", out,
                                   "beam_wavelength_Angs=2"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.text = bytearray()
        self.reader = threading.Thread(target=self._pump, daemon=True)
        self.reader.start()
        self.deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(out, "ondrix.sim")):
            self._check("the run did not start")
            time.sleep(0.05)

    def _pump(self):
        for chunk in iter(lambda: self.p.stdout.read1(4096), b""):
            self.text.extend(chunk)

    def _check(self, what):
        if time.monotonic() > self.deadline or self.p.poll() is not None:
            self.p.kill()
            raise AssertionError("%s:\n%s" % (what, self.text.decode(errors="replace")))

    def wait_for(self, needle, start=0):
        while True:
            at = self.text.find(needle.encode(), start)
            if at >= 0:
                return at + len(needle)
            self._check("no %r from the program" % needle)
            time.sleep(0.05)

    def resumed(self, start=0):
        """Sends USR1 and waits for its answer: the run is in its ray loop, and a save
        asked for before has ended."""
        self.p.send_signal(signal.SIGUSR1)
        return self.wait_for(": Resuming simulation (continue)\n", start)

    def stop(self):
        try:
            self.p.send_signal(signal.SIGTERM)
            status = self.p.wait(timeout=120)
            return status, self.p.stderr.read().decode()
        finally:
            if self.p.poll() is None:
                self.p.kill()
            self.reader.join(timeout=10)
            self.p.stdout.close()
            self.p.stderr.close()


@unittest.skipUnless(EXE and os.access(EXE, os.X_OK), "the program is not built (KOLVANE_EXE)")
@unittest.skipUnless(h5py, "h5py is missing (Debian package python3-h5py)")
class SignalSaveTest(unittest.TestCase):
    def test_interim_and_stop_saves_each_leave_a_whole_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            path = os.path.join(out, "ondrix.h5")
            run_ = LongRun(out)
            try:
                at = run_.resumed()
                run_.p.send_signal(signal.SIGUSR2)
                at = run_.wait_for("\nSave [Kolvane]\n", at)
                run_.resumed(at)
                interim = os.stat(path).st_ino
                with h5py.File(path, "r") as f:
                    self.assertEqual(monitors(f), MONITORS)
                    traced = f["entry/rays_traced"][()]
                    self.assertLess(traced, f["entry/rays_requested"][()])
                    self.assertEqual(f["entry/instrument/M_total/data/data"].shape, (468, 468))
            finally:
                status, err = run_.stop()
            self.assertEqual(status, 0, err)
            self.assertNotEqual(os.stat(path).st_ino, interim)  # replaced, not rewritten
            with h5py.File(path, "r") as f:
                self.assertEqual(monitors(f), MONITORS)
                self.assertGreaterEqual(f["entry/rays_traced"][()], traced)
            self.assertEqual(sorted(os.listdir(out)), NXSPE + ["ondrix.h5", "ondrix.sim"])

    def test_failed_write_warns_and_ends_with_status_1(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            run_ = LongRun(out)
            try:
                # A directory in the file's place: the save can not replace it.
                os.mkdir(os.path.join(out, "ondrix.h5"))
                run_.resumed()
            finally:
                status, err = run_.stop()
            self.assertEqual(status, 1, err)
            self.assertIn("Warning: could not write output file '%s/ondrix.h5' (nexus_save)\n"
                          % out, err)
            self.assertEqual(sorted(os.listdir(out)), NXSPE + ["ondrix.h5", "ondrix.sim"])


@unittest.skipUnless(shutil.which("udunits2"), "udunits2 is missing (Debian package udunits-bin)")
class UdunitsTest(unittest.TestCase):
    def test_every_unit_of_the_list_parses(self):
        for unit in UNITS + ["s^-1*meV^-1", "s^-1*angstrom^-1*meV^-1"]:
            with self.subTest(unit):
                r = subprocess.run(["udunits2", "-H", unit, "-W", ""], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertNotIn("Don't recognize", r.stdout)

    def test_the_unit_the_text_files_write_does_not(self):
        r = subprocess.run(["udunits2", "-H", "Angs-1", "-W", ""], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertNotEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main()
