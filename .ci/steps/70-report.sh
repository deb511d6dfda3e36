#!/usr/bin/env bash
# The report in a real browser. Renders, with Debian's headless Chromium,
# the example's page (over its stimuli), the page of a generated one-hour
# recording (dense scanpaths) and the page of a generated study of 40
# recordings, and fails on what a reader would see as broken: a page wider
# than a 1366-pixel laptop screen, an image that does not decode, a plot or
# a panel with nothing drawn, a mark drawn outside its plot or panel, a
# label over another, a script or a remote resource, a blank screenshot.
# `70-report.sh --doc` also copies the three screenshots into doc/ (the
# ones the README shows).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

bash scripts/setup.sh ci  # Chromium, when missing

# OBPARSER_BIN names a binary already built (for a quick look while working).
bin=${OBPARSER_BIN:-}
if [ -z "$bin" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target OBparser >/dev/null
  bin=$repo/build/release/OBparser
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "report check failed: $*" >&2; exit 1; }

browse() {  # chromium with the flags every call needs
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --allow-file-access-from-files \
    --virtual-time-budget=15000 "$@" 2>/dev/null
}
result() {  # the checker's JSON for ?page= or ?shot=
  browse --dump-dom "file://$repo/.ci/report/check.html?$1=file://$2" |
    sed -n 's|.*<pre id="result">\(.*\)</pre>.*|\1|p'
}

# Checks one page and screenshots it whole; prints the screenshot's path.
check_page() {  # page.html name [plots at least, default 3]
  local page=$1 name=$2 plots=${3:-3} json
  json=$(result page "$page")
  [ -n "$json" ] || fail "$name: the checker gave no result"
  python3 - "$name" "$json" "$plots" <<'PY' || exit 1
import json, sys
name, r, least = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])
problems = []
if r["width"] > r["viewport"]: problems.append("wider than the screen (%d > %d px)" % (r["width"], r["viewport"]))
if r["brokenImages"]: problems.append("%d of %d images do not decode" % (r["brokenImages"], r["images"]))
if r["remote"]: problems.append("%d images are not embedded" % r["remote"])
if r["scripts"]: problems.append("it has a script")
if len(r["plots"]) < least: problems.append("only %d plots" % len(r["plots"]))
problems += ["plot '%s' is empty" % p["label"] for p in r["plots"] if p["marks"] == 0 or p["width"] < 300]
problems += ["a panel of %dx%d px" % (p["width"], p["height"]) for p in r["panels"] if p["width"] < 200 or p["height"] < 100]
if not any(p["marks"] for p in r["panels"]): problems.append("no scanpath or heatmap drawn")
if r["outside"]: problems.append("%d marks outside their drawing, e.g. %s" % (len(r["outside"]), "; ".join(r["outside"][:5])))
if r["overlaps"]: problems.append("%d labels over another, e.g. %s" % (len(r["overlaps"]), "; ".join(r["overlaps"][:5])))
print("%s: %d x %d px, %d images, %d plots, %d panels" % (name, r["width"], r["height"], r["images"], len(r["plots"]), len(r["panels"])), file=sys.stderr)
if problems: sys.exit("report check failed: %s: %s" % (name, "; ".join(problems)))
PY
  local height
  height=$(python3 -c 'import json,sys; print(min(json.loads(sys.argv[1])["height"] + 20, 16000))' "$json")
  browse --screenshot="$scratch/$name.png" --window-size=1366,"$height" "file://$page" >/dev/null
  json=$(result shot "$scratch/$name.png")
  python3 - "$name" "$json" <<'PY' || exit 1
import json, sys
name, r = sys.argv[1], json.loads(sys.argv[2])
print("%s screenshot: %s" % (name, r), file=sys.stderr)
if "error" in r or r["width"] != 1366: sys.exit("report check failed: %s: screenshot %s" % (name, r))
if r["colours"] < 50 or r["ink"] < 0.05: sys.exit("report check failed: %s: the screenshot looks blank" % name)
PY
}

# The example, over its stimuli, run as the README shows it (the command
# line is in the page's header).
mkdir "$scratch/example"
cp -r "$repo/examples" "$scratch/example/examples"
(cd "$scratch/example" && PATH=$(dirname "$bin"):$PATH &&
  OBparser --report --screen 1280x1024 --stimuli examples/stimuli examples/exampleEVD.txt examples/exampleFXD.txt skb 10 >/dev/null) ||
  fail "the example's run"
