#!/usr/bin/env bash
# Installs what is missing, builds every lane and runs every test:
#   Linux debug build with ASan and UBSan, a short run of the fuzz lane (clang, libFuzzer), then the
#   Windows lane (MinGW build, tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset linux-debug
cmake --build --preset linux-debug -j "$jobs"
ctest --preset linux-debug

# Every fuzz target for a few seconds; scripts/fuzz.sh SECONDS runs them longer.
bash scripts/fuzz.sh 10

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw
