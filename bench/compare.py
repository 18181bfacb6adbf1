#!/usr/bin/env python3
"""Times tambril against the least a conversion can cost (bench/limit.cc: map
the table, one memchr pass, write as many bytes as the header has, rename),
against the same with the write-out to disk started early, as tambril starts
it, against copying the table with cat and, on the main table, against an awk
program doing the same conversion. Every shape of table runs in rounds; each
round runs every command once, in a shuffled order, and the ratios of each
round are taken, so that drift of the machine hits all commands alike. Prints
the medians of the per-round ratios, their spread (the middle half of the
rounds) and tambril's peak resident memory.

    bench/compare.py --build build
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name, make_table arguments, rounds (small tables need many for a stable median)
SHAPES = [
    ("100 rows", ["100"], 400),
    ("10k rows", ["10000"], 200),
    ("4M rows, 3 columns, 2 % empty", ["4000000"], 11),
    ("8M short rows", ["8000000", "--short"], 11),
    ("4M rows, 90 % empty", ["4000000", "--empty", "90"], 11),
    ("1M rows, 230-byte identifiers", ["1000000", "--id-length", "230"], 11),
]
MAIN_SHAPE = SHAPES[2][0]


def timed(command, stdout_path):
    # Write back what earlier runs left dirty, so that no run pays for the
    # one before it.
    os.sync()
    # Opening the output is timed too, as the shell's "> OUT" would be.
    start = time.perf_counter()
    with open(stdout_path, "wb") as out:
        subprocess.run(command, stdout=out, check=True)
    return time.perf_counter() - start


def peak_kib(command):
    """GNU time's maximum resident size of one run, in KiB."""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        return None
    done = subprocess.run([gnu_time, "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True)
    return int(done.stderr.split()[-1])


def rounds_of(commands, rounds, rng):
    """commands: name -> (argv, stdout path). Per-round times of each."""
    names = list(commands)
    for name in names:  # one warm-up each: page cache, binaries
        timed(*commands[name])
    times = {name: [] for name in names}
    for _ in range(rounds):
        order = names[:]
        rng.shuffle(order)
        for name in order:
            times[name].append(timed(*commands[name]))
    return times


def ratio_summary(times, name, against):
    ratios = sorted(a / b for a, b in zip(times[name], times[against]))
    if len(ratios) >= 4:
        quartiles = statistics.quantiles(ratios, n=4)
        low, high = quartiles[0], quartiles[2]
    else:
        low, high = ratios[0], ratios[-1]
    return statistics.median(ratios), low, high


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--work", default=None, help="folder for the tables (default BUILD/bench)")
    parser.add_argument("--rounds", type=float, default=1.0,
                        help="scale the number of rounds of every shape")
    parser.add_argument("--shapes", default="", help="only shapes whose name holds this")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "tambril")
    limit = os.path.join(build, "limit")
    make_table = os.path.join(build, "make_table")
    work = os.path.abspath(args.work or os.path.join(build, "bench"))
    os.makedirs(work, exist_ok=True)
    awk = shutil.which("awk")
    rng = random.Random(args.seed)

    def path(name):
        return os.path.join(work, name)

    rows = []
    for shape, table_args, rounds in SHAPES:
        if args.shapes not in shape:
            continue
        table = path("table.txt")
        with open(table, "wb") as out:
            subprocess.run([make_table] + table_args, stdout=out, check=True)
        size = os.path.getsize(table)
        subprocess.run([tool, table, path("tambril.h")], stdout=subprocess.DEVNULL, check=True)
        header_size = os.path.getsize(path("tambril.h"))
        commands = {
            "tambril": ([tool, table, path("tambril.h")], os.devnull),
            "limit": ([limit, table, path("limit.h"), str(header_size)], os.devnull),
            "limit early": ([limit, table, path("limit.h"), str(header_size), "early"],
                            os.devnull),
            "cat": (["cat", table], path("cat.out")),
        }
        if shape == MAIN_SHAPE and awk:
            commands["awk"] = ([awk, "-f", os.path.join(HERE, "tambril.awk"), table],
                               path("awk.h"))
            commands["tambril /verbose"] = ([tool, table, path("verbose.h"), "/verbose"],
                                            os.devnull)
        times = rounds_of(commands, max(3, int(rounds * args.rounds)), rng)
        row = {"shape": shape, "size": size, "rounds": len(times["tambril"]),
               "tambril ms": statistics.median(times["tambril"]) * 1000}
        for against in ("limit", "limit early", "cat"):
            row[against] = ratio_summary(times, "tambril", against)
        if "awk" in times:
            row["awk"] = ratio_summary(times, "awk", "cat")
            row["verbose"] = ratio_summary(times, "tambril /verbose", "cat")
            same = open(path("tambril.h"), "rb").read() == open(path("awk.h"), "rb").read()
            row["awk same"] = same
            row["peak"] = peak_kib([tool, table, path("tambril.h")])
        rows.append(row)

    def cell(summary):
        median, low, high = summary
        return f"{median:.2f} ({low:.2f}-{high:.2f})"

    print("| table | size | rounds | tambril | tambril / limit | tambril / limit, early"
          " write-out | tambril / cat |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print(f"| {row['shape']} | {row['size'] / 2**20:.1f} MiB | {row['rounds']} |"
              f" {row['tambril ms']:.2f} ms | {cell(row['limit'])} | {cell(row['limit early'])} |"
              f" {cell(row['cat'])} |")
    print("Ratios are medians of per-round ratios; in brackets the middle half of the rounds.")
    print("The early write-out limit also starts the write-out to disk every 8 MiB, as tambril")
    print("does when it replaces a file.")
    ok = True
    for row in rows:
        if "awk" in row:
            print(f"{row['shape']}: awk / cat {cell(row['awk'])},"
                  f" tambril /verbose / cat {cell(row['verbose'])},"
                  f" awk's header identical to tambril's: {'yes' if row['awk same'] else 'NO'}")
            ok = ok and row["awk same"]
            if row["peak"] is not None:
                print(f"  tambril peak resident size {row['peak'] / 1024:.1f} MiB"
                      f" (table + {(row['peak'] * 1024 - row['size']) / 2**20:.1f} MiB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
