#!/usr/bin/env bash
# The benchmark programs must keep building, and OBparser must keep writing
# byte-identical summary files to the classic stdio program on a generated
# recording (the runner stops with an error otherwise). Timing here is only
# informative: CI machines are shared.
set -euo pipefail
if [ ! -e /usr/lib/x86_64-linux-gnu/libbenchmark.so ] && [ ! -e /usr/lib/libbenchmark.so ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq libbenchmark-dev
fi
command -v python3 >/dev/null || { apt-get update -qq && apt-get install -y -qq python3; }
python3 bench/run_bench.py --hour --runs 3
python3 bench/run_bench.py --small --runs 1
