#!/usr/bin/env python3
"""Prints the one table of the benchmarks' goals from the JSON that scripts/bench.sh wrote.

    python3 scripts/bench_table.py build/bench-results/<time>

Exits non-zero when a goal is missed or its benchmark left no result. A figure measured by the
software renderer is marked "needs GL": its goal is for the GL path (a run under Xvfb).
"""

import json
import operator
import pathlib
import sys

# (result file, figure, comparison, goal, whether the goal is for GL only). A goal given as a
# function of the benchmark's counters is computed from them.
GOALS = [
    ("startup_gl", "start_ratio", "<=", 1.3, False),
    ("startup_gl", "rss_ratio", "<=", 1.5, False),
    ("startup_software", "start_ratio", "<=", 1.3, False),
    ("startup_software", "rss_ratio", "<=", 1.5, False),
    ("node_list", "p95_frame_ratio", "<=", 1.5, True),
    ("node_list", "max_frame_ms", "<", 50, True),
    ("node_list", "order_goal_ratio", "<=", 1, False),
    ("node_list", "cached_rebuild_ms", "<", 0.1, False),
    ("update_download", "download_overhead_ratio", "<=", 1.25, False),
    ("update_download", "download_max_stall_ms", "<=", 100, False),
    ("payment_icons", "icon_frame_ratio", "<=", 1.5, False),
    ("press_over_engine", "press_over_engine", "<=", 1.1, False),
    ("apply_nodes", "apply_over_parse", "<=", 1.5, False),
    ("shell_day", "late_over_early", "<=", 1.1, False),
    ("shell_day", "heap_day_over_hour", "<=", 1.05, False),
    ("core_check", "hash_mb_per_s", ">=", 800, False),
    ("core_check", "start_max_stall_ms", "<=", 20, False),
    ("update_unpack", "unpack_overhead_ratio", "<=", 1.5, False),
    ("update_unpack", "unpack_max_stall_ms", "<=", 100, False),
    ("update_unpack", "unpack_peak_rss_growth_mib", "<=", lambda c: c["package_mib"] + 64, False),
    ("diagnostics", "goal_ratio", ">=", 1, False),
    ("support_merge", "merge_goal_ratio", "<=", 1, False),
    ("support_scroll", "p95_frame_ratio", "<=", 1.5, True),
    ("support_scroll", "max_frame_ms", "<", 50, True),
    ("home_pulse", "pulse_frame_ratio", "<=", 1.2, True),
    ("home_pulse", "max_frame_ms", "<", 50, True),
    ("probe_batch", "real_time_ms", "<", 50, False),
]

# Figures shown without a goal.
WITHOUT_GOAL = [
    ("connect_loopback", "overhead_ratio"),
    ("startup_gl", "client_ms"),
    ("startup_gl", "bare_ms"),
    ("startup_software", "client_ms"),
    ("startup_software", "bare_ms"),
    ("update_download", "download_ms"),
    ("update_download", "floor_ms"),
]
# Benchmarks whose every run is listed by its time alone.
TIMES_ONLY = ["json_readers", "http_loopback", "session_config"]

COMPARE = {"<=": operator.le, "<": operator.lt, ">=": operator.ge}
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(folder):
    results = {}
    for path in sorted(folder.glob("*.json")):
        data = json.loads(path.read_text())
        runs = [run for run in data.get("benchmarks", [])
                if run.get("run_type") != "aggregate" or run.get("aggregate_name") == "median"]
        results[path.stem] = (data.get("context", {}), runs)
    return results


def counters(runs):
    """Every figure of the benchmark's runs: the first run that reports one gives it."""
    found = {}
    for run in runs:
        figures = dict(run)
        figures["real_time_ms"] = run.get("real_time", 0) * TO_MS.get(run.get("time_unit", "ns"), 1e-6)
        for key, value in figures.items():
            if isinstance(value, (int, float)) and key not in found:
                found[key] = value
    return found


def main():
    folder = pathlib.Path(sys.argv[1])
    results = load(folder)
    rows = [("benchmark", "figure", "goal", "value", "holds")]
    missed = 0
    for name, figure, comparison, goal, gl_only in GOALS:
        context, runs = results.get(name, ({}, []))
        figures = counters(runs)
        value = figures.get(figure)
        if value is None:
            rows.append((name, figure, f"{comparison} ?", "no result", "NO"))
            missed += 1
            continue
        limit = goal(figures) if callable(goal) else goal
        holds = COMPARE[comparison](value, limit)
        verdict = "yes" if holds else "NO"
        if gl_only and context.get("renderer") == "software":
            verdict += " (needs GL)"
        missed += 0 if holds else 1
        rows.append((name, figure, f"{comparison} {limit:g}", f"{value:.4g}", verdict))
    for name, figure in WITHOUT_GOAL:
        value = counters(results.get(name, ({}, []))[1]).get(figure)
        if value is not None:
            rows.append((name, figure, "-", f"{value:.4g}", "-"))
    for name in TIMES_ONLY:
        for run in results.get(name, ({}, []))[1]:
            rows.append((name, run["name"], "-", f"{run['real_time']:.4g} {run['time_unit']}", "-"))

    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    print(f"\n{missed} goal(s) missed" if missed else "\nevery goal holds")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
