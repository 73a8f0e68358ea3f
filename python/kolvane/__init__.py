"""Kolvane from Python: run, scan and read simulations, results as labelled numpy arrays.

    import kolvane
    r = kolvane.run(ncount=1e5, beam_wavelength_Angs=2)   # in this process
    r["M_total"].signal.sum()                              # total bank intensity
    r["M_total"].to_xarray()                               # with its axes and units
    kolvane.load("out")                                    # any run directory
    s = kolvane.scan({"beam_wavelength_Angs": [1.5, 2, 3]}, ncount=1e5, seed=1)
    s["M_total"]                                           # stacked over the scan
    kolvane.plot(r)                                        # the overview sheet

A run is refused (ValueError, with the program's message) for the reasons the program
refuses it: an unknown parameter, a bad value, a missing data file, an output directory
that exists.
"""

import itertools
import math
import os
import re
import sys
import time

import numpy as np

from . import _files

__all__ = ["Axis", "Monitor", "Run", "Scan", "run", "load", "scan", "plot", "parameters"]


def _identifier(text):
    """Letters, digits and "_" of a text (others become one "_"), as the HDF5 output
    names its axes."""
    return re.sub(r"[^0-9A-Za-z]+", "_", text).strip("_")


def _axis_name(label, fallback, taken=""):
    name = _identifier(label.split("[", 1)[0])
    if not name or name in ("data", "errors", "events", taken):
        name = fallback
    return name


def _unit(label):
    m = re.search(r"\[([^\]]*)\]", label or "")
    return m.group(1) if m else ""


class Axis:
    """One axis of a monitor: name, label ("Angle [deg]"), unit ("deg"), limits (the
    edges) and bin centres."""

    def __init__(self, name, label, limits, bins):
        self.name = name
        self.label = label
        self.unit = _unit(label)
        self.limits = (float(limits[0]), float(limits[1]))
        self.bins = int(bins)
        lo, hi = self.limits
        self.centres = lo + (np.arange(self.bins) + 0.5) * (hi - lo) / max(self.bins, 1)

    def __repr__(self):
        return "Axis(%r, %r, limits=%r, bins=%d)" % (self.name, self.label, self.limits, self.bins)


class Monitor:
    """One monitor's last save: `signal`, `errors` and `counts` (numpy arrays, a map as
    rows of its y axis by columns of its x axis, as in its data file), `axes` (slowest
    first), `totals` (intensity, error, events). An event list has `kind` "list", its
    rows in `signal` and their names in `columns`; a single value has kind "0d"."""

    def __init__(self, name, kind, signal, errors=None, counts=None, axes=(), totals=None,
                 title="", zlabel="", filename="", columns=()):
        self.name = name
        self.kind = kind
        self.signal = signal
        self.errors = errors
        self.counts = counts
        self.axes = list(axes)
        if totals is None:
            s = np.asarray(signal, dtype=float)
            totals = (float(np.nansum(s)), float("nan"),
                      float(np.nansum(counts)) if counts is not None else float("nan"))
        self.totals = tuple(float(t) for t in totals)
        self.title = title
        self.zlabel = zlabel
        self.filename = filename
        self.columns = list(columns)

    @property
    def shape(self):
        return np.shape(self.signal)

    def __repr__(self):
        return "<Monitor %s %s %s I=%g>" % (self.name, self.kind, self.shape, self.totals[0])

    def to_xarray(self):
        """The signal as an xarray DataArray: bin centres as coordinates (units and labels
        in their attributes), errors and counts as coordinates of the same shape."""
        import xarray as xr
        attrs = {"long_name": (self.zlabel or "Intensity").split("[")[0].strip(),
                 "units": _unit(self.zlabel),
                 "title": self.title, "total_intensity": self.totals[0],
                 "total_error": self.totals[1], "total_events": self.totals[2]}
        if self.kind == "list":
            return xr.DataArray(np.asarray(self.signal), dims=("event", "column"),
                                coords={"column": self.columns}, name=self.name, attrs=attrs)
        if self.kind == "0d":
            return xr.DataArray(float(self.signal), name=self.name, attrs=attrs)
        dims = [a.name for a in self.axes]
        coords = {a.name: (a.name, a.centres,
                           {"units": a.unit, "long_name": a.label.split("[")[0].strip() or a.name})
                  for a in self.axes}
        if self.errors is not None:
            coords["errors"] = (dims, np.asarray(self.errors))
        if self.counts is not None:
            coords["counts"] = (dims, np.asarray(self.counts))
        return xr.DataArray(np.asarray(self.signal), dims=dims, coords=coords, name=self.name,
                            attrs=attrs)


