#!/usr/bin/env bash
# The areas-of-interest tables as statistics packages see them: on a
# generated recording with 16 areas on every image and a time-binned table,
# both tables load with pandas and with R's read.delim (n/a as missing),
# numeric columns come out numeric, the sidecars describe every column in
# order; the whole-screen area's counts equal the trial table's, the
# fixation table's aoi column agrees with the AOI table's counts, each area
# row's keep is its trial's, and the plain reference path writes the same
# bytes, with 16 and with 400 areas, with and without exclusion rules, the
# report's page (its table of the areas) too.
# (Debian's python3 with python3-pandas, and r-base-core.)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
bin=$repo/build/release/OBparser

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -std=c++20 bench/gen_exports.cpp -o "$scratch/gen_exports"
"$scratch/gen_exports" --images 2000 --presses 1 --seed 11 --evd "$scratch/in_EVD.txt" --fxd "$scratch/in_FXD.txt" >/dev/null
{
  printf 'image\taoi\tshape\tx\ty\twidth\theight\tpoints\n*\tscreen\trect\t-100000\t-100000\t200000\t200000\t\n'
  for i in $(seq 0 15); do printf '*\tr%d\trect\t%d\t%d\t470\t260\t\n' "$i" $((i % 4 * 480)) $((i / 4 * 270)); done
} >"$scratch/areas.tsv"
# 400 overlapping areas of every shape per image, for the buckets against
# the plain scan under both overlap rules.
/usr/bin/python3 - "$scratch/many.tsv" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("image\taoi\tshape\tx\ty\twidth\theight\tpoints\n")
    for i in range(400):
        x, y = (i % 20) * 96 - 20, (i // 20) * 54 - 10
        if i % 3 == 0:
            f.write("*\tw%d\trect\t%d\t%d\t130\t70\t\n" % (i, x, y))
        elif i % 3 == 1:
            f.write("*\tw%d\tellipse\t%d.5\t%d\t150\t90\t\n" % (i, x, y))
        else:
            f.write("*\tw%d\tpolygon\t\t\t\t\t%d %d %d %d %d %d %d %d\n" % (i, x, y, x + 140, y + 20, x + 60, y + 80, x - 30, y + 40))
PY
# (The bins only with the 16 areas: with 400 they are millions of rows.)
# (The exclusion rules hold the AOI rows until the trials' qc is settled.)
exclude=(--rt-outliers sd:1 --min-coverage 0.5 --exclude rt_outlier,low_coverage)
for run in "areas.tsv all 200 -" "many.tsv all - -" "many.tsv first - -" "many.tsv all - exclude"; do
  set -- $run
  bins=() rules=()
  [ "$3" = - ] || bins=(--aoi-bins "$3")
  [ "$4" = - ] || rules=("${exclude[@]}")
  for way in out plain; do
    rm -rf "$scratch/$way" && mkdir -p "$scratch/$way"
    (cd "$scratch/$way" && OBPARSER_PLAIN=$([ $way = plain ] && echo 1 || echo 0) "$bin" --tables --report --aoi "$scratch/$1" \
      --aoi-overlap "$2" "${bins[@]}" "${rules[@]}" "$scratch/in_EVD.txt" "$scratch/in_FXD.txt" skb 10 >/dev/null 2>&1)
  done
  grep -q '<table id="areas">' "$scratch"/out/REPORT__* || { echo "AOI check failed: the report has no table of the areas ($run)" >&2; exit 1; }
  for f in "$scratch"/out/AOI* "$scratch"/out/FIXATIONS* "$scratch"/out/REPORT*; do
    cmp "$f" "$scratch/plain/$(basename "$f")" ||
      { echo "AOI check failed: the plain path wrote another $(basename "$f") ($run)" >&2; exit 1; }
  done
done
rm -rf "$scratch/out" "$scratch/plain" && mkdir -p "$scratch/out"
(cd "$scratch/out" && "$bin" --tables --aoi "$scratch/areas.tsv" --aoi-bins 200 "${exclude[@]}" "$scratch/in_EVD.txt" \
  "$scratch/in_FXD.txt" skb 10 >/dev/null 2>&1)

/usr/bin/python3 - "$scratch/out" <<'PY'
import glob, json, sys
import pandas as pd

d = sys.argv[1]
def fail(msg):
    sys.exit("AOI check failed: " + msg)

def load(kind, numeric):
    path = glob.glob("%s/%s__*.tsv" % (d, kind))[0]
    df = pd.read_csv(path, sep="\t", na_values=["n/a"], keep_default_na=False,
                     dtype={"image": str, "aoi": str, "recording": str, "subject": str})
    for c in numeric:
        if not pd.api.types.is_numeric_dtype(df[c]):
            fail("%s: column %s is not numeric (%s)" % (path, c, df[c].dtype))
    side = json.load(open(path[:-4] + ".json"))
    columns = [k for k, v in side.items() if isinstance(v, dict) and k not in ("GeneratedBy", "Parameters")]
    if columns != list(df.columns) or not all(side[c].get("Description") for c in columns):
        fail("%s: the sidecar describes %s, the table has %s" % (path, columns, list(df.columns)))
    if len(side["Parameters"].get("AOIFileSHA256", "")) != 64:
        fail("%s: the sidecar lacks the area file's digest" % path)
    return df

aoi = load("AOI", ["trial", "n_fix", "dwell_ms", "dwell_share", "ttff_ms", "first_fix_ms", "n_visits",
                   "first_visit_ms", "fix_before", "keep"])
bins = load("AOIBINS", ["trial", "bin", "t_ms", "bin_ms", "looking_ms", "prop"])
trials = pd.read_csv(glob.glob("%s/TRIALS__*.tsv" % d)[0], sep="\t", na_values=["n/a"], keep_default_na=False)
screen = aoi[aoi["aoi"] == "screen"].set_index("trial")
t = trials.set_index("trial")
if len(screen) != len(trials) or (screen["n_fix"] != t["n_fix"]).any() or (screen["dwell_ms"] != t["dwell_ms"]).any():
    fail("the whole-screen area's n_fix and dwell_ms differ from the trial table's")
fix = pd.read_csv(glob.glob("%s/FIXATIONS__*.tsv" % d)[0], sep="\t", na_values=["n/a"], keep_default_na=False,
                  dtype={"aoi": str})
counted = fix[fix["phase"] == "image"]["aoi"].dropna().str.split(";").explode().value_counts()
totals = aoi.groupby("aoi")["n_fix"].sum()
if not all(counted.get(a, 0) == n for a, n in totals.items()):
    fail("the fixation table's aoi column and the AOI table's n_fix disagree")
joined = aoi.merge(trials[["trial", "keep"]], on="trial", suffixes=("", "_trial"))
if len(joined) != len(aoi) or (joined["keep"] != joined["keep_trial"]).any() or set(aoi["keep"]) != {0, 1}:
    fail("an area row's keep is not its trial's, or the rules dropped no trial or every one")
if len(aoi) != 17 * len(trials) or not ((bins["prop"] >= 0) & (bins["prop"] <= 1)).all():
    fail("a row per trial and area, proportions in [0, 1]")
print("AOI tables checked with pandas: %d trials, %d AOI rows, %d bin rows" % (len(trials), len(aoi), len(bins)))
PY

Rscript --vanilla - "$scratch/out" <<'R'
d <- commandArgs(trailingOnly = TRUE)[1]
check <- function(kind, numeric) {
  path <- Sys.glob(file.path(d, paste0(kind, "__*.tsv")))[1]
  df <- read.delim(path, na.strings = "n/a")
  for (c in numeric) if (!is.numeric(df[[c]])) stop(paste(path, "column", c, "is not numeric"))
  nrow(df)
}
a <- check("AOI", c("trial", "n_fix", "dwell_ms", "dwell_share", "ttff_ms", "first_fix_ms", "n_visits",
                    "first_visit_ms", "fix_before", "keep"))
b <- check("AOIBINS", c("trial", "bin", "t_ms", "bin_ms", "looking_ms", "prop"))
cat("AOI tables checked with R:", a, "AOI rows,", b, "bin rows\n")
R
