"""Tests of kolvane-plot: the data file reader (every kind of data file, appended saves,
bad files), the drawing of maps, the overview sheet and the trace protocol reader."""

import io
import os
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

PLOT = os.path.join(TOOLS, "kolvane-plot")


def run_head(fmt="Ondrix", ratio=None):
    """Run description and the first data description lines, as the program writes them."""
    count = "# ratio: %s\n" % ratio if ratio else "# Ncount: 1000\n"
    return ("# Format: %s with text headers\n# URL: https://example.org/kolvane\n"
            "# Creator: Kolvane\n# Instrument: Kolvane.instr\n# Ncount: 1000\n# Trace: no\n"
            "# Gravitation: no\n# Seed: 42\n# Directory: out\n# Param: beam_wavelength_Angs=2\n"
            "# Date: Sun Dec 13 12:00:00 2026 (1797163200)\n" % fmt), count


def file_0d(i, e, n, ratio=None):
    head, count = run_head(ratio=ratio)
    return (head + "# type: array_0d\n# Source: Kolvane (Kolvane.instr)\n# component: Counter\n"
            "# position: 0 0 1\n# title: Single value\n" + count + "# statistics: None\n"
            "# signal: None\n# values: %g %g %g\n# xylimits: 0 0 0 0 0 0\n"
            "# variables: I I_err N\n%g %g %g\n" % (i, e, n, i, e, n))


def file_1d(rows, fmt="Ondrix", ratio=None):
    head, count = run_head(fmt, ratio)
    text = (head + "# type: array_1d(%d)\n# Source: Kolvane (Kolvane.instr)\n"
            "# component: Lambda\n# position: 0 0 7\n# title: Wavelength monitor\n" % len(rows)
            + count + "# filename: Lambda.dat\n# statistics: X0=2; dX=0.1;\n"
            "# signal: Min=1; Max=3; Mean=2;\n# values: 6 1 30\n# xvar: L\n# yvar: (I,I_err)\n"
            "# xlabel: Wavelength [AA]\n# ylabel: Intensity\n# xlimits: 1.5 3\n"
            "# variables: L I I_err N\n")
    if fmt == "Ondrix":
        text += "".join("%g %g %g %g \n" % r for r in rows)
    else:
        text += " ".join("%g" % r[1] for r in rows) + " \n"
    return text


def file_2d_head(m, n, limits, list_format=False):
    fmt = "Ondrix list" if list_format else "Ondrix"
    head, count = run_head(fmt)
    return (head + "# type: array_2d(%d, %d)\n# Source: Kolvane (Kolvane.instr)\n"
            "# component: M_total\n# position: 0 0 7\n# title: Angle-time map\n" % (m, n)
            + count + "# filename: M_total.dat\n# statistics: X0=0; dX=1; Y0=0; dY=1;\n"
            "# signal: Min=0; Max=6; Mean=1;\n# values: 21 2 40\n# xvar: An\n# yvar: Ti\n"
            "# xlabel: Angle [deg]\n# ylabel: TOF [s]\n# zvar: I\n# zlabel: Signal per bin\n"
            "# xylimits: %g %g %g %g\n# variables: I I_err N\n" % limits
            + "# Data [M_total/M_total.dat] I:\n")


def matrix(a):
    return "".join(" ".join("%g" % v for v in row) + " \n" for row in a)


