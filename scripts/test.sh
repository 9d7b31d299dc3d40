#!/usr/bin/env bash
# Installs what is missing, builds every lane and runs every test:
#   Linux debug build with ASan and UBSan, then the Windows lane (MinGW build, tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset linux-debug
cmake --build --preset linux-debug -j "$jobs"
ctest --preset linux-debug

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw
