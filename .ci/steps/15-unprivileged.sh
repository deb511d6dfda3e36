#!/usr/bin/env bash
# The permission cases, as a user without privileges: CI runs as root, whom
# no mode stops, so there they skip. Here the three suites that hold them run
# as nobody (setpriv), and the step fails unless every one of the eight ran
# and passed and no test of the three suites reported Skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

uid=65534
as_nobody() { setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
[ "$(id -u)" -eq 0 ] || { echo "unprivileged step: needs root to change to uid $uid" >&2; exit 1; }

suites=(fault_test hints_test output_test)
# Where nobody cannot reach the build (a repository under a private home),
# a copy of the sources is built in a scratch folder every user may read:
# the suites name the program and the golden cases by absolute path.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
src=$PWD
if ! as_nobody test -r "$src/tests/cases/happy_path/args"; then
  src=$scratch/src
  mkdir "$src"
  tar -C "$PWD" --exclude=./build --exclude=./.git -cf - . | tar -C "$src" -xf -
  chmod -R a+rX "$src"
fi
(cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release --target OBparser "${suites[@]}" >/dev/null)
chmod -R a+rX "$src/build/release" 2>/dev/null || true

expected=(
  'Places.UnreadableExport/Plain' 'Places.UnreadableExport/Fast'
  'Places.ReadOnlyWorkingDirectoryKeepsEarlierSummary/Plain' 'Places.ReadOnlyWorkingDirectoryKeepsEarlierSummary/Fast'
  'HintCaseTest.StandardErrorOnlyChanges/UnreadableEventExport'
  'HintCaseTest.StandardErrorOnlyChanges/ReadOnlyWorkingDirectory'
  'OutputFileTest.UnwritableDirectoryGivesTheOpenErrorWithTheFinalName/Named'
  'OutputFileTest.UnwritableDirectoryGivesTheOpenErrorWithTheFinalName/Unnamed'
)
failed=0
log=$scratch/log
: >"$log"
for suite in "${suites[@]}"; do
  status=0
  (cd "$scratch" && TMPDIR=/tmp as_nobody "$src/build/release/tests/$suite") >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "$suite as uid $uid ended with $status" >&2; failed=1; }
done
if grep -F '[  SKIPPED ]' "$log" >&2; then
  echo "tests skipped as uid $uid" >&2
  failed=1
fi
for name in "${expected[@]}"; do
  grep -Eq "^\[       OK \] [A-Za-z]*/?$(sed 's/[./]/\\&/g' <<<"$name") " "$log" ||
    { echo "the permission test $name did not pass as uid $uid" >&2; failed=1; }
done
if [ "$failed" -ne 0 ]; then
  grep -E '^\[  (FAILED|SKIPPED) ' "$log" >&2 || true
  exit 1
fi
echo "permission tests passed as uid $uid: ${#expected[@]} of them, none skipped"
