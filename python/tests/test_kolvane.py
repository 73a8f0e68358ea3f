"""The kolvane package against the files its runs and the program's runs write."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kolvane
from kolvane import _files

RAYS = 20000


def g(values):
    """Every value as the text writer prints it."""
    return ["%g" % v for v in np.asarray(values, dtype=float).ravel()]


def test_a_runs_arrays_equal_the_text_files_it_writes(tmp_path):
    out = tmp_path / "out"
    r = kolvane.run(ncount=RAYS, seed=5, threads=1, output=out, progress=False)
    files = _files.find_data_files(str(out))
    assert len(files) == len(r.keys()) == 11
    for path in files:
        ds = _files.read_data_file(path)
        m = r[ds.component]
        assert os.path.basename(path) == m.filename
        assert g(m.signal) == g(ds.I), m.name
        assert g(m.errors) == g(ds.err), m.name
        assert g(m.counts) == g(ds.N), m.name
        assert ds.header["values"] == " ".join(g(m.totals)), m.name
    bank = r["M_total"]
    assert bank.signal.shape == (468, 468)
    assert not bank.signal.flags.writeable
    assert [a.name for a in bank.axes] == ["TOF", "Angle"]
    assert bank.axes[1].unit == "deg" and bank.axes[1].limits == (-30.0, 140.0)
    assert bank.axes[1].centres[0] == pytest.approx(-30 + 170 / 468 / 2)
    x = bank.to_xarray()
    assert x.dims == ("TOF", "Angle")
    assert x["Angle"].attrs["units"] == "deg"
    assert float(x.sum()) == pytest.approx(bank.totals[0], rel=1e-12)
    assert r.description["seed"] == 5 and r.description["rays"] == RAYS
    assert r.description["parameters"]["beam_wavelength_Angs"] == "2"
    assert r.samples["Sample_in"]["scatter_count"] > 0


def test_load_of_text_and_hdf5_runs_of_one_seed_agree(tmp_path, program):
    text, nexus = tmp_path / "text", tmp_path / "nexus"
    mine = kolvane.run(ncount=RAYS, seed=8, threads=2, output=text, progress=False)
    subprocess.run([program, "-n", str(RAYS), "-s", "8", "--threads=2", "--format=HDF5",
                    "-d", str(nexus), "beam_wavelength_Angs=2"], check=True,
                   stdout=subprocess.DEVNULL)
    a, b = kolvane.load(text), kolvane.load(nexus)
    assert sorted(a.keys()) == sorted(b.keys()) == sorted(mine.keys())
    for name in a:
        for field in ("signal", "errors", "counts"):
            assert g(getattr(a[name], field)) == g(getattr(b[name], field)), (name, field)
            assert g(getattr(a[name], field)) == g(getattr(mine[name], field)), (name, field)
        assert [x.name for x in a[name].axes] == [x.name for x in b[name].axes]
    assert a.description["seed"] == 8
    assert a.description["parameters"]["beam_wavelength_Angs"] == "2"


def test_two_runs_with_one_seed_in_one_process_are_equal():
    a = kolvane.run(ncount=RAYS, seed=21, threads=2, progress=False, beam_wavelength_Angs=3)
    b = kolvane.run(ncount=RAYS, seed=21, threads=1, progress=False, beam_wavelength_Angs=3)
    for name in a:
        assert np.array_equal(a[name].signal, b[name].signal), name
        assert np.array_equal(a[name].errors, b[name].errors), name


def test_a_scan_equals_separate_runs_with_its_recorded_seeds(tmp_path):
    s = kolvane.scan({"beam_wavelength_Angs": [1.5, 2, 3]}, ncount=10000, seed=7, threads=1,
                     output=tmp_path / "scan")
    assert len(set(s.seeds)) == 3
    for value, seed, r in zip([1.5, 2, 3], s.seeds, s.runs):
        alone = kolvane.run(ncount=10000, seed=seed, threads=1, progress=False,
                            beam_wavelength_Angs=value)
        assert np.array_equal(alone["M_total"].signal, r["M_total"].signal)
    stacked = s["M_total"]
    assert stacked.dims == ("beam_wavelength_Angs", "TOF", "Angle")
    assert list(stacked["beam_wavelength_Angs"].values) == [1.5, 2, 3]
    assert np.array_equal(stacked.sel(beam_wavelength_Angs=3).values, s.runs[2]["M_total"].signal)
    assert sorted(os.listdir(tmp_path / "scan")) == [
        "0_beam_wavelength_Angs=1.5", "1_beam_wavelength_Angs=2", "2_beam_wavelength_Angs=3",
        "scan.h5"]
    import h5py
    with h5py.File(tmp_path / "scan" / "scan.h5") as f:
        assert list(f["seeds"][()]) == s.seeds
        assert list(f["M_total/total_intensity"][()]) == [r["M_total"].totals[0] for r in s.runs]
    # The same from the shell.
    env = dict(os.environ)
    shell = subprocess.run([sys.executable, "-m", "kolvane", "scan",
                            "beam_wavelength_Angs=1.5,2,3", "-n", "1e4", "-s", "7",
                            "--threads", "1", "-d", str(tmp_path / "shell")],
                           env=env, capture_output=True, text=True, check=True)
    with h5py.File(tmp_path / "shell" / "scan.h5") as f:
        assert list(f["seeds"][()]) == s.seeds
        assert list(f["M_total/total_intensity"][()]) == [r["M_total"].totals[0] for r in s.runs]
    assert "# scan seed 7" in shell.stdout


def test_a_grid_scan_runs_every_combination():
    s = kolvane.scan({"beam_wavelength_Angs": [2, 3], "sample_rotation_deg": [30, 45, 60]},
                     ncount=2000, seed=3, threads=1)
    assert s.shape == (2, 3)
    assert [tuple(p.values()) for p in s.points] == [(2, 30), (2, 45), (2, 60), (3, 30), (3, 45),
                                                     (3, 60)]
    t = s.totals("M_total")
    assert t.dims == ("beam_wavelength_Angs", "sample_rotation_deg")
    assert float(t.sel(beam_wavelength_Angs=3, sample_rotation_deg=45)) == \
        s.runs[4]["M_total"].totals[0]


@pytest.mark.parametrize("params, message", [
    ({"no_such_parameter": 1}, "Error: unrecognized parameter no_such_parameter"),
    ({"beam_wavelength_Angs": "two"}, "Invalid value 'two' for floating point parameter"),
    ({"sample_coh": "no_such_file.sqw"}, "no_such_file.sqw"),
])
def test_a_bad_parameter_raises_value_error_and_the_next_run_works(params, message):
    with pytest.raises(ValueError, match=message):
        kolvane.run(ncount=1000, seed=1, progress=False, **params)
    r = kolvane.run(ncount=1000, seed=1, progress=False)
    assert r["M_total"].totals[0] > 0


def test_a_stop_request_gives_a_complete_consistent_result(tmp_path):
    seen = []

    def stop_early(done, asked):
        seen.append(done)
        return "stop" if done >= 30000 else None

    out = tmp_path / "out"
    r = kolvane.run(ncount=200000, seed=4, threads=1, output=out, progress=stop_early)
    assert r.stopped
    assert seen == sorted(set(seen)) and seen[-1] == 30000
    assert r.description["rays"] == 30000
    back = kolvane.load(out)
    for name in r:
        assert g(back[name].signal) == g(r[name].signal), name
        assert back[name].totals == pytest.approx(r[name].totals, rel=1e-5)


def test_the_gil_is_released_while_rays_are_traced():
    count = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            count[0] += 1

    t = threading.Thread(target=spin)
    t.start()
    try:
        time.sleep(0.2)
        start, t0 = count[0], time.monotonic()
        time.sleep(0.2)
        rate = (count[0] - start) / (time.monotonic() - t0)
        before, t0 = count[0], time.monotonic()
        kolvane.run(ncount=300000, seed=2, threads=1, progress=False)
        during, elapsed = count[0] - before, time.monotonic() - t0
    finally:
        stop.set()
        t.join()
    # Held, the GIL would let the other thread run for a switch interval or two at most.
    assert elapsed > 0.1
    assert during > 0.2 * rate * elapsed


def test_plot_draws_a_run_a_monitor_and_a_scan(tmp_path):
    r = kolvane.run(ncount=2000, seed=1, threads=1, progress=False)
    s = kolvane.scan({"beam_wavelength_Angs": [2, 3]}, ncount=2000, seed=1, threads=1)
    for obj, monitor, name in ((r, None, "run.png"), (r, "M_total", "bank.png"),
                               (s, None, "scan.png")):
        path = kolvane.plot(obj, monitor, out=str(tmp_path / name))
        assert os.path.getsize(path) > 1000


def test_ctrl_c_stops_at_the_next_block_and_returns_what_was_traced(tmp_path):
    import _thread
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    try:
        r = kolvane.run(ncount=5e7, seed=6, threads=1, output=tmp_path / "out", progress=False)
    finally:
        timer.cancel()
    assert r.stopped
    rays = r.description["rays"]
    assert 0 < rays < 5e7 and rays % 10000 == 0
    back = kolvane.load(tmp_path / "out")
    assert g(back["M_total"].signal) == g(r["M_total"].signal)
