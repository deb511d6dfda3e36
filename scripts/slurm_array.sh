#!/bin/bash
#SBATCH --job-name=obparser
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#
# One task of a Slurm array job: runs shard K of N of a study, K being the
# task's array index and N the array's size, with `OBparser study --shard`.
#
#   job=$(sbatch --parsable --array=1-20 scripts/slurm_array.sh "$STUDY" "$OUT" skb 10)
#   sbatch --dependency=afterany:$job --wrap "OBparser study --merge '$OUT'"
#
# Every task writes its recordings' files and its shard of the study files
# into $OUT; the merge joins the shards into recordings.tsv. A task whose
# shard holds a failed recording ends with status 1.
set -u
if [ $# -ne 4 ]; then
  echo "usage: sbatch --array=1-N $0 STUDY OUT keys viewTime" >&2
  exit 2
fi
study=$1 out=$2 keys=$3 viewTime=$4
k=${SLURM_ARRAY_TASK_ID:?not run as an array task}
n=${SLURM_ARRAY_TASK_COUNT:?not run as an array task}
exec OBparser study --quiet --shard "$k/$n" --out "$out" "$study" "$keys" "$viewTime"
