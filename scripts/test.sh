#!/usr/bin/env bash
# Installs what is missing, builds every lane and runs every test:
#   Linux debug build with ASan and UBSan, the release build, a short run of the fuzz lane (clang, libFuzzer), then the
#   Windows lane (MinGW build, tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset linux-debug
cmake --build --preset linux-debug -j "$jobs"
ctest --preset linux-debug
# A minute of random steps over the shell's connect road on the sanitizer build.
bash scripts/soak.sh 60

# The release lane: optimised, without the development settings (tests that need them are left out).
cmake --preset linux-release
cmake --build --preset linux-release -j "$jobs"
ctest --preset linux-release

# Every fuzz target for a few seconds; scripts/fuzz.sh SECONDS runs them longer.
bash scripts/fuzz.sh 10

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw
