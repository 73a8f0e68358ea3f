#!/usr/bin/python3
"""Wall time of the final save of the default instrument: text files, ondrix.h5 with the
NXSPE files, and text files with the NXSPE files.

Runs the program with the same seed once per format and round, with standard output
line-buffered, and times the save from its "Save [" line to the "Finally [" line that
follows it (the monitors' statistics are in all; only the writers differ). The NXSPE
files' share is the NXSPE save less the text save; ondrix.h5's is the HDF5 save less it.

usage: bench/save_time.py [KOLVANE] [-n COUNT] [-r ROUNDS]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed_save(exe, fmt, count, seed, directory):
    args = ["stdbuf", "-oL", exe, "-n", str(count), "-s", str(seed), "-d", directory,
            "beam_wavelength_Angs=2"]
    if fmt:
        args.insert(3, "--format=" + fmt)
    env = dict(os.environ)
    env.setdefault("VELMORA", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           "..", "data"))
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            text=True)
    start = end = None
    for line in proc.stdout:
        now = time.perf_counter()
        if line.startswith("Save ["):
            start = now
        elif line.startswith("Finally [") and start is not None:
            end = now
    if proc.wait() != 0 or start is None or end is None:
        sys.exit("save_time: run with format %r failed" % (fmt or "default"))
    sizes = {}
    for f in os.listdir(directory):
        if f != "ondrix.sim":
            kind = "nxspe" if f.endswith(".nxspe") else "h5" if f.endswith(".h5") else "text"
            sizes[kind] = sizes.get(kind, 0) + os.path.getsize(os.path.join(directory, f))
    return end - start, sizes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default="build/release/src/kolvane")
    parser.add_argument("-n", default="1e6")
    parser.add_argument("-r", "--rounds", type=int, default=3)
    parser.add_argument("-s", "--seed", default="1234")
    args = parser.parse_args()
    formats = (("text", ""), ("HDF5", "HDF5"), ("NXSPE", "NXSPE"))
    results = {name: [] for name, _ in formats}
    sizes = {}
    work = tempfile.mkdtemp(prefix="kolvane_save_")
    try:
        for r in range(args.rounds):
            for name, fmt in formats:
                directory = os.path.join(work, "%s_%d" % (name, r))
                seconds, size = timed_save(args.exe, fmt, args.n, args.seed, directory)
                results[name].append(seconds)
                sizes[name] = size
                shutil.rmtree(directory)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    median = {}
    for name, times in results.items():
        times.sort()
        median[name] = times[len(times) // 2]
        print("%-5s save: median %.3f s, min %.3f s, max %.3f s over %d runs; %s"
              % (name, median[name], times[0], times[-1], len(times),
                 ", ".join("%s %.2f MB" % (k, v / 1e6) for k, v in sorted(sizes[name].items()))))
    nxspe = median["NXSPE"] - median["text"]
    print("NXSPE files: %.3f s; ondrix.h5: %.3f s; text files: %.3f s (medians, differences)"
          % (nxspe, median["HDF5"] - nxspe, median["text"]))


if __name__ == "__main__":
    main()
