#!/usr/bin/env bash
# Builds the fuzz lane (preset linux-fuzz) and runs every fuzz target for SECONDS each (default
# 20), FUZZ_JOBS targets at a time (default: one per core); FUZZ_ONLY="name ..." runs only those
# targets. Each target starts from its committed seeds (fuzz/corpus/<name>/) and the inputs that
# earlier runs kept (build/linux-fuzz/fuzz-runs/<name>/corpus/). A crash, hang, leak or failed
# check fails the run: the target's log is printed and the reproducing input is saved under
# build/linux-fuzz/fuzz-runs/<name>/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (SECONDS and FUZZ_JOBS are positive whole numbers)" >&2
  exit 2
fi

cmake --preset linux-fuzz
cmake --build --preset linux-fuzz -j "$jobs"

build=build/linux-fuzz
runs=$build/fuzz-runs
mapfile -t targets < "$build/fuzz/targets.txt"
if [[ -n ${FUZZ_ONLY:-} ]]; then
  read -ra chosen <<< "$FUZZ_ONLY"
  for name in "${chosen[@]}"; do
    [[ " ${targets[*]} " == *" $name "* ]] || { echo "fuzz.sh: no fuzz target named $name" >&2; exit 2; }
  done
  targets=("${chosen[@]}")
fi

export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

# One target: its corpus grows in the run folder; crashes land there as crash-*, timeout-*,
# leak-* or oom-* files, and its exit status in "status".
run_target() {
  local name=$1 run=$runs/$1 status=0
  mkdir -p "$run/corpus"
  rm -f "$run/status"
  touch "$run/started"
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$run/" "$run/corpus" "fuzz/corpus/$name" > "$run/log" 2>&1 || status=$?
  echo "$status" > "$run/status"
}

for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
  run_target "$name" &
done
wait

failed=()
for name in "${targets[@]}"; do
  run=$runs/$name
  if [[ $(cat "$run/status" 2>/dev/null) == 0 ]]; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
    echo "fuzz $name: nothing found in ${executed:-?} runs"
  else
    failed+=("$name")
    echo "fuzz $name: FAILED"
    tail -n 60 "$run/log"
    find "$run" -maxdepth 1 -newer "$run/started" \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' \
      -o -name 'oom-*' \) -printf '  reproducing input: %p\n'
  fi
done

if ((${#failed[@]})); then
  echo "fuzz lane: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz lane: ${#targets[@]} targets ran ${seconds} s each and found nothing"
