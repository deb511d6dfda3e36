#!/usr/bin/env bash
# The README's batch recipe, run on a generated study: every run's exit
# status, every summary file and log, each compared byte for byte with a
# plain sequential run of the same pair, and no temporary file left behind.
# The Slurm array script is run the same way, task by task.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
bin=$repo/build/release/OBparser

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
study=$scratch/study
mkdir "$study"

fail() { echo "batch check failed: $*" >&2; exit 1; }

# One export pair <name>EVD.txt / <name>FXD.txt: the example exports' headers
# with other names, and a generated body. Test images of 1.5 to 13.5 s, each
# followed by a one-second cross; none, one or two key presses per image
# (some late, some after the cross, some not response keys), or no presses
# at all in the whole recording; fixations throughout, crosses included.
gen_pair() {  # name recording subject seed images presses(0/1)
  local name=$1 recording=$2 subject=$3 seed=$4 images=$5 presses=$6
  local names=(-e "s#^Subject: P01\$#Subject: $subject#" -e "s#^Recording: rec01\$#Recording: $recording#")
  head -n 14 examples/exampleEVD.txt | sed "${names[@]}" >"$study/${name}EVD.txt"
  head -n 21 examples/exampleFXD.txt | sed "${names[@]}" >"$study/${name}FXD.txt"
  awk -v seed="$seed" -v images="$images" -v presses="$presses" \
      -v evd="$study/${name}EVD.txt" -v fxd="$study/${name}FXD.txt" '
    function slide(t, name) { ++slides; printf "%d\tShowSlide\t%d\t0\t0\tSlide%d\t%s\n", t, slides, slides, name >> evd }
    function press(t) { printf "%d\tKeyboard\t%d\t0\t0\t%s\n", t, 65 + int(rand() * 26), substr("skbxS", 1 + int(rand() * 5), 1) >> evd }
    BEGIN {
      srand(seed)
      t = 1000 + int(rand() * 1000); f = t - 800
      for (i = 1; i <= images; i++) {
        dur = 1500 + int(rand() * 12000); cross = t + dur; next_t = cross + 1000
        n = presses ? (rand() < 0.15 ? 0 : rand() < 0.12 ? 2 : 1) : 0
        p1 = t + 1 + int(rand() * (dur + 800)); p2 = p1 + 1 + int(rand() * 600)
        slide(t, sprintf("img%03d.jpg", i))
        if (n >= 1 && p1 < cross) press(p1)
        if (n == 2 && p2 < cross) press(p2)
        slide(cross, "cross.jpg")
        if (n >= 1 && p1 >= cross) press(p1)
        if (n == 2 && p2 >= cross) press(p2)
        while (f < next_t) {
          f += 90 + int(rand() * 600)
          printf "%d\t%d\t%d\t%d\t%d\n", ++fixes, f, 80 + int(rand() * 700), int(rand() * 1280), int(rand() * 1024) >> fxd
        }
        t = next_t
      }
    }'
}

pairs=0
for i in $(seq 1 36); do
  gen_pair "$(printf 'P%02drec%02d' "$i" "$i")" "$(printf 'rec%02d' "$i")" "$(printf 'P%02d' "$i")" \
    "$i" $((3 + i % 23)) $((i % 6 != 0))
  pairs=$((pairs + 1))
done
# Three copies of one recording: they run side by side and race to write the
# same summary files, which must come out whole and as a single run writes
# them, with no temporary name shared.
for copy in 1 2 3; do
  cp "$study/P01rec01EVD.txt" "$study/P01rec01copy${copy}EVD.txt"
  cp "$study/P01rec01FXD.txt" "$study/P01rec01copy${copy}FXD.txt"
done
# One recording whose name would lead out of the output folder: that run
# must fail, be reported, and write nothing anywhere.
gen_pair P99rec99 ../escape P99 99 4 1

# The recipe, exactly as the README gives it.
# shellcheck disable=SC2016 # the pattern matches the recipe's own "$OUT"
recipe=$(grep -x 'mkdir -p "\$OUT" && cd "\$OUT" && printf .*xargs .*' README.md) ||
  fail "README has no batch recipe line"
# shellcheck disable=SC2016
[ "$(grep -cx 'mkdir -p "\$OUT" && cd "\$OUT" && printf .*xargs .*' README.md)" -eq 1 ] ||
  fail "README has more than one batch recipe line"
out=$scratch/out
status=0
env STUDY="$study" OUT="$out" PATH="$repo/build/release:$PATH" bash -c "$recipe" 2>"$scratch/recipe.err" || status=$?
[ "$status" -eq 123 ] || fail "recipe ended with $status, expected 123 (one failed run)"
[ "$(cat "$scratch/recipe.err")" = "failed (1): $study/P99rec99EVD.txt" ] ||
  fail "recipe's report of failed runs:"$'\n'"$(cat "$scratch/recipe.err")"
