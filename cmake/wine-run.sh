#!/usr/bin/env bash
# Runs a Windows program under Wine in a throwaway prefix shared by one build tree.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/tarvo-wine-$(id -u)"
  export WINEPREFIX
fi
mkdir -p "$(dirname "$WINEPREFIX")"

# Callers take turns here: creating a prefix concurrently breaks it. The prefix's server and its
# background services start detached from the caller's output, so they never hold a test's
# output pipe open, and stay 30 s after the last program, which spares each program their start.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w || true
fi
if wineserver -p30 </dev/null >/dev/null 2>&1; then
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-

exec wine "$@"
