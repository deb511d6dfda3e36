#!/usr/bin/env bash
# The Python package: built with the release preset (pybind11 found), its
# tests run with Debian's interpreter (frames against the command line's
# tables, errors, the study, the files), the package installed with the
# README's one command into a scratch site folder, and the README's
# example run against that installation from another folder.
# (Debian's python3, python3-dev, pybind11-dev, python3-numpy, python3-pandas, python3-pytest.)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

cmake --preset release -DOBPARSER_PYTHON=ON >/dev/null
cmake --build --preset release --target OBparser _obparser python_gen_exports >/dev/null
OBPARSER_BUILD=$repo/build/release /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The README's install command, staged under the scratch folder (DESTDIR).
DESTDIR=$scratch cmake --install build/release --component python >/dev/null
site=$scratch$(/usr/bin/python3 -m site --user-site)
[ -f "$site/obparser/__init__.py" ]
# The README's example, as a user runs it from the examples folder.
sed -n '/<!-- python-example -->/,/<!-- \/python-example -->/p' README.md | sed -n '/^```python$/,/^```$/p' |
  sed '1d;$d' >"$scratch/example.py"
[ -s "$scratch/example.py" ] || { echo "75-python: the README's example was not found" >&2; exit 1; }
(cd examples && PYTHONPATH="$site" /usr/bin/python3 "$scratch/example.py" >"$scratch/out.txt")
grep -q "face01.jpg" "$scratch/out.txt"
echo "python: ok"
