#!/usr/bin/env bash
# Runs a Windows program under Wine in a throwaway prefix shared by one build tree.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/tarvo-wine-$(id -u)"
  export WINEPREFIX
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Creating a prefix concurrently breaks it; the first caller creates it under a lock.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; wineserver -w || true; }
  flock -u 9
fi
# A server that stays a while after its last client spares each test program a server start,
# and the race of starting while the previous server shuts down.
wineserver -p30 >/dev/null 2>&1 || true
exec wine "$@"
