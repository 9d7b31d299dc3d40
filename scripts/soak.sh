#!/usr/bin/env bash
# Soaks the shell's connect road: the real shell logic over the dev control server, the stand-in
# core on loopback nodes and the Linux host services, through random connects, node switches,
# route-mode changes, disconnects and sign-outs, with random server faults and killed cores,
# checking after every step that nothing ran past its limits, that `connected` is shown exactly
# while the core runs and that every disconnect leaves no core and the user's proxy settings back.
#   bash scripts/soak.sh [SECONDS] [--seed=N]
# SECONDS defaults to 60 (an hour by hand: 3600). It prints its random seed; --seed=N replays a
# run. Exits non-zero on any violation. Runs on the sanitizer build (linux-debug), building what
# it needs; set TARVO_SOAK_PRESET to run another development build.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TARVO_SOAK_PRESET:-linux-debug}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${TARVO_SOAK_JOBS:-4}" --target tarvo_shell_soak tarvo_stand_in_core \
  tarvo-dev-control-server
# The sanitizers as the test lane sets them.
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# The client picks its proxy from the environment: none, so that nothing stands between it and
# the loopback servers.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
"build/$preset/tests/tarvo_shell_soak" "$@"
