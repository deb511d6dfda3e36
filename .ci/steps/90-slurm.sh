#!/usr/bin/env bash
# The README's cluster recipe under a real Slurm: a one-node cluster on this
# machine (munged, slurmctld and slurmd started here and stopped at the end),
# an array job of 4 tasks over a generated study of 48 recordings and a merge
# job after it; the merged files must equal an unsharded run's byte for byte
# (recordings.tsv's ms column aside). Then a task that fails (a broken export
# in its shard): Slurm never starts the `afterok` merge, a merge run anyway
# refuses naming the failed shard and writes nothing, and after the export is
# fixed, resubmitting that task alone and then the merge completes the study.
# Where this cannot run (not root) the step says so and fails, unless
# OBPARSER_CI_SKIP_SLURM gives the reason to skip it.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

skip() {
  if [ -n "${OBPARSER_CI_SKIP_SLURM:-}" ]; then
    echo "slurm step skipped: $1 (OBPARSER_CI_SKIP_SLURM: $OBPARSER_CI_SKIP_SLURM)"
    exit 0
  fi
  echo "slurm step cannot run: $1 (set OBPARSER_CI_SKIP_SLURM=<reason> to skip it)" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "not root: the daemons and the packages need it"
# Slurm and munge come from the project's one package list.
bash scripts/setup.sh ci >/dev/null

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
export PATH=$repo/build/release:$PATH

scratch=$(mktemp -d)
conf=$scratch/slurm
mkdir -p "$conf/state" "$conf/spool" "$scratch/munge"
pids=()
stop() {
  local status=$?
  # scancel only what this step submitted; then the daemons it started.
  [ -n "${jobs_submitted:-}" ] && scancel $jobs_submitted 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  [ "$status" -eq 0 ] || { echo "--- slurmctld log"; tail -n 30 "$conf/slurmctld.log"; echo "--- slurmd log"; tail -n 30 "$conf/slurmd.log"; } >&2 || true
  rm -rf "$scratch"
  exit "$status"
}
trap stop EXIT
fail() { echo "slurm step failed: $*" >&2; exit 1; }

# munge: its own key and socket here, so that a munged of the machine is left alone.
key=$scratch/munge/munge.key
dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
chmod 400 "$key"
socket=$scratch/munge/munge.socket
munged --force --key-file="$key" --socket="$socket" --pid-file="$scratch/munge/munged.pid" \
  --log-file="$scratch/munge/munged.log" --seed-file="$scratch/munge/munged.seed"
pids+=("$(cat "$scratch/munge/munged.pid")")

# The node as slurmd finds this machine (CPUs, sockets, memory), named localhost.
node=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]*/NodeName=localhost/')
cat >"$conf/slurm.conf" <<EOF
ClusterName=obparser-ci
SlurmctldHost=localhost
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$conf/state
SlurmdSpoolDir=$conf/spool
SlurmctldPidFile=$conf/slurmctld.pid
SlurmdPidFile=$conf/slurmd.pid
SlurmctldLogFile=$conf/slurmctld.log
SlurmdLogFile=$conf/slurmd.log
SlurmctldPort=${OBPARSER_CI_SLURM_PORT:-16817}
SlurmdPort=$(( ${OBPARSER_CI_SLURM_PORT:-16817} + 1 ))
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
$node State=UNKNOWN
PartitionName=ci Nodes=localhost Default=YES MaxTime=30 State=UP
EOF
export SLURM_CONF=$conf/slurm.conf
slurmctld -f "$SLURM_CONF"
for _ in $(seq 100); do [ -s "$conf/slurmctld.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$conf/slurmctld.pid")")
slurmd -f "$SLURM_CONF" -N localhost
for _ in $(seq 100); do [ -s "$conf/slurmd.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$conf/slurmd.pid")")
for _ in $(seq 150); do
  sinfo -h -N -o '%T' 2>/dev/null | grep -Eq '^(idle|mixed)' && break
  sleep 0.2
done
sinfo -h -N -o '%T' | grep -Eq '^(idle|mixed)' || fail "the node never came up: $(sinfo -N 2>&1)"

# The README's recipe, as written there (the first sh block of "On a cluster").
recipe=$(awk '/^### On a cluster/ {on = 1} on && /^```sh/ {code = 1; next} code && /^```/ {exit} code' README.md)
[ -n "$recipe" ] || fail "no recipe found in the README"

# Waits for the given jobs to leave the queue (bounded); prints their states.
wait_jobs() {
  local until=$((SECONDS + 120))
  while squeue -h -j "$1" 2>/dev/null | grep -q .; do
    [ $SECONDS -lt $until ] || fail "jobs $1 still queued after 120 s: $(squeue -j "$1" 2>&1)"
    sleep 0.5
  done
}
state_of() { scontrol show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -n 1 | cut -d= -f2; }

