#!/bin/bash
#SBATCH --job-name=obparser
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#
# One task of a Slurm array job: runs OBparser on the N-th export pair of a
# study, N being the task's array index, just as one run of the xargs recipe
# in README.md does.
#
#   printf '%s\n' "$STUDY"/*EVD.txt > "$OUT/pairs.txt"
#   sbatch --array=1-$(wc -l < "$OUT/pairs.txt") scripts/slurm_array.sh "$OUT" skb 10
#
# $OUT/pairs.txt lists the absolute paths of the event exports, one a line;
# the fixation export of <name>EVD.txt is <name>FXD.txt beside it. Each task
# writes its two summary files and <name>.log (the console output) into $OUT.
# A failed run fails its task with OBparser's exit status.
set -u
if [ $# -ne 3 ]; then
  echo "usage: sbatch --array=1-N $0 OUT keys viewTime" >&2
  exit 2
fi
out=$1 keys=$2 viewTime=$3
evd=$(sed -n "${SLURM_ARRAY_TASK_ID:?not run as an array task}p" "$out/pairs.txt") || exit 1
if [ -z "$evd" ]; then
  echo "no pair number $SLURM_ARRAY_TASK_ID in $out/pairs.txt" >&2
  exit 1
fi
cd "$out" || exit 1
OBparser "$evd" "${evd%EVD.txt}FXD.txt" "$keys" "$viewTime" > "$(basename "$evd" EVD.txt).log" || {
  status=$?
  echo "failed ($status): $evd" >&2
  exit "$status"
}