def save_2d(i, e, n):
    return (matrix(i) + "# Errors [M_total/M_total.dat] I_err:\n" + matrix(e)
            + "# Events [M_total/M_total.dat] N:\n" + matrix(n))


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class ReaderTest(Files):
    def test_single_value_last_save_counts(self):
        path = self.write("Counter.dat", file_0d(1, 0.5, 10, ratio="500/1000") + file_0d(3, 1, 20))
        ds = kp.read_data_file(path)
        self.assertEqual(ds.kind, "0d")
        self.assertEqual(ds.values, (3, 1, 20))
        self.assertEqual(ds.saves, 2)
        self.assertEqual(ds.component, "Counter")

    def test_histogram_four_columns_last_save_counts(self):
        first = [(1.75, 1, 0.1, 5), (2.25, 2, 0.2, 6), (2.75, 3, 0.3, 7)]
        last = [(1.75, 4, 0.4, 8), (2.25, 5, 0.5, 9), (2.75, 6, 0.6, 10)]
        path = self.write("Lambda.dat", file_1d(first, ratio="500/1000") + file_1d(last))
        ds = kp.read_data_file(path)
        self.assertEqual(ds.kind, "1d")
        np.testing.assert_array_equal(ds.x, [1.75, 2.25, 2.75])
        np.testing.assert_array_equal(ds.I, [4, 5, 6])
        np.testing.assert_array_equal(ds.err, [0.4, 0.5, 0.6])
        np.testing.assert_array_equal(ds.N, [8, 9, 10])
        self.assertEqual(ds.xlabel, "Wavelength [AA]")

    def test_histogram_as_one_line_of_intensities(self):
        rows = [(0, 1, 0, 0), (0, 2, 0, 0), (0, 3, 0, 0)]
        ds = kp.read_data_file(self.write("Lambda.dat", file_1d(rows, fmt="NeXus")))
        np.testing.assert_array_equal(ds.I, [1, 2, 3])
        np.testing.assert_allclose(ds.x, [1.75, 2.25, 2.75])  # bin centres of 1.5 .. 3
        self.assertIsNone(ds.err)

    def test_map_with_errors_and_events_last_save_counts(self):
        i1 = [[1, 2, 3], [4, 5, 6]]
        i2 = [[10, 20, 30], [40, 50, 60]]
        e = [[1, 1, 1], [2, 2, 2]]
        n = [[7, 7, 7], [8, 8, 8]]
        text = file_2d_head(3, 2, (-30, 140, 0.001, 0.004)) + save_2d(i1, e, n) + save_2d(i2, e, n)
        ds = kp.read_data_file(self.write("M_total.dat", text))
        self.assertEqual(ds.kind, "2d")
        self.assertEqual(ds.limits, (-30, 140, 0.001, 0.004))
        np.testing.assert_array_equal(ds.I, i2)  # line k is y bin k across the x bins
        np.testing.assert_array_equal(ds.err, e)
        np.testing.assert_array_equal(ds.N, n)
        self.assertEqual(ds.saves, 2)
        self.assertEqual(ds.zlabel, "Signal per bin")

    def test_event_list_keeps_every_portion(self):
        text = file_2d_head(3, 2, (1, 2, 1, 3), list_format=True)
        text = text.replace("# variables: I I_err N", "# variables: x y t")
        text += matrix([[1, 2, 3], [4, 5, 6]]) + matrix([[7, 8, 9]])
        ds = kp.read_data_file(self.write("events.dat", text))
        self.assertEqual(ds.kind, "list")
        self.assertEqual(ds.columns, ["x", "y", "t"])
        np.testing.assert_array_equal(ds.events, [[1, 2, 3], [4, 5, 6], [7, 8, 9]])

    def test_bad_and_partial_files_name_the_file(self):
        head = file_2d_head(3, 2, (0, 1, 0, 1))
        good = [[1, 2, 3], [4, 5, 6]]
        cases = {
            "cut_line.dat": head + save_2d(good, good, good)[:-6],
            "cut_block.dat": head + save_2d(good, good, good) + matrix(good),
            "header_only.dat": head,
            "no_header.dat": "1 2 3\n",
            "words.dat": head + "1 2 three\n",
            "short_1d.dat": file_1d([(1, 2, 3, 4), (2, 3, 4, 5)])[:-12],
        }
        for name, text in cases.items():
            with self.subTest(name):
                path = self.write(name, text)
                with self.assertRaises(kp.PlotError) as ctx:
                    kp.read_data_file(path)
                self.assertIn(path, str(ctx.exception))
        with self.assertRaises(kp.PlotError) as ctx:
            kp.read_data_file(os.path.join(self.dir, "missing.dat"))
        self.assertIn("missing.dat", str(ctx.exception))


