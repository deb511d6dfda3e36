#!/usr/bin/env bash
# The Debian package: built from the README's program-only build, checked by
# lintian (any error fails the step), unpacked into a scratch root, and
# checked there — its metadata, its files, the program running and stripped,
# the manual page, and the README's worked example reproduced byte for byte
# by the packaged program.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=build/program

cmake --workflow --preset program >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

shopt -s nullglob
debs=("$build"/obparser_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package in $build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package check failed: $*" >&2; exit 1; }

# Metadata: the maintainer is the project, and the run-time libraries the
# binary needs are declared, so that the package installs working.
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = obparser ] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Maintainer)" == "OBparser developers <"*@*">" ]] || fail "maintainer: $(dpkg-deb -f "$deb" Maintainer)"
depends=$(dpkg-deb -f "$deb" Depends)
# The C++ runtime is linked in; the report's image libraries are shared
# (zlib comes with libpng: the program calls none of it itself).
for lib in libc6 libpng16-16 libjpeg62-turbo; do
  grep -Eq "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Debian's package checker: an error or a warning fails the step. It also
# reports, at the level "info", tags this package keeps:
#   binary-has-unneeded-section .comment: CPack's strip keeps the compiler's
#     version note; harmless;
#   hardening-no-bindnow, hardening-no-fortify-functions: Debian's own builds
#     add -Wl,-z,now and -D_FORTIFY_SOURCE=2; this build keeps the project's
#     flags, which the benchmark figures were measured with;
#   spelling-error-in-binary "nam", "mor": no words of ours, but words
#     the compiler splits across two instructions' immediate values.
# No tag is suppressed.
lintian_out=$(lintian --fail-on error,warning --display-level '>=info' "$deb" 2>&1) ||
  fail "lintian:"$'\n'"$lintian_out"
grep -v '^running with root privileges' <<<"$lintian_out" || true

# Contents: the program, its manual page, the licence and the change log,
# nothing else.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected=$'./usr/bin/OBparser\n./usr/share/doc/obparser/changelog.gz\n./usr/share/doc/obparser/copyright\n./usr/share/man/man1/OBparser.1.gz'
[ "$files" = "$expected" ] || fail "unexpected contents:"$'\n'"$files"

root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin/OBparser
page=$scratch/OBparser.1
gzip -dc "$root/usr/share/man/man1/OBparser.1.gz" >"$page" || fail "manual page not gzip-compressed"
# A stripped program has no symbol table: nm finds nothing to list.
[ -z "$(nm "$bin" 2>/dev/null)" ] || fail "the packaged program is not stripped"
cmp -s "$root/usr/share/doc/obparser/copyright" cmake/debian/copyright || fail "copyright file"

# The program runs and reports the package's version.
out=$("$bin" --version) || fail "--version exited with $?"
[ "$(tail -n 1 <<<"$out")" = "OBparser $version" ] || fail "--version says '$(tail -n 1 <<<"$out")', package is $version"

# The manual page is there, names the version, and is clean roff with the
# sections a reader looks for.
[ -s "$page" ] || fail "manual page missing"
grep -q "^\.TH OBPARSER 1 .*\"OBparser $version\"" "$page" || fail "manual page does not name version $version"
command -v groff >/dev/null || fail "groff is missing (scripts/setup.sh ci installs it)"
warnings=$(groff -man -Tascii -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warnings:"$'\n'"$warnings"
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION ARGUMENTS "OUTPUT FILES" "EXIT STATUS" EXAMPLES STUDY; do
  grep -qx "$section" <<<"$text" || fail "manual page lacks the section $section"
done
# The examples show the study command, naming its page, before the xargs recipe.
examples=$(sed -n '/^EXAMPLES$/,/^[A-Z][A-Z ]*$/p' <<<"$text")
study_at=$(grep -n 'OBparser study ' <<<"$examples" | head -n 1 | cut -d: -f1)
xargs_at=$(grep -n 'xargs -0' <<<"$examples" | head -n 1 | cut -d: -f1)
[ -n "$study_at" ] && [ -n "$xargs_at" ] && [ "$study_at" -lt "$xargs_at" ] ||
  fail "the manual page's examples do not show the study command before the xargs recipe"
grep -q study_report.html <<<"$examples" || fail "the manual page's examples do not name study_report.html"

# The README's worked example, run with the packaged program: console output
# and both summary files must be what the README shows.
readme_block() {  # the fenced block after the marker line <!-- worked-example: $1 -->
  awk -v marker="<!-- worked-example: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```$/ { exit }
    found == 2 { print }' README.md
}
run=$scratch/run
mkdir "$run"
status=0
(cd "$run" && "$bin" "$repo/examples/exampleEVD.txt" "$repo/examples/exampleFXD.txt" skb 10 >console.txt) || status=$?
[ "$status" -eq 0 ] || fail "worked example exited with $status"
for block in console EVD__rec01__P01.txt FXD__rec01__P01.txt; do
  if [ "$block" = console ]; then file=$run/console.txt; else file=$run/$block; fi
  [ -n "$(readme_block "$block")" ] || fail "README has no worked-example block '$block'"
  diff -u <(readme_block "$block") "$file" || fail "README's worked example differs from the program's $block"
done
[ "$(find "$run" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = "EVD__rec01__P01.txt FXD__rec01__P01.txt console.txt " ] ||
  fail "worked example left other files: $(find "$run" -mindepth 1)"

echo "package $deb checked"
