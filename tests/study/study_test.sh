#!/usr/bin/env bash
# End-to-end check of `OBparser study` on a generated study: every file a
# recording gets equals what a single run writes, recordings.tsv accounts
# for every pair (failed, unpaired, colliding, manifest with its own keys),
# the output does not depend on --jobs, shards joined with --merge give
# an unsharded run's bytes, pipes are refused, a second study into one
# folder is turned away, the pool fits the descriptors, and signals (one or
# two, with and without O_TMPFILE) end a study cleanly. Every run must end
# with the exact status expected. Usage: study_test.sh OBparser
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Failures go to the script's own standard error (descriptor 3), also from a
# check whose standard error is sent to a file.
exec 3>&2
fail() { echo "study check failed: $*" >&3; exit 1; }
# Runs a command and requires the exact status it must end with (a crash,
# an abort or a sanitizer's report never passes for a failure).
expect() {
  local want=$1 status=0
  shift
  "$@" || status=$?
  [ "$status" -eq "$want" ] || fail "'$*' ended with $status, expected $want"
}
# Temporary files left in a folder: their names start with a dot.
leftovers() { find "$1" -name '.*' ! -name . -printf '%P\n'; }
# recordings.tsv without its ms column (a wall time), found by its name.
timeless() { awk -F'\t' 'BEGIN{OFS="\t"} NR == 1 {for (i = 1; i <= NF; i++) if ($i == "ms") c = i} {if (c) $c = ""; print}' "$1"; }

# Asked-for help is output: standard output, status 0, nothing on standard error.
expect 0 "$bin" study --help >"$scratch/help.out" 2>"$scratch/help.err"
[ -s "$scratch/help.err" ] && fail "study --help wrote on standard error: $(cat "$scratch/help.err")"
grep -q -- '--jobs' "$scratch/help.out" || fail "study --help does not list --jobs"
expect 2 "$bin" study --no-such-option >/dev/null 2>"$scratch/usage.err"

study=$scratch/exports
"$here/gen_study.sh" "$study" 30
mkdir "$study/nested"
mv "$study"/P03rec03* "$study/nested/"
rm "$study/P05rec05FXD.txt"                       # an EVD export without its partner
rm "$study/P06rec06EVD.txt"                       # an FXD export without its partner
cp "$study/P01rec01EVD.txt" "$study/P90twinEVD.txt"  # the same names as P01rec01
cp "$study/P01rec01FXD.txt" "$study/P90twinFXD.txt"
sed -i 's/^Recording: rec07$/Recording: ..\/escape/' "$study/P07rec07EVD.txt" "$study/P07rec07FXD.txt"  # refused by the run

status=0
"$bin" study --quiet --jobs 4 --out "$scratch/j4" "$study" skb 10 2>"$scratch/j4.err" || status=$?
[ "$status" -eq 1 ] || fail "study with failed recordings ended with $status, expected 1"
expect 1 "$bin" study --quiet --jobs 1 --out "$scratch/j1" "$study" skb 10 2>/dev/null
[ "$(timeless "$scratch/j1/recordings.tsv")" = "$(timeless "$scratch/j4/recordings.tsv")" ] || fail "recordings.tsv depends on --jobs"
# The list of the study's files holds their times and inodes: a run's own.
diff -r -x recordings.tsv -x 'study_files*' "$scratch/j1" "$scratch/j4" >/dev/null || fail "files depend on --jobs"

# Statuses: the collision, both unpaired exports and the refused name fail; the rest are ok.
tsv=$scratch/j4/recordings.tsv
[ "$(wc -l <"$tsv")" -eq 32 ] || fail "recordings.tsv has $(wc -l <"$tsv") lines, expected a header and 31 pairs"
failed=$(awk -F'\t' '$5 == "failed" {print $1 == "n/a" ? $2 : $1}' "$tsv" | xargs -n1 basename | tr '\n' ' ')
[ "$failed" = "P01rec01EVD.txt P05rec05EVD.txt P06rec06FXD.txt P07rec07EVD.txt P90twinEVD.txt " ] ||
  fail "failed rows: $failed"
