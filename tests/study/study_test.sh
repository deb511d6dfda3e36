#!/usr/bin/env bash
# End-to-end check of `OBparser study` on a generated study: every file a
# recording gets equals what a single run writes, recordings.tsv accounts
# for every pair (failed, unpaired, colliding, manifest with its own keys),
# the output does not depend on --jobs, and shards joined with --merge give
# an unsharded run's bytes. Usage: study_test.sh OBparser
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "study check failed: $*" >&2; exit 1; }
# recordings.tsv without its ms column (12th, a wall time).
timeless() { awk -F'\t' 'BEGIN{OFS="\t"} {$12 = ""; print}' "$1"; }

# Asked-for help is output: standard output, status 0, nothing on standard error.
status=0
"$bin" study --help >"$scratch/help.out" 2>"$scratch/help.err" || status=$?
[ "$status" -eq 0 ] || fail "study --help ended with $status, expected 0"
[ -s "$scratch/help.err" ] && fail "study --help wrote on standard error: $(cat "$scratch/help.err")"
grep -q -- '--jobs' "$scratch/help.out" || fail "study --help does not list --jobs"
status=0
"$bin" study --no-such-option >/dev/null 2>"$scratch/usage.err" || status=$?
[ "$status" -eq 2 ] || fail "study with an unknown option ended with $status, expected 2"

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
"$bin" study --quiet --jobs 1 --out "$scratch/j1" "$study" skb 10 2>/dev/null && fail "study --jobs 1 ended with 0"
[ "$(timeless "$scratch/j1/recordings.tsv")" = "$(timeless "$scratch/j4/recordings.tsv")" ] || fail "recordings.tsv depends on --jobs"
diff -r -x recordings.tsv "$scratch/j1" "$scratch/j4" >/dev/null || fail "files depend on --jobs"

# Statuses: the collision, both unpaired exports and the refused name fail; the rest are ok.
tsv=$scratch/j4/recordings.tsv
[ "$(wc -l <"$tsv")" -eq 32 ] || fail "recordings.tsv has $(wc -l <"$tsv") lines, expected a header and 31 pairs"
failed=$(awk -F'\t' '$5 == "failed" {print $1 == "n/a" ? $2 : $1}' "$tsv" | xargs -n1 basename | tr '\n' ' ')
[ "$failed" = "P01rec01EVD.txt P05rec05EVD.txt P06rec06FXD.txt P07rec07EVD.txt P90twinEVD.txt " ] ||
  fail "failed rows: $failed"
grep -q "also carried by the pair of '$study/P90twinEVD.txt'" "$tsv" || fail "the collision is not explained"
[ "$(grep -c '^OBparser study: failed: ' "$scratch/j4.err")" -eq 5 ] || fail "failures on standard error: $(cat "$scratch/j4.err")"
[ "$(awk -F'\t' 'NR > 1 && $5 == "ok"' "$tsv" | wc -l)" -eq 26 ] || fail "ok rows"
ls "$scratch/j4" | grep -q 'tmp' && fail "a temporary file was left"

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
  "$bin" study --quiet --shard "$k/3" --out "$scratch/shards" "$study" skb 10 2>/dev/null && fail "shard $k ended with 0"
