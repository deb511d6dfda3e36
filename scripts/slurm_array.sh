#!/bin/bash
#SBATCH --job-name=obparser
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#
# One task of a Slurm array job: runs shard K of N of a study, K being the
# task's array index, with `OBparser study --shard`. N is given, not taken
# from the array's size, so that one task can be run again alone
# (sbatch --array=K) as the same shard.
#
#   job=$(sbatch --parsable --array=1-$N scripts/slurm_array.sh $N "$STUDY" "$OUT" skb 10)
#   merge=$(sbatch --parsable --dependency=afterok:$job --wrap "OBparser study --merge '$OUT'")
#
# Words after viewTime are study options for every task (--tables, ...).
# Every task writes its recordings' files and its shard of the study files
# into $OUT; the merge joins the shards. A task whose shard holds a failed
# recording ends with status 1, so the merge after it does not start.
set -u
if [ $# -lt 5 ]; then
  echo "usage: sbatch --array=1-N $0 N STUDY OUT keys viewTime [study options]" >&2
  exit 2
fi
n=$1 study=$2 out=$3 keys=$4 viewTime=$5
shift 5
k=${SLURM_ARRAY_TASK_ID:?not run as an array task}
exec OBparser study --quiet --shard "$k/$n" --out "$out" "$@" "$study" "$keys" "$viewTime"