class Run:
    """A run's monitors by name (`run["M_total"]`), its `description` (seed, ray counts,
    directory, `parameters`), and for runs made here the samples' end-of-run report
    figures (`samples`, by instance name) and whether a stop request ended it
    (`stopped`)."""

    def __init__(self, monitors, description, samples=None, stopped=False, path=None):
        self.monitors = dict(monitors)
        self.description = description
        self.samples = samples
        self.stopped = stopped
        self.path = path

    def __getitem__(self, name):
        try:
            return self.monitors[name]
        except KeyError:
            raise KeyError("%r: no such monitor (monitors: %s)"
                           % (name, ", ".join(self.monitors))) from None

    def __contains__(self, name):
        return name in self.monitors

    def __iter__(self):
        return iter(self.monitors)

    def keys(self):
        return self.monitors.keys()

    def __repr__(self):
        return "<Run %s seed=%s rays=%s, %d monitors>" % (
            self.path or "(in memory)", self.description.get("seed"),
            self.description.get("rays"), len(self.monitors))


# ---------------------------------------------------------------------------
# Runs in this process
# ---------------------------------------------------------------------------

def _native():
    try:
        from . import _kolvane
    except ImportError as e:
        raise ImportError("kolvane: the extension module _kolvane is missing: build the "
                          "project (it is built with the optimised build) and put "
                          "<build>/python on PYTHONPATH (%s)" % e) from None
    return _kolvane


def parameters():
    """The instrument's parameters: [(name, type, default text)], in prompt order."""
    return list(_native().parameters())


def _text(value):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("a parameter value is a number or a text, not %r" % value)
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    return str(value)


def _count(ncount):
    n = float(ncount)
    if not n >= 1 or math.isinf(n):
        raise ValueError("ncount must be a number of rays of at least 1, not %r" % (ncount,))
    return int(n)