check_page "$scratch/example/REPORT__rec01__P01.html" example
grep -q 'data:image/jpeg;base64,' "$scratch/example/REPORT__rec01__P01.html" || fail "the example's stimuli are not embedded"
# Which trials are kept, and the run's warnings as standard error gave them.
for id in rules exclusion; do
  grep -q "id=\"$id\"" "$scratch/example/REPORT__rec01__P01.html" || fail "the example's page has no #$id"
done
(cd "$scratch/example" && PATH=$(dirname "$bin"):$PATH &&
  OBparser --report --min-rt 150 examples/exampleEVD.txt examples/exampleFXD.txt skbk 10 >/dev/null 2>warnings.txt) ||
  fail "the example's run with a repeated key"
said=$(grep -c '^Warning: ' "$scratch/example/warnings.txt" || true)
listed=$(grep -c '<li class="warn">Warning: ' "$scratch/example/REPORT__rec01__P01.html" || true)
[ "$said" -gt 0 ] && [ "$said" -eq "$listed" ] || fail "standard error gave $said warnings, the page lists $listed"
grep -q '<code>--min-rt 150</code>' "$scratch/example/REPORT__rec01__P01.html" || fail "the page does not give --min-rt 150"

# A generated one-hour recording (1000 test images, about 28,000 fixations),
# without stimuli: its page must stay light.
g++ -O2 -std=c++20 -o "$scratch/gen_exports" bench/gen_exports.cpp
mkdir "$scratch/hour"
(cd "$scratch/hour" && "$scratch/gen_exports" --images 1000 --fixations 28 --evd hourEVD.txt --fxd hourFXD.txt >/dev/null &&
  PATH=$(dirname "$bin"):$PATH OBparser --report --screen 1920x1080 hourEVD.txt hourFXD.txt skb 3 >/dev/null) ||
  fail "the generated recording's run"
page=$scratch/hour/REPORT__Rec01__S01.html
size=$(stat -c %s "$page")
[ "$size" -lt $((5 * 1024 * 1024)) ] || fail "the one-hour recording's page is $size bytes"
check_page "$page" hour

# A generated study of 40 recordings: the study's page and its links. With
# areas of interest, one named by a long word with markup: the areas'
# tables, on the study's page and a recording's, scroll in place.
bash tests/study/gen_study.sh "$scratch/study" 40
long=$(printf 'w%.0s' $(seq 1 300))
printf 'image\taoi\tshape\tx\ty\twidth\theight\tpoints\n*\tleft\trect\t0\t0\t640\t1024\t\n*\t<b>%s&x\tellipse\t600\t300\t400\t300\t\n' \
  "$long" >"$scratch/areas.tsv"
PATH=$(dirname "$bin"):$PATH OBparser study --quiet --report --aoi "$scratch/areas.tsv" --screen 1280x1024 --out "$scratch/studyout" \
  "$scratch/study" skb 10 || fail "the generated study's run"
# One plot of response times per recording side by side; the rest are tables and heatmaps.
check_page "$scratch/studyout/study_report.html" study 1
links=$(grep -o 'href="REPORT__[^"]*"' "$scratch/studyout/study_report.html" | cut -d'"' -f2 | sort -u)
[ "$(grep -c . <<<"$links")" -eq 40 ] || fail "the study page links $(grep -c . <<<"$links") recordings' pages, expected 40"
grep -q '<th>excluded trials</th>' "$scratch/studyout/study_report.html" || fail "the study page has no exclusion rates"
first=$(ls "$scratch/studyout"/REPORT__*.html | head -n 1)
check_page "$first" study-recording
for page in "$scratch/studyout/study_report.html" "$first"; do
  grep -q '<table id="areas">' "$page" || fail "$(basename "$page") has no table of the areas"
  ! grep -q '<b>www' "$page" || fail "$(basename "$page") has an area's name as markup"
done
for link in $links; do
  [ -s "$scratch/studyout/$link" ] || fail "the study page links $link, which is missing"
done

if [ "${1:-}" = --doc ]; then
  # The example's whole page; of the others, what a laptop screen shows at
  # the dense scanpaths and at the 40 recordings' box plot.
  cp "$scratch/example.png" doc/report-example.png
  screen() {  # page element-id png
    browse --screenshot="$3" --window-size=1366,768 "file://$repo/.ci/report/check.html?view=file://$1&at=$2" >/dev/null
    [ -s "$3" ] || fail "no screenshot $3"
  }
  screen "$scratch/hour/REPORT__Rec01__S01.html" scanpath-note doc/report-dense.png
  screen "$scratch/studyout/study_report.html" rt-boxes doc/report-study.png
  echo "doc/report-example.png, doc/report-dense.png and doc/report-study.png updated"
fi
echo "report pages render"
