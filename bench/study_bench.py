#!/usr/bin/env python3
"""Benchmark of `OBparser study` on a generated study of one-hour recordings.

Measures, on the same files and interleaved: `OBparser study` (one process,
a pool of threads), the README's `xargs -P` recipe (one process per
recording) and `wc -l` over every export (every byte read once), and checks
that study and recipe write the same summary files. With --report it also
times `OBparser study --report` (a page per recording and the study's page)
and checks that its summary files are the same; --no-recipe leaves the slow
recipe out. With --ram the study is timed again writing into a folder in
memory (/dev/shm by default): the difference is the disk's share.

Run from anywhere:  python3 bench/study_bench.py [--recordings N] [--runs N] [--report] [--no-recipe] [--ram [DIR]]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys

import floors

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")


def fail(msg):
    print("\nBENCHMARK FAILED: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if res.returncode != 0:
        print(res.stdout)
        fail("'%s' failed" % " ".join(cmd))


def measure(argv, cwd, env=None):
    """(exit status, wall s, cpu s, peak RSS KiB of the largest process) under bench/measure."""
    result = os.path.join(cwd, ".measure")
    subprocess.run([os.path.join(BUILD, "bench", "measure"), result] + argv, cwd=cwd, env=env,
                   stdout=subprocess.DEVNULL, check=True)
    with open(result) as f:
        code, wall, cpu, rss = f.read().split()
    os.remove(result)
    return int(code), float(wall), float(cpu), int(rss)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--recordings", type=int, default=500)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--report", action="store_true", help="also time study --report")
    ap.add_argument("--no-recipe", action="store_true", help="leave the xargs recipe out")
    ap.add_argument("--obparser", default=os.path.join(BUILD, "OBparser"), help="OBparser binary to measure")
    ap.add_argument("--data-dir", default=os.path.join(ROOT, "build", "study-bench-data"))
    ap.add_argument("--ram", nargs="?", const="/dev/shm", metavar="DIR",
                    help="also time the study writing into DIR, a folder in memory (default /dev/shm), to tell the"
                         " disk's share from the program's")
    args = ap.parse_args()
    if not args.no_build:
        run(["cmake", "--preset", "bench"], cwd=ROOT)
        run(["cmake", "--build", "--preset", "bench"], cwd=ROOT)
    obparser = os.path.abspath(args.obparser)
    data = args.data_dir
    exports = os.path.join(data, "exports")
    stamp = os.path.join(exports, ".complete-%d" % args.recordings)
    if not os.path.exists(stamp):
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(exports)
        for i in range(1, args.recordings + 1):
            name = os.path.join(exports, "S%04d" % i)
            run([os.path.join(BUILD, "bench", "gen_exports"), "--images", "1000", "--fixations", "28",
                 "--seed", str(i), "--subject", "S%04d" % i, "--recording", "R%04d" % i,
                 "--evd", name + "EVD.txt", "--fxd", name + "FXD.txt"])
        open(stamp, "w").close()
    files = sorted(os.path.join(exports, f) for f in os.listdir(exports) if f.endswith(".txt"))
    size = sum(os.path.getsize(f) for f in files)
    recipe = ('mkdir -p "$OUT" && cd "$OUT" && printf \'%s\\0\' "$STUDY"/*EVD.txt | xargs -0 -n 1 -P "$(nproc)" '
              'sh -c \'OBparser "$1" "${1%EVD.txt}FXD.txt" skb 3 > "$(basename "$1" EVD.txt).log" || '
              '{ echo "failed ($?): $1" >&2; exit 1; }\' sh')
    env = dict(os.environ, STUDY=exports, PATH=BUILD + os.pathsep + os.environ["PATH"])
    cases = {
        "study": lambda out: measure([obparser, "study", "--quiet", "--out", out, exports, "skb", "3"], data),
        "recipe": lambda out: measure(["sh", "-c", recipe], data, dict(env, OUT=out)),
        "wc -l": lambda out: measure(["wc", "-l"] + files, data),
    }
    if args.report:
        cases["report"] = lambda out: measure([obparser, "study", "--quiet", "--report", "--out", out, exports, "skb", "3"], data)
    if args.no_recipe:
        del cases["recipe"]
    ram = None
    if args.ram:
        ram = os.path.join(os.path.abspath(args.ram), "obparser-study-bench-%d" % os.getpid())
        cases["study ram"] = cases["study"]
    times = {k: [] for k in cases}
    cpu = {k: [] for k in cases}
    rss = {k: 0 for k in cases}
    try:
        for r in range(args.runs + 1):  # the first round warms the page cache and is not counted
            for name, case in cases.items():
                out = os.path.join(ram if name.endswith(" ram") else data, "out-" + name.replace(" ", ""))
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                code, wall, used, peak = case(out)
                if code != 0:
                    fail("%s exited with %d" % (name, code))
                if r > 0:
                    times[name].append(wall)
                    cpu[name].append(used)
                    rss[name] = max(rss[name], peak)
    finally:
        if ram is not None:
            shutil.rmtree(ram, ignore_errors=True)
    a = os.path.join(data, "out-study")
    # The study's floors: its output bytes copied into its folder (flushed)
    # and into memory, as often as it ran.
    src = os.path.join("/dev/shm", "study-floor-%d" % os.getpid())
    out_bytes = floors.gather(a, src)
    floor = {"dd": [], "shm": []}
    shm_dir = os.path.join("/dev/shm", "study-floor-dir-%d" % os.getpid())
    os.makedirs(shm_dir, exist_ok=True)
    try:
        for _ in range(args.runs):
            for name, cmd, folder in (("dd", floors.durable_copy, a), ("shm", floors.memory_copy, shm_dir)):
                floors.clear(folder)
                floor[name].append(measure(cmd(src, folder), data)[1])
                floors.clear(folder)
    finally:
        os.remove(src)
        shutil.rmtree(shm_dir, ignore_errors=True)
    summaries = sorted(f for f in os.listdir(a) if f.startswith(("EVD__", "FXD__")))
    for other in [n for n in ("recipe", "report") if n in cases]:
        b = os.path.join(data, "out-" + other)
        same = filecmp.cmpfiles(a, b, summaries, shallow=False)
        if same[1] or same[2] or len(summaries) != 2 * args.recordings:
            fail("study and %s wrote different summary files: %s" % (other, (same[1] + same[2])[:5]))
    if "report" in cases:
        out = os.path.join(data, "out-report")
        pages = [f for f in os.listdir(out) if f.startswith("REPORT__")]
        if len(pages) != args.recordings or not os.path.exists(os.path.join(out, "study_report.html")):
            fail("study --report wrote %d recording pages of %d, or no study page" % (len(pages), args.recordings))
        page_bytes = sum(os.path.getsize(os.path.join(out, f)) for f in pages)
    load = os.getloadavg()
    print("%d recordings, %.0f MB of exports, %d runs (medians); load average %.1f %.1f %.1f at the end"
          % (args.recordings, size / 1e6, args.runs, load[0], load[1], load[2]))
    wc = statistics.median(times["wc -l"])
    for name in cases:
        t = statistics.median(times[name])
        print("  %-9s %7.3f s  %7.3f s CPU  (%.2fx wc -l)  peak memory %.1f MiB"
              % (name, t, statistics.median(cpu[name]), t / wc, rss[name] / 1024))
    wc_med = statistics.median(times["wc -l"])
    row = ("study of %d" % args.recordings, out_bytes, statistics.median(times["study"]),
           max(wc_med, statistics.median(floor["dd"])),
           statistics.median(times["study ram"]) if "study ram" in times else None,
           wc_med + statistics.median(floor["shm"]) if "study ram" in times else None)
    print(floors.table([row], os.getloadavg()))
    print(floors.goals([row])[0])
    if "recipe" in cases:
        print("  study is %.2fx faster than the recipe" %
              (statistics.median(times["recipe"]) / statistics.median(times["study"])))
    if "report" in cases:
        print("  --report adds %.3f s wall, %.3f s CPU (%.1f ms CPU a recording); pages %.0f KB on average, study page %.0f KB"
              % (statistics.median(times["report"]) - statistics.median(times["study"]),
                 statistics.median(cpu["report"]) - statistics.median(cpu["study"]),
                 (statistics.median(cpu["report"]) - statistics.median(cpu["study"])) * 1e3 / args.recordings,
                 page_bytes / 1e3 / args.recordings, os.path.getsize(os.path.join(out, "study_report.html")) / 1e3))


if __name__ == "__main__":
    main()
