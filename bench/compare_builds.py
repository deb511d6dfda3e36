#!/usr/bin/env python3
"""Two builds of OBparser timed side by side, in one run, on the same data.

    python3 bench/compare_builds.py --a OLD/OBparser --b NEW/OBparser [--small] [--runs N] [--recordings N]

A change that should cost nothing is checked against the build before it:
the classic run, --tables, --report and a study of small recordings are
timed for both binaries, interleaved (a, b, a, b, ...) so that a change in
the machine's load falls on both alike. Both builds must write the same
bytes: the outputs of each mode are compared before anything is timed, and a
difference stops the benchmark. The bench preset must be built (it provides
bench/measure and bench/gen_exports). Prints medians of wall and CPU time and
the ratio b/a per mode, with the load average.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "build", "bench", "bench")
CASES = {"default": 440000, "small": 44000}
MODES = {"classic": [], "--tables": ["--tables"], "--report": ["--report"]}


def fail(msg):
    print("\nCOMPARISON FAILED: " + msg, file=sys.stderr)
    sys.exit(1)


def measure(argv, cwd):
    """(wall s, cpu s, peak RSS KiB) of argv run in cwd under bench/measure; fails on a non-zero status."""
    result = os.path.join(cwd, ".measure")
    subprocess.run([os.path.join(TOOLS, "measure"), result] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                   check=True)
    with open(result) as f:
        code, wall, cpu, rss = f.read().split()
    os.remove(result)
    if int(code) != 0:
        fail("'%s' exited with %s" % (" ".join(argv), code))
    return float(wall), float(cpu), int(rss)


def generate(data, images, recordings):
    gen = os.path.join(TOOLS, "gen_exports")
    os.makedirs(os.path.join(data, "study"))
    subprocess.run([gen, "--images", str(images), "--fixations", "28", "--seed", "7", "--subject", "S01",
                    "--recording", "Bench01", "--evd", os.path.join(data, "EVD.txt"), "--fxd",
                    os.path.join(data, "FXD.txt")], check=True, stdout=subprocess.DEVNULL)
    for i in range(1, recordings + 1):
        name = os.path.join(data, "study", "S%04d" % i)
        subprocess.run([gen, "--images", "1000", "--fixations", "28", "--seed", str(i), "--subject", "S%04d" % i,
                        "--recording", "R%04d" % i, "--evd", name + "EVD.txt", "--fxd", name + "FXD.txt"],
                       check=True, stdout=subprocess.DEVNULL)


def commands(binary, data):
    runs = {m: [binary] + opts + [os.path.join(data, "EVD.txt"), os.path.join(data, "FXD.txt"), "skb", "3"]
            for m, opts in MODES.items()}
    runs["study"] = [binary, "study", "--quiet", "--tables", "--out", ".", os.path.join(data, "study"), "skb", "3"]
    return runs


def same_outputs(a, b, ignore):
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    # A study's recordings.tsv holds each recording's milliseconds and differs run to run.
    names = [n for n in names if n not in ("recordings.tsv",) and not n.startswith(".")
             and not n.endswith(tuple(ignore))]
    match, mismatch, errors = filecmp.cmpfiles(a, b, names, shallow=False)
    return mismatch + errors


def main():
    global TOOLS
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--a", required=True, help="the build before the change")
    ap.add_argument("--b", required=True, help="the build after the change")
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--recordings", type=int, default=200)
    ap.add_argument("--data-dir", default=os.path.join(ROOT, "build", "compare-data"))
    ap.add_argument("--ignore", action="append", default=[], metavar="SUFFIX",
                    help="leave files ending in SUFFIX out of the comparison (e.g. .json when a change adds to the"
                         " sidecars); repeatable")
    ap.add_argument("--tools", default=os.path.join(ROOT, "build", "bench", "bench"), help="the folder holding measure and gen_exports")
    args = ap.parse_args()
    TOOLS = args.tools
    data = args.data_dir
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    try:
        generate(data, CASES["small" if args.small else "default"], args.recordings)
        builds = {"a": commands(os.path.abspath(args.a), data), "b": commands(os.path.abspath(args.b), data)}
        out = {(k, m): os.path.join(data, "out-%s-%s" % (k, m.strip("-"))) for k in builds for m in builds[k]}
        times = {key: [] for key in out}
        cpu = {key: [] for key in out}
        for r in range(args.runs + 1):  # the first round warms the page cache and checks the bytes
            for m in builds["a"]:
                for k in ("a", "b"):
                    shutil.rmtree(out[k, m], ignore_errors=True)
                    os.makedirs(out[k, m])
                    wall, used, _ = measure(builds[k][m], out[k, m])
                    if r > 0:
                        times[k, m].append(wall)
                        cpu[k, m].append(used)
                differ = same_outputs(out["a", m], out["b", m], args.ignore) if r == 0 else []
                if differ:
                    fail("%s: the builds wrote different files: %s" % (m, differ))
        load = os.getloadavg()
        print("medians of %d runs; load average %.1f %.1f %.1f at the end" % (args.runs, *load))
        print("  %-9s %9s %9s %9s %9s %7s" % ("mode", "a wall", "b wall", "a CPU", "b CPU", "b/a"))
        for m in builds["a"]:
            ta, tb = statistics.median(times["a", m]), statistics.median(times["b", m])
            print("  %-9s %8.3fs %8.3fs %8.3fs %8.3fs %7.3f" % (m, ta, tb, statistics.median(cpu["a", m]),
                                                               statistics.median(cpu["b", m]), tb / ta))
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