class _Display:
    """A one-line progress display on a terminal, plain lines (every tenth) otherwise."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.start = time.monotonic()
        self.shown = -1
        self.last = 0.0

    def __call__(self, done, asked):
        now = time.monotonic()
        elapsed = max(now - self.start, 1e-9)
        rate = done / elapsed
        left = (asked - done) / rate if rate > 0 else float("nan")
        text = "kolvane: %5.1f%% %d/%d rays, %.3g rays/s, %s left" % (
            100.0 * done / asked, done, asked, rate,
            time.strftime("%H:%M:%S", time.gmtime(left)) if math.isfinite(left) else "?")
        if self.tty:
            if now - self.last >= 0.2 or done >= asked:
                self.stream.write("\r" + text + ("\n" if done >= asked else ""))
                self.stream.flush()
                self.last = now
        else:
            tenth = int(10 * done // asked)
            if tenth > self.shown:
                self.shown = tenth
                self.stream.write(text + "\n")
                self.stream.flush()
        return None


def _axes_of(m):
    axes = m["axes"]
    if len(axes) == 2:
        x = _axis_name(axes[1]["label"], "x")
        y = _axis_name(axes[0]["label"], "y_axis" if x == "y" else "y", x)
        names = [y, x]
    else:
        names = [_axis_name(a["label"], "x") for a in axes]
    return [Axis(n, a["label"], a["limits"], a["bins"]) for n, a in zip(names, axes)]


def _monitor_of(m):
    if m["list"]:
        kind = "list"
    else:
        kind = {0: "0d", 1: "1d", 2: "2d"}.get(m["rank"], "2d")
    return Monitor(m["component"], kind, m["signal"], m["errors"], m["counts"], _axes_of(m),
                   m["totals"], m["title"], m["zlabel"], m["filename"],
                   m["columns"].split() if m["list"] else ())


def _from_native(out, path):
    monitors = {}
    for m in out["monitors"]:
        key = m["component"]
        if key in monitors:  # a second data set of one monitor: by its file name
            key = m["filename"]
        monitors[key] = _monitor_of(m)
    return Run(monitors, out["description"], out["samples"], out["stopped"], path)


def run(ncount=1e6, seed=None, threads=0, output=None, format=None, gravitation=False,
        progress=True, **parameters):
    """Runs the instrument in this process and returns its Run.

    threads: 0 one per core, N threads, -1 the single random stream of the plain program
    (trace order as without --threads). output: a directory to create for the data files,
    or None for none. progress: True for a progress display, False for none, or a
    callable(done, asked) that may return "stop" or "save". Parameters not given take
    their defaults. Ctrl-C stops the run at the next block with a complete save and
    returns what was traced (run.stopped is then True).
    """
    native = _native()
    if progress is True:
        call = _Display()
    elif callable(progress):
        call = progress
    else:
        call = None
    out = native.run([(k, _text(v)) for k, v in parameters.items()], _count(ncount),
                     None if seed is None else int(seed), int(threads),
                     "" if output is None else os.fspath(output), output is None,
                     format or "", bool(gravitation), call)
    r = _from_native(out, None if output is None else os.fspath(output))
    if out["interrupted"]:
        print("kolvane: interrupted: the run stopped after %d of %d rays (results saved)"
              % (r.description["rays"], r.description["ncount"]), file=sys.stderr)
    return r


# ---------------------------------------------------------------------------
# Reading run directories
# ---------------------------------------------------------------------------

def _read_description(path):
    """The run description of ondrix.sim: seed, ray count, directory, parameters."""
    d = {"parameters": {}}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return d
    for line in text.split("\n"):
        line = line.strip()
        m = re.match(r"^Param:\s*([^=\s]+)\s*=\s*(.*)$", line)
        if m:
            d["parameters"][m.group(1)] = m.group(2).strip().strip('"')
            continue
        m = re.match(r"^(Ncount|Seed|Directory|Format|Trace|Gravitation|Instrument|Date):\s*(.*)$",
                     line)
        if m and m.group(1).lower() not in d:
            d[m.group(1).lower()] = m.group(2).strip()
    for key in ("ncount", "seed"):
        if key in d:
            try:
                d[key] = int(float(d[key]))
            except ValueError:
                pass
    return d


def _monitor_of_set(ds, totals=None):
    h = ds.header
    title = h.get("title", "")
    name = ds.component
    if ds.kind == "0d":
        i, e, n = ds.values
        return Monitor(name, "0d", i, e, n, (), (i, e, n), title, h.get("zlabel", ""))
    if ds.kind == "list":
        return Monitor(name, "list", ds.events, None, None, (), totals, title,
                       h.get("zlabel", ""), columns=ds.columns)
    if totals is None and "values" in h:
        totals = tuple(_files._floats(h["values"], 3, ds.path, "values"))
    if ds.kind == "1d":
        step = (ds.x[-1] - ds.x[0]) / (len(ds.x) - 1) if len(ds.x) > 1 else 1.0
        limits = (ds.x[0] - step / 2, ds.x[-1] + step / 2)
        if "xlimits" in h:
            limits = _files._floats(h["xlimits"], 2, ds.path, "xlimits")
        axis = Axis(_axis_name(ds.xlabel, "x"), ds.xlabel, limits, len(ds.I))
        return Monitor(name, "1d", ds.I, ds.err, ds.N, [axis], totals, title,
                       h.get("zlabel", ""))
    xmin, xmax, ymin, ymax = ds.limits
    rows, cols = ds.I.shape
    x = _axis_name(ds.xlabel, "x")
    y = _axis_name(ds.ylabel, "y_axis" if x == "y" else "y", x)
    axes = [Axis(y, ds.ylabel, (ymin, ymax), rows), Axis(x, ds.xlabel, (xmin, xmax), cols)]
    return Monitor(name, "2d", ds.I, ds.err, ds.N, axes, totals, title, h.get("zlabel", ""))


def load(path):
    """Reads a run directory (its text data files and its ondrix.h5), or one HDF5 run
    file, into a Run: a program's runs and this package's alike."""
    path = os.fspath(path)
    if os.path.isdir(path):
        directory = path
        sets = [_files.read_data_file(p) for p in _files.find_data_files(path)]
        nexus = os.path.join(path, _files.NEXUS_FILE)
        if os.path.isfile(nexus):
            sets.extend(_files.read_nexus_file(nexus))
    elif os.path.isfile(path):
        directory = os.path.dirname(path) or "."
        sets = _files.read_nexus_file(path)
    else:
        raise FileNotFoundError("%s: no such run directory or file" % path)
    if not sets:
        raise ValueError("%s: no data files of a run" % path)
    monitors = {}
    for ds in sets:
        m = _monitor_of_set(ds)
        key = m.name if m.name not in monitors else os.path.basename(ds.path)
        m.filename = os.path.basename(ds.path)
        monitors[key] = m
    description = _read_description(os.path.join(directory, "ondrix.sim"))
    return Run(monitors, description, None, False, path)


# ---------------------------------------------------------------------------
# Scans
# ---------------------------------------------------------------------------

def _point_seeds(seed, count):
    """One seed per point, in [1, 2^31), from the scan's seed."""
    seq = np.random.SeedSequence(seed)
    out = []
    for child in seq.spawn(count):
        s = int(child.generate_state(1, dtype=np.uint32)[0]) & 0x7fffffff
        out.append(s or 1)
    return out


