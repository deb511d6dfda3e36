#!/usr/bin/env bash
# Interrupts at random moments of a large run: SIGINT, SIGTERM, SIGHUP and
# SIGKILL, a few dozen times. After each, no temporary file may be left in
# the output folder, the earlier summary files must be byte-identical (the
# run rewrites the same recording, so a committed file is identical too),
# and the run must have ended by that very signal (a shell reports 130, 143,
# 129 and 137). Then a run under `ulimit -f` must end with the write error,
# exit 1, instead of SIGXFSZ. The same for a study with --tables --report,
# with and without O_TMPFILE, a second signal among them: see the study part.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target gen_exports >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$repo/build/bench/bench/gen_exports" --images 150000 --fixations 28 --presses 1 --seed 7 --subject S01 \
  --recording Sig01 --evd "$scratch/EVD.txt" --fxd "$scratch/FXD.txt" >/dev/null

python3 - "${OBPARSER_BIN:-$repo/build/release/OBparser}" "$scratch" <<'PY'
import hashlib, os, random, signal, subprocess, sys, time

binary, scratch = sys.argv[1], sys.argv[2]
# A shell that started this step in the background may have left SIGINT
# ignored, and the runs would inherit that (a program keeps an ignored
# signal ignored, as under nohup): the runs get the default dispositions.
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, signal.SIG_DFL)
out = os.path.join(scratch, "out")
os.makedirs(out)
args = [binary, os.path.join(scratch, "EVD.txt"), os.path.join(scratch, "FXD.txt"), "skb", "3"]
names = ["EVD__Sig01__S01.txt", "FXD__Sig01__S01.txt"]

def fail(msg):
    print("interrupt test failed: " + msg, file=sys.stderr)
    sys.exit(1)

def digests():
    return {n: hashlib.sha256(open(os.path.join(out, n), "rb").read()).hexdigest() for n in names}

start = time.monotonic()
if subprocess.run(args, cwd=out, stdout=subprocess.DEVNULL).returncode != 0:
    fail("the first run failed")
duration = time.monotonic() - start
earlier = digests()

rng = random.Random(17)
RUNS = 40
sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
hit = {s: 0 for s in sigs}
for i in range(RUNS):
    sig = sigs[i % 4]
    p = subprocess.Popen(args, cwd=out, stdout=subprocess.DEVNULL)
    time.sleep(rng.uniform(0, duration * 1.1))
    p.send_signal(sig)
    status = p.wait()
    if status == -sig:
        hit[sig] += 1
    elif status != 0:
        fail("run %d: %s gave status %d (shell: %d)" % (i, sig.name, status, 128 - status if status < 0 else status))
    left = sorted(os.listdir(out))
    if left != names:
        fail("run %d (%s, status %d) left %s" % (i, sig.name, status, left))
    if digests() != earlier:
        fail("run %d (%s) changed a summary file" % (i, sig.name))
if min(hit.values()) == 0:
    fail("some signal never met a running program: %s" % hit)

# A file-size limit between the two summaries' sizes: the write error.
def limit():
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (32 << 20, resource.RLIM_INFINITY))  # past the event summary
r = subprocess.run(args, cwd=out, stdout=subprocess.PIPE, preexec_fn=limit)
if r.returncode != 1 or b"Error writing file 'FXD__Sig01__S01.txt': File too large." not in r.stdout:
    fail("under ulimit -f: status %d, %r" % (r.returncode, r.stdout[-200:]))
if sorted(os.listdir(out)) != names or digests()["FXD__Sig01__S01.txt"] != earlier["FXD__Sig01__S01.txt"]:
    fail("under ulimit -f the folder holds %s or the earlier fixation summary changed" % sorted(os.listdir(out)))
print("interrupt test passed: %d runs (%s interrupted mid-run), no temporary file, earlier files intact; "
      "ulimit -f gives the write error" % (RUNS, ", ".join("%s %d" % (s.name, n) for s, n in hit.items())))
PY

# A study of generated recordings with --tables --report, stopped at random
# moments (seeded), with and without O_TMPFILE (OBPARSER_TEST_NO_TMPFILE=1
# gives every file a temporary name, as on a network file system), by
# SIGINT, SIGTERM, SIGHUP, SIGKILL or by two signals in a row. After each:
# the exact end (by the signal; exit 1 under `ulimit -f`), no temporary file
# (dot names included), no core, every recording's files identical to the
# earlier study's (the same inputs give the same bytes), and recordings.tsv
# either the earlier one or a new one that accounts for every pair, with
# `interrupted` rows and merged tables from the recordings that finished.
"$repo/tests/study/gen_study.sh" "$scratch/study" 40 600
python3 - "${OBPARSER_BIN:-$repo/build/release/OBparser}" "$scratch" <<'PY'
import hashlib, os, random, resource, signal, subprocess, sys, time

binary, scratch = sys.argv[1], sys.argv[2]
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, signal.SIG_DFL)
out = os.path.join(scratch, "study-out")
os.makedirs(out)
args = [binary, "study", "--quiet", "--jobs", "2", "--tables", "--report", "--out", out,
        os.path.join(scratch, "study"), "skb", "10"]

