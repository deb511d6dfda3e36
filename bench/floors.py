"""The floors a run is compared with: the least any program could take to do its reading and its writing.

durable floor: the larger of `wc -l` over the inputs (as the run reads them) and `dd bs=1M conv=fsync` of the
               run's own output bytes into its own output folder;
memory floor:  `wc -l` over the inputs plus copying the same output bytes into a folder in memory, where the
               run then writes too.

Each output is gathered once into a single file in memory (the source of both copies), so that the copies
read nothing from the disk. Standard library only.
"""

import os
import shutil

DD = ["dd", "bs=1M", "status=none"]


def output_files(folder):
    """The files a run wrote into `folder` (the benchmark's own logs and the floors' copies aside)."""
    names = []
    for dirpath, _, files in os.walk(folder):
        for f in files:
            if f.startswith((".measure", ".floor", "console-")):
                continue
            names.append(os.path.join(dirpath, f))
    return sorted(names)


def gather(folder, source):
    """Concatenates the outputs under `folder` into `source`; returns their size in bytes."""
    with open(source, "wb") as out:
        for name in output_files(folder):
            with open(name, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
    return os.path.getsize(source)


def durable_copy(source, folder):
    """The command writing `source`'s bytes into `folder` and flushing them to the disk."""
    return DD + ["if=" + source, "of=" + os.path.join(folder, ".floor"), "conv=fsync"]


def memory_copy(source, folder):
    """The command copying `source`'s bytes into `folder`, a folder in memory."""
    return DD + ["if=" + source, "of=" + os.path.join(folder, ".floor")]


def clear(folder):
    """Removes the copy a floor command left in `folder`, so that the next one starts from nothing."""
    try:
        os.remove(os.path.join(folder, ".floor"))
    except FileNotFoundError:
        pass


def table(rows, load):
    """The floors table: rows of (mode, output bytes, disk s, durable floor s, ram s or None, memory floor s or None)."""
    lines = ["| mode | output | on disk / durable floor | in memory / memory floor |", "|---|---|---|---|"]
    for mode, size, disk, dfloor, ram, mfloor in rows:
        mem = "-" if ram is None else "%.2f s / %.2f s = %.2fx" % (ram, mfloor, ram / mfloor)
        lines.append("| %s | %s | %.2f s / %.2f s = %.2fx | %s |" % (mode, human(size), disk, dfloor, disk / dfloor, mem))
    lines.append("(medians; load average %.1f %.1f %.1f at the end)" % load)
    return "\n".join(lines)


def human(n):
    return "%.0f MB" % (n / 1e6) if n < 1e9 else "%.2f GB" % (n / 1e9)


# Each mode's goals: on the disk every mode within 1.3x its durable floor; in memory the classic run within
# 1.5x its memory floor, the tables and the report within 2x (the compressed tables have no memory goal).
DISK_GOAL = 1.3
MEMORY_GOALS = {"classic": 1.5, "--tables": 2.0, "--report": 2.0}


def goals(rows):
    """Lines saying whether each row of table() meets its goals, and whether any was missed."""
    lines, missed = [], False
    for mode, _, disk, dfloor, ram, mfloor in rows:
        checks = [("on disk", disk / dfloor, DISK_GOAL)]
        if ram is not None and mode in MEMORY_GOALS:
            checks.append(("in memory", ram / mfloor, MEMORY_GOALS[mode]))
        for where, ratio, goal in checks:
            met = ratio <= goal
            missed = missed or not met
            lines.append("goal: %-16s %-9s %.2fx of its floor, at most %.2fx: %s"
                         % (mode, where, ratio, goal, "met" if met else "MISSED"))
    return "\n".join(lines), missed
