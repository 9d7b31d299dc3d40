#!/usr/bin/env bash
# Starts the host with the real application library under Xvfb and saves a screenshot of the
# screen once the Tarvo window is on it, for people to look at.
#   screenshot.sh STAGE_DIR OUTPUT_PNG
# Exits 0 when the PNG was written, 77 (skipped) when Xvfb or ImageMagick is missing or Xvfb
# cannot start, and 1 when the host fails or its window does not appear.
set -uo pipefail

if [ "${1:-}" = "--inside-xvfb" ]; then
  stage=$2 out=$3
  "$stage/Tarvo" &
  host=$!
  shown=0
  for _ in $(seq 1 300); do  # at most 60 s: a guard for slow sanitizer builds
    if xwininfo -name Tarvo 2>/dev/null | grep -q 'Map State: IsViewable'; then
      shown=1
      break
    fi
    kill -0 "$host" 2>/dev/null || break
    sleep 0.2
  done
  status=1
  if [ "$shown" = 1 ]; then
    sleep 1  # the frames after the window was mapped
    import -window root "$out" && status=0
  else
    echo "the Tarvo window did not appear" >&2
  fi
  kill "$host" 2>/dev/null
  wait "$host" 2>/dev/null
  exit "$status"
fi

stage=${1:?stage folder} out=${2:?output PNG}
for tool in xvfb-run Xvfb import xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
mkdir -p "$(dirname "$out")"
rm -f "$out"
# A private runtime and data folder: the host's single-instance socket and the application's
# files stay apart from a client the user runs. Real rendering: no offscreen platform.
unset QT_QPA_PLATFORM QT_QUICK_BACKEND
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

xvfb-run -a -s "-screen 0 1024x900x24" bash "$0" --inside-xvfb "$stage" "$out" 2>"$work/xvfb.log"
status=$?
if [ "$status" -ne 0 ] && grep -q 'Xvfb failed to start' "$work/xvfb.log"; then
  echo "SKIP: Xvfb cannot start"
  cat "$work/xvfb.log"
  exit 77
fi
cat "$work/xvfb.log" >&2
if [ "$status" -eq 0 ] && [ -s "$out" ]; then
  echo "screenshot: $out"
  exit 0
fi
exit 1
