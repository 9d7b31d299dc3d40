#!/usr/bin/env bash
# Runs a Windows test program under Wine with Wine's null display driver, in a prefix kept for
# these tests: windows are created, painted, shown and found as on a desktop, without an X
# server. Runs take turns, since the host program they start allows one instance per session.
# TARVO_WINE_DPI (default 96) sets the display's DPI; each DPI has a prefix of its own.
set -euo pipefail
wine_run="$(cd "$(dirname "$0")/../../../cmake" && pwd)/wine-run.sh"

dpi="${TARVO_WINE_DPI:-96}"
prefix_suffix=""
if [ "$dpi" != 96 ]; then
  prefix_suffix="-${dpi}dpi"
fi
export WINEPREFIX="${TMPDIR:-/tmp}/tarvo-wine-$(id -u)-null-display${prefix_suffix}"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.runs.lock"  # not wine-run.sh's lock, which it takes to create the prefix
flock 8
if [ ! -f "$WINEPREFIX/.null-display" ]; then
  "$wine_run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  if [ "$dpi" != 96 ]; then
    "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  fi
  wineserver -w  # the next process starts with the null driver
  touch "$WINEPREFIX/.null-display"
fi
# The lock is held until the program ends; Wine's own background processes must not keep it.
"$wine_run" "$@" 8>&-
