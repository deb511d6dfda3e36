#!/usr/bin/python3
"""The Python package against the two ways round it, on a generated case:

  read_recording   obparser.read_recording into pandas data frames
  read_csv         pandas.read_csv of the two tables the command line wrote
  cli --tables     the command line writing its summaries and tables into /dev/shm

and the peak memory of read_recording against the frames' own size.
Goals: read_recording >= 10x faster than read_csv, within 1.5x of the
command line's --tables run; peak memory growth <= 1.5x the frames. Each
time is given as wall and CPU time (all threads; the command line's as a
child's): on a busy machine compare the CPU times.

  /usr/bin/python3 bench/python_bench.py [--build build/release] [--case small|default] [--runs N]
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CASES = {"small": 44000, "default": 440000}  # test images, 28 fixations each, as bench/run_bench.py

# The peak is the process's own high-water mark (VmHWM): getrusage's
# ru_maxrss of a child also counts the memory of the parent it was forked
# from, which holds the command line's tables read by pandas.
MEMORY_PROBE = r"""
import sys
sys.path.insert(0, sys.argv[1])
import obparser, pandas
def high_water():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM:"))
before = high_water()
run = obparser.read_recording(sys.argv[2], sys.argv[3], "skbx", 5)
peak = high_water()
frames = sum(int(f.memory_usage(deep=True).sum()) for f in (run.trials, run.fixations))
print(before, peak, frames)
"""


def cpu_seconds():
    """User plus system time of this process (all its threads) and its waited-for children."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def timed(call, runs):
    """Median wall and median CPU time of `runs` calls: on a machine shared
    with other work the wall time includes waits for a CPU, the CPU time not."""
    walls, cpus = [], []
    for _ in range(runs):
        start, cpu = time.perf_counter(), cpu_seconds()
        call()
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_seconds() - cpu)
    return statistics.median(walls), statistics.median(cpus)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--case", choices=sorted(CASES), default="small")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="/dev/shm/obparser-python-bench")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import obparser
    import pandas as pd

    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    evd, fxd = os.path.join(a.work, "benchEVD.txt"), os.path.join(a.work, "benchFXD.txt")
    subprocess.run([os.path.join(build, "python", "gen_exports"), "--images", str(CASES[a.case]), "--fixations", "28",
                    "--evd", evd, "--fxd", fxd], check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(a.work, "out")
    os.makedirs(out)
    cli = [os.path.join(build, "OBparser"), "--tables", evd, fxd, "skbx", "5"]
    t_cli = timed(lambda: subprocess.run(cli, cwd=out, check=True, stdout=subprocess.DEVNULL), a.runs)
    tables = [os.path.join(out, n) for n in sorted(os.listdir(out)) if n.endswith(".tsv")]
    t_csv = timed(lambda: [pd.read_csv(t, sep="\t") for t in tables], a.runs)
    t_py = timed(lambda: obparser.read_recording(evd, fxd, "skbx", 5), a.runs)
    probe = subprocess.run([sys.executable, "-c", MEMORY_PROBE, os.path.join(build, "python"), evd, fxd],
                           check=True, stdout=subprocess.PIPE, text=True)
    before, peak, frames = (int(v) for v in probe.stdout.split())
    result = {
        "case": a.case, "runs": a.runs, "rows": None,
        "read_recording_s": round(t_py[0], 3), "read_csv_s": round(t_csv[0], 3), "cli_tables_s": round(t_cli[0], 3),
        "read_recording_cpu_s": round(t_py[1], 3), "read_csv_cpu_s": round(t_csv[1], 3),
        "cli_tables_cpu_s": round(t_cli[1], 3),
        "read_csv_over_read_recording": round(t_csv[0] / t_py[0], 2),
        "read_recording_over_cli": round(t_py[0] / t_cli[0], 2),
        "read_csv_over_read_recording_cpu": round(t_csv[1] / t_py[1], 2),
        "read_recording_over_cli_cpu": round(t_py[1] / t_cli[1], 2),
        "frames_mb": round(frames / 1e6, 1), "peak_growth_mb": round((peak - before) / 1e6, 1),
        "peak_growth_over_frames": round((peak - before) / frames, 2), "load_average": os.getloadavg()[0],
    }
    run = obparser.read_recording(evd, fxd, "skbx", 5)
    result["rows"] = {"trials": len(run.trials), "fixations": len(run.fixations)}
    print(json.dumps(result, indent=2))
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