class DrawingTest(Files):
    def test_map_image_has_the_file_extent_and_values(self):
        import matplotlib.pyplot as plt
        i = [[1, 2, 3], [4, 0, 6]]
        text = file_2d_head(3, 2, (-30, 140, 0.001, 0.004)) + save_2d(i, i, i)
        ds = kp.read_data_file(self.write("M_total.dat", text))
        for log in (False, True):
            fig, ax = plt.subplots()
            image = kp.plot_map(ax, ds, log=log)
            self.assertEqual(tuple(image.get_extent()), (-30, 140, 0.001, 0.004))
            self.assertEqual(image.origin, "lower")
            got = np.ma.filled(image.get_array().astype(float), 0.0)
            np.testing.assert_array_equal(got, np.nan_to_num(np.array(i, float)))
            self.assertEqual(ax.get_xlabel(), "Angle [deg]")
            self.assertEqual(ax.get_ylabel(), "TOF [s]")
            plt.close(fig)
        # Overviews sum blocks of bins of large maps; the extent stays the file's.
        fig, ax = plt.subplots()
        image = kp.plot_map(ax, ds, log=False, factor=2)
        np.testing.assert_array_equal(image.get_array(), [[1 + 2 + 4 + 0, 3 + 6]])
        self.assertEqual(tuple(image.get_extent()), (-30, 140, 0.001, 0.004))
        plt.close(fig)

    def test_overview_sheet_of_a_directory_leaves_out_bad_files(self):
        i = [[1, 2, 3], [4, 5, 6]]
        self.write("M_total.dat", file_2d_head(3, 2, (0, 1, 0, 1)) + save_2d(i, i, i))
        self.write("Lambda.dat", file_1d([(1.75, 1, 0.1, 5), (2.25, 2, 0.2, 6)]))
        self.write("Counter.dat", file_0d(1, 0.5, 10))
        self.write("broken.dat", file_2d_head(3, 2, (0, 1, 0, 1)) + "1 2\n")
        self.write("ondrix.sim", "simulation description\n")
        warnings = []
        out = kp.overview(self.dir, warn=warnings.append)
        self.assertEqual(out, os.path.join(self.dir, "kolvane_overview.png"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(len(warnings), 1)
        self.assertIn("broken.dat", warnings[0])

    def test_command_reports_bad_files_without_traceback(self):
        path = self.write("cut.dat", file_2d_head(3, 2, (0, 1, 0, 1)) + "1 2 3\n4 5")
        r = subprocess.run([PLOT, path], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn(path, r.stderr)
        self.assertIn("truncated 2D block", r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        r = subprocess.run([PLOT, "--trace"], input="no protocol here\n", capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("<stdin>: no trace protocol", r.stderr)
        self.assertNotIn("Traceback", r.stderr)


EXE = os.environ.get("KOLVANE_EXE", "")
BANNER = "Velmora 2.1-rc8 - f\u00e9vr.. 13, 2014"


@unittest.skipUnless(EXE and os.access(EXE, os.X_OK), "the program is not built (KOLVANE_EXE)")
class ProgramFilesTest(unittest.TestCase):
    """Files written by the program itself: a run saved once on USR2 and again when
    stopped by TERM, so every monitor file holds two data sets and the last counts."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "out")
        p = subprocess.Popen([EXE, "-n", "1e15", "-d", cls.out, "beam_wavelength_Angs=2"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        text = bytearray()

        def pump():
            for chunk in iter(lambda: p.stdout.read1(4096), b""):
                text.extend(chunk)
        reader = threading.Thread(target=pump, daemon=True)
        reader.start()

        def wait_for(needle, start=0, timeout=120):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                at = text.find(needle.encode(), start)
                if at >= 0:
                    return at + len(needle)
                if p.poll() is not None and not reader.is_alive():
                    break
                time.sleep(0.05)
            p.kill()
            raise AssertionError("no %r from the program:\n%s" % (needle, text.decode(errors="replace")))

        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(os.path.join(cls.out, "ondrix.sim")):
                if time.monotonic() > deadline or p.poll() is not None:
                    raise AssertionError("the program did not start its run")
                time.sleep(0.05)
            # USR1 is answered once the instrument is initialised and the rays run.
            p.send_signal(signal.SIGUSR1)
            at = wait_for(": Resuming simulation (continue)\n")
            p.send_signal(signal.SIGUSR2)
            at = wait_for("\nSave [Kolvane]\n", at)
            p.send_signal(signal.SIGUSR1)
            wait_for(": Resuming simulation (continue)\n", at)
            p.send_signal(signal.SIGTERM)
            cls.status = p.wait(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
            reader.join(timeout=10)
            p.stdout.close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_monitor_file_reads_with_its_last_save(self):
        self.assertEqual(self.status, 0)
        paths = kp.find_data_files(self.out)
        self.assertEqual(len(paths), 11)  # SampleIn and the ten bank detectors
        for path in paths:
            with self.subTest(os.path.basename(path)):
                ds = kp.read_data_file(path)
                self.assertEqual(ds.kind, "2d")
                self.assertEqual(ds.saves, 2)
                m, n = map(int, ds.header["type"][len("array_2d("):-1].split(","))
                self.assertEqual(ds.I.shape, (n, m))
                # The totals of the last header are those of the last data.
                total, _, events = (float(v) for v in ds.header["values"].split())
                self.assertAlmostEqual(ds.I.sum(), total, delta=1e-5 * abs(total) + 1e-300)
                self.assertEqual(ds.N.sum(), events)
                self.assertEqual(ds.limits,
                                 tuple(float(v) for v in ds.header["xylimits"].split()))


# A component turned by 90 degrees about y: its rotation maps fixed-frame vectors into its
# frame, local = R (r - p), so its local z axis points along fixed +x.
PROTOCOL = """INSTRUMENT:
Instrument 'Kolvane' (Kolvane.instr)
COMPONENT: "Origin"
POS: 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1
Component                         Origin AT (0,0,0)
COMPONENT: "Turned"
POS: 1, 0, 2, 0, 0, -1, 0, 1, 0, 1, 0, 0
Component                         Turned AT (1,0,2)
ZQDISPLAY: start
ZQDISPLAY: component Origin
ZQDISPLAY: magnify('')
ZQDISPLAY: multiline(2,0,0,0,0,0,0.2)
ZQDISPLAY: component Turned
ZQDISPLAY: multiline(3,0,0,0,0,0,1,0,0.5,1)
ZQDISPLAY: circle('xy',0,0,0,0.5)
ZQDISPLAY: end
INSTRUMENT END:
ENTER:
STATE: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1
COMP: "Origin"
STATE: 0, 0, 0.5, 0, 0, 1, 0, 0, 0, 0, 1
COMP: "Turned"
STATE: 0, 0, 0.5, 0, 0, 1, 0, 0, 0, 0, 1
SCATTER: 0, 0.25, 1, 0, 0, 1, 0, 0, 0, 0, 1
LEAVE:
STATE: 0, 0.25, 1, 0, 0, 1, 0, 0, 0, 0, 1
ENTER:
STATE: 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1
COMP: "Origin"
STATE: 0, 0.1, 0, 0, 0, 1, 0, 0, 0, 0, 1
"""


class TraceTest(unittest.TestCase):
    def test_drawings_and_rays_are_placed_by_their_transform(self):
        tr = kp.read_trace(io.StringIO(PROTOCOL), "protocol")
        self.assertEqual(tr.order, ["Origin", "Turned"])
        lines = [pts for name, pts in tr.drawings if name == "Turned"]
        self.assertEqual(len(lines), 2)
        # Local (0,0,0) -> (1,0,2); local z (0,0,1) -> fixed +x; local (0,0.5,1) -> (2,0.5,2).
        np.testing.assert_allclose(lines[0], [[1, 0, 2], [2, 0, 2], [2, 0.5, 2]], atol=1e-12)
        # The local x-y circle lies in the fixed z-y plane at x = 1, radius 0.5 about (1,0,2).
        circle = lines[1]
        np.testing.assert_allclose(circle[:, 0], 1, atol=1e-12)
        np.testing.assert_allclose(np.hypot(circle[:, 2] - 2, circle[:, 1]), 0.5, atol=1e-12)
        origin = [pts for name, pts in tr.drawings if name == "Origin"][0]
        np.testing.assert_allclose(origin, [[0, 0, 0], [0, 0, 0.2]])
        # Rays: states in the frame of the component they are in; the second ray was cut
        # off and is kept as far as it goes.
        self.assertEqual(len(tr.rays), 2)
        np.testing.assert_allclose(
            tr.rays[0],
            [[0, 0, 0], [0, 0, 0.5], [1.5, 0, 2], [2, 0.25, 2], [2, 0.25, 2]], atol=1e-12)
        np.testing.assert_allclose(tr.rays[1], [[0, 0, 0], [0, 0.1, 0]])

    def test_trace_command_draws_side_and_top_views(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "trace.png")
            r = subprocess.run([PLOT, "--trace", "-o", out], input=PROTOCOL,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("2 components, 2 rays", r.stdout)
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")

    def test_malformed_protocol_line_names_the_line(self):
        bad = PROTOCOL.replace("POS: 1, 0, 2,", "POS: 1, 0,")
        with self.assertRaises(kp.PlotError) as ctx:
            kp.read_trace(io.StringIO(bad), "proto.txt")
        self.assertIn("proto.txt: line 7", str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
