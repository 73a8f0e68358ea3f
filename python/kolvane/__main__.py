"""python3 -m kolvane scan NAME=V1,V2,... [NAME=V ...] [-n RAYS] [-s SEED] [-d DIR]
[--threads N]: a scan of the simulator from the shell (see kolvane.scan). Several scanned
names give the grid of all combinations; a NAME=V with one value is fixed for every run.
Prints each point's seed and total intensity of every monitor."""

import argparse
import sys

import kolvane


def _count(text):
    scale = {"k": 1e3, "M": 1e6, "G": 1e9}.get(text[-1:], 1)
    return float(text[:-1] if scale != 1 else text) * scale


def _value(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m kolvane", description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("scan", help="runs over a grid of parameter values")
    s.add_argument("assignments", nargs="+", metavar="NAME=VALUES",
                   help="NAME=V1,V2,... to scan, NAME=V to fix")
    s.add_argument("-n", "--ncount", type=_count, default=1e6, help="rays per run")
    s.add_argument("-s", "--seed", type=int, default=None, help="the scan's seed")
    s.add_argument("-d", "--dir", default=None, help="output directory of the scan")
    s.add_argument("--threads", type=int, default=0, help="0: one per core")
    s.add_argument("--format", default=None)
    s.add_argument("-g", "--gravitation", action="store_true")
    a = p.parse_args(argv)
    axes, fixed = {}, {}
    for text in a.assignments:
        if "=" not in text:
            p.error("%r is not NAME=VALUES" % text)
        name, values = text.split("=", 1)
        parts = values.split(",")
        if len(parts) > 1:
            axes[name] = [_value(v) for v in parts]
        else:
            fixed[name] = values
    if not axes:
        p.error("nothing to scan: give NAME=V1,V2,...")
    try:
        result = kolvane.scan(axes, ncount=a.ncount, seed=a.seed, threads=a.threads,
                              output=a.dir, format=a.format, gravitation=a.gravitation,
                              **fixed)
    except ValueError as e:
        print(str(e).rstrip("\n"), file=sys.stderr)
        return 1
    names = list(result.runs[0].keys())
    print("# scan seed %d: %s" % (result.seed, " ".join(list(axes) + ["seed"] + names)))
    for point, seed, r in zip(result.points, result.seeds, result.runs):
        print(" ".join(["%s" % point[n] for n in axes] + [str(seed)] +
                       ["%g" % r[m].totals[0] for m in names]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
