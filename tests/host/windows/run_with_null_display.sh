#!/usr/bin/env bash
# Runs a Windows test program under Wine with Wine's null display driver, in a prefix kept for
# these tests: windows are created, painted, shown and found as on a desktop, without an X
# server. Runs take turns, since the host program they start allows one instance per session.
set -euo pipefail
wine_run="$(cd "$(dirname "$0")/../../../cmake" && pwd)/wine-run.sh"

export WINEPREFIX="${TMPDIR:-/tmp}/tarvo-wine-$(id -u)-null-display"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.runs.lock"  # not wine-run.sh's lock, which it takes to create the prefix
flock 8
if [ ! -f "$WINEPREFIX/.null-display" ]; then
  "$wine_run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  wineserver -w  # the next process starts with the null driver
  touch "$WINEPREFIX/.null-display"
fi
# The lock is held until the program ends; Wine's own background processes must not keep it.
"$wine_run" "$@" 8>&-
