#!/usr/bin/env python3
"""Prints one line per row of the pairs table (bench/pairs.txt): the two benchmarks, the ratio of
their times (measured / baseline), its spread and the goal, from the JSON files Google Benchmark
wrote: <executable>.json for a single run, or <executable>.<run>.json, one per run of the program.
Rows whose executable did not run are left out.

A side's time is a low quantile (the 10th percentile) of the real times of all its repetitions,
over every run of the program (each run one process, both sides' repetitions interleaved), and the
pair's ratio is the ratio of the two sides' times.
- Other work on this virtual machine only ever adds time, and it comes from outside in spells: for
  seconds or minutes, or for a whole process's life, a core runs slower (1.1 to 2.7 times), and a
  spell slows the two sides of a pair unequally (branchy or throughput-bound code far more than
  code bound by one chain of memory loads). So neither a run's median nor the median of the runs'
  ratios holds still: each jumps between spells as their share of the repetitions crosses a
  half, and a run whose process sat in a slow state moved its ratio by up to 1.7 times.
- A low quantile of every repetition estimates what a side costs when the machine leaves it
  alone, whichever repetitions and processes the spells hit: it stays put until nine repetitions
  in ten are slowed, and, not being the quickest one, a single lucky repetition does not set it.
  Over two consecutive five-run invocations of the same tree, 3 pairs of 65 moved more than 10%
  this way, against 9 for the median of the runs' ratios of their lower quartiles.
  --quantile Q takes another quantile (0.5: the median).

The spread is the range in which 90% of the ratios fall when the runs, and the repetitions within
each run, are drawn again at random (a bootstrap): a pair whose runs disagree, or whose
repetitions scatter, shows a wide range. With --each-run, each run's own ratio (of the same
quantile of that run's repetitions) is printed too.

For a row marked "handover" (its measured side hands work to another thread and waits for it), a
run that scripts/bench marked far (its first two cores were far apart on the host before or after
it: <executable>.<run>.cores says "far") is left out when the program has runs marked near. Such a
side pays for that distance at every hand-over; a baseline on one thread does not, and one that
hands over too pays it in another proportion. The distance changes between processes: with far
runs in, the two-thread matrix passes against the loop on one thread gave 0.55x in one invocation
and 0.71x in the next, depending on how many processes happened to get close cores. Other rows
keep every run: one thread does not pay for the distance. Left-out runs are named before the row.

With --unsettled W, nothing else is printed but the executables that have a pair whose spread is
wider than W (high / low - 1, e.g. 0.1), one per line with that pair's range: scripts/bench runs
them again, since a pair that spreads wide in one invocation is likely to land elsewhere in the
next.

For scripts/bench, --filter EXECUTABLE prints the benchmark filter that names exactly the
executable's paired benchmarks, and --runs-factor EXECUTABLE how many times the invocation's runs
the executable gets (a row marked "runs=Kx" asks for K times; see bench/pairs.txt).

usage: pairs.py [--each-run] [--quantile Q] [--unsettled W] <pairs table> <directory of JSON results>
       pairs.py --filter EXECUTABLE <pairs table>
       pairs.py --runs-factor EXECUTABLE <pairs table>
"""

import glob
import json
import os
import random
import re
import sys

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
RESAMPLES = 2000


def read_table(path):
    """The rows: (line number, executable, measured, baseline, goal, handover, runs factor)."""
    rows = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            marks = fields[4:]
            factors = [re.fullmatch(r"runs=([1-9][0-9]?)x", mark) for mark in marks]
            handover = "handover" in marks
            known = [m for m, f in zip(marks, factors) if m == "handover" or f]
            if len(fields) < 4 or known != marks or len(marks) != len(set(marks)) or sum(bool(f) for f in factors) > 1:
                sys.exit(f"{path}:{number}: expected <executable> <measured> <baseline> <goal> [handover] [runs=Kx], "
                         f"got: {line.strip()}")
            goal = fields[3]
            if goal != "-" and not (goal[:2] in ("<=", ">=") and is_number(goal[2:])):
                sys.exit(f"{path}:{number}: the goal must be <=N, >=N or -, got: {goal}")
            factor = next((int(f.group(1)) for f in factors if f), 1)
            rows.append((number, *fields[:4], handover, factor))
    return rows


def runs_factor(rows, executable):
    """How many times the invocation's runs the executable gets: the most any of its rows asks for."""
    return max([factor for _, name, *_, factor in rows if name == executable], default=1)


def pair_filter(rows, executable):
    """A benchmark filter naming exactly the executable's paired benchmarks ("" when it has none)."""
    names = []
    for _, name, measured, baseline, *_ in rows:
        if name == executable:
            names += [n for n in (measured, baseline) if n not in names]
    return "^(" + "|".join(re.escape(n) for n in names) + ")$" if names else ""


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


def core_state(path):
    """"near", "far" or None (not measured): the first word of the run's .cores file."""
    try:
        with open(path[:-len(".json")] + ".cores", encoding="utf-8") as f:
            words = f.read().split()
    except OSError:
        return None
    return words[0] if words and words[0] in ("near", "far") else None


def runs_to_judge(paths):
    """The runs' files less those marked far, when some are marked near; and the left-out files."""
    states = [core_state(path) for path in paths]
    if "near" not in states:
        return paths, []
    return [p for p, s in zip(paths, states) if s != "far"], [p for p, s in zip(paths, states) if s == "far"]


