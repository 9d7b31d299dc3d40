#!/usr/bin/env bash
# The application's system-proxy code (built by the Linux debug lane) against Wine's real reg.exe
# in this lane's prefix, followed by the MinGW host's restore of the snapshot it left.
# Usage: system_proxy_against_wine_reg.sh LINUX_TEST_PROGRAM WINE_RUN HOST_RESTORE_EXE SOURCE_DIR
set -euo pipefail
linux_test=$1 wine_run=$2 host_restore=$3 source_dir=$4
if [ ! -x "$linux_test" ]; then
  echo "skipped: $linux_test is not built (build the linux-debug preset first)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The wrappers stand where the application expects its tools: absolute paths, argument lists.
printf '#!/bin/sh\nexec "%s" reg.exe "$@"\n' "$wine_run" >"$work/reg.exe"
printf '#!/bin/sh\nexec "%s" "%s"\n' "$wine_run" "$host_restore" >"$work/host-restore"
chmod +x "$work/reg.exe" "$work/host-restore"
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || true # the prefix is ready before the first timed run
export TARVO_WINE_REG_EXE="$work/reg.exe" TARVO_WINE_HOST_RESTORE="$work/host-restore"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$source_dir/tests/lsan.supp:print_suppressions=0"
exec "$linux_test" --gtest_filter='WineRegExeTest.*'