# recordings.tsv without its ms column (a wall time), found by its name.
timeless() { awk -F'\t' 'BEGIN{OFS="\t"} NR == 1 {for (i = 1; i <= NF; i++) if ($i == "ms") c = i} {if (c) $c = ""; print}' "$1"; }
# The merged folder against the unsharded run: every file but the shards'.
same_as_unsharded() {
  [ "$(timeless "$1/recordings.tsv")" = "$(timeless "$scratch/whole/recordings.tsv")" ] || fail "$2: recordings.tsv differs"
  # study_files.json records each file's time and inode: it differs between any two runs.
  diff -r -x recordings.tsv -x shards -x 'slurm-*' -x 'study_files*' "$1" "$scratch/whole" >/dev/null ||
    fail "$2: the files differ: $(diff -rq -x recordings.tsv -x shards -x 'study_files*' "$1" "$scratch/whole" | head -n 5)"
  ls "$1"/*.shard-* >/dev/null 2>&1 && fail "$2: shard files left beside the merged ones"
  [ "$(ls "$1/shards" | wc -l)" -ge 8 ] || fail "$2: the shard files were not kept in shards/"
}

work=$scratch/work
mkdir -p "$work" && ln -s "$repo/scripts" "$work/scripts"
STUDY=$scratch/study
"$repo/tests/study/gen_study.sh" "$STUDY" 48 6
# Every recording with presses, so that the whole study is ok.
OBparser study --quiet --out "$scratch/whole" "$STUDY" skb 10 || fail "the unsharded study failed"

# 1. The recipe as is.
export STUDY N=4 OUT=$scratch/out
(cd "$work" && eval "$recipe" && echo "$job $merge" >"$scratch/ids")
read -r job merge <"$scratch/ids"
jobs_submitted="$job $merge"
wait_jobs "$job,$merge"
[ "$(state_of "$merge")" = COMPLETED ] || fail "the merge job ended $(state_of "$merge"): $(cat "$work"/slurm-"$merge".out 2>/dev/null)"
same_as_unsharded "$OUT" "array of 4 tasks"
echo "slurm: array job $job of 4 tasks and merge job $merge give the unsharded run's files"

# 2. A broken export in shard 3's part: task 3 fails, the merge waits forever.
export OUT=$scratch/out2
broken=$(ls "$STUDY"/*EVD.txt | sort | sed -n 3p)
cp "$broken" "$scratch/kept"
printf '1000\tShowSlide\tnot a number\n' >>"$broken"
(cd "$work" && eval "$recipe" && echo "$job $merge" >"$scratch/ids")
read -r job merge <"$scratch/ids"
jobs_submitted="$job $merge"
wait_jobs "$job"
[ "$(state_of "${job}_3")" = FAILED ] || fail "task 3 ended $(state_of "${job}_3")"
for _ in $(seq 50); do squeue -h -j "$merge" -o '%r' | grep -q DependencyNeverSatisfied && break; sleep 0.2; done
squeue -h -j "$merge" -o '%r' | grep -q DependencyNeverSatisfied || fail "the afterok merge is not held: $(squeue -j "$merge" 2>&1)"
scancel "$merge"
# A merge run anyway refuses, names the failed shard, writes nothing.
refused=$(cd "$work" && sbatch --parsable --wrap "OBparser study --merge '$OUT'")
jobs_submitted="$refused"
wait_jobs "$refused"
[ "$(state_of "$refused")" = FAILED ] || fail "the merge of a failed shard ended $(state_of "$refused")"
grep -q "shard 3 failed: 1 failed recording(s), the first '$broken'" "$work/slurm-$refused.out" ||
  fail "the refusal does not name shard 3: $(cat "$work/slurm-$refused.out")"
ls "$OUT"/recordings.tsv "$OUT/shards" >/dev/null 2>&1 && fail "the refused merge wrote files"
# Fixed, task 3 alone again, then the merge.
cp "$scratch/kept" "$broken"
rerun=$(cd "$work" && sbatch --parsable --array=3 scripts/slurm_array.sh "$N" "$STUDY" "$OUT" skb 10)
merge=$(cd "$work" && sbatch --parsable --dependency=afterok:"$rerun" --wrap "OBparser study --merge '$OUT'")
jobs_submitted="$rerun $merge"
wait_jobs "$rerun,$merge"
[ "$(state_of "$merge")" = COMPLETED ] || fail "the merge after the rerun ended $(state_of "$merge"): $(cat "$work/slurm-$merge.out")"
same_as_unsharded "$OUT" "after task 3 ran again"
echo "slurm: a failed task holds the merge, a merge refuses it by name; task 3 run again completes the study"
