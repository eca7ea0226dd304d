#!/usr/bin/env python3
"""Instructions per iteration of benchmarks, counted by callgrind: the same on a busy machine as on
a quiet one, so a change of code shows apart from the machine's noise.

usage: bench/instructions.py <bench_* executable> <benchmark function> [<benchmark function> ...]

A benchmark function is the name the source gives it (BM_PassProgramSelection); the benchmark runs
filtered to the names that start with it (every argument of it: give BM_SpriteFrame/10000/1 with
--filter to pick one). Each call of the function is counted apart (callgrind dumps after every
call); the last call is the reported run, and its instructions over its iterations is the count:
everything the benchmark thread runs inside the function, setup of that call included (amortised
over its iterations; GL's or a library's work on that thread too). Other threads are not counted.

  --filter REGEX   the benchmark filter (default: ^<function>(/|$))
  --min-time S     seconds each call runs at least under callgrind (default 0.3: it runs about
                   fifty times slower than natively)
"""

import glob
import os
import re
import subprocess
import sys
import tempfile


def totals(path):
    """The instruction total of one callgrind dump."""
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    return None


def count(executable, function, benchmark_filter, min_time):
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "callgrind.out")
        # Benchmarks are file-local functions of the form (anonymous namespace)::BM_x(benchmark::State&)
        # or global ones: either matches.
        pattern = f"*{function}(benchmark::State&)"
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                   f"--toggle-collect={pattern}", f"--dump-after={pattern}",
                   executable, f"--benchmark_filter={benchmark_filter}",
                   f"--benchmark_min_time={min_time}", "--benchmark_format=console"]
        run = subprocess.run(command, capture_output=True, text=True)
        iterations = None
        for line in run.stdout.splitlines():
            fields = line.split()
            if fields and fields[0].startswith(function) and len(fields) >= 6 and fields[5].isdigit():
                iterations = int(fields[5])
        dumps = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
        if iterations is None or not dumps:
            tail = "\n".join(run.stderr.splitlines()[-5:])
            return f"no count ({'no iterations reported' if iterations is None else 'no dump'}): {tail}"
        instructions = totals(dumps[-1])
        if not instructions:
            return "no count: the dump holds no totals"
        return f"{instructions / iterations:,.1f} instructions per iteration ({iterations:,} iterations)"


def main():
    arguments = sys.argv[1:]
    options = {"--filter": None, "--min-time": "0.3"}
    names = []
    while arguments:
        argument = arguments.pop(0)
        if argument in options:
            if not arguments:
                sys.exit(__doc__)
            options[argument] = arguments.pop(0)
        elif argument in ("-h", "--help"):
            print(__doc__)
            return 0
        else:
            names.append(argument)
    if len(names) < 2:
        sys.exit(__doc__)
    executable, functions = names[0], names[1:]
    for function in functions:
        benchmark_filter = options["--filter"] or f"^{re.escape(function)}(/|$)"
        print(f"{function}: {count(executable, function, benchmark_filter, options['--min-time'])}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
