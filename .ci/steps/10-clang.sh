#!/usr/bin/env bash
# The code must build warning-free (and pass) with clang as well as g++.
set -euo pipefail
cmake --workflow --preset clang
