"""Pictures of Kolvane runs: monitor data files and the trace protocol.

The readers (read_data_file, read_trace) need only the standard library and numpy; the
drawing functions need matplotlib. Every failure on bad input is a PlotError whose
message names the file.
"""

import math
import os
import re
import sys

import numpy as np


class PlotError(Exception):
    """Bad or unreadable input; the message names the file."""


# ---------------------------------------------------------------------------
# Data files
# ---------------------------------------------------------------------------

class DataSet:
    """The last data set of a monitor data file.

    kind: "0d" (single value), "1d", "2d" or "list" (events).
    header: the "# key: value" lines of the data set, as a dict.
    For 0d: values (I, I_err, N). For 1d: x, I, err, N (err and N may be None).
    For 2d: I, err, N as arrays of n rows (y bins) by m columns (x bins), err and N may
    be None; limits (xmin, xmax, ymin, ymax). For list: events, an array with one row
    per event, and columns, the variable names.
    """

    def __init__(self, path):
        self.path = path
        self.header = {}
        self.kind = None
        self.x = None
        self.I = None
        self.err = None
        self.N = None
        self.values = None
        self.limits = None
        self.events = None
        self.columns = []
        self.saves = 0

    @property
    def title(self):
        return self.header.get("title", os.path.basename(self.path))

    @property
    def component(self):
        return self.header.get("component", os.path.basename(self.path))

    @property
    def xlabel(self):
        return self.header.get("xlabel", "")

    @property
    def ylabel(self):
        return self.header.get("ylabel", "")

    @property
    def zlabel(self):
        return self.header.get("zlabel", "")


_KEY_LINE = re.compile(r"^#\s*([A-Za-z_][\w ]*?)\s*:\s?(.*)$")
_TYPE = re.compile(r"array_(\d)d(?:\((\d+)(?:,\s*(\d+))?(?:,\s*(\d+))?\))?")


def _array(path, rows):
    """Numbers of data rows [(line number, tokens)] of equal length as a 2D array."""
    try:
        return np.array([r for _, r in rows], dtype=float).reshape(len(rows), -1)
    except ValueError:
        for lineno, r in rows:
            try:
                [float(t) for t in r]
            except ValueError:
                raise PlotError("%s: line %d is neither a header line nor numbers: %r"
                                % (path, lineno, " ".join(r)[:60])) from None
        raise


def _flat(path, rows):
    """All numbers of data rows of any lengths, in order."""
    out = []
    for row in rows:
        out.extend(_array(path, [row])[0])
    return out


def _floats(text, count, path, key):
    try:
        values = [float(t) for t in text.split()]
    except ValueError:
        values = []
    if len(values) < count:
        raise PlotError("%s: header line '%s' should hold %d numbers: %r"
                        % (path, key, count, text))
    return values[:count]


def read_data_file(path):
    """Reads the data file `path`; returns its last DataSet or raises PlotError."""
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise PlotError("%s: can not read: %s" % (path, e.strerror or e)) from None

    # Each save of a single value or 1D file appends a complete header ("# Format:" first,
    # or "# Date:" when there is no run description); a 2D file has one header and then
    # only data. The last header starts the data set that counts.
    starts = [i for i, l in enumerate(lines) if l.startswith("# Format:")]
    if not starts:
        starts = [i for i, l in enumerate(lines) if l.startswith("# Date:")]
    if not starts:
        raise PlotError("%s: not a data file of the program (no '# Format:' or '# Date:' "
                        "header line)" % path)
    ds = DataSet(path)
    ds.saves = len(starts)
    rows = []        # (lineno, numbers) after the header
    markers = []     # (row index, "Data"/"Errors"/"Events")
    in_header = True
    for lineno in range(starts[-1], len(lines)):
        line = lines[lineno]
        if not line.strip():
            continue
        if line.lstrip().startswith("#"):
            m = re.match(r"^#\s*(Data|Errors|Events)\s*\[", line)
            if m:
                markers.append((len(rows), m.group(1)))
                in_header = False
                continue
            km = _KEY_LINE.match(line)
            if km and in_header:
                ds.header.setdefault(km.group(1).strip(), km.group(2).strip())
            continue
        in_header = False
        rows.append((lineno + 1, line.split()))

    kind_text = ds.header.get("type", "")
    tm = _TYPE.search(kind_text)
    if not tm:
        raise PlotError("%s: header has no valid 'type:' line (found %r)" % (path, kind_text))
    rank = int(tm.group(1))
    fmt = ds.header.get("Format", "")
    if rank == 0:
        _read_0d(ds, rows)
    elif rank == 1:
        _read_1d(ds, rows, int(tm.group(2) or 0))
    elif rank == 2:
        m, n = int(tm.group(2) or 0), int(tm.group(3) or 0)
        if "list" in fmt.lower():
            _read_list(ds, rows, m)
        else:
            _read_2d(ds, rows, markers, m, n)
    else:
        raise PlotError("%s: data of type %s can not be drawn" % (path, kind_text))
    return ds


def _read_0d(ds, rows):
    flat = _flat(ds.path, rows)
    if not flat:
        raise PlotError("%s: no data after the last header (run stopped while saving?)"
                        % ds.path)
    ds.kind = "0d"
    values = flat[:3] + [0.0] * (3 - len(flat[:3]))
    if "values" in ds.header and len(flat) < 3:
        values = _floats(ds.header["values"], 3, ds.path, "values")
    ds.values = tuple(values)


def _read_1d(ds, rows, bins):
    ds.kind = "1d"
    if bins <= 0:
        raise PlotError("%s: 1D data without a bin count in its type line" % ds.path)
    xmin, xmax = _floats(ds.header.get("xlimits", ""), 2, ds.path, "xlimits")
    if "ondrix" not in ds.header.get("Format", "").lower():
        # Formats other than the default one write a single line of the bin intensities.
        flat = _flat(ds.path, rows)
        if len(flat) < bins:
            raise PlotError("%s: truncated 1D data: %d of %d values (run stopped while saving?)"
                            % (ds.path, len(flat), bins))
        ds.I = np.array(flat[:bins])
        step = (xmax - xmin) / bins
        ds.x = xmin + step * (np.arange(bins) + 0.5)
        return
    if len(rows) < bins:
        raise PlotError("%s: truncated 1D data: %d of %d lines (run stopped while saving?)"
                        % (ds.path, len(rows), bins))
    for (lineno, r) in rows[:bins]:
        if len(r) != 4:
            raise PlotError("%s: line %d holds %d numbers instead of 4 (x, I, I_err, N)"
                            % (ds.path, lineno, len(r)))
    a = _array(ds.path, rows[:bins])
    ds.x, ds.I, ds.err, ds.N = a[:, 0], a[:, 1], a[:, 2], a[:, 3]


def _read_2d(ds, rows, markers, m, n):
    ds.kind = "2d"
    if m <= 0 or n <= 0:
        raise PlotError("%s: 2D data without its dimensions in the type line" % ds.path)
    ds.limits = tuple(_floats(ds.header.get("xylimits", ""), 4, ds.path, "xylimits"))
    names = []
    for _, name in markers:
        if name != "Data" and name not in names:
            names.append(name)
    per_save = n * (1 + len(names))
    if not rows:
        raise PlotError("%s: no data after the header (run stopped while saving?)" % ds.path)
    for lineno, r in rows:
        if len(r) != m:
            raise PlotError("%s: truncated 2D block: line %d holds %d numbers instead of %d"
                            % (ds.path, lineno, len(r), m))
    if len(rows) % per_save:
        raise PlotError("%s: truncated 2D block: %d data lines, not a whole number of "
                        "saves of %d lines (%d lines of %d numbers for the intensities%s)"
                        % (ds.path, len(rows), per_save, n, m,
                           "".join(", " + x.lower() for x in names)))
    last = _array(ds.path, rows[-per_save:])
    ds.I = last[:n]
    for k, name in enumerate(names):
        block = last[n * (k + 1): n * (k + 2)]
        if name == "Errors":
            ds.err = block
        else:
            ds.N = block
    ds.saves += len(rows) // per_save - 1  # data-only saves after the last header


def _read_list(ds, rows, columns):
    ds.kind = "list"
    for lineno, r in rows:
        if len(r) != columns:
            raise PlotError("%s: truncated event list: line %d holds %d numbers instead of %d"
                            % (ds.path, lineno, len(r), columns))
    ds.events = _array(ds.path, rows).reshape(len(rows), columns) if rows else \
        np.zeros((0, columns))
    names = ds.header.get("variables", ds.ylabel).split()
    ds.columns = names if len(names) == columns else ["col%d" % (i + 1) for i in range(columns)]


def find_data_files(directory):
    """Data files of an output directory, by name; other files are left out."""
    try:
        names = sorted(os.listdir(directory))
    except OSError as e:
        raise PlotError("%s: can not list the directory: %s" % (directory, e.strerror)) from None
    out = []
    for name in names:
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.endswith((".png", ".sim")):
            continue
        try:
            with open(path, "r", encoding="utf-8", errors="replace") as f:
                head = f.read(4096)
        except OSError:
            continue
        if "# Format:" in head or ("# Date:" in head and "# type:" in head):
            out.append(path)
    return out


NEXUS_FILE = "ondrix.h5"


def _text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def _axis_limits(axis):
    """Lower and upper edge of an axis of equal bins: its 'limits' attribute, or else
    half a bin beyond its first and last centre."""
    if "limits" in axis.attrs and len(axis.attrs["limits"]) == 2:
        return tuple(float(v) for v in axis.attrs["limits"])
    c = np.asarray(axis[()], dtype=float)
    step = (c[-1] - c[0]) / (len(c) - 1) if len(c) > 1 else 1.0
    return c[0] - step / 2, c[-1] + step / 2


def _nexus_set(path, monitor, name, group):
    """The DataSet of one NXdata group of an HDF5 run file."""
    ds = DataSet("%s:%s" % (path, group.name))
    attrs = {k: _text(v) for k, v in group.attrs.items() if k in ("title",)}
    ds.header.update(attrs)
    ds.header["component"] = monitor
    signal = _text(group.attrs.get("signal", "data"))
    if signal not in group:
        raise PlotError("%s: group %s has no signal dataset %r" % (path, group.name, signal))
    data = group[signal]
    ds.header["zlabel"] = _text(data.attrs.get("long_name", ""))
    axes = [_text(a) for a in np.atleast_1d(group.attrs.get("axes", []))]
    if "columns" in data.attrs:
        ds.kind = "list"
        ds.events = np.asarray(data[()], dtype=float).reshape(-1, data.shape[-1])
        ds.columns = [_text(c) for c in data.attrs["columns"]]
        return ds
    # Errors are "<signal>_errors"; files of earlier versions call them "errors".
    names = {"errors": (signal + "_errors", "errors"), "events": ("events",)}
    extra = {k: next((np.asarray(group[n][()], dtype=float) for n in candidates if n in group),
                     None) for k, candidates in names.items()}
    if data.ndim == 0:
        ds.kind = "0d"
        ds.values = (float(data[()]), float(extra["errors"] if extra["errors"] is not None
                                            else 0.0),
                     float(extra["events"] if extra["events"] is not None else 0.0))
        return ds
    if len(axes) != data.ndim or any(a not in group for a in axes):
        raise PlotError("%s: group %s has no axis datasets for its 'axes' attribute %r"
                        % (path, group.name, axes))
    labels = [_text(group[a].attrs.get("long_name", a)) for a in axes]
    if data.ndim == 1:
        ds.kind = "1d"
        ds.header["xlabel"] = labels[0]
        ds.x = np.asarray(group[axes[0]][()], dtype=float)
        ds.I, ds.err, ds.N = np.asarray(data[()], dtype=float), extra["errors"], extra["events"]
        return ds
    if data.ndim != 2:
        raise PlotError("%s: group %s holds %d-dimensional data" % (path, group.name, data.ndim))
    # The first axis is drawn across, the second up: images hold rows of the second.
    ds.kind = "2d"
    ds.header["xlabel"], ds.header["ylabel"] = labels
    ds.limits = _axis_limits(group[axes[0]]) + _axis_limits(group[axes[1]])
    ds.I = np.asarray(data[()], dtype=float).T
    ds.err = extra["errors"].T if extra["errors"] is not None else None
    ds.N = extra["events"].T if extra["events"] is not None else None
    return ds


def read_nexus_file(path, monitor=None):
    """The data sets of an HDF5 run file (one per NXdata group under the monitors of
    /entry/instrument), or only those of one monitor ("M_total", or "M_total/data_A" for
    one of its groups); raises PlotError."""
    try:
        import h5py
    except ImportError:
        raise PlotError("%s: reading HDF5 needs h5py (Debian package python3-h5py; "
                        "tools/setup installs it)" % path) from None
    try:
        with h5py.File(path, "r") as f:
            instrument = f.get("entry/instrument")
            if instrument is None:
                raise PlotError("%s: no /entry/instrument group" % path)
            sets, monitors = [], []
            wanted, _, wanted_set = (monitor or "").strip("/").partition("/")
            for name, group in instrument.items():
                if not isinstance(group, h5py.Group):
                    continue
                found = [(n, d) for n, d in group.items() if isinstance(d, h5py.Group) and
                         _text(d.attrs.get("NX_class", "")) == "NXdata"]
                if found:
                    monitors.append(name)
                if monitor is None or name == wanted:
                    sets.extend(_nexus_set(path, name, n, d) for n, d in found
                                if not wanted_set or n == wanted_set)
            if monitor is not None and not sets:
                raise PlotError("%s: no monitor data %r (monitors: %s)"
                                % (path, monitor, ", ".join(monitors)))
            return sets
    except OSError as e:
        raise PlotError("%s: can not read as HDF5: %s" % (path, e)) from None


def split_nexus_path(path):
    """(file, monitor) for "DIR/ondrix.h5/M_total" or "DIR/ondrix.h5:M_total" (a monitor
    inside an HDF5 run file), else None."""
    if os.path.exists(path):
        return None
    for sep in ("/", ":"):
        at = path.find(".h5" + sep)
        while at >= 0:
            name, monitor = path[:at + 3], path[at + 4:]
            if os.path.isfile(name) and monitor.strip("/"):
                return name, monitor.strip("/")
            at = path.find(".h5" + sep, at + 1)
    return None


def plot_monitor(path, monitor, out=None, log=True, show=False):
    """Plots the first data set of one monitor of an HDF5 run file into `out` (default:
    <monitor>.png beside the file) or on screen."""
    plt, _ = _pyplot()
    ds = read_nexus_file(path, monitor)[0]
    fig, ax = plt.subplots(figsize=(7.5, 5.5))
    plot_dataset(ax, ds, log)
    fig.tight_layout()
    if show:
        plt.show()
        plt.close(fig)
        return None
    out = out or os.path.join(os.path.dirname(path), monitor.replace("/", "_") + ".png")
    return _save(plt, fig, out, 100)


# ---------------------------------------------------------------------------
# Trace protocol
# ---------------------------------------------------------------------------

class Trace:
    """Instrument drawing and rays from a trace protocol, in the fixed frame.

    components: name -> (position (3,), rotation (3, 3)) with local = R (r - p).
    drawings: list of (component name, array of points (k, 3)) polylines, fixed frame.
    rays: list of arrays of points (k, 3), fixed frame.
    """

    def __init__(self):
        self.components = {}
        self.order = []
        self.drawings = []
        self.rays = []


def to_fixed(component, points):
    """Fixed-frame coordinates of points given in a component's frame: p + R^T local."""
    p, r = component
    return np.asarray(points, dtype=float) @ r + p


def _circle(plane, x, y, z, radius, segments=48):
    t = np.linspace(0.0, 2.0 * math.pi, segments + 1)
    c, s = radius * np.cos(t), radius * np.sin(t)
    zeros = np.zeros_like(t)
    axes = {"x": 0, "y": 1, "z": 2}
    pts = np.stack([zeros, zeros, zeros], axis=1)
    if len(plane) != 2 or plane[0] not in axes or plane[1] not in axes:
        return None
    pts[:, axes[plane[0]]] = c
    pts[:, axes[plane[1]]] = s
    return pts + np.array([x, y, z])


def read_trace(stream, name="<stdin>"):
    """Parses a trace protocol from an open text stream; raises PlotError when it holds
    no instrument."""
    tr = Trace()
    pending = None          # component name waiting for its POS line
    drawing = None          # component whose drawing lines follow
    ray = None              # points of the current ray
    ray_done = True         # the current ray is in tr.rays already
    frame = None            # component the ray's states are in (None: fixed frame)
    identity = (np.zeros(3), np.eye(3))

    def add_point(values):
        if ray is None or len(values) < 3:
            return
        comp = tr.components.get(frame, identity) if frame else identity
        ray.append(to_fixed(comp, [values[:3]])[0])

    for lineno, raw in enumerate(stream, 1):
        line = raw.strip()
        if not line:
            continue
        try:
            if line.startswith("COMPONENT:"):
                pending = line.split(":", 1)[1].strip().strip('"')
            elif line.startswith("POS:") and pending is not None:
                v = [float(t) for t in line[4:].split(",")]
                if len(v) != 12:
                    raise ValueError("POS needs 12 numbers")
                tr.components[pending] = (np.array(v[:3]), np.array(v[3:]).reshape(3, 3))
                tr.order.append(pending)
                pending = None
            elif line.startswith("ZQDISPLAY:"):
                body = line[len("ZQDISPLAY:"):].strip()
                if body.startswith("component "):
                    drawing = body[len("component "):].strip()
                elif body.startswith("multiline(") and drawing in tr.components:
                    v = [float(t) for t in body[len("multiline("):].rstrip(")").split(",")]
                    count = int(v[0])
                    pts = np.array(v[1:1 + 3 * count]).reshape(count, 3)
                    if count >= 2:
                        tr.drawings.append((drawing, to_fixed(tr.components[drawing], pts)))
                elif body.startswith("circle(") and drawing in tr.components:
                    inner = body[len("circle("):].rstrip(")")
                    plane, rest = inner.split(",", 1)
                    x, y, z, r = [float(t) for t in rest.split(",")]
                    pts = _circle(plane.strip().strip("'\""), x, y, z, r)
                    if pts is not None:
                        tr.drawings.append((drawing, to_fixed(tr.components[drawing], pts)))
            elif line == "ENTER:":
                if not ray_done:
                    tr.rays.append(ray)
                ray, frame, ray_done = [], None, False
            elif line.startswith("COMP:"):
                frame = line.split(":", 1)[1].strip().strip('"')
            elif line.startswith("STATE:") or line.startswith("SCATTER:"):
                add_point([float(t) for t in line.split(":", 1)[1].split(",")])
            elif line == "LEAVE:" or line == "ABSORB:":
                # The LEAVE state line that follows belongs to the same ray.
                if line == "LEAVE:" and ray is not None and not ray_done:
                    tr.rays.append(ray)
                    ray_done = True
            elif line.startswith("INSTRUMENT END:"):
                drawing = None
        except (ValueError, IndexError):
            raise PlotError("%s: line %d of the trace protocol is malformed: %r"
                            % (name, lineno, line[:80])) from None
    if ray is not None and not ray_done:
        tr.rays.append(ray)  # a protocol cut off inside a ray: draw what there is
    if not tr.components:
        raise PlotError("%s: no trace protocol found (expected 'COMPONENT:' and 'POS:' lines "
                        "from 'kolvane -t')" % name)
    tr.rays = [np.array(r) for r in tr.rays if len(r) >= 2]
    return tr


# ---------------------------------------------------------------------------
# Drawing (matplotlib)
# ---------------------------------------------------------------------------

def _pyplot():
    try:
        import matplotlib
        if not os.environ.get("DISPLAY") and "MPLBACKEND" not in os.environ:
            matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib import colors
    except ImportError:
        raise PlotError("plotting needs matplotlib (Debian package python3-matplotlib; "
                        "tools/setup installs it)") from None
    return plt, colors


def _short(text, width=60):
    return text if len(text) <= width else text[:width - 3] + "..."


def _title(ax, ds):
    ax.set_title("%s\n%s" % (ds.component, _short(ds.title.strip(), 70)), fontsize=8)


def rebin(a, factor):
    """Sums blocks of factor x factor bins (edges that do not fill a block are summed too)."""
    if factor <= 1:
        return a
    n, m = a.shape
    rows = np.add.reduceat(a, np.arange(0, n, factor), axis=0)
    return np.add.reduceat(rows, np.arange(0, m, factor), axis=1)


def plot_map(ax, ds, log=True, factor=1, dynamic_range=1e6):
    """Draws a 2D data set as an image with the file's extent; returns the image.

    factor > 1 sums blocks of bins first (for overviews of sparse maps); a logarithmic
    scale shows `dynamic_range` decades below the largest value at most.
    """
    plt, colors = _pyplot()
    xmin, xmax, ymin, ymax = ds.limits
    data = np.array(ds.I, dtype=float)
    data[~np.isfinite(data)] = np.nan  # NaN and Inf bins are drawn empty
    if factor > 1:
        data = rebin(np.nan_to_num(data, nan=0.0), factor)
    norm = None
    positive = data[np.isfinite(data) & (data > 0)]
    if log and positive.size:
        top = positive.max()
        norm = colors.LogNorm(vmin=max(positive.min(), top / dynamic_range), vmax=top)
        data = np.where(data > 0, data, np.nan)
    image = ax.imshow(data, origin="lower", extent=(xmin, xmax, ymin, ymax), aspect="auto",
                      interpolation="nearest", norm=norm, cmap="viridis")
    ax.set_xlabel(ds.xlabel)
    ax.set_ylabel(ds.ylabel)
    ax.xaxis.set_major_locator(plt.MaxNLocator(6))
    _title(ax, ds)
    bar = ax.figure.colorbar(image, ax=ax)
    bar.set_label(ds.zlabel or "Intensity")
    return image


def plot_1d(ax, ds, log=False):
    if ds.err is not None:
        ax.errorbar(ds.x, ds.I, yerr=ds.err, fmt=".-", ms=3, lw=0.8, capsize=1.5)
    else:
        ax.plot(ds.x, ds.I, ".-", ms=3, lw=0.8)
    if log and np.any(ds.I > 0):
        ax.set_yscale("log")
    ax.set_xlabel(ds.xlabel)
    ax.set_ylabel(ds.ylabel or "Intensity")
    _title(ax, ds)


def plot_list(ax, ds, log=False):
    if ds.events.shape[1] >= 2 and len(ds.events):
        ax.plot(ds.events[:, 0], ds.events[:, 1], ",", alpha=0.5)
        ax.set_xlabel(ds.columns[0])
        ax.set_ylabel(ds.columns[1])
    ax.set_title(_short("%s: %d events" % (ds.component, len(ds.events))), fontsize=9)


def value_text(ds):
    i, e, n = ds.values
    return "%s: I = %g +/- %g, N = %g" % (ds.component, i, e, n)


def plot_dataset(ax, ds, log, max_bins=0):
    if ds.kind == "2d":
        factor = int(math.ceil(max(ds.I.shape) / max_bins)) if max_bins else 1
        plot_map(ax, ds, log, factor)
    elif ds.kind == "1d":
        plot_1d(ax, ds, log)
    elif ds.kind == "list":
        plot_list(ax, ds, log)
    else:
        ax.axis("off")
        ax.text(0.5, 0.5, value_text(ds), ha="center", va="center", fontsize=10)


def overview(directory, out=None, log=True, warn=None):
    """Writes the overview sheet of all monitors of an output directory (its text data
    files and its ondrix.h5) or of one HDF5 run file; returns its path."""
    plt, _ = _pyplot()
    warn = warn or (lambda msg: print("kolvane-plot: warning: " + msg, file=sys.stderr))
    sets = []
    if os.path.isdir(directory):
        for path in find_data_files(directory):
            try:
                sets.append(read_data_file(path))
            except PlotError as e:
                warn(str(e) + " (left out)")
        nexus = os.path.join(directory, NEXUS_FILE)
    else:
        nexus, directory = directory, os.path.dirname(directory) or "."
    if os.path.isfile(nexus):
        sets.extend(read_nexus_file(nexus))
    if not sets:
        raise PlotError("%s: no readable data files in this directory" % directory)
    drawn = [d for d in sets if d.kind in ("2d", "1d", "list")]
    single = [d for d in sets if d.kind == "0d"]
    panels = len(drawn) + (1 if single else 0)
    cols = min(3, panels)
    rows = int(math.ceil(panels / cols))
    fig, axes = plt.subplots(rows, cols, figsize=(6.0 * cols, 4.6 * rows), squeeze=False)
    flat = list(axes.flat)
    for ax, ds in zip(flat, drawn):
        plot_dataset(ax, ds, log, max_bins=120)
    if single:
        ax = flat[len(drawn)]
        ax.axis("off")
        ax.set_title("Single values", fontsize=9)
        ax.text(0.0, 1.0, "\n".join(value_text(d) for d in single), va="top", fontsize=8,
                family="monospace", transform=ax.transAxes)
    for ax in flat[panels:]:
        ax.axis("off")
    fig.suptitle("Kolvane run: %s" % os.path.abspath(directory), fontsize=11)
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    out = out or os.path.join(directory, "kolvane_overview.png")
    return _save(plt, fig, out, 90)


def _save(plt, fig, out, dpi):
    """Writes the figure to `out` and closes it; a failure names the file."""
    try:
        fig.savefig(out, dpi=dpi)
    except OSError as e:
        raise PlotError("%s: can not write: %s" % (out, e.strerror or e)) from None
    finally:
        plt.close(fig)
    return out


def plot_file(path, out=None, log=True, show=False):
    """Plots one data file into `out` (default: the file name with .png) or on screen."""
    plt, _ = _pyplot()
    ds = read_data_file(path)
    fig, ax = plt.subplots(figsize=(7.5, 5.5))
    plot_dataset(ax, ds, log)
    fig.tight_layout()
    if show:
        plt.show()
        plt.close(fig)
        return None
    out = out or os.path.splitext(path)[0] + ".png"
    return _save(plt, fig, out, 100)


