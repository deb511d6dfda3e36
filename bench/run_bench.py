#!/usr/bin/env python3
"""End-to-end benchmark of OBparser against the classic stdio baseline and wc -l.

Run from anywhere:  python3 bench/run_bench.py [--small | --hour] [--runs N] [--ram [DIR]]

It builds the `bench` preset, generates an export pair under build/bench-data,
checks that OBparser and bench/baseline write byte-identical summary files,
then times OBparser, the baseline and `wc -l EVD EVD FXD` on the same files,
interleaved, and prints medians, ratios, peak resident memory and input
throughput. OBparser with --tables and with --report is timed beside them
(informational lines; their summary files must equal the classic run's). Input bytes count the event export twice and the fixation export
once, because that is what each program reads. With --ram, the three
OBparser runs are timed again writing into a folder in memory (/dev/shm by
default), which tells the disk's share of their time from their own. Generated data is removed at
the end unless --keep is given, or kept for inspection when the check fails.

Standard library only. Each command runs under bench/measure, a small static
program that times it and takes its peak memory from wait4's rusage (started
from Python, every command would inherit the interpreter's 15 MiB high-water
mark).
"""

import argparse
import filecmp
import os
import platform
import shutil
import statistics
import subprocess
import sys

import floors

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")

# Generator parameters per case. The default case gives about 75 MB of events
# and 400 MB of fixations; its recording stays inside the 32-bit millisecond
# range (about 19 days), which bounds how large a single pair can get.
CASES = {
    "default": {"images": 440000, "fixations": 28, "runs": 5},
    "small": {"images": 44000, "fixations": 28, "runs": 7},
    "hour": {"images": 1000, "fixations": 28, "runs": 31},  # ~1 MB, ~1 hour
}
SUBJECT = "S01"
RECORDING = "Bench01"
SUMMARIES = ("EVD__%s__%s.txt" % (RECORDING, SUBJECT), "FXD__%s__%s.txt" % (RECORDING, SUBJECT))


def fail(msg):
    print("\nBENCHMARK FAILED: " + msg, file=sys.stderr)
    sys.exit(1)


def build():
    for cmd in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
        res = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if res.returncode != 0:
            print(res.stdout)
            fail("'%s' failed" % " ".join(cmd))


def spawn(measure, argv, cwd, stdout_path=os.devnull):
    """Runs argv in cwd under bench/measure; returns (exit status, wall s, cpu s, peak RSS KiB)."""
    result = os.path.join(cwd, ".measure")
    with open(stdout_path, "wb") as out:
        subprocess.run([measure, result] + argv, cwd=cwd, stdout=out, check=True)
    with open(result) as f:
        code, wall, cpu, rss = f.read().split()
    os.remove(result)
    return int(code), float(wall), float(cpu), int(rss)


def first_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for n, (la, lb) in enumerate(zip(fa, fb), 1):
            if la != lb:
                return "line %d:\n  OBparser: %r\n  baseline: %r" % (n, la[:200], lb[:200])
    return "one file is a prefix of the other (sizes %d and %d)" % (os.path.getsize(a), os.path.getsize(b))