grep -q "also carried by the pair of '$study/P90twinEVD.txt'" "$tsv" || fail "the collision is not explained"
[ "$(grep -c '^OBparser study: failed: ' "$scratch/j4.err")" -eq 5 ] || fail "failures on standard error: $(cat "$scratch/j4.err")"
[ "$(awk -F'\t' 'NR > 1 && $5 == "ok"' "$tsv" | wc -l)" -eq 26 ] || fail "ok rows"
[ -z "$(leftovers "$scratch")" ] || fail "temporary files were left: $(leftovers "$scratch")"

# Every ok recording's files equal a single run's, its log the single run's standard output.
awk -F'\t' 'NR > 1 && $5 == "ok" {print $1 "\t" $2 "\t" $3 "__" $4}' "$tsv" | while IFS=$'\t' read -r evd fxd name; do
  single=$scratch/single/$name
  mkdir -p "$single"
  # The log: the single run's standard output, then its standard error.
  (cd "$single" && "$bin" "$evd" "$fxd" skb 10 >"$name.log" 2>"$scratch/err" && cat "$scratch/err" >>"$name.log")
  for f in "$single"/*; do
    cmp -s "$f" "$scratch/j4/$(basename "$f")" || fail "$(basename "$f") differs from the single run's"
  done
  read -r images responses average < <(awk -F'\t' -v e="$evd" '$1 == e {print $7, $8, $9}' "$tsv")
  grep -q "Number of shown visual stimuli: $images\$" "$single/$name.log" || fail "n_images of $name differs from the console's"
  grep -q "Number of keyboard responses  : $responses\$" "$single/$name.log" || fail "n_responses of $name"
  grep -q "Average observation time      : *$average\$" "$single/$name.log" || fail "avg_observation_ms of $name"
done

# Shards joined equal the unsharded run.
for k in 1 2 3; do
  expect 1 "$bin" study --quiet --shard "$k/3" --out "$scratch/shards" "$study" skb 10 2>/dev/null
done
expect 1 "$bin" study --quiet --merge "$scratch/shards" 2>/dev/null
[ -e "$scratch/shards/recordings.tsv" ] && fail "shards with failed recordings were merged without --keep-failed"
expect 1 "$bin" study --quiet --keep-failed --merge "$scratch/shards"
[ "$(timeless "$scratch/shards/recordings.tsv")" = "$(timeless "$tsv")" ] || fail "joined shards differ from the unsharded run"
diff -r -x 'recordings*' -x 'study_files*' -x shards "$scratch/shards" "$scratch/j4" >/dev/null || fail "shards wrote other files"
# An incomplete or mixed set is refused.
mkdir "$scratch/part" && cp "$scratch/shards/shards"/*shard-1-of-3* "$scratch/shards/shards"/*shard-3-of-3* "$scratch/part/"
expect 1 "$bin" study --merge "$scratch/part" 2>"$scratch/msg"
grep -q "shard 2 missing" "$scratch/msg" || fail "incomplete set: $(cat "$scratch/msg")"
expect 1 "$bin" study --quiet --shard 2/2 --out "$scratch/part" "$study" skb 10 2>/dev/null
expect 1 "$bin" study --merge "$scratch/part" 2>"$scratch/msg"
grep -q "different splits" "$scratch/msg" || fail "mixed set: $(cat "$scratch/msg")"

# With --tables and --report: the merged tables are the recordings' own
# joined in order under one header, flagged trials are counted, the study
# page is written, and shards join into the same tables.
expect 1 "$bin" study --quiet --jobs 3 --tables --report --out "$scratch/tab" "$study" skb 10 2>/dev/null
for kind in TRIALS FIXATIONS; do
  merged=$scratch/tab/$(tr 'A-Z' 'a-z' <<<"$kind").tsv
  expect=$(awk -F'\t' 'NR > 1 && $5 == "ok" {print $3 "__" $4}' "$scratch/tab/recordings.tsv" |
    while read -r n; do tail -n +2 "$scratch/tab/${kind}__$n.tsv"; done)
  [ "$(tail -n +2 "$merged")" = "$expect" ] || fail "$merged is not the recordings' $kind tables joined"
  [ "$(head -n 1 "$merged")" = "$(head -n 1 "$scratch/tab/${kind}__rec02__P02.tsv")" ] || fail "$merged header"
  # The merged sidecar: the recording's columns, the study's parameters, no export of one recording.
  /usr/bin/python3 - "${merged%.tsv}.json" "$scratch/tab/${kind}__rec02__P02.json" <<'PY' || fail "${merged%.tsv}.json"
import json, sys
merged, own = (json.load(open(p)) for p in sys.argv[1:])
params = merged.pop("Parameters")
own.pop("Parameters")
sys.exit(merged != own or params["Keys"] != "skb" or params["ViewTime"] != 10 or not isinstance(params["Exports"], str)
         or "PerRecording" in params)
PY
done
flagged=$(awk -F'\t' 'NR > 1 && $1 == "rec02" && $NF != "ok"' "$scratch/tab/TRIALS__rec02__P02.tsv" | wc -l)
[ "$(awk -F'\t' '$3 == "rec02" {print $11}' "$scratch/tab/recordings.tsv")" = "$flagged" ] || fail "n_flagged_trials of rec02"
grep -q 'REPORT__rec02__P02.html' "$scratch/tab/study_report.html" || fail "the study page does not link the recordings' pages"
# Each ok recording's tables and summaries equal a single run's with --tables, byte for byte.
awk -F'\t' 'NR > 1 && $5 == "ok" {print $1 "\t" $2 "\t" $3 "__" $4}' "$scratch/tab/recordings.tsv" |
  while IFS=$'\t' read -r evd fxd name; do
    single=$scratch/single-tables/$name
    mkdir -p "$single"
    (cd "$single" && expect 0 "$bin" --tables "$evd" "$fxd" skb 10 >/dev/null 2>&1)
    [ "$(find "$single" -type f | wc -l)" -eq 6 ] || fail "a single run with --tables wrote $(ls "$single")"
    for f in "$single"/*; do
      cmp -s "$f" "$scratch/tab/$(basename "$f")" || fail "$(basename "$f") differs from the single run's with --tables"
    done
  done
for k in 1 2; do
  expect 1 "$bin" study --quiet --tables --shard "$k/2" --out "$scratch/tabshards" "$study" skb 10 2>/dev/null
done
expect 1 "$bin" study --quiet --keep-failed --merge "$scratch/tabshards"
for f in trials.tsv fixations.tsv trials.json fixations.json; do
  cmp -s "$scratch/tab/$f" "$scratch/tabshards/$f" || fail "joined shards' $f differs from the unsharded run's"
done

# With --gzip the tables are .tsv.gz that decompress to the very bytes of the
# uncompressed ones: each recording's, the study's joins, and a single run's
# on the fast and the plain path, which write the same bytes. The sidecars
# and recordings.tsv stay as they are.
expect 1 "$bin" study --quiet --jobs 3 --tables --report --gzip --out "$scratch/gz" "$study" skb 10 2>/dev/null
[ "$(timeless "$scratch/gz/recordings.tsv")" = "$(timeless "$scratch/tab/recordings.tsv")" ] || fail "recordings.tsv differs with --gzip"
for f in "$scratch/tab"/*.tsv "$scratch/tab"/*.json; do
  name=$(basename "$f")
  case $name in
    recordings.tsv | study_files.json) ;;
    *.json) cmp -s "$f" "$scratch/gz/$name" || fail "$name differs with --gzip" ;;
    *) [ -e "$scratch/gz/$name" ] && fail "--gzip wrote $name uncompressed"
       zcat "$scratch/gz/$name.gz" | cmp -s - "$f" || fail "$name.gz does not decompress to $name" ;;
  esac
done
for path in fast plain; do
  mkdir "$scratch/gz-$path"
  (cd "$scratch/gz-$path" && OBPARSER_PLAIN=$([ $path = plain ] && echo 1 || echo 0) \
    expect 0 "$bin" --tables --gzip "$study/P02rec02EVD.txt" "$study/P02rec02FXD.txt" skb 10 >/dev/null 2>&1)
  for kind in TRIALS FIXATIONS; do
    zcat "$scratch/gz-$path/${kind}__rec02__P02.tsv.gz" | cmp -s - "$scratch/tab/${kind}__rec02__P02.tsv" ||
      fail "the $path path's ${kind}__rec02__P02.tsv.gz does not decompress to the table"
  done
done
diff -r "$scratch/gz-fast" "$scratch/gz-plain" >/dev/null || fail "--gzip writes other bytes on the plain path"
for k in 1 2; do
  expect 1 "$bin" study --quiet --tables --gzip --shard "$k/2" --out "$scratch/gzshards" "$study" skb 10 2>/dev/null
done
expect 1 "$bin" study --quiet --keep-failed --merge "$scratch/gzshards"
for f in trials.tsv fixations.tsv; do
  zcat "$scratch/gzshards/$f.gz" | cmp -s - "$scratch/tab/$f" || fail "joined --gzip shards' $f.gz does not decompress to $f"
done
expect 2 "$bin" --gzip "$study/P02rec02EVD.txt" "$study/P02rec02FXD.txt" skb 10 2>/dev/null
# With --aoi: the merged AOI tables are the recordings' own joined in order,
# each recording's equal to a single run's; a faulty area file stops the
# study before its output folder is made.
printf 'image\taoi\tshape\tx\ty\twidth\theight\tpoints\n*\tleft\trect\t0\t0\t640\t1024\t\n*\tall\trect\t-5000\t-5000\t20000\t20000\t\n' >"$scratch/areas.tsv"
expect 1 "$bin" study --quiet --jobs 2 --aoi "$scratch/areas.tsv" --aoi-bins 500 --out "$scratch/aoi" "$study" skb 10 2>/dev/null
for kind in AOI AOIBINS; do
  merged=$scratch/aoi/$([ $kind = AOI ] && echo aoi || echo aoi_bins).tsv
  expect=$(awk -F'\t' 'NR > 1 && $5 == "ok" {print $3 "__" $4}' "$scratch/aoi/recordings.tsv" |
    while read -r n; do tail -n +2 "$scratch/aoi/${kind}__$n.tsv"; done)
  [ -n "$expect" ] && [ "$(tail -n +2 "$merged")" = "$expect" ] || fail "$merged is not the recordings' $kind tables joined"
  # The study's sidecar: the recording's columns and area file, the exports left to the recordings'.
  /usr/bin/python3 - "${merged%.tsv}.json" "$scratch/aoi/${kind}__rec02__P02.json" <<'PY' || fail "${merged%.tsv}.json"
import json, sys
study, one = (json.load(open(p)) for p in sys.argv[1:])
sp, op = study.pop("Parameters"), one.pop("Parameters")
assert study == one, "other columns"
assert sp["AOIFileSHA256"] == op["AOIFileSHA256"] and sp["AOIFile"] == "areas.tsv", "the area file"
assert isinstance(sp["Exports"], str) and len(op["Exports"]) == 2, "the exports"
PY
done
read -r evd fxd < <(awk -F'\t' '$3 == "rec02" {print $1 "\t" $2}' "$scratch/aoi/recordings.tsv")
mkdir -p "$scratch/single-aoi"
(cd "$scratch/single-aoi" && expect 0 "$bin" --aoi "$scratch/areas.tsv" --aoi-bins 500 "$evd" "$fxd" skb 10 >/dev/null 2>&1)
for f in AOI__rec02__P02.tsv AOIBINS__rec02__P02.tsv; do
  cmp -s "$scratch/single-aoi/$f" "$scratch/aoi/$f" || fail "$f differs from the single run's"
done
# With exclusion rules the merged AOI table's keep is its trial's keep in
# the merged trial table, for every row of every recording.
expect 1 "$bin" study --quiet --jobs 2 --tables --aoi "$scratch/areas.tsv" --rt-outliers sd:1 \
  --min-coverage 0.3 --exclude rt_outlier,low_coverage,no_fixation --out "$scratch/aoikeep" "$study" skb 10 2>/dev/null
/usr/bin/python3 - "$scratch/aoikeep" <<'PY' || fail "the merged AOI table's keep is not the trial table's"
import csv, sys
def rows(name):
    with open("%s/%s" % (sys.argv[1], name), newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
keep = {(r["recording"], r["subject"], r["trial"]): r["keep"] for r in rows("trials.tsv")}
aoi = rows("aoi.tsv")
assert aoi and all(keep[(r["recording"], r["subject"], r["trial"])] == r["keep"] for r in aoi), "keep differs"
seen = {r["keep"] for r in aoi}
assert seen == {"0", "1"}, "only keep %s among the area rows" % seen
PY
printf 'image\taoi\tshape\tx\ty\twidth\theight\tpoints\n*\ta\tcircle\t0\t0\t1\t1\t\n' >"$scratch/bad-areas.tsv"
expect 1 "$bin" study --quiet --aoi "$scratch/bad-areas.tsv" --out "$scratch/badaoi" "$study" skb 10 2>"$scratch/msg"
grep -q "line 2: column 3 (shape)" "$scratch/msg" || fail "faulty area file: $(cat "$scratch/msg")"
[ ! -e "$scratch/badaoi" ] || fail "a faulty area file left $(ls "$scratch/badaoi")"

# A manifest: relative paths from its folder, keys and viewTime per recording.
mkdir "$scratch/m"
printf 'evd\tfxd\tkeys\tviewTime\n../exports/P02rec02EVD.txt\t../exports/P02rec02FXD.txt\tkbs\t3\n../exports/P04rec04EVD.txt\t../exports/P04rec04FXD.txt\t\t\n' >"$scratch/m/manifest.tsv"
expect 0 "$bin" study --quiet --out "$scratch/mout" "$scratch/m/manifest.tsv" skb 10
(cd "$scratch/single" && mkdir -p m2 && cd m2 && "$bin" "$study/P02rec02EVD.txt" "$study/P02rec02FXD.txt" kbs 3 >/dev/null 2>&1)
cmp -s "$scratch/single/m2/EVD__rec02__P02.txt" "$scratch/mout/EVD__rec02__P02.txt" || fail "manifest keys not used"
cmp -s "$scratch/j4/EVD__rec04__P04.txt" "$scratch/mout/EVD__rec04__P04.txt" || fail "manifest default keys not used"
# Each recording's keys and viewTime in recordings.tsv (found by name), every
# column described with a type in recordings.json; with --tables the merged
# sidecars say that they differ between recordings, and each recording's
# own sidecar gives its own.
expect 0 "$bin" study --quiet --tables --out "$scratch/mtab" "$scratch/m/manifest.tsv" skb 10
/usr/bin/python3 - "$scratch/mtab" <<'PY' || fail "manifest keys and viewTime in recordings.tsv and the sidecars"
import json, os, sys
d = sys.argv[1]
lines = [l.split("\t") for l in open(os.path.join(d, "recordings.tsv")).read().splitlines()]
rows = {r[lines[0].index("recording")]: dict(zip(lines[0], r)) for r in lines[1:]}
side = json.load(open(os.path.join(d, "recordings.json")))
assert [c for c in side if c != "GeneratedBy"] == lines[0], "recordings.json does not describe every column"
assert all(side[c]["Type"] in ("string", "integer", "number", "boolean") for c in lines[0])
assert (rows["rec02"]["keys"], rows["rec02"]["view_time"]) == ("kbs", "3"), rows["rec02"]
assert (rows["rec04"]["keys"], rows["rec04"]["view_time"]) == ("skb", "10"), rows["rec04"]
for kind in ("trials", "fixations"):
    p = json.load(open(os.path.join(d, kind + ".json")))["Parameters"]
    assert p["Keys"] == "skb" and p["ViewTime"] == 10 and "PerRecording" in p, p
own = json.load(open(os.path.join(d, "TRIALS__rec02__P02.json")))["Parameters"]
assert own["Keys"] == "kbs" and own["ViewTime"] == 3, own
PY

# Usage errors end with 2.
for args in "study" "study $study skb" "study --shard 4/3 $study skb 10" "study --jobs 0 $study skb 10" "study --bogus $study skb 10"; do
  status=0
  # shellcheck disable=SC2086
  "$bin" $args >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$args' ended with $status, expected 2"
done

# Progress: one closing line on a file, a redrawn line on a terminal, nothing with --quiet.
expect 1 "$bin" study --out "$scratch/p" "$study" skb 10 2>"$scratch/p.err" >/dev/null
[ "$(grep -vc '^OBparser study: failed: ' "$scratch/p.err")" -eq 1 ] || fail "progress to a file: $(cat "$scratch/p.err")"
# Recordings that warned (n_warnings, the 13th column) are counted on the closing line.
warned=$(awk -F'\t' 'NR > 1 && $13 != "n/a" && $13 > 0' "$tsv" | wc -l)
[ "$warned" -gt 0 ] || fail "no recording warned: the generated study warns in most"
grep -q "^OBparser study: 31 recordings in .* s: 26 ok, 5 failed, $warned with warnings (see their logs)\$" "$scratch/p.err" ||
  fail "closing line: $(cat "$scratch/p.err")"
grep -q $'\r' "$scratch/p.err" && fail "a redrawn line went to a file"
if command -v script >/dev/null; then
  expect 1 script -qec "$bin study --out $scratch/t $study skb 10" /dev/null >"$scratch/t.out" 2>&1
  grep -q $'\r\e\[2K' "$scratch/t.out" || fail "no progress line on a terminal: $(head -c 300 "$scratch/t.out")"
  tail -n 1 "$scratch/t.out" | grep -q 'recordings in .* 26 ok, 5 failed' || fail "terminal's closing line"
fi
# A pipe as either export is refused before anything runs, naming it: the
# study neither waits for a writer nor eats the pipe's bytes in its reading
# of the headers. `timeout` turns a hang into a status that fails the check.
mkfifo "$scratch/m/pipeEVD.txt" "$scratch/m/pipeFXD.txt"
printf 'evd\tfxd\n%s\t%s\n%s\t%s\n%s\t%s\n' "$scratch/m/pipeEVD.txt" "$study/P02rec02FXD.txt" \
  "$study/P04rec04EVD.txt" "$scratch/m/pipeFXD.txt" "$study/P08rec08EVD.txt" "$study/P08rec08FXD.txt" >"$scratch/m/pipes.tsv"
expect 1 timeout 60 "$bin" study --quiet --out "$scratch/pout" "$scratch/m/pipes.tsv" skb 10 2>"$scratch/pipes.err"
for kind in EVD FXD; do
  grep -q "^OBparser study: failed: .*: Error in $kind file '$scratch/m/pipe$kind.txt': it is a pipe" "$scratch/pipes.err" ||
    fail "the $kind pipe is not refused by name: $(cat "$scratch/pipes.err")"
done
[ "$(awk -F'\t' '$5 == "ok" {print $3}' "$scratch/pout/recordings.tsv")" = rec08 ] || fail "the pipes' rows or the good pair"

# One output folder, one study: a second study into it, while the first
# runs, exits at once with 1 and writes nothing; shards of one study share it.
mkdir "$scratch/one"
cp "$study/P02rec02EVD.txt" "$study/P02rec02FXD.txt" "$scratch/one/"
env OBPARSER_TEST_PAUSE=FXD "$bin" study --quiet --out "$scratch/lock" "$scratch/one" skb 10 &
pid=$!
for _ in $(seq 500); do
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = T ] && break
  sleep 0.02
done
expect 1 "$bin" study --quiet --out "$scratch/lock" "$study" skb 10 2>"$scratch/lock.err"
grep -q "another study is writing into the folder '$scratch/lock'" "$scratch/lock.err" || fail "lock: $(cat "$scratch/lock.err")"
expect 1 "$bin" study --merge "$scratch/lock" 2>"$scratch/lock.err"
grep -q "another study is writing into the folder" "$scratch/lock.err" || fail "lock, merge: $(cat "$scratch/lock.err")"
kill -s CONT "$pid"
expect 0 wait "$pid"
[ "$(find "$scratch/lock" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
  "EVD__rec02__P02.txt FXD__rec02__P02.txt rec02__P02.log recordings.json recordings.tsv study_files.json " ] || fail "lock: the second study wrote"
flock -s "$scratch/tabshards" "$bin" study --quiet --shard 1/2 --out "$scratch/tabshards" "$study" skb 10 2>"$scratch/lock.err" ||
  [ $? -eq 1 ] || fail "a shard beside another shard: $(cat "$scratch/lock.err")"
grep -q "another study" "$scratch/lock.err" && fail "a shard refused beside another shard"

# Few descriptors: the pool shrinks to fit them and says so; where even one
# recording cannot open its files, the failure says why.
(ulimit -n 100 && expect 1 "$bin" study --jobs 4096 --out "$scratch/fd" "$study" skb 10 2>"$scratch/fd.err")
grep -q '^OBparser study: [0-9]* recordings\? at a time instead of 4096: the process may open 100 files (ulimit -n)$' \
  "$scratch/fd.err" || fail "the pool was not fitted to the descriptors: $(head -3 "$scratch/fd.err")"
[ "$(timeless "$scratch/fd/recordings.tsv")" = "$(timeless "$tsv")" ] || fail "a study with few descriptors gave other rows"
# UndefinedBehaviorSanitizer checks an object's dynamic type by probing
# memory through a pipe: with no descriptor left it reports a type error
# that is not there ("object has invalid vptr", "memory cannot be printed").
# Under it this one run is left to the uninstrumented builds, which run it.
# The build says so through OBPARSER_SANITIZED; a binary built by hand is
# recognised by its UBSan runtime.
if [ -n "${OBPARSER_SANITIZED-}" ] || ldd "$bin" 2>/dev/null | grep -q libubsan || grep -aq __ubsan_handle "$bin"; then
  echo "study check: the run out of descriptors is left to the uninstrumented builds under UBSan" >&2
else
  (ulimit -n 16 && expect 1 "$bin" study --quiet --jobs 4 --tables --report --out "$scratch/fd16" "$study" skb 10 2>"$scratch/fd.err")
  grep -q "Error opening file .* (too many open files; raise \`ulimit -n\` or lower --jobs)\$" "$scratch/fd.err" ||
    fail "running out of descriptors is not named: $(head -3 "$scratch/fd.err")"
  reasonless=$(grep "Error opening file" "$scratch/fd.err" | grep -v "too many open files" | head -2 || true)
  [ -z "$reasonless" ] || fail "an open error without its reason: $reasonless"
fi

# An interrupt: the running recordings end, the rest are marked, nothing temporary stays.
big=$scratch/big
"$here/gen_study.sh" "$big" 1 20000
for i in $(seq 2 24); do
  for kind in EVD FXD; do
    { head -n 21 "$big/P01rec01$kind.txt" | sed "s/^Recording: rec01\$/Recording: copy$i/"
      tail -n +22 "$big/P01rec01$kind.txt"; } >"$big/P$(printf %02d "$i")copy$kind.txt"
  done
done
# Each case: the signals sent (a second one ends the study at once), then
# whether files get temporary names (as where O_TMPFILE is missing) and
# whether the study writes tables and pages too.
for case in INT:unnamed:plain TERM:named:tables HUP:named:tables INT+TERM:named:tables INT+HUP:unnamed:tables; do
  IFS=: read -r sigs names extras <<<"$case"
  first=${sigs%%+*} second=
  [ "$sigs" != "$first" ] && second=${sigs#*+}
  out=$scratch/int-${sigs/+/-}-$names
  opts=(--quiet --jobs 1)
  [ "$extras" = tables ] && opts+=(--tables --report)
  named=()
  [ "$names" = named ] && named=(OBPARSER_TEST_NO_TMPFILE=1)
  # An earlier study's file that this one does not write: a stopped study removes nothing.
  mkdir -p "$out"
  echo earlier >"$out/EVD__gone__P99.txt"
  read -r size inode modified <<<"$(stat -c '%s %i %.9Y' "$out/EVD__gone__P99.txt")"
  printf '{"files": [{"name": "EVD__gone__P99.txt", "bytes": %s, "modified_ns": %s, "inode": %s}]}\n' \
    "$size" "${modified/./}" "$inode" >"$out/study_files.json"
  # A shell starts background jobs with SIGINT ignored, and a signal ignored
  # at the start stays ignored: give the study the default back.
  # Each recording stops itself in its fixation pass (a test hook): three
  # are let go on, and the signal meets the fourth while it runs, however
  # fast the machine.
  env --default-signal=INT "${named[@]}" OBPARSER_TEST_PAUSE=FXD "$bin" study "${opts[@]}" --out "$out" "$big" skb 10 \
    2>"$scratch/int.err" &
  pid=$!
  state() { awk '{print $3}' "/proc/$pid/stat" 2>/dev/null; }
  # Bytes read so far: they grow between two stops, so that a stop is told
  # from the one before however short the run between them.
  bytesRead() { awk '/^rchar:/ {print $2}' "/proc/$pid/io" 2>/dev/null; }
  seen=none
  for k in 1 2 3 4; do
    for _ in $(seq 500); do
      [ "$(state)" = T ] && [ "$(bytesRead)" != "$seen" ] && break
      sleep 0.02
    done
    [ "$(state)" = T ] && [ "$(bytesRead)" != "$seen" ] || fail "$case: the study never reached recording $k's fixation pass"
    seen=$(bytesRead)
    if [ "$k" -eq 4 ]; then
      # Both wait while the study is stopped, and may reach two threads at
      # once: either may be the one that stops the study.
      kill -s "$first" "$pid"
      if [ -n "$second" ]; then kill -s "$second" "$pid"; fi
    fi
    kill -s CONT "$pid"
  done
  status=0
  wait "$pid" || status=$?
  want=$((128 + $(kill -l "$first")))
  other=$want
  if [ -n "$second" ]; then other=$((128 + $(kill -l "$second"))); fi
  [ "$status" -eq "$want" ] || [ "$status" -eq "$other" ] ||
    fail "$case ended the study with $status, expected $want or $other: $(head -c 500 "$scratch/int.err")"
  grep -q 'terminate called\|Sanitizer' "$scratch/int.err" && fail "$case: $(head -c 500 "$scratch/int.err")"
  [ -z "$(leftovers "$out")" ] || fail "$case left temporary files: $(leftovers "$out")"
  [ -e "$out/EVD__gone__P99.txt" ] || fail "$case removed a file of the earlier study"
  if [ -n "$second" ]; then continue; fi  # ended at once: whatever was complete, nothing half-made
  rows=$out/recordings.tsv
  [ "$(wc -l <"$rows")" -eq 25 ] || fail "after $case recordings.tsv has $(wc -l <"$rows") lines"
  [ "$(grep -c '	interrupted	n/a	' "$rows")" -eq 21 ] || fail "after $case not 21 recordings marked interrupted"
  [ "$(grep -c '	ok	n/a	' "$rows")" -eq 3 ] || fail "after $case not 3 recordings ok"
  grep -q '"EVD__gone__P99.txt"' "$out/study_files.json" || fail "after $case the earlier study's file is no longer listed"
  awk -F'\t' 'NR > 1 && $5 == "ok" {print "EVD__" $3 "__" $4 ".txt"; print "FXD__" $3 "__" $4 ".txt"}' "$rows" |
    while read -r f; do [ -s "$out/$f" ] || fail "after $case $f of an ok recording is missing"; done
  [ "$extras" = tables ] || continue
  # A stopped study's tables and page: complete, from the recordings that finished.
  expect=$(awk -F'\t' 'NR > 1 && $5 == "ok" {print $3 "__" $4}' "$rows" |
    while read -r n; do tail -n +2 "$out/TRIALS__$n.tsv"; done)
  [ -n "$expect" ] && [ "$(tail -n +2 "$out/trials.tsv")" = "$expect" ] || fail "after $case trials.tsv is not the finished recordings' tables"
  [ "$(grep -c 'interrupted' "$out/study_report.html")" -ge 21 ] || fail "after $case the study page does not show the interrupted recordings"
done
echo "study checked: 31 pairs, interrupts"
