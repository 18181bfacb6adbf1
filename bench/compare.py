#!/usr/bin/env python3
"""Times tambril against copying its table with cat and against an awk
program doing the same conversion, alternating the runs, and prints the
median wall times, their ratios and the tool's peak resident memory.

    bench/compare.py --tool build/tambril --make-table build/make_table
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command, stdout_path):
    # Write back what earlier runs left dirty, so that no run pays for the
    # one before it.
    os.sync()
    # Opening the output is timed too, as the shell's "> OUT" would be.
    start = time.perf_counter()
    with open(stdout_path, "wb") as out:
        subprocess.run(command, stdout=out, check=True)
    return time.perf_counter() - start


def peak_kib(command, stdout_path):
    """GNU time's maximum resident size of one run, in KiB."""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        return None
    with open(stdout_path, "wb") as out:
        done = subprocess.run([gnu_time, "-f", "%M"] + command, stdout=out,
                              stderr=subprocess.PIPE, check=True)
    return int(done.stderr.split()[-1])


def measure(commands, runs):
    """commands: name -> (argv, stdout path). Each round runs every command
    once, in an order that rotates, so that drift hits all of them alike."""
    names = list(commands)
    times = {name: [] for name in names}
    for name in names:  # one warm-up each: page cache, binaries
        timed(*commands[name])
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(timed(*commands[name]))
    if os.environ.get("TAMBRIL_BENCH_ALL"):
        for name, values in times.items():
            print(f"  {name}: " + " ".join(f"{v * 1000:.0f}" for v in sorted(values)))
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default="build/tambril")
    parser.add_argument("--make-table", default="build/make_table")
    parser.add_argument("--work", default="build/bench", help="folder for the tables and outputs")
    parser.add_argument("--rows", type=int, default=4000000)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--small-runs", type=int, default=300)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    tool = os.path.abspath(args.tool)
    awk = shutil.which("awk")
    work = os.path.abspath(args.work)
    table = os.path.join(work, "table.txt")
    small = os.path.join(work, "small.txt")
    for path, rows in ((table, args.rows), (small, 100)):
        with open(path, "wb") as out:
            subprocess.run([args.make_table, str(rows)], stdout=out, check=True)
    size = os.path.getsize(table)

    def path(name):
        return os.path.join(work, name)

    large = {
        "cat": (["cat", table], path("cat.out")),
        "tambril": ([tool, table, path("tambril.h")], os.devnull),
        "tambril /verbose": ([tool, table, path("verbose.h"), "/verbose"], os.devnull),
        "awk": ([awk, "-f", os.path.join(HERE, "tambril.awk"), table], path("awk.h")),
    }
    medians = measure(large, args.runs)
    peak = peak_kib(large["tambril"][0], os.devnull)

    tiny = {
        "cat": (["cat", small], path("small-cat.out")),
        "tambril": ([tool, small, path("small.h")], os.devnull),
    }
    tiny_medians = measure(tiny, args.small_runs)

    same = open(path("tambril.h"), "rb").read() == open(path("awk.h"), "rb").read()
    cat_time = medians["cat"]
    print(f"table: {args.rows} rows, {size / 2**20:.1f} MiB; {args.runs} runs each, medians")
    for name, seconds in medians.items():
        print(f"  {name:18} {seconds * 1000:8.1f} ms   {seconds / cat_time:5.2f} x cat")
    if peak is not None:
        print(f"  tambril peak resident size: {peak / 1024:.1f} MiB"
              f" (table + {(peak * 1024 - size) / 2**20:.1f} MiB)")
    print(f"  awk header identical to tambril's: {'yes' if same else 'NO'}")
    print(f"100-row table: {args.small_runs} runs each, medians")
    print(f"  cat {tiny_medians['cat'] * 1000:.2f} ms, tambril {tiny_medians['tambril'] * 1000:.2f} ms,"
          f" difference {(tiny_medians['tambril'] - tiny_medians['cat']) * 1000:+.2f} ms")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
