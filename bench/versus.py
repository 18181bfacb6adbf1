#!/usr/bin/env python3
"""Times convert_bench of two builds against each other: for every benchmark
of the filter, each round runs it once in each build, in a shuffled order,
and takes the ratio of the two times (new / old), so that drift of a busy
machine hits both alike. Prints per benchmark the median ratio, the middle
half of the rounds and both median times.

With --together, each round runs the two builds at the same moment, each on
one of two processors (swapped from round to round): on a machine whose
speed drifts within seconds, that tells two builds apart where one after
the other does not.

    bench/versus.py --old build-old --new build --rounds 10 --filter '/2$'
    bench/versus.py --old build-old --new build --rounds 12 --together 3,9
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys


def start(binary, name, min_time, cpu=None):
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    return subprocess.Popen(
        [binary, f"--benchmark_filter=^{name}$", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=pin)


def time_of(process):
    out, _ = process.communicate()
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, process.args)
    return json.loads(out)["benchmarks"][0]["real_time"]


def run_once(binary, name, min_time):
    return time_of(start(binary, name, min_time))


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
    parser.add_argument("--together", metavar="CPU,CPU",
                        help="run both builds at once, on these two processors")
    args = parser.parse_args()
    cpus = [int(cpu) for cpu in args.together.split(",")] if args.together else None
    if cpus is not None and (len(cpus) != 2 or cpus[0] == cpus[1]):
        parser.error("--together takes two different processors, such as 3,9")
    builds = {"old": os.path.join(args.old, "convert_bench"),
              "new": os.path.join(args.new, "convert_bench")}
    rng = random.Random(args.seed)
    names = names_of(builds["new"], args.filter)
    times = {(name, build): [] for name in names for build in builds}
    for round_number in range(args.rounds):
        for name in names:
            if cpus is not None:
                pair = cpus if round_number % 2 == 0 else cpus[::-1]
                running = {build: start(builds[build], name, args.min_time, cpu)
                           for build, cpu in zip(builds, pair)}
                for build, process in running.items():
                    times[(name, build)].append(time_of(process))
                continue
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
