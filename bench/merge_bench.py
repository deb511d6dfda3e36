#!/usr/bin/env python3
"""Benchmark of `OBparser study --merge`: the cost of joining a sharded study.

Generates a study of tiny recordings (a few test images each, so that the
shards run fast and the merge's own cost shows), runs it as --shards array
tasks with --tables one after the other, then times the merge under
/usr/bin/time -v (wall time, peak resident memory) and checks its files
against an unsharded run of the same study (recordings.tsv's ms column aside).

Run from anywhere:  python3 bench/merge_bench.py [--recordings N] [--shards N] [--images N] [--no-build]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")


def fail(msg):
    print("\nBENCHMARK FAILED: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd, ok=(0,), **kw):
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if res.returncode not in ok:
        print(res.stdout)
        fail("'%s' ended with %d" % (" ".join(cmd[:6]), res.returncode))
    return res


def timeless(path):
    with open(path, "rb") as f:
        return [line.rsplit(b"\t", 1)[0] for line in f]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--recordings", type=int, default=10000)
    ap.add_argument("--shards", type=int, default=8)
    ap.add_argument("--images", type=int, default=4, help="test images per recording")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--data-dir", default=os.path.join(ROOT, "build", "merge-bench-data"))
    args = ap.parse_args()
    if not args.no_build:
        run(["cmake", "--preset", "bench"], cwd=ROOT)
        run(["cmake", "--build", "--preset", "bench"], cwd=ROOT)
    obparser = os.path.join(BUILD, "OBparser")
    data = args.data_dir
    exports = os.path.join(data, "exports")
    stamp = os.path.join(exports, ".complete-%d-%d" % (args.recordings, args.images))
    if not os.path.exists(stamp):
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(exports)
        for i in range(1, args.recordings + 1):
            name = os.path.join(exports, "S%05d" % i)
            run([os.path.join(BUILD, "bench", "gen_exports"), "--images", str(args.images), "--fixations", "5",
                 "--seed", str(i), "--subject", "S%05d" % i, "--recording", "R%05d" % i,
                 "--evd", name + "EVD.txt", "--fxd", name + "FXD.txt"])
        open(stamp, "w").close()
    whole, sharded = os.path.join(data, "whole"), os.path.join(data, "sharded")
    for d in (whole, sharded):
        shutil.rmtree(d, ignore_errors=True)
    start = time.monotonic()
    run([obparser, "study", "--quiet", "--tables", "--out", whole, exports, "skb", "3"])
    unsharded = time.monotonic() - start
    start = time.monotonic()
    for k in range(1, args.shards + 1):
        run([obparser, "study", "--quiet", "--tables", "--shard", "%d/%d" % (k, args.shards), "--out", sharded, exports,
             "skb", "3"])
    shards = time.monotonic() - start
    res = run(["/usr/bin/time", "-v", obparser, "study", "--quiet", "--merge", sharded])
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", res.stdout).group(1)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", res.stdout).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): (\S+)" % k, res.stdout).group(1)) for k in ("User", "System"))
    for f in ("trials.tsv", "fixations.tsv", "trials.json", "fixations.json"):
        if run(["cmp", os.path.join(whole, f), os.path.join(sharded, f)], ok=(0, 1)).returncode != 0:
            fail("the merged %s differs from the unsharded run's" % f)
    if timeless(os.path.join(whole, "recordings.tsv")) != timeless(os.path.join(sharded, "recordings.tsv")):
        fail("the merged recordings.tsv differs from the unsharded run's")
    merged = sum(os.path.getsize(os.path.join(sharded, f)) for f in ("recordings.tsv", "trials.tsv", "fixations.tsv"))
    load = os.getloadavg()
    print("%d recordings of %d images, %d shards; load average %.1f %.1f %.1f at the end"
          % (args.recordings, args.images, args.shards, load[0], load[1], load[2]))
    print("  unsharded study %.1f s; the %d shards one after the other %.1f s" % (unsharded, args.shards, shards))
    print("  merge: %s wall, %.2f s CPU, peak memory %.1f MiB, %.1f MB of tables written"
          % (wall, cpu, rss / 1024, merged / 1e6))


if __name__ == "__main__":
    main()
