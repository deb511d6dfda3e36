#!/usr/bin/env bash
# The R package: built into a source tarball (which carries a copy of the
# C++ core through the R/obparser/src/core link), checked with R CMD check
# (no error, no warning allowed; its tests compare the data frames with the
# command line's tables, so they get the program and the export generator),
# and the README's R example run against the copy the check installed, so
# the package is compiled once.
# (Debian's r-base-dev, r-cran-rcpp, r-cran-testthat, r-cran-jsonlite.)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -std=c++20 bench/gen_exports.cpp -o "$scratch/gen_exports"
export OBPARSER_CLI=$repo/build/release/OBparser OBPARSER_GEN=$scratch/gen_exports
export MAKEFLAGS=-j2
# The package compiled without debug information (a third less time), and
# through ccache when there is one: the check builds in a folder of its own
# each time, hence no directory in the hash.
printf 'CXX20FLAGS = -O2\n' >"$scratch/Makevars"
if command -v ccache >/dev/null; then
  printf 'CXX20 = ccache g++\n' >>"$scratch/Makevars"
  export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=$scratch
fi
export R_MAKEVARS_USER=$scratch/Makevars

cd "$scratch"
R CMD build --no-manual "$repo/R/obparser"
tarball=$(ls obparser_*.tar.gz)
_R_CHECK_FORCE_SUGGESTS_=true R CMD check --no-manual "$tarball" || {
  cat obparser.Rcheck/00install.out obparser.Rcheck/tests/testthat.Rout.fail 2>/dev/null | tail -n 60 >&2
  exit 1
}
# Any warning fails, as an error does (the check's own status is 0 on a
# warning).
status=$(grep '^Status:' obparser.Rcheck/00check.log)
case $status in
  *ERROR* | *WARNING*)
    grep -B1 -A12 '\.\.\. WARNING$' obparser.Rcheck/00check.log >&2 || true
    echo "R CMD check: $status" >&2
    exit 1
    ;;
esac
echo "R CMD check: $status"

# The README's R example, with the package the check installed.
awk '/^<!-- r-example -->$/ {on = 1; next} on && /^```r$/ {code = 1; next} code && /^```$/ {exit} code' \
  "$repo/README.md" >readme-example.R
[ -s readme-example.R ] || { echo "no R example found in README.md" >&2; exit 1; }
(cd "$repo" && R_LIBS="$scratch/obparser.Rcheck" Rscript "$scratch/readme-example.R")
