#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a short fixed time on a copy
# of the seed corpus. Each target reads every input with each kernel the
# processor runs (and the passes' targets on the plain path as well). A
# crash, sanitizer report, leak, timeout or memory blow-up fails the step;
# the input that caused it is kept and printed.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${OBPARSER_FUZZ_SECONDS:-30}"
# A target that ran fewer inputs than this did not fuzz (a crash on start-up,
# an input that stalls every run): the step fails.
min_runs="${OBPARSER_FUZZ_MIN_RUNS:-1000}"

# clang and its fuzzer runtime may be missing on a fresh machine.
fuzzer_works() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}
if ! fuzzer_works; then
  bash scripts/setup.sh ci
  fuzzer_works || { echo "clang cannot build libFuzzer targets" >&2; exit 1; }
fi

cmake --preset fuzz
cmake --build --preset fuzz

# Absolute paths throughout: the targets change their working directory.
run_dir="$PWD/build/fuzz/run"
rm -rf "$run_dir"
mkdir -p "$run_dir/tmp"
# The targets make their scratch working directories under TMPDIR.
export TMPDIR="$run_dir/tmp"

failed=0
for target in reader event_pass fixation_pass manifest; do
  corpus="$run_dir/corpus_$target"
  artifacts="$run_dir/artifacts_$target"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$run_dir/$target.log"
  echo "-- fuzz_$target for ${seconds}s"
  if build/fuzz/fuzz/fuzz_"$target" "$corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log")
    if [ -z "$runs" ] || [ "$runs" -lt "$min_runs" ]; then
      failed=1
      echo "fuzz_$target executed ${runs:-no} inputs, fewer than $min_runs (log: $log)"
      tail -n 20 "$log"
    fi
  else
    failed=1
    echo "FINDING in fuzz_$target (log: $log)"
    tail -n 60 "$log"
    for a in "$artifacts"/*; do
      [ -e "$a" ] || continue
      echo "input: $a"
      od -c "$a" | head -n 40
    done
  fi
done
rm -rf "$TMPDIR"

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a fault" >&2
  exit 1
fi
echo "fuzzing found nothing"