def _value_text(v):
    return _text(v) if not isinstance(v, (float, np.floating)) else "%g" % v


class Scan:
    """Runs over the grid of every combination of the scanned values: `axes` (name ->
    values, in order), `points` (the values of each run, in grid order), `seeds`, `runs`.
    `scan["M_total"]` stacks a monitor over the scanned axes (xarray); `totals(name)` its
    totals."""

    def __init__(self, axes, points, seeds, runs, base_seed, path=None):
        self.axes = axes
        self.points = points
        self.seeds = seeds
        self.runs = runs
        self.seed = base_seed
        self.path = path

    @property
    def shape(self):
        return tuple(len(v) for v in self.axes.values())

    def __getitem__(self, monitor):
        import xarray as xr
        first = self.runs[0][monitor].to_xarray()
        grid = self.shape + first.shape
        dims = list(self.axes) + list(first.dims)
        coords = {n: list(v) for n, v in self.axes.items()}
        coords.update({d: first[d] for d in first.dims if d in first.coords})
        for extra in ("errors", "counts"):
            if extra in first.coords:
                coords[extra] = (dims, np.stack([np.asarray(getattr(r[monitor], extra))
                                                 for r in self.runs]).reshape(grid))
        data = np.stack([np.asarray(r[monitor].signal) for r in self.runs]).reshape(grid)
        attrs = {k: v for k, v in first.attrs.items() if not k.startswith("total_")}
        return xr.DataArray(data, dims=dims, coords=coords, name=monitor, attrs=attrs)

    def totals(self, monitor):
        """Total intensity of `monitor` over the scanned axes (xarray), errors and
        events as coordinates."""
        import xarray as xr
        t = np.array([r[monitor].totals for r in self.runs]).reshape(self.shape + (3,))
        coords = {n: list(v) for n, v in self.axes.items()}
        dims = list(self.axes)
        coords["error"] = (dims, t[..., 1])
        coords["events"] = (dims, t[..., 2])
        return xr.DataArray(t[..., 0], dims=dims, coords=coords, name=monitor,
                            attrs={"long_name": "total intensity"})


def _write_scan_file(path, s):
    import h5py
    with h5py.File(path, "w") as f:
        f.attrs["seed"] = -1 if s.seed is None else s.seed
        g = f.create_group("scan")
        for name, values in s.axes.items():
            try:
                g.create_dataset(name, data=np.asarray(values, dtype=float))
            except (TypeError, ValueError):
                g.create_dataset(name, data=[str(v).encode() for v in values])
        f.create_dataset("seeds", data=np.array(s.seeds, dtype=np.int64).reshape(s.shape))
        g.attrs["axes"] = [n.encode() for n in s.axes]
        for name in s.runs[0].keys():
            t = np.array([r[name].totals for r in s.runs]).reshape(s.shape + (3,))
            m = f.create_group(name)
            m.create_dataset("total_intensity", data=t[..., 0])
            m.create_dataset("total_error", data=t[..., 1])
            m.create_dataset("total_events", data=t[..., 2])


def scan(axes, ncount=1e6, seed=None, threads=0, output=None, format=None, gravitation=False,
         progress=False, **fixed):
    """One run per point of the grid of `axes` (name -> values; several names give every
    combination, the last name fastest), in this process, each with its own seed derived
    from `seed` (recorded in scan.seeds). With `output`, point k goes to
    output/<k>_<name>=<value>[_<name>=<value>...]/ and output/scan.h5 holds every
    monitor's totals per point."""
    axes = {str(k): list(v) for k, v in axes.items()}
    if not axes or any(not v for v in axes.values()):
        raise ValueError("a scan needs at least one parameter with at least one value")
    points = [dict(zip(axes, combo)) for combo in itertools.product(*axes.values())]
    if seed is None:
        seed = int.from_bytes(os.urandom(4), "little") & 0x7fffffff or 1
    seeds = _point_seeds(seed, len(points))
    if output is not None:
        os.makedirs(output, exist_ok=True)
    runs = []
    for k, (point, s) in enumerate(zip(points, seeds)):
        directory = None
        if output is not None:
            name = "%d_" % k + "_".join("%s=%s" % (n, _value_text(v)) for n, v in point.items())
            directory = os.path.join(os.fspath(output), name)
        params = dict(fixed)
        params.update(point)
        runs.append(run(ncount=ncount, seed=s, threads=threads, output=directory, format=format,
                        gravitation=gravitation, progress=progress, **params))
    result = Scan(axes, points, seeds, runs, seed, output)
    if output is not None:
        _write_scan_file(os.path.join(os.fspath(output), "scan.h5"), result)
    return result