done
status=0
"$bin" study --quiet --merge "$scratch/shards" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a merge of shards with failed recordings ended with $status, expected 1"
[ -e "$scratch/shards/recordings.tsv" ] && fail "shards with failed recordings were merged without --keep-failed"
status=0
"$bin" study --quiet --keep-failed --merge "$scratch/shards" || status=$?
[ "$status" -eq 1 ] || fail "merge --keep-failed of failed recordings ended with $status, expected the study's 1"
[ "$(timeless "$scratch/shards/recordings.tsv")" = "$(timeless "$tsv")" ] || fail "joined shards differ from the unsharded run"
diff -r -x 'recordings*' -x shards "$scratch/shards" "$scratch/j4" >/dev/null || fail "shards wrote other files"
# An incomplete or mixed set is refused.
mkdir "$scratch/part" && cp "$scratch/shards/shards"/*shard-1-of-3* "$scratch/shards/shards"/*shard-3-of-3* "$scratch/part/"
msg=$("$bin" study --merge "$scratch/part" 2>&1) && fail "merge of an incomplete set succeeded"
grep -q "shard 2 missing" <<<"$msg" || fail "incomplete set: $msg"
"$bin" study --quiet --shard 2/2 --out "$scratch/part" "$study" skb 10 2>/dev/null || true
msg=$("$bin" study --merge "$scratch/part" 2>&1) && fail "merge of a mixed set succeeded"
grep -q "different splits" <<<"$msg" || fail "mixed set: $msg"

# With --tables and --report: the merged tables are the recordings' own
# joined in order under one header, flagged trials are counted, the study
# page is written, and shards join into the same tables.
"$bin" study --quiet --jobs 3 --tables --report --out "$scratch/tab" "$study" skb 10 2>/dev/null && fail "tables study ended with 0"
for kind in TRIALS FIXATIONS; do
  merged=$scratch/tab/$(tr 'A-Z' 'a-z' <<<"$kind").tsv
  expect=$(awk -F'\t' 'NR > 1 && $5 == "ok" {print $3 "__" $4}' "$scratch/tab/recordings.tsv" |
    while read -r n; do tail -n +2 "$scratch/tab/${kind}__$n.tsv"; done)
  [ "$(tail -n +2 "$merged")" = "$expect" ] || fail "$merged is not the recordings' $kind tables joined"
  [ "$(head -n 1 "$merged")" = "$(head -n 1 "$scratch/tab/${kind}__rec02__P02.tsv")" ] || fail "$merged header"
  cmp -s "${merged%.tsv}.json" "$scratch/tab/${kind}__rec02__P02.json" || fail "${merged%.tsv}.json"
done
flagged=$(awk -F'\t' 'NR > 1 && $1 == "rec02" && $NF != "ok"' "$scratch/tab/TRIALS__rec02__P02.tsv" | wc -l)
[ "$(awk -F'\t' '$3 == "rec02" {print $11}' "$scratch/tab/recordings.tsv")" = "$flagged" ] || fail "n_flagged_trials of rec02"
grep -q 'REPORT__rec02__P02.html' "$scratch/tab/study_report.html" || fail "the study page does not link the recordings' pages"
for k in 1 2; do
  "$bin" study --quiet --tables --shard "$k/2" --out "$scratch/tabshards" "$study" skb 10 2>/dev/null || true
done
status=0
"$bin" study --quiet --keep-failed --merge "$scratch/tabshards" || status=$?
[ "$status" -eq 1 ] || fail "merge with tables over failed recordings ended with $status, expected 1"
for f in trials.tsv fixations.tsv trials.json fixations.json; do
  cmp -s "$scratch/tab/$f" "$scratch/tabshards/$f" || fail "joined shards' $f differs from the unsharded run's"
done

# A manifest: relative paths from its folder, keys and viewTime per recording.
mkdir "$scratch/m"
printf 'evd\tfxd\tkeys\tviewTime\n../exports/P02rec02EVD.txt\t../exports/P02rec02FXD.txt\tkbs\t3\n../exports/P04rec04EVD.txt\t../exports/P04rec04FXD.txt\t\t\n' >"$scratch/m/manifest.tsv"
"$bin" study --quiet --out "$scratch/mout" "$scratch/m/manifest.tsv" skb 10 || fail "manifest study failed"
(cd "$scratch/single" && mkdir -p m2 && cd m2 && "$bin" "$study/P02rec02EVD.txt" "$study/P02rec02FXD.txt" kbs 3 >/dev/null 2>&1)
cmp -s "$scratch/single/m2/EVD__rec02__P02.txt" "$scratch/mout/EVD__rec02__P02.txt" || fail "manifest keys not used"
cmp -s "$scratch/j4/EVD__rec04__P04.txt" "$scratch/mout/EVD__rec04__P04.txt" || fail "manifest default keys not used"

# Usage errors end with 2.
for args in "study" "study $study skb" "study --shard 4/3 $study skb 10" "study --jobs 0 $study skb 10" "study --bogus $study skb 10"; do
  status=0
  # shellcheck disable=SC2086
  "$bin" $args >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$args' ended with $status, expected 2"
done

# Progress: one closing line on a file, a redrawn line on a terminal, nothing with --quiet.
"$bin" study --out "$scratch/p" "$study" skb 10 2>"$scratch/p.err" >/dev/null || true
[ "$(grep -vc '^OBparser study: failed: ' "$scratch/p.err")" -eq 1 ] || fail "progress to a file: $(cat "$scratch/p.err")"
# Recordings that warned (n_warnings, the 13th column) are counted on the closing line.
warned=$(awk -F'\t' 'NR > 1 && $13 != "n/a" && $13 > 0' "$tsv" | wc -l)
[ "$warned" -gt 0 ] || fail "no recording warned: the generated study warns in most"
grep -q "^OBparser study: 31 recordings in .* s: 26 ok, 5 failed, $warned with warnings (see their logs)\$" "$scratch/p.err" ||
  fail "closing line: $(cat "$scratch/p.err")"
grep -q $'\r' "$scratch/p.err" && fail "a redrawn line went to a file"
if command -v script >/dev/null; then
  script -qec "$bin study --out $scratch/t $study skb 10" /dev/null >"$scratch/t.out" 2>&1 || true
  grep -q $'\r\e\[2K' "$scratch/t.out" || fail "no progress line on a terminal: $(head -c 300 "$scratch/t.out")"
  tail -n 1 "$scratch/t.out" | grep -q 'recordings in .* 26 ok, 5 failed' || fail "terminal's closing line"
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
for sig in INT TERM; do
  # A shell starts background jobs with SIGINT ignored, and a signal ignored
  # at the start stays ignored: give the study the default back.
  # Each recording stops itself in its fixation pass (a test hook): three
  # are let go on, and the signal meets the fourth while it runs, however
  # fast the machine.
  env --default-signal=INT OBPARSER_TEST_PAUSE=FXD "$bin" study --quiet --jobs 1 --out "$scratch/int$sig" "$big" skb 10 \
    2>/dev/null &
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
    [ "$(state)" = T ] && [ "$(bytesRead)" != "$seen" ] || fail "SIG$sig: the study never reached recording $k's fixation pass"
    seen=$(bytesRead)
    [ "$k" -eq 4 ] && kill -s "$sig" "$pid"
    kill -s CONT "$pid"
  done
  status=0
  wait "$pid" || status=$?
  expect=130
  [ "$sig" = TERM ] && expect=143
  [ "$status" -eq "$expect" ] || fail "SIG$sig ended the study with $status, expected $expect"
  rows=$scratch/int$sig/recordings.tsv
  [ "$(wc -l <"$rows")" -eq 25 ] || fail "after SIG$sig recordings.tsv has $(wc -l <"$rows") lines"
  [ "$(grep -c '	interrupted	n/a	' "$rows")" -eq 21 ] || fail "after SIG$sig not 21 recordings marked interrupted"
  [ "$(grep -c '	ok	n/a	' "$rows")" -eq 3 ] || fail "after SIG$sig not 3 recordings ok"
  find "$scratch/int$sig" -name '*tmp*' | grep -q . && fail "SIG$sig left a temporary file"
  awk -F'\t' 'NR > 1 && $5 == "ok" {print "EVD__" $3 "__" $4 ".txt"; print "FXD__" $3 "__" $4 ".txt"}' "$rows" |
    while read -r f; do [ -s "$scratch/int$sig/$f" ] || fail "after SIG$sig $f of an ok recording is missing"; done
done
echo "study checked: 31 pairs, interrupts"