grep -q "path separator" "$out/P99rec99.log" || fail "the failed run's log does not say why"

# The reference: the binary once per pair, one after the other.
ref=$scratch/ref
mkdir "$ref"
for evd in "$study"/*EVD.txt; do
  name=$(basename "$evd" EVD.txt)
  expect=0
  [ "$name" = P99rec99 ] && expect=1
  status=0
  (cd "$ref" && "$bin" "$evd" "${evd%EVD.txt}FXD.txt" skb 10 >"$name.log" 2>&1) || status=$?
  [ "$status" -eq "$expect" ] || fail "sequential run of $name exited with $status, expected $expect"
done

# Both folders hold exactly these files: a log per pair, and both summary
# files per recording except the refused one.
expected=$(
  for evd in "$study"/*EVD.txt; do basename "$evd" EVD.txt | sed 's/$/.log/'; done
  for i in $(seq 1 36); do printf 'EVD__rec%02d__P%02d.txt\nFXD__rec%02d__P%02d.txt\n' "$i" "$i" "$i" "$i"; done
)
expected=$(LC_ALL=C sort <<<"$expected")
listing() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort; }
[ "$(listing "$ref")" = "$expected" ] || fail "sequential runs left:"$'\n'"$(diff <(echo "$expected") <(listing "$ref"))"
[ "$(listing "$out")" = "$expected" ] || fail "the recipe left:"$'\n'"$(diff <(echo "$expected") <(listing "$out"))"
diff -r "$ref" "$out" >/dev/null || fail "recipe output differs from sequential runs:"$'\n'"$(diff -r "$ref" "$out" | head -20)"
[ "$(listing "$scratch" | tr '\n' ' ')" = "out recipe.err ref study " ] || fail "files written outside the output folder: $(listing "$scratch")"

# The Slurm array script, each task run by hand with its array index: the
# shards joined equal an unsharded study, and each recording's summary files
# equal the sequential run's. The copies of P01rec01 carry the same names,
# so the study refuses all four of them.
slurm=$scratch/slurm
tasks=4
for n in $(seq 1 "$tasks"); do
  status=0
  SLURM_ARRAY_TASK_ID=$n PATH=$repo/build/release:$PATH \
    bash scripts/slurm_array.sh "$tasks" "$study" "$slurm" skb 10 2>"$scratch/task.err" || status=$?
  # 1 exactly when the task's shard holds a recording that is not ok.
  want=0
  awk -F'\t' 'NR > 1 && $5 != "ok" {bad = 1} END {exit !bad}' "$slurm/recordings.shard-$n-of-$tasks.tsv" && want=1
  [ "$status" -eq "$want" ] || fail "array task $n ended with $status, expected $want:"$'\n'"$(cat "$scratch/task.err")"
done
# The refused pairs are failed recordings: kept as rows, as the unsharded study lists them.
status=0
"$bin" study --quiet --keep-failed --merge "$slurm" || status=$?
[ "$status" -eq 1 ] || fail "the merge of shards with failed recordings ended with $status, expected 1"
# The refused recording and the four colliding copies: 1.
status=0
"$bin" study --quiet --out "$scratch/whole" "$study" skb 10 2>"$scratch/whole.err" || status=$?
[ "$status" -eq 1 ] || fail "the whole study ended with $status, expected 1:"$'\n'"$(head -5 "$scratch/whole.err")"
# recordings.tsv without its ms column (a wall time), found by its name.
timeless() { awk -F'\t' 'BEGIN{OFS="\t"} NR == 1 {for (i = 1; i <= NF; i++) if ($i == "ms") c = i} {if (c) $c = ""; print}' "$1"; }
[ "$(timeless "$slurm/recordings.tsv")" = "$(timeless "$scratch/whole/recordings.tsv")" ] ||
  fail "the merged shards differ from an unsharded study"
[ "$(awk -F'\t' '$5 == "ok"' "$slurm/recordings.tsv" | wc -l)" -eq 35 ] || fail "ok recordings in the study"
awk -F'\t' '$5 == "ok" {print "EVD__" $3 "__" $4 ".txt"; print "FXD__" $3 "__" $4 ".txt"}' "$slurm/recordings.tsv" |
  while read -r f; do cmp -s "$ref/$f" "$slurm/$f" || fail "array tasks' $f differs from the sequential run's"; done

echo "batch recipe checked: $((pairs + 4)) pairs, $tasks array tasks"
