#!/usr/bin/env bash
# The benchmark programs must keep building, and OBparser must keep writing
# byte-identical summary files to the classic stdio program on a generated
# recording (the runner stops with an error otherwise). Timing here is only
# informative: CI machines are shared.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh ci  # Google Benchmark and Python, when missing
python3 bench/run_bench.py --hour --runs 3
python3 bench/run_bench.py --small --runs 1

# Both scoring regimes and several presses per image, against the yardstick
# (the runner above generates one press per image).
bin=build/bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for presses in 0 2 3; do
  mkdir -p "$scratch/$presses/ob" "$scratch/$presses/base"
  "$bin/bench/gen_exports" --images 3000 --fixations 20 --presses "$presses" --seed "$presses" \
    --evd "$scratch/$presses/E.txt" --fxd "$scratch/$presses/F.txt" >/dev/null
  (cd "$scratch/$presses/ob" && "$OLDPWD/$bin/OBparser" ../E.txt ../F.txt skbx 2 >/dev/null)
  (cd "$scratch/$presses/base" && "$OLDPWD/$bin/bench/baseline" ../E.txt ../F.txt skbx 2 >/dev/null)
  diff -r "$scratch/$presses/ob" "$scratch/$presses/base" || { echo "summary files differ with $presses presses per image" >&2; exit 1; }
done
echo "summary files identical in both regimes"
