#!/usr/bin/env bash
# Interrupts at random moments of a large run: SIGINT, SIGTERM, SIGHUP and
# SIGKILL, a few dozen times. After each, no temporary file may be left in
# the output folder, the earlier summary files must be byte-identical (the
# run rewrites the same recording, so a committed file is identical too),
# and the run must have ended by that very signal (a shell reports 130, 143,
# 129 and 137). Then a run under `ulimit -f` must end with the write error,
# exit 1, instead of SIGXFSZ.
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
