#!/usr/bin/env python3
"""Benchmark of `OBparser study` on a generated study of one-hour recordings.

Measures, on the same files and interleaved: `OBparser study` (one process,
a pool of threads), the README's `xargs -P` recipe (one process per
recording) and `wc -l` over every export (every byte read once), and checks
that study and recipe write the same summary files.

Run from anywhere:  python3 bench/study_bench.py [--recordings N] [--runs N]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys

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
    ap.add_argument("--data-dir", default=os.path.join(ROOT, "build", "study-bench-data"))
    args = ap.parse_args()
    if not args.no_build:
        run(["cmake", "--preset", "bench"], cwd=ROOT)
        run(["cmake", "--build", "--preset", "bench"], cwd=ROOT)
    obparser = os.path.join(BUILD, "OBparser")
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
    times = {k: [] for k in cases}
    rss = {k: 0 for k in cases}
    for r in range(args.runs + 1):  # the first round warms the page cache and is not counted
        for name, case in cases.items():
            out = os.path.join(data, "out-" + name.replace(" ", ""))
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            code, wall, _cpu, peak = case(out)
            if code != 0:
                fail("%s exited with %d" % (name, code))
            if r > 0:
                times[name].append(wall)
                rss[name] = max(rss[name], peak)
    a, b = os.path.join(data, "out-study"), os.path.join(data, "out-recipe")
    summaries = sorted(f for f in os.listdir(b) if f.startswith(("EVD__", "FXD__")))
    same = filecmp.cmpfiles(a, b, summaries, shallow=False)
    if same[1] or same[2] or len(summaries) != 2 * args.recordings:
        fail("study and recipe wrote different summary files: %s" % (same[1] + same[2])[:5])
    print("%d recordings, %.0f MB of exports, %d runs (medians)" % (args.recordings, size / 1e6, args.runs))
    wc = statistics.median(times["wc -l"])
    for name in cases:
        t = statistics.median(times[name])
        print("  %-7s %7.3f s  (%.2fx wc -l)  peak memory %.1f MiB" % (name, t, t / wc, rss[name] / 1024))
    print("  study is %.2fx faster than the recipe" %
          (statistics.median(times["recipe"]) / statistics.median(times["study"])))


if __name__ == "__main__":
    main()
