#!/usr/bin/env python3
"""Prints one line per row of the pairs table (bench/pairs.txt): the two benchmarks, the ratio of
their median real times over every repetition of every run (measured / baseline), its spread and
the goal, from the JSON files Google Benchmark wrote: <executable>.json for a single run, or
<executable>.<run>.json, one per run of the program. Rows whose executable did not run are left out.

The spread is the range in which 90% of the ratios fall when the runs, and the repetitions within
each run, are drawn again at random (a bootstrap): a pair whose runs disagree, or whose
repetitions scatter, shows a wide range. With --each-run, the ratio of every run is printed too.

usage: pairs.py [--each-run] <pairs table> <directory of JSON results>
"""

import glob
import json
import os
import random
import re
import statistics
import sys

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
RESAMPLES = 2000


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


def result_files(directory, executable):
    """The executable's JSON files, one per run, in run order."""
    single = os.path.join(directory, executable + ".json")
    numbered = []
    for path in glob.glob(os.path.join(glob.escape(directory), glob.escape(executable) + ".*.json")):
        match = re.fullmatch(re.escape(executable) + r"\.(\d+)\.json", os.path.basename(path))
        if match:
            numbered.append((int(match.group(1)), path))
    paths = [path for _, path in sorted(numbered)]
    if os.path.exists(single):
        paths.insert(0, single)
    return paths


def read_results(paths):
    """Per benchmark name: the real times in nanoseconds of its repetitions, one list per run; and
    the error texts."""
    times, errors = {}, {}
    for run, path in enumerate(paths):
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
        for entry in report.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration":
                continue
            name = entry.get("run_name", entry["name"])
            if entry.get("error_occurred"):
                errors[name] = entry.get("error_message", "error")
                continue
            runs = times.setdefault(name, [[] for _ in paths])
            runs[run].append(entry["real_time"] * NANOSECONDS[entry.get("time_unit", "ns")])
    for name in times:
        times[name] = [run for run in times[name] if run]
    return times, errors


def pooled(runs):
    return [time for run in runs for time in run]


def ratio_of_medians(measured, baseline):
    return statistics.median(pooled(measured)) / statistics.median(pooled(baseline))


def redraw(runs, draw):
    """The runs drawn again with replacement, and each one's repetitions within it."""
    chosen = [runs[draw.randrange(len(runs))] for _ in runs]
    return [[run[draw.randrange(len(run))] for _ in run] for run in chosen]


def spread(measured, baseline):
    """The 5th and 95th percentiles of the ratio over redrawn runs and repetitions."""
    draw = random.Random(1)
    ratios = sorted(ratio_of_medians(redraw(measured, draw), redraw(baseline, draw)) for _ in range(RESAMPLES))
    return ratios[int(0.05 * (RESAMPLES - 1))], ratios[int(0.95 * (RESAMPLES - 1))]


def describe(executable, measured, baseline, results, each_run):
    times, errors = results
    for name in (measured, baseline):
        if name in errors:
            return f"no ratio: {name} failed ({errors[name]})"
        if name not in times:
            return f"no ratio: {executable} has no benchmark {name}"
    m, b = times[measured], times[baseline]
    ratio = ratio_of_medians(m, b)
    low, high = spread(m, b)
    text = f"{ratio:.2f}x [{low:.2f}-{high:.2f}]"
    if each_run and len(m) == len(b) and len(m) > 1:
        text += " runs " + " ".join(f"{statistics.median(x) / statistics.median(y):.2f}" for x, y in zip(m, b))
    return ratio, text


def main():
    arguments = sys.argv[1:]
    each_run = "--each-run" in arguments
    arguments = [a for a in arguments if a != "--each-run"]
    if len(arguments) != 2:
        sys.exit(__doc__)
    table, directory = arguments
    results = {}
    for number, executable, measured, baseline, goal in read_table(table):
        if executable not in results:
            paths = result_files(directory, executable)
            results[executable] = read_results(paths) if paths else None
        if results[executable] is None:
            continue
        described = describe(executable, measured, baseline, results[executable], each_run)
        names = f"{executable}: {measured} / {baseline}"
        if isinstance(described, str):
            print(f"{names}: {described}")
            continue
        ratio, text = described
        if goal == "-":
            verdict = "no goal"
        else:
            limit = float(goal[2:])
            met = ratio <= limit if goal.startswith("<=") else ratio >= limit
            verdict = f"goal {goal[:2]} {goal[2:]}x, {'met' if met else 'NOT met'}"
        print(f"{names} = {text} ({verdict})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
