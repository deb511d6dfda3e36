#!/usr/bin/env bash
# Set-up on Debian 12, from a fresh machine: installs the Debian packages a
# purpose needs that are missing (with sudo when not root), then does it.
#
#   scripts/setup.sh program   builds the program alone (build/program/) and
#                              runs it on the bundled example exports
#   scripts/setup.sh tests     builds with the tests (build/release/) and runs
#                              every test: the README's test command
#   scripts/setup.sh ci        installs what CI's further steps use as well
#                              (.ci/run); builds nothing
#   scripts/setup.sh --list P  prints P's packages, one a line; installs nothing
#
# These lists are the only place the project names its packages: .ci/run and
# the CI steps install through this script.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler, CMake and make (only a Recommends of cmake), the header-only
# libraries for the options, the tables' sidecars and the shortest digits of
# a share, the libraries the report encodes its images with, and the one
# compressing the tables.
program=(g++ cmake make libcli11-dev nlohmann-json3-dev libfmt-dev libpng-dev zlib1g-dev libjpeg-dev libdeflate-dev)
# GoogleTest.
tests=("${program[@]}" libgtest-dev)
# CI's further steps: clang and its fuzzer runtime, Google Benchmark, Python
# with pandas and R (the tables read back; the Python package: its headers,
# pybind11, NumPy and pytest; the R package: Rcpp, testthat, jsonlite and
# data.table, built, checked and benchmarked), Chromium (the pages rendered),
# the package tools (dpkg-shlibdeps and file for the dependencies, lintian,
# groff for the manual page), ext4 tools and loop devices for the power cut, a
# one-node Slurm with its authentication daemon for the cluster step, and
# ccache, which lets the builds with the same flags share their objects.
ci=("${tests[@]}" ccache clang libclang-rt-14-dev libbenchmark-dev python3 python3-pandas python3-numpy python3-pytest
  python3-dev pybind11-dev r-base-core r-base-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite r-cran-data.table r-cran-readr chromium
  dpkg-dev file lintian groff-base e2fsprogs mount util-linux slurm-wlm munge)

usage() { echo "usage: scripts/setup.sh program|tests|ci, or scripts/setup.sh --list program|tests|ci" >&2; exit 2; }

packages_of() {
  case "$1" in
    program) printf '%s\n' "${program[@]}" ;;
    tests) printf '%s\n' "${tests[@]}" ;;
    ci) printf '%s\n' "${ci[@]}" ;;
    *) usage ;;
  esac
}

install_missing() {
  local missing=() p
  while read -r p; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
  done < <(packages_of "$1")
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "setup: installing ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root, or install sudo, to install ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

[ $# -ge 1 ] || usage
case "$1" in
  --list)
    [ $# -eq 2 ] || usage
    packages_of "$2"
    ;;
  program)
    install_missing program
    cmake --workflow --preset program
    ./build/program/OBparser examples/exampleEVD.txt examples/exampleFXD.txt skb 10
    ;;
  tests)
    install_missing tests
    cmake --workflow --preset test
    ;;
  ci)
    install_missing ci
    ;;
  *) usage ;;
esac