def write_areas(folder):
    """Two area files over the generator's 1920x1080 screen: 16 rectangles in a 4 x 4 grid for every
    image, and 400 word boxes (20 lines of 20) for each of the 200 text pages among its 5000 image names."""
    head = "image\taoi\tshape\tx\ty\twidth\theight\tpoints\n"
    grid = os.path.join(folder, "areas16.tsv")
    with open(grid, "w") as f:
        f.write(head)
        for i in range(16):
            f.write("*\tr%d\trect\t%d\t%d\t470\t260\t\n" % (i, (i % 4) * 480, (i // 4) * 270))
    words = os.path.join(folder, "areas400.tsv")
    with open(words, "w") as f:
        f.write(head)
        for page in range(200):
            for i in range(400):
                f.write("stimuli/scenes/scene_%d.jpg\tw%d\trect\t%d\t%d\t88\t40\t\n"
                        % (10000 + 25 * page, i, 40 + (i % 20) * 92, 40 + (i // 20) * 50))
    return grid, words


def write_reading_areas(folder):
    """A reading study's area file: 400 word boxes (20 lines of 20) on every page."""
    words = os.path.join(folder, "words400.tsv")
    with open(words, "w") as f:
        f.write("image\taoi\tshape\tx\ty\twidth\theight\tpoints\n")
        for i in range(400):
            f.write("*\tw%d\trect\t%d\t%d\t88\t40\t\n" % (i, 40 + (i % 20) * 92, 40 + (i // 20) * 50))
    return words


def fmt_time(s):
    return "%9.1f ms" % (s * 1e3)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    size = ap.add_mutually_exclusive_group()
    size.add_argument("--small", action="store_true", help="a case 10x smaller than the default")
    size.add_argument("--hour", action="store_true", help="a one-hour recording, about 1 MB of exports")
    ap.add_argument("--runs", type=int, help="timed runs per program (default depends on the case)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keys", default="skb", help="keys argument (default skb)")
    ap.add_argument("--view-time", default="3", help="viewTime argument (default 3)")
    ap.add_argument("--no-build", action="store_true", help="use the binaries already built")
    ap.add_argument("--obparser", default=os.path.join(BUILD, "OBparser"), help="OBparser binary to measure")
    ap.add_argument("--before", metavar="BINARY",
                    help="also time an earlier OBparser binary in every mode, interleaved with this one, and print"
                         " its floors table beside")
    ap.add_argument("--data-dir", default=os.path.join(ROOT, "build", "bench-data"))
    ap.add_argument("--keep", action="store_true", help="keep the generated data and summary files")
    ap.add_argument("--check", action="store_true", help="exit 1 when a speed target is missed")
    ap.add_argument("--ram", nargs="?", const="/dev/shm", metavar="DIR",
                    help="also time the three OBparser runs writing into DIR, a folder in memory (default /dev/shm),"
                         " to tell the disk's share from the program's")
    args = ap.parse_args()

    case = "small" if args.small else "hour" if args.hour else "default"
    params = CASES[case]
    runs = args.runs or params["runs"]

    if not args.no_build:
        print("building the bench preset ...", flush=True)
        build()
    gen = os.path.join(BUILD, "bench", "gen_exports")
    baseline = os.path.join(BUILD, "bench", "baseline")
    measure = os.path.join(BUILD, "bench", "measure")
    obparser = os.path.abspath(args.obparser)
    for exe in (gen, baseline, measure, obparser):
        if not os.access(exe, os.X_OK):
            fail("%s is missing; build the bench preset first" % exe)

    data = os.path.join(os.path.abspath(args.data_dir), case)
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    evd = os.path.join(data, "bench_EVD.txt")
    fxd = os.path.join(data, "bench_FXD.txt")

    # Inputs and the two pairs of summary files take roughly 2.5 times the
    # exports' own size; with the tables of --tables, of the two --aoi runs and their AOI tables, and --report's summaries.
    need = {"default": 9e9, "small": 9e8, "hour": 3e7}[case]
    def need_room(folder):
        free = shutil.disk_usage(folder).free
        if free < need:
            fail("%s has %.0f MB free, the %s case needs about %.0f MB" % (folder, free / 1e6, case, need / 1e6))

    need_room(data)
    ram = None
    if args.ram:
        need_room(args.ram)
        ram = os.path.join(os.path.abspath(args.ram), "obparser-bench-%d" % os.getpid())
        os.makedirs(ram)

    ok = False
    sources_dir = []
    try:
        print("generating the %s case (%d test images, seed %d) ..." % (case, params["images"], args.seed), flush=True)
        subprocess.run([gen, "--images", str(params["images"]), "--fixations", str(params["fixations"]),
                        "--presses", "1", "--seed", str(args.seed), "--evd", evd, "--fxd", fxd,
                        "--subject", SUBJECT, "--recording", RECORDING], check=True, stdout=subprocess.DEVNULL)
        evd_bytes, fxd_bytes = os.path.getsize(evd), os.path.getsize(fxd)
        aoi16, aoi400 = write_areas(data)
        # A reading study beside it: pages read for about a minute (300 fixations each), every page with
        # 400 word areas, so that the areas' table is as large as the fixation table.
        read_evd, read_fxd = os.path.join(data, "read-evd.txt"), os.path.join(data, "read-fxd.txt")
        subprocess.run([gen, "--images", str(max(100, params["images"] // 22)), "--fixations", "300",
                        "--presses", "1", "--seed", str(args.seed), "--evd", read_evd, "--fxd", read_fxd,
                        "--subject", SUBJECT, "--recording", "Read01"], check=True, stdout=subprocess.DEVNULL)
        words = write_reading_areas(data)
        read_bytes = 2 * evd_bytes + fxd_bytes

        progs = {
            "OBparser": ([obparser, evd, fxd, args.keys, args.view_time], os.path.join(data, "obparser")),
            "baseline": ([baseline, evd, fxd, args.keys, args.view_time], os.path.join(data, "baseline")),
            "wc -l": (["wc", "-l", evd, evd, fxd], data),
            # The same run writing the trial and fixation tables as well.
            "--tables": ([obparser, "--tables", evd, fxd, args.keys, args.view_time], os.path.join(data, "tables")),
            # The same run writing its HTML report page as well.
            "--report": ([obparser, "--report", evd, fxd, args.keys, args.view_time], os.path.join(data, "report")),
            # The tables compressed.
            "--gzip": ([obparser, "--tables", "--gzip", evd, fxd, args.keys, args.view_time], os.path.join(data, "gzip")),
            # The tables and the areas-of-interest table: 16 areas on every image, then 400 word areas on
            # the text pages (one image name in 25; the others have none).
            "--aoi 16": ([obparser, "--tables", "--aoi", aoi16, evd, fxd, args.keys, args.view_time],
                         os.path.join(data, "aoi16")),
            "--aoi 400": ([obparser, "--tables", "--aoi", aoi400, evd, fxd, args.keys, args.view_time],
                          os.path.join(data, "aoi400")),
            # The reading study: its tables alone, then with its 400 word areas on every page.
            "read --tables": ([obparser, "--tables", read_evd, read_fxd, args.keys, args.view_time],
                              os.path.join(data, "read-tables")),
            "read --aoi": ([obparser, "--tables", "--aoi", words, read_evd, read_fxd, args.keys, args.view_time],
                           os.path.join(data, "read-aoi")),
        }
        if ram is not None:
            # The same runs with their outputs in memory: what is left is the
            # program's own work, without waiting for the disk.
            for name in ("OBparser", "--tables", "--report", "--gzip", "--aoi 16", "--aoi 400", "read --tables",
                         "read --aoi"):
                argv, cwd = progs[name]
                progs[name + " ram"] = (argv, os.path.join(ram, os.path.basename(cwd)))
        if args.before:
            # The earlier binary in each mode, in folders of its own.
            for name in [n for n in progs if (n.startswith("--") or n == "OBparser" or n.endswith(" ram"))
                         and not n.startswith(("--gzip", "--aoi", "read "))]:
                argv, cwd = progs[name]
                progs[name + " before"] = ([os.path.abspath(args.before)] + argv[1:], cwd + "-before")
        for _, cwd in progs.values():
            os.makedirs(cwd, exist_ok=True)

        # One checked run each, which also warms the page cache.
        for name, (argv, cwd) in progs.items():
            log = os.path.join(cwd, "console-%s.txt" % name.strip("-").split()[0])
            code = spawn(measure, argv, cwd, log)[0]
            if code != 0:
                with open(log, errors="replace") as f:
                    tail = f.read()[-2000:]
                fail("%s exited with status %d:\n%s" % (name, code, tail))
        for summary in SUMMARIES:
            a = os.path.join(progs["OBparser"][1], summary)
            b = os.path.join(progs["baseline"][1], summary)
            for p in (a, b):
                if not os.path.exists(p):
                    fail("%s was not written" % p)
            if not filecmp.cmp(a, b, shallow=False):
                fail("%s differs between OBparser and the baseline at %s\nfiles kept in %s"
                     % (summary, first_difference(a, b), data))
        for option in [n for n in progs if (n.startswith("--") or n.endswith((" ram", " before")))
                       and not n.startswith("read ")]:
            for summary in SUMMARIES:
                if not filecmp.cmp(os.path.join(progs["OBparser"][1], summary), os.path.join(progs[option][1], summary),
                                   shallow=False):
                    fail("%s differs between OBparser and %s" % (summary, option))
        # The floors of each mode: its output bytes gathered in memory, then
        # copied into its folder on the disk (flushed) and into memory.
        modes = ("OBparser", "--tables", "--report", "--gzip")
        floor_src = os.path.join(ram if ram is not None else "/dev/shm", "floor-sources-%d" % os.getpid())
        os.makedirs(floor_src, exist_ok=True)
        sources_dir.append(floor_src)
        out_bytes = {}
        for name in modes:
            src = os.path.join(floor_src, name.strip("-"))
            out_bytes[name] = floors.gather(progs[name][1], src)
            progs["dd " + name] = (floors.durable_copy(src, progs[name][1]), progs[name][1])
            if ram is not None:
                ram_cwd = progs[name + " ram"][1]
                progs["shm " + name] = (floors.memory_copy(src, ram_cwd), ram_cwd)
        tables = [f for f in floors.output_files(progs["--tables"][1]) if f.endswith(".tsv")]
        packed = [f for f in floors.output_files(progs["--gzip"][1]) if f.endswith(".tsv.gz")]
        gzip_share = sum(map(os.path.getsize, packed)) / sum(map(os.path.getsize, tables))
        page = os.path.join(progs["--report"][1], "REPORT__%s__%s.html" % (RECORDING, SUBJECT))
        if not os.path.exists(page):
            fail("%s was not written" % page)
        page_bytes = os.path.getsize(page)
        print("summary files identical: %s (%d bytes), %s (%d bytes)"
              % (SUMMARIES[0], os.path.getsize(os.path.join(progs["baseline"][1], SUMMARIES[0])),
                 SUMMARIES[1], os.path.getsize(os.path.join(progs["baseline"][1], SUMMARIES[1]))))

        load = os.getloadavg()[0]
        # Timed runs, interleaved and rotated so that drift hits all three alike.
        results = {name: {"wall": [], "cpu": [], "rss": []} for name in progs}
        names = list(progs)
        for r in range(runs):
            for name in names[r % len(names):] + names[:r % len(names)]:
                argv, cwd = progs[name]
                if name.startswith(("dd ", "shm ")):
                    floors.clear(cwd)
                code, wall, cpu, rss = spawn(measure, argv, cwd)
                if code != 0:
                    fail("%s exited with status %d in a timed run" % (name, code))
                results[name]["wall"].append(wall)
                results[name]["cpu"].append(cpu)
                results[name]["rss"].append(rss)
        ok = True
    finally:
        if ok and not args.keep:
            shutil.rmtree(data, ignore_errors=True)
        if ram is not None:
            shutil.rmtree(ram, ignore_errors=True)
        for d in sources_dir:
            shutil.rmtree(d, ignore_errors=True)

    med = {n: statistics.median(v["wall"]) for n, v in results.items()}
    print()
    print("machine:  %s, %d cores, %s %s" % (cpu_model(), os.cpu_count() or 0, platform.system(), platform.release()))
    print("case:     %s: EVD %.1f MB, FXD %.1f MB; %.1f MB read per run (EVD twice, FXD once)"
          % (case, evd_bytes / 1e6, fxd_bytes / 1e6, read_bytes / 1e6))
    print("runs:     %d per program, interleaved, warm page cache; keys %s, viewTime %s"
          % (runs, args.keys, args.view_time))
    if load > 0.5:
        print("note:     load average was %.1f when the runs began: wall times include waiting for a core,"
              " CPU times less so" % load)
    print()
    print("%-14s %12s %12s %12s %10s %12s" % ("program", "median wall", "min wall", "median cpu", "MB/s", "peak RSS"))
    for n, v in results.items():
        print("%-14s %12s %12s %12s %10.0f %8.1f MiB" % (
            n, fmt_time(med[n]), fmt_time(min(v["wall"])), fmt_time(statistics.median(v["cpu"])),
            read_bytes / 1e6 / med[n], max(v["rss"]) / 1024))
    speedup = med["baseline"] / med["OBparser"]
    floor = med["OBparser"] / med["wc -l"]
    print()
    missed = False
    if case == "hour":
        # At this size process start-up dominates and the ratios say little;
        # what counts is that a recording takes a few milliseconds.
        print("baseline / OBparser: %6.1fx" % speedup)
        print("OBparser / wc -l:    %6.2fx" % floor)
        missed = med["OBparser"] > 0.010
        print("OBparser per recording: %.1f ms   (target: a few ms, at most 10)%s"
              % (med["OBparser"] * 1e3, "  MISSED" if missed else ""))
    else:
        print("baseline / OBparser: %6.1fx   (target: at least 15x)%s" % (speedup, "" if speedup >= 15 else "  MISSED"))
        print("OBparser / wc -l:    %6.2fx   (target: at most 3x)%s" % (floor, "" if floor <= 3 else "  MISSED"))
        missed = speedup < 15 or floor > 3
    tables = med["--tables"] / med["OBparser"]
    print("--tables / OBparser: %6.2fx   (target: at most 2x)%s" % (tables, "" if tables <= 2 else "  MISSED"))
    # The report's lines are informational, like the tables' one: CPU time
    # beside wall time, since a busy machine inflates the latter most.
    cpu = {n: statistics.median(v["cpu"]) for n, v in results.items()}
    if case == "hour":
        added = (med["--report"] - med["OBparser"]) * 1e3
        print("--report adds:       %6.1f ms wall, %.1f ms CPU   (target: at most 50 ms)%s; page %.0f KB"
              % (added, (cpu["--report"] - cpu["OBparser"]) * 1e3, "" if added <= 50 else "  MISSED", page_bytes / 1e3))
    else:
        report = med["--report"] / med["OBparser"]
        print("--report / OBparser: %6.2fx   (CPU %.2fx; target: at most 2x)%s; page %.0f KB"
              % (report, cpu["--report"] / cpu["OBparser"], "" if report <= 2 else "  MISSED", page_bytes / 1e3))
    for name, goal in (("--aoi 16", 1.25), ("--aoi 400", 1.6)):
        ratio = med[name] / med["--tables"]
        print("%-9s / --tables: %5.2fx (CPU %.2fx; target: at most %.2fx)%s"
              % (name, ratio, cpu[name] / cpu["--tables"], goal, "" if ratio <= goal else "  MISSED"))
    ratio = med["read --aoi"] / med["read --tables"]
    print("reading study (400 words on every page) --aoi / --tables: %5.2fx (CPU %.2fx; target: at most 1.60x)%s"
          % (ratio, cpu["read --aoi"] / cpu["read --tables"], "" if ratio <= 1.6 else "  MISSED"))
    if ram is not None:
        # Outputs in memory: the program's own cost, the disk's share removed.
        base = med["OBparser ram"]
        print("in memory (%s): OBparser / wc -l %.2fx, --tables / OBparser %.2fx, --report / OBparser %.2fx"
              % (args.ram, base / med["wc -l"], med["--tables ram"] / base, med["--report ram"] / base))
        print("in memory (%s): --aoi 16 / --tables %.2fx, --aoi 400 / --tables %.2fx"
              % (args.ram, med["--aoi 16 ram"] / med["--tables ram"], med["--aoi 400 ram"] / med["--tables ram"]))
        print("in memory (%s): reading study --aoi / --tables %.2fx"
              % (args.ram, med["read --aoi ram"] / med["read --tables ram"]))
    # Each mode against the floors of its own reading and writing.
    print()
    print("floors (durable: max(wc -l, dd conv=fsync of the output); memory: wc -l + copy of the output into %s)"
          % (args.ram or "memory, with --ram"))
    for which in ([" before", ""] if args.before else [""]):
        rows = []
        for name in modes:
            durable = max(med["wc -l"], med["dd " + name])
            label = {"OBparser": "classic", "--gzip": "--tables --gzip"}.get(name, name)
            if name + which not in med:
                continue
            if ram is not None:
                rows.append((label, out_bytes[name], med[name + which], durable, med[name + " ram" + which],
                             med["wc -l"] + med["shm " + name]))
            else:
                rows.append((label, out_bytes[name], med[name + which], durable, None, None))
        print()
        print("%s:" % (args.before if which else obparser))
        if not which:
            print("--gzip tables: %.1f%% of the tables' size" % (100.0 * gzip_share))
        print(floors.table(rows, os.getloadavg()))
        if not which:
            lines, short = floors.goals(rows)
            print(lines)
            # The compressed tables: no slower on the disk than the plain ones, a quarter of their size at most.
            gz_ratio = med["--gzip"] / med["--tables"]
            gz_met = gz_ratio <= 1.0 and gzip_share <= 0.25
            print("goal: --tables --gzip on disk %.2fx of --tables' time (at most 1x), %.1f%% of its size "
                  "(at most 25%%): %s" % (gz_ratio, 100.0 * gzip_share, "met" if gz_met else "MISSED"))
            missed = missed or short or not gz_met
    if args.check and missed:
        sys.exit(1)


if __name__ == "__main__":
    main()
