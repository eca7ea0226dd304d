#!/usr/bin/env python3
"""Prints one line per row of the pairs table (bench/pairs.txt): the two benchmarks, the ratio of
their median real times and the goal, from the JSON files Google Benchmark wrote (one per
executable, named <executable>.json). Rows whose executable did not run are left out.

usage: pairs.py <pairs table> <directory of JSON results>
"""

import json
import os
import statistics
import sys

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 4:
                sys.exit(f"{path}:{number}: expected <executable> <measured> <baseline> <goal>, got: {line.strip()}")
            goal = fields[3]
            if goal != "-" and not (goal[:2] in ("<=", ">=") and is_number(goal[2:])):
                sys.exit(f"{path}:{number}: the goal must be <=N, >=N or -, got: {goal}")
            rows.append((number, *fields))
    return rows


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def read_results(path):
    """Per benchmark name: the real times of its repetitions in nanoseconds, or the error text."""
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    times, errors = {}, {}
    for entry in report.get("benchmarks", []):
        if entry.get("run_type", "iteration") != "iteration":
            continue
        name = entry.get("run_name", entry["name"])
        if entry.get("error_occurred"):
            errors[name] = entry.get("error_message", "error")
            continue
        times.setdefault(name, []).append(entry["real_time"] * NANOSECONDS[entry.get("time_unit", "ns")])
    return times, errors


def describe(executable, measured, baseline, results):
    times, errors = results
    for name in (measured, baseline):
        if name in errors:
            return f"no ratio: {name} failed ({errors[name]})"
        if name not in times:
            return f"no ratio: {executable} has no benchmark {name}"
    return statistics.median(times[measured]) / statistics.median(times[baseline])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    table, directory = sys.argv[1:]
    results = {}
    for number, executable, measured, baseline, goal in read_table(table):
        path = os.path.join(directory, executable + ".json")
        if executable not in results:
            results[executable] = read_results(path) if os.path.exists(path) else None
        if results[executable] is None:
            continue
        ratio = describe(executable, measured, baseline, results[executable])
        names = f"{executable}: {measured} / {baseline}"
        if isinstance(ratio, str):
            print(f"{names}: {ratio}")
            continue
        if goal == "-":
            verdict = "no goal"
        else:
            limit = float(goal[2:])
            met = ratio <= limit if goal.startswith("<=") else ratio >= limit
            verdict = f"goal {goal[:2]} {goal[2:]}x, {'met' if met else 'NOT met'}"
        print(f"{names} = {ratio:.2f}x ({verdict})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