# ---------------------------------------------------------------------------
# Plots
# ---------------------------------------------------------------------------

def _as_dataset(m):
    """A monitor as the plot command's data set."""
    ds = _files.DataSet(m.filename or m.name)
    ds.header.update({"component": m.name, "title": m.title, "zlabel": m.zlabel})
    ds.kind = m.kind
    if m.kind == "0d":
        ds.values = m.totals
    elif m.kind == "list":
        ds.events = np.asarray(m.signal)
        ds.columns = m.columns
    elif m.kind == "1d":
        ds.header["xlabel"] = m.axes[0].label
        ds.x, ds.I, ds.err, ds.N = m.axes[0].centres, np.asarray(m.signal), m.errors, m.counts
    else:
        ds.header["ylabel"], ds.header["xlabel"] = m.axes[0].label, m.axes[1].label
        ds.limits = m.axes[1].limits + m.axes[0].limits
        ds.I, ds.err, ds.N = np.asarray(m.signal), m.errors, m.counts
    return ds


def plot(obj, monitor=None, out=None, log=True):
    """Draws with matplotlib a Run's overview sheet (every monitor), or one monitor, or a
    Scan's totals against the scanned value(s). Saves to `out` when given (and returns
    its path), else returns the figure."""
    import matplotlib.pyplot as plt
    if isinstance(obj, Scan):
        name = monitor or ("M_total" if "M_total" in obj.runs[0] else next(iter(obj.runs[0])))
        t = obj.totals(name)
        fig, ax = plt.subplots(figsize=(7, 5))
        first = list(obj.axes)[0]
        if len(obj.axes) == 1:
            ax.errorbar(t[first].values, t.values, yerr=t["error"].values, fmt="o-")
        else:
            other = [n for n in obj.axes if n != first]
            flat = t.stack(line=other)
            for k in range(flat.sizes["line"]):
                line = flat.isel(line=k)
                ax.errorbar(line[first].values, line.values, yerr=line["error"].values,
                            fmt="o-", label=", ".join("%s=%s" % (n, line[n].values)
                                                      for n in other))
            ax.legend(fontsize=8)
        ax.set_xlabel(first)
        ax.set_ylabel("%s total intensity" % name)
        ax.set_title("Kolvane scan: %s" % name)
    elif monitor is not None:
        fig, ax = plt.subplots(figsize=(7.5, 5.5))
        _files.plot_dataset(ax, _as_dataset(obj[monitor]), log)
    else:
        sets = [_as_dataset(m) for m in obj.monitors.values()]
        drawn = [d for d in sets if d.kind in ("2d", "1d", "list")]
        single = [d for d in sets if d.kind == "0d"]
        panels = max(1, len(drawn) + (1 if single else 0))
        cols = min(3, panels)
        rows = int(math.ceil(panels / cols))
        fig, axes = plt.subplots(rows, cols, figsize=(6.0 * cols, 4.6 * rows), squeeze=False)
        flat = list(axes.flat)
        for ax, ds in zip(flat, drawn):
            _files.plot_dataset(ax, ds, log, max_bins=120)
        if single:
            ax = flat[len(drawn)]
            ax.axis("off")
            ax.text(0.0, 1.0, "\n".join(_files.value_text(d) for d in single), va="top",
                    fontsize=8, family="monospace", transform=ax.transAxes)
        for ax in flat[len(drawn) + (1 if single else 0):]:
            ax.axis("off")
        fig.suptitle("Kolvane run: %s" % (obj.path or "in memory"), fontsize=11)
    fig.tight_layout()
    if out is None:
        return fig
    fig.savefig(out, dpi=90)
    plt.close(fig)
    return out
