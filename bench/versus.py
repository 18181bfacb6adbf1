#!/usr/bin/env python3
"""Times convert_bench of two builds against each other: for every benchmark
of the filter, each round runs it once in each build, in a shuffled order,
and takes the ratio of the two times (new / old), so that drift of a busy
machine hits both alike. Prints per benchmark the median ratio, the middle
half of the rounds and both median times.

    bench/versus.py --old build-old --new build --rounds 10 --filter '/2$'
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys


def run_once(binary, name, min_time):
    done = subprocess.run(
        [binary, f"--benchmark_filter=^{name}$", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    found = json.loads(done.stdout)["benchmarks"]
    return found[0]["real_time"]


def names_of(binary, pattern):
    done = subprocess.run([binary, "--benchmark_list_tests", f"--benchmark_filter={pattern}"],
                          stdout=subprocess.PIPE, check=True, text=True)
    return done.stdout.split()


def spread(values):
    values = sorted(values)
    if len(values) >= 4:
        quartiles = statistics.quantiles(values, n=4)
        return statistics.median(values), quartiles[0], quartiles[2]
    return statistics.median(values), values[0], values[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", required=True, help="build folder of the version to beat")
    parser.add_argument("--new", required=True, help="build folder of the new version")
    parser.add_argument("--filter", default=".", help="benchmarks to time (a regular expression)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--min-time", default="0.2", help="seconds per benchmark run")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    builds = {"old": os.path.join(args.old, "convert_bench"),
              "new": os.path.join(args.new, "convert_bench")}
    rng = random.Random(args.seed)
    names = names_of(builds["new"], args.filter)
    times = {(name, build): [] for name in names for build in builds}
    for _ in range(args.rounds):
        for name in names:
            order = list(builds)
            rng.shuffle(order)
            for build in order:
                times[(name, build)].append(run_once(builds[build], name, args.min_time))
    print("| benchmark | new / old | old | new |")
    print("|---|---|---|---|")
    for name in names:
        old, new = times[(name, "old")], times[(name, "new")]
        ratio = spread([n / o for n, o in zip(new, old)])
        print(f"| {name} | {ratio[0]:.3f} ({ratio[1]:.3f}-{ratio[2]:.3f}) |"
              f" {statistics.median(old) / 1e6:.2f} ms | {statistics.median(new) / 1e6:.2f} ms |")
    print(f"{args.rounds} rounds; in brackets the middle half of the per-round ratios.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
