#!/usr/bin/env bash
# The tables as a statistics package sees them: both tables of the bundled
# example and of generated recordings (with key presses and without) load
# with pandas, numeric columns come out numeric and n/a as missing, the
# sidecars parse and name every column. On the generated recordings the
# tables are also checked against the exports and the event summary file:
# a row per fixation line, every fixation in exactly one phase, a row per
# test image, each first press valued as its summary line; and the plain
# reference path writes the same bytes, the report's page too; the --gzip
# tables decompress to the same bytes on both paths, and pandas reads them
# as the same frames. A recording with subject 007, recording 001 and keys TF
# loads in pandas and in R (base read.delim and readr::read_tsv) with the
# reads the README gives, every column as the type its sidecar declares, its
# trials under exclusion rules so that keep and drop_reason vary.
# (Debian's python3 with python3-pandas, r-base-core and r-cran-readr.)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
bin=$repo/build/release/OBparser

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -std=c++20 bench/gen_exports.cpp -o "$scratch/gen_exports"

run() {  # dir evd fxd
  mkdir -p "$1"
  (cd "$1" && "$bin" --tables --screen 1280x1024 "$2" "$3" skb 10 >console.txt 2>warnings.txt)
}
run "$scratch/example" "$repo/examples/exampleEVD.txt" "$repo/examples/exampleFXD.txt"
for presses in 1 0; do
  d=$scratch/gen$presses
  mkdir -p "$d"
  "$scratch/gen_exports" --images 3000 --presses "$presses" --seed 7 --evd "$d/in_EVD.txt" --fxd "$d/in_FXD.txt" >/dev/null
  run "$d/out" "$d/in_EVD.txt" "$d/in_FXD.txt"
  mkdir -p "$d/plain"
  (cd "$d/plain" && OBPARSER_PLAIN=1 "$bin" --tables --screen 1280x1024 "$d/in_EVD.txt" "$d/in_FXD.txt" skb 10 >/dev/null 2>&1)
  for f in "$d"/out/TRIALS__* "$d"/out/FIXATIONS__*; do
    cmp "$f" "$d/plain/$(basename "$f")" || { echo "tables check failed: the plain path wrote another $(basename "$f")" >&2; exit 1; }
  done
  # The report's page, whose fixations reach it beside the parsing, and the
  # compressed tables, the same on both paths: the page byte for byte, the
  # tables decompressing to the bytes of the uncompressed ones.
  for way in fast plain; do
    mkdir -p "$d/report-$way" "$d/gz-$way"
    plain=0; [ "$way" = plain ] && plain=1
    (cd "$d/report-$way" && OBPARSER_PLAIN=$plain "$bin" --report --screen 1280x1024 "$d/in_EVD.txt" "$d/in_FXD.txt" skb 10 >/dev/null 2>&1)
    (cd "$d/gz-$way" && OBPARSER_PLAIN=$plain "$bin" --tables --gzip --screen 1280x1024 "$d/in_EVD.txt" "$d/in_FXD.txt" skb 10 >/dev/null 2>&1)
    for f in "$d"/out/TRIALS__*.tsv "$d"/out/FIXATIONS__*.tsv; do
      zcat "$d/gz-$way/$(basename "$f").gz" | cmp - "$f" ||
        { echo "tables check failed: $(basename "$f").gz ($way path) decompresses to other bytes" >&2; exit 1; }
    done
  done
  cmp "$d"/report-fast/REPORT__* "$d"/report-plain/REPORT__* ||
    { echo "tables check failed: the plain path wrote another report page" >&2; exit 1; }
  mkdir -p "$d/gz"
  cp "$d"/gz-fast/* "$d/gz/"
done

/usr/bin/python3 - "$scratch" <<'PY'
import glob, json, os, sys
import pandas as pd

scratch = sys.argv[1]
TRIAL_NUMERIC = ["trial", "onset_ms", "shown_ms", "n_keys", "value", "rt_ms", "late", "n_fix", "dwell_ms"]
FIX_NUMERIC = ["fix_no", "onset_ms", "duration_ms", "x", "y", "trial", "t_rel_ms", "after_response", "on_screen"]

def fail(msg):
    sys.exit("tables check failed: " + msg)

def load(path, numeric):
    df = pd.read_csv(path, sep="\t", dtype={"key": str, "image": str, "recording": str, "subject": str})
    for c in numeric:
        if not pd.api.types.is_numeric_dtype(df[c]):
            fail("%s: column %s is not numeric (%s)" % (path, c, df[c].dtype))
    with open(path, "rb") as f:
        raw = f.read()
    if b"\t\t" in raw or b"\t\n" in raw or b"\r" in raw:
        fail("%s: an empty cell or a carriage return" % path)
    side = json.load(open(path[:-4] + ".json"))
    columns = [c for c in side if c not in ("GeneratedBy", "Parameters")]
    if columns != list(df.columns):
        fail("%s: the sidecar names %s, the table %s" % (path, columns, list(df.columns)))
    if side["GeneratedBy"]["Name"] != "OBparser" or len(side["Parameters"]["Exports"]) != 2:
        fail("%s: no program or exports in the sidecar" % path)
    for c, d in ((c, side[c]) for c in columns):
        if not d.get("Description"):
            fail("%s: no description for %s" % (path, c))
    return df

def tables(d):
    t = glob.glob(os.path.join(d, "TRIALS__*.tsv"))
    f = glob.glob(os.path.join(d, "FIXATIONS__*.tsv"))
    if len(t) != 1 or len(f) != 1:
        fail("%s: expected one table of each kind, found %s %s" % (d, t, f))
    return load(t[0], TRIAL_NUMERIC), load(f[0], FIX_NUMERIC)

# The example: what the README says about it.
trials, fix = tables(os.path.join(scratch, "example"))
if len(trials) != 4 or len(fix) != 17 or fix["trial"].isna().sum() != 1 or list(trials["value"]) != [0, 12, -1, 1]:
    fail("the example's tables are not as expected")

for presses in (1, 0):
    d = os.path.join(scratch, "gen%d" % presses)
    trials, fix = tables(os.path.join(d, "out"))
    body = [l.split() for l in open(os.path.join(d, "in_FXD.txt")).read().splitlines()[21:] if l.strip()]
    if len(fix) != len(body) or list(fix["fix_no"]) != list(range(1, len(body) + 1)):
        fail("gen%d: %d fixation rows for %d fixation lines" % (presses, len(fix), len(body)))
    if list(fix["onset_ms"]) != [int(b[1]) for b in body]:
        fail("gen%d: fixation onsets differ from the export" % presses)
    phases = fix["phase"].value_counts()
    if trials["n_fix"].sum() + phases.get("cross", 0) + phases.get("before", 0) != len(fix):
        fail("gen%d: n_fix plus cross and before fixations is not every fixation" % presses)
    slides = sum(1 for l in open(os.path.join(d, "in_EVD.txt")) if "\tShowSlide\t" in l)
    if len(trials) != (slides + 1) // 2:
        fail("gen%d: %d trial rows for %d slide records" % (presses, len(trials), slides))
    summary = glob.glob(os.path.join(d, "out", "EVD__*.txt"))[0]
    lines = open(summary).read().splitlines()[3:]
    if presses:
        values = [int(l.split()[-2]) for l in lines]
        if list(trials["value"]) != values:
            fail("gen1: first-press values differ from the event summary file's press lines")
    elif trials["value"].notna().any() or (trials["n_keys"] != 0).any():
        fail("gen0: key columns filled without any key press")
# The compressed tables read by pandas as they are: the same frames.
for presses in (1, 0):
    d = os.path.join(scratch, "gen%d" % presses)
    for kind in ("TRIALS", "FIXATIONS"):
        plain = glob.glob(os.path.join(d, "out", kind + "__*.tsv"))[0]
        packed = os.path.join(d, "gz", os.path.basename(plain) + ".gz")
        a = pd.read_csv(plain, sep="\t", dtype=str, keep_default_na=False)
        b = pd.read_csv(packed, sep="\t", dtype=str, keep_default_na=False)
        if not a.equals(b):
            fail("gen%d: pandas reads %s other than %s" % (presses, packed, plain))
print("tables checked: example, 3000 images with and without presses")
PY

# Names that readers take for numbers and logicals: subject 007, recording
# 001, keys T and F, images NA and TRUE.
typed=$scratch/typed
mkdir -p "$typed/in"
for f in evd fxd; do
  sed -e 's/^Subject\tS01$/Subject\t007/' -e 's/^Recording\tRec01$/Recording\t001/' -e 's/\timg2\.jpg$/\tNA/' \
    -e 's/\timg3\.jpg$/\tTRUE/' -e 's/^\(.*\tKeyboard\t.*\t\)[sk]$/\1T/' -e 's/^\(.*\tKeyboard\t.*\t\)[qb]$/\1F/' \
    "$repo/tests/cases/tables_flags/in/$f.txt" >"$typed/in/$f.txt"
done
(cd "$typed" && "$bin" --tables --fix-min 80 --exclude late,no_cross in/evd.txt in/fxd.txt TF 2 >/dev/null 2>&1)
[ -f "$typed/TRIALS__001__007.tsv" ] || { echo "tables check failed: no typed tables" >&2; exit 1; }

# pandas: the one-line reads of the README, and a read built from the sidecar's types.
/usr/bin/python3 - "$typed" <<'PY'
import json, sys
import pandas as pd
d = sys.argv[1]

def fail(msg):
    sys.exit("tables check failed: " + msg)

TEXT = {"recording": str, "subject": str, "image": str, "key": str, "qc": str, "phase": str, "exclude_reason": str,
        "drop_reason": str}
PANDAS = {"string": str, "integer": "Int64", "number": "float64", "boolean": "boolean"}
LOADS = {"string": "object", "integer": "Int64", "number": "float64", "boolean": "boolean"}
for kind in ("TRIALS", "FIXATIONS"):
    path = "%s/%s__001__007.tsv" % (d, kind)
    side = json.load(open(path[:-4] + ".json"))
    types = {c: v["Type"] for c, v in side.items() if c not in ("GeneratedBy", "Parameters")}
    documented = pd.read_csv(path, sep="\t", dtype=TEXT, na_values=["n/a"], keep_default_na=False)
    fromSidecar = pd.read_csv(path, sep="\t", dtype={c: PANDAS[t] for c, t in types.items()},
                              na_values=["n/a"], keep_default_na=False)
    for c, t in types.items():
        if str(fromSidecar[c].dtype) != LOADS[t]:
            fail("%s: %s declared %s loads as %s" % (path, c, t, fromSidecar[c].dtype))
        col = documented[c]
        ok = {"string": lambda: col.dtype == object and col.dropna().map(lambda v: isinstance(v, str)).all(),
              "integer": lambda: pd.api.types.is_numeric_dtype(col),
              "number": lambda: pd.api.types.is_numeric_dtype(col),
              "boolean": lambda: pd.api.types.is_numeric_dtype(col) and col.dropna().isin([0, 1]).all()}[t]()
        if not ok:
            fail("%s: %s declared %s loads as %s with the README's read" % (path, c, t, col.dtype))
    for df in (documented, fromSidecar):
        if set(df["subject"]) != {"007"} or set(df["recording"]) != {"001"}:
            fail("%s: subject or recording not kept as text" % path)
    if kind == "TRIALS":
        if list(documented["key"].fillna("")) != ["T", "", "F", "F"] or "NA" not in set(documented["image"]) \
                or "TRUE" not in set(documented["image"]):
            fail("%s: keys or image names not kept as text: %s %s" % (path, list(documented["key"]), list(documented["image"])))
    # For R: each column's class under colClasses, as the README gives it.
    with open(path[:-4] + ".rtypes", "w") as f:
        for c, t in types.items():
            f.write("%s\t%s\n" % (c, {"string": "character", "integer": "integer", "number": "numeric",
                                      "boolean": "integer"}[t]))
print("typed tables checked in pandas")
PY

# R, base read.delim with colClasses and na.strings.
Rscript --vanilla - "$typed" <<'R'
options(warn = 2)  # a warning of the read (a column named but missing) fails too
d <- commandArgs(trailingOnly = TRUE)[1]
fail <- function(msg) { message("tables check failed: ", msg); quit(status = 1) }
for (kind in c("TRIALS", "FIXATIONS")) {
  path <- file.path(d, paste0(kind, "__001__007.tsv"))
  types <- read.delim(sub("\\.tsv$", ".rtypes", path), header = FALSE, colClasses = "character")
  classes <- setNames(types$V2, types$V1)
  text <- c(recording = "character", subject = "character", image = "character")
  if (kind == "TRIALS") text <- c(text, key = "character", exclude_reason = "character", center_fix = "integer")
  if (kind == "FIXATIONS") text <- c(text, drop_reason = "character")
  documented <- read.delim(path, na.strings = "n/a", quote = "\"", colClasses = text)
  full <- read.delim(path, na.strings = "n/a", quote = "\"", colClasses = classes)
  for (c in names(classes)) {
    if (class(full[[c]]) != classes[[c]]) fail(paste(path, c, "loads as", class(full[[c]])))
    if (class(documented[[c]]) != classes[[c]]) fail(paste(path, c, "loads as", class(documented[[c]]), "with the README's read"))
    if (grepl("^(late|after_response|on_screen|center_fix|keep|kept)$", c) && !all(full[[c]] %in% c(0L, 1L, NA))) fail(paste(path, c, "not 0/1"))
  }
  if (!all(full$subject == "007") || !all(full$recording == "001")) fail(paste(path, "subject or recording not text"))
  if (kind == "TRIALS" && !identical(full$key, c("T", NA, "F", "F"))) fail(paste(path, "keys not text:", toString(full$key)))
  if (!all(c("NA", "TRUE") %in% full$image)) fail(paste(path, "image names NA and TRUE not kept"))
}
message("typed tables checked in R")
R

# readr: the README's read_tsv, and one built from the sidecar's types.
Rscript --vanilla - "$typed" <<'R'
options(warn = 2)
suppressPackageStartupMessages(library(readr))
d <- commandArgs(trailingOnly = TRUE)[1]
fail <- function(msg) { message("tables check failed: ", msg); quit(status = 1) }
short <- c(character = "c", integer = "i", numeric = "d")
for (kind in c("TRIALS", "FIXATIONS")) {
  path <- file.path(d, paste0(kind, "__001__007.tsv"))
  types <- read.delim(sub("\\.tsv$", ".rtypes", path), header = FALSE, colClasses = "character")
  classes <- setNames(types$V2, types$V1)
  text <- list(recording = "c", subject = "c", image = "c")
  text <- c(text, if (kind == "TRIALS") list(key = "c", exclude_reason = "c", center_fix = "i", qc = "c")
                  else list(phase = "c", drop_reason = "c"))
  documented <- read_tsv(path, na = "n/a", col_types = do.call(cols, c(text, list(.default = col_guess()))),
                         progress = FALSE)
  full <- read_tsv(path, na = "n/a", col_types = do.call(cols, setNames(as.list(unname(short[classes])), names(classes))), progress = FALSE)
  if (nrow(problems(full)) > 0 || nrow(problems(documented)) > 0) fail(paste(path, "has parsing problems"))
  for (c in names(classes)) {
    if (class(full[[c]]) != classes[[c]]) fail(paste(path, c, "loads as", class(full[[c]]), "with readr"))
    want <- if (classes[[c]] == "integer") c("integer", "numeric") else classes[[c]]
    if (!(class(documented[[c]]) %in% want)) fail(paste(path, c, "loads as", class(documented[[c]]), "with the README's readr read"))
  }
  if (!all(full$subject == "007") || !all(full$recording == "001")) fail(paste(path, "subject or recording not text"))
  if (kind == "TRIALS" && !identical(full$key, c("T", NA, "F", "F"))) fail(paste(path, "keys not text:", toString(full$key)))
  if (kind == "TRIALS" && !identical(full$keep, c(1L, 1L, 0L, 0L))) fail(paste(path, "keep is", toString(full$keep)))
  if (kind == "FIXATIONS" && !("short" %in% full$drop_reason)) fail(paste(path, "no short fixation dropped"))
  if (!all(c("NA", "TRUE") %in% full$image)) fail(paste(path, "image names NA and TRUE not kept"))
}
message("typed tables checked in readr")
R