def fail(msg):
    print("study interrupt test failed: " + msg, file=sys.stderr)
    sys.exit(1)

def digests():
    return {n: hashlib.sha256(open(os.path.join(out, n), "rb").read()).hexdigest() for n in os.listdir(out)}

def run(env=None, preexec=None):
    return subprocess.run(args, env=env, preexec_fn=preexec, stderr=subprocess.PIPE)

def nocore():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

start = time.monotonic()
if run().returncode != 0:
    fail("the first study failed")
duration = time.monotonic() - start
first = digests()
if run().returncode != 0:
    fail("the second study failed")
earlier = digests()
# What a rerun gives the same bytes: every recording's files (recordings.tsv
# has wall times, the merged files depend on what finished).
study_files = {"recordings.tsv", "trials.tsv", "fixations.tsv", "trials.json", "fixations.json",
               "study_report.html"}
stable = {n for n in earlier if n not in study_files and first[n] == earlier[n]}
if len(stable) < 40 * 5:
    fail("a rerun changed the recordings' files: %d stable" % len(stable))

def rows():
    lines = open(os.path.join(out, "recordings.tsv")).read().splitlines()
    return [l.split("\t") for l in lines[1:]]

def check(i, what, status, want, named, before):
    left = sorted(n for n in os.listdir(out) if n.startswith(".") or n.startswith("core"))
    if left and not (named and "KILL" in what):
        fail("run %d (%s) left %s" % (i, what, left))
    for n in left:
        os.remove(os.path.join(out, n))
    if status not in want:
        fail("run %d (%s) ended with %d, expected one of %s" % (i, what, status, want))
    now = digests()
    if set(now) != set(earlier):
        fail("run %d (%s): files %s" % (i, what, sorted(set(now) ^ set(earlier))))
    changed = [n for n in stable if now[n] != earlier[n]]
    if changed:
        fail("run %d (%s) changed %s" % (i, what, changed[:5]))
    r = rows()
    statuses = {row[4] for row in r}
    if len(r) != 40 or not statuses <= {"ok", "interrupted"}:
        fail("run %d (%s): recordings.tsv has %d rows, statuses %s" % (i, what, len(r), statuses))
    # Rewritten by this run (its wall times differ): the merged tables were
    # written just before it, from the same recordings.
    if "interrupted" in statuses and now["recordings.tsv"] != before["recordings.tsv"]:
        ok = [row[2] + "__" + row[3] for row in r if row[4] == "ok"]
        joined = "".join(open(os.path.join(out, "TRIALS__%s.tsv" % n)).read().split("\n", 1)[1] for n in ok)
        if open(os.path.join(out, "trials.tsv")).read().split("\n", 1)[1] != joined:
            fail("run %d (%s): trials.tsv is not the finished recordings' tables" % (i, what))
    return "interrupted" in statuses

rng = random.Random(29)
sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
stopped = 0
for i in range(24):
    named = i % 2 == 1
    env = dict(os.environ)
    if named:
        env["OBPARSER_TEST_NO_TMPFILE"] = "1"
    before = digests()
    p = subprocess.Popen(args, env=env, preexec_fn=nocore, stderr=subprocess.PIPE)
    time.sleep(rng.uniform(0, duration * 1.1))
    if i % 6 == 5:
        # Two signals: the second ends the study at once, whatever it was doing.
        p.send_signal(signal.SIGINT)
        time.sleep(rng.uniform(0, 0.2))
        p.send_signal(signal.SIGTERM)
        what, want = "INT then TERM", {0, -signal.SIGINT, -signal.SIGTERM}
    else:
        sig = sigs[i % 4]
        p.send_signal(sig)
        what, want = sig.name, {0, -sig}
    err = p.communicate()[1]
    if b"terminate called" in err or b"Sanitizer" in err:
        fail("run %d (%s): %r" % (i, what, err[-300:]))
    what += " named" if named else ""
    stopped += check(i, what, p.returncode, want, named, before)
if stopped == 0:
    fail("no signal met a running study")

# A file-size limit below the largest recording's files: those recordings
# fail with the write error, the study ends with 1, nothing is left.
def limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (200 << 10, resource.RLIM_INFINITY))
for named in (False, True):
    env = dict(os.environ)
    if named:
        env["OBPARSER_TEST_NO_TMPFILE"] = "1"
    r = subprocess.run(args, env=env, preexec_fn=limit, stderr=subprocess.PIPE)
    if r.returncode != 1 or b"File too large" not in r.stderr:
        fail("a study under ulimit -f: status %d, %r" % (r.returncode, r.stderr[-300:]))
    left = [n for n in os.listdir(out) if n.startswith(".")]
    now = digests()
    # A failed recording's log says why; its other files stay as they were.
    changed = [n for n in stable if now.get(n) != earlier[n] and not n.endswith(".log")]
    if left or set(now) != set(earlier) or changed:
        fail("a study under ulimit -f left %s or changed %s" % (left, changed[:5]))
print("study interrupt test passed: 24 studies signalled (%d stopped mid-run), ulimit -f gives the write error"
      % stopped)
PY