def draw_trace(tr, out=None, show=False):
    """Side view (z, y) and top view (z, x) of the instrument with the rays."""
    plt, _ = _pyplot()
    fig, (side, top) = plt.subplots(2, 1, figsize=(11, 8), sharex=True)
    for ax, (v, label) in ((side, (1, "y [m] (side view)")), (top, (0, "x [m] (top view)"))):
        for _, pts in tr.drawings:
            ax.plot(pts[:, 2], pts[:, v], color="0.25", lw=0.7)
        for ray in tr.rays:
            ax.plot(ray[:, 2], ray[:, v], color="tab:red", lw=0.6, alpha=0.7)
        for name in tr.order:
            p = tr.components[name][0]
            ax.plot([p[2]], [p[v]], "|", color="tab:blue", ms=6)
        ax.set_ylabel(label)
        ax.set_aspect("auto")
    top.set_xlabel("z [m] (beam axis)")
    side.set_title("Instrument with %d ray%s" % (len(tr.rays), "" if len(tr.rays) == 1 else "s"))
    fig.tight_layout()
    if show:
        plt.show()
        plt.close(fig)
        return None
    out = out or "kolvane_trace.png"
    return _save(plt, fig, out, 100)


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

USAGE = """usage: kolvane-plot [--lin | --log] [-o FILE] [--show] PATH...
       kolvane-plot --trace [FILE] [-o FILE] [--show]

Draws the data files of a Kolvane run. A directory gets an overview sheet of all its
monitors (text data files and ondrix.h5), written as kolvane_overview.png into it; so does
an HDF5 run file (ondrix.h5) given by name; a text data file gets a picture of its last
data set, written next to it with the extension .png; one monitor of an HDF5 run file,
named as out/ondrix.h5/M_total (or out/ondrix.h5:M_total), gets its picture written as
out/M_total.png. With --trace, reads the trace
protocol of 'kolvane -t' (from FILE, or standard input when FILE is missing or '-') and
draws the instrument and the rays from the side and from above (kolvane_trace.png).

  --log        logarithmic intensity scale for maps (the default)
  --lin        linear intensity scale
  -o FILE      write the picture to FILE (one input only)
  --show       show the picture in a window instead of writing a file
  -h, --help   this text
"""


def main(argv=None):
    import argparse
    argv = sys.argv[1:] if argv is None else argv
    parser = argparse.ArgumentParser(prog="kolvane-plot", add_help=False, usage=USAGE)
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--trace", action="store_true")
    parser.add_argument("--log", dest="log", action="store_true", default=True)
    parser.add_argument("--lin", dest="log", action="store_false")
    parser.add_argument("-o", "--output")
    parser.add_argument("--show", action="store_true")
    parser.add_argument("-h", "--help", action="store_true")
    try:
        args = parser.parse_args(argv)
    except SystemExit:
        return 2
    if args.help:
        sys.stdout.write(USAGE)
        return 0
    try:
        if args.trace:
            if len(args.paths) > 1:
                raise PlotError("--trace reads one protocol (a file or '-')")
            name = args.paths[0] if args.paths else "-"
            if name == "-":
                tr = read_trace(sys.stdin, "<stdin>")
            else:
                try:
                    with open(name, "r", encoding="utf-8", errors="replace") as f:
                        tr = read_trace(f, name)
                except OSError as e:
                    raise PlotError("%s: can not read: %s" % (name, e.strerror or e)) from None
            out = draw_trace(tr, args.output, args.show)
            if out:
                print("kolvane-plot: wrote %s (%d components, %d rays)"
                      % (out, len(tr.order), len(tr.rays)))
            return 0
        if not args.paths:
            sys.stderr.write(USAGE)
            return 2
        if args.output and len(args.paths) > 1:
            raise PlotError("-o takes one input")
        status = 0
        for path in args.paths:
            try:
                inside = split_nexus_path(path)
                if inside:
                    out = plot_monitor(inside[0], inside[1], args.output, args.log, args.show)
                elif os.path.isdir(path) or path.endswith(".h5"):
                    out = overview(path, args.output, args.log)
                else:
                    out = plot_file(path, args.output, args.log, args.show)
                if out:
                    print("kolvane-plot: wrote %s" % out)
            except PlotError as e:
                print("kolvane-plot: error: %s" % e, file=sys.stderr)
                status = 1
        return status
    except PlotError as e:
        print("kolvane-plot: error: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
