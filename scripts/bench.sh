#!/usr/bin/env bash
# Builds the optimised lanes, runs every benchmark and prints one table of the goals:
#   bash scripts/bench.sh
# Each benchmark runs under an Xvfb display of its own (the GL path); the start-up benchmark runs a
# second time without a display (the software renderer). The JSON of every run is kept in
# build/bench-results/<time>/. The command fails when a goal is missed.
#   BENCH_JOBS=N           build jobs (default: the number of processors)
#   BENCH_ONLY="a b"       only these benchmarks (names as in the table: startup node_list ...)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BENCH_JOBS:-$(nproc)}
only=${BENCH_ONLY:-}
out="build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"

# The benchmarks of each lane: the development lane has those that need its trust of the loopback
# services' certificates.
release_benchmarks="json_readers diagnostics support_merge http_loopback session_config core_check
  update_unpack probe_batch apply_nodes shell_day startup home_pulse node_list support_scroll payment_icons"
dev_benchmarks="connect_loopback press_over_engine update_download"

selected() {
  [ -z "$only" ] || [[ " $only " == *" $1 "* ]]
}

targets_of() {
  local name targets=""
  for name in $1; do
    if selected "$name"; then
      targets="$targets tarvo_${name}_bench"
    fi
  done
  echo "$targets"
}

build_lane() {
  local lane=$1 targets
  targets=$(targets_of "$2")
  if [ -n "$targets" ]; then
    cmake --preset "$lane" >/dev/null
    # shellcheck disable=SC2086
    cmake --build --preset "$lane" -j "$jobs" --target $targets
  fi
}

build_lane linux-release "$release_benchmarks"
build_lane linux-dev "$dev_benchmarks"

# Runs one benchmark, writing its JSON as NAME.json; one that fails leaves no JSON, and the table
# counts its goals as missed.
run() {
  local name=$1
  shift
  echo "== $name" >&2
  "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json >&2 || {
    echo "$name failed" >&2
    rm -f "$out/$name.json"
  }
}
# On a display of its own.
run_on_display() {
  local name=$1
  shift
  run "$name" xvfb-run -a -s '-screen 0 1400x1000x24' "$@"
}

for name in $release_benchmarks; do
  selected "$name" || continue
  program="build/linux-release/bench/tarvo_${name}_bench"
  case "$name" in
    startup)
      run_on_display startup_gl "$program"
      run startup_software env -u DISPLAY -u WAYLAND_DISPLAY "$program"
      ;;
    shell_day)
      # The allocator's per-thread cache would otherwise count as heap in use.
      run_on_display "$name" env GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$program"
      ;;
    *)
      run_on_display "$name" "$program"
      ;;
  esac
done
for name in $dev_benchmarks; do
  selected "$name" || continue
  run_on_display "$name" "build/linux-dev/bench/tarvo_${name}_bench"
done

echo "results: $out" >&2
python3 scripts/bench_table.py "$out"