def read_results(paths):
    """Per benchmark name: the real times in nanoseconds of its repetitions, one list per run; and
    the error texts."""
    times, errors = {}, {}
    for run, path in enumerate(paths):
        # A run stopped before it wrote its results (killed, timed out) leaves an empty or cut
        # file: that run is left out.
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError) as error:
            print(f"pairs.py: {path}: no results read ({error}); that run is left out", file=sys.stderr)
            continue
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


QUANTILE = 0.1


def quantile(times, q=None):
    """The q-quantile of the times, interpolated between the two nearest."""
    q = QUANTILE if q is None else q
    ordered = sorted(times)
    position = (len(ordered) - 1) * q
    below = int(position)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (position - below)


def ratio(measured, baseline):
    """The ratio of the sides' quantiles over all their repetitions in every run (see the top)."""
    return quantile([t for run in measured for t in run]) / quantile([t for run in baseline for t in run])


def redraw(runs, draw):
    """A run's repetitions drawn again with replacement."""
    return [runs[draw.randrange(len(runs))] for _ in runs]


def spread(measured, baseline):
    """The 5th and 95th percentiles of the ratio when the runs (a run's two sides together) and
    the repetitions within each run are drawn again with replacement."""
    draw = random.Random(1)
    ratios = []
    for _ in range(RESAMPLES):
        runs = [draw.randrange(len(measured)) for _ in measured]
        ratios.append(ratio([redraw(measured[r], draw) for r in runs], [redraw(baseline[r], draw) for r in runs]))
    ratios.sort()
    return ratios[int(0.05 * (RESAMPLES - 1))], ratios[int(0.95 * (RESAMPLES - 1))]


def describe(executable, measured, baseline, results, each_run):
    times, errors = results
    for name in (measured, baseline):
        if name in errors:
            return f"no ratio: {name} failed ({errors[name]})"
        if name not in times:
            return f"no ratio: {executable} has no benchmark {name}"
    m, b = times[measured], times[baseline]
    if len(m) != len(b):
        return f"no ratio: {measured} ran in {len(m)} runs, {baseline} in {len(b)}"
    value = ratio(m, b)
    low, high = spread(m, b)
    text = f"{value:.2f}x [{low:.2f}-{high:.2f}]"
    if each_run and len(m) == len(b) and len(m) > 1:
        text += " runs " + " ".join(f"{quantile(x) / quantile(y):.2f}" for x, y in zip(m, b))
    return value, text, (low, high)


def option_value(arguments, name, low, high):
    """Removes "name value" from the arguments and returns the value (None when absent); exits with
    the usage when the value is not a number in [low, high]."""
    if name not in arguments:
        return None
    at = arguments.index(name)
    if at + 1 >= len(arguments) or not is_number(arguments[at + 1]) or not low <= float(arguments[at + 1]) <= high:
        sys.exit(__doc__)
    value = float(arguments[at + 1])
    del arguments[at:at + 2]
    return value


def main():
    global QUANTILE
    arguments = sys.argv[1:]
    each_run = "--each-run" in arguments
    arguments = [a for a in arguments if a != "--each-run"]
    quantile_option = option_value(arguments, "--quantile", 0, 1)
    if quantile_option is not None:
        QUANTILE = quantile_option
    unsettled = option_value(arguments, "--unsettled", 0, float("inf"))
    for option, answer in (("--filter", pair_filter), ("--runs-factor", runs_factor)):
        if option in arguments:
            at = arguments.index(option)
            if len(arguments) != 3 or at != 0:
                sys.exit(__doc__)
            print(answer(read_table(arguments[2]), arguments[1]))
            return 0
    if len(arguments) != 2:
        sys.exit(__doc__)
    table, directory = arguments
    results = {}
    widest = {}
    for number, executable, measured, baseline, goal, handover, _ in read_table(table):
        key = (executable, handover)
        if key not in results:
            paths = result_files(directory, executable)
            left_out = []
            if handover:
                paths, left_out = runs_to_judge(paths)
            results[key] = (read_results(paths) if paths else None), left_out
        found, left_out = results[key]
        if found is None:
            continue
        if left_out and unsettled is None:
            names = ", ".join(os.path.basename(p)[:-len(".json")] for p in left_out)
            print(f"{executable}: {measured}: left out (cores far apart): {names}")
        described = describe(executable, measured, baseline, found, each_run)
        names = f"{executable}: {measured} / {baseline}"
        if isinstance(described, str):
            print(f"{names}: {described}")
            continue
        ratio, text, (low, high) = described
        if unsettled is not None:
            width = high / low - 1 if low > 0 else float("inf")
            if width > unsettled and width > widest.get(executable, (0,))[0]:
                widest[executable] = (width, f"{measured} / {baseline} [{low:.2f}-{high:.2f}]")
            continue
        if goal == "-":
            verdict = "no goal"
        else:
            limit = float(goal[2:])
            met = ratio <= limit if goal.startswith("<=") else ratio >= limit
            verdict = f"goal {goal[:2]} {goal[2:]}x, {'met' if met else 'NOT met'}"
        print(f"{names} = {text} ({verdict})")
    for executable, (_, pair) in widest.items():
        print(f"{executable} {pair}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
