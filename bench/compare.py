#!/usr/bin/env python3
"""Times tambril against the least a conversion can cost (bench/limit.cc: map
the table, one memchr pass, write as many bytes as the header has, rename),
against the same with the write-out to disk started early, as tambril starts
it, against copying the table with cat, and against the same conversion in
awk (bench/tambril.awk) and in Python (bench/tambril.py). Every shape of
table runs in rounds; each round runs every command once, in a shuffled
order, and the ratios of each round are taken, so that drift of the machine
hits all commands alike. Prints the medians of the per-round ratios, their
spread (the middle half of the rounds) and tambril's peak resident memory;
against the early limit also the ratio of processor time (user and system).
Figures hold only on a quiet machine: other work slows every command alike
and draws the ratios toward 1, so a shape whose start or end sees a
one-minute load average above --max-load (1) has every figure marked *.

    bench/compare.py --build build [--cold] [--baseline OTHER_BUILD]

With --cold the table is put out of the page cache before every command, so
that each reads it from the disk. With --baseline the tambril of another
build runs in the same rounds, for a before-and-after ratio.
"""

import argparse
import os
import random
import shutil
import platform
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
    ("800k realistic rows", ["800000", "--realistic"], 11),
    ("2M realistic long rows", ["2000000", "--realistic", "--long-rows"], 11),
]
MAIN_SHAPE = SHAPES[2][0]


class Timing:
    """A run's wall time and processor time (user and system), in seconds."""

    def __init__(self, wall, cpu):
        self.wall = wall
        self.cpu = cpu


def evict(path):
    """Puts the (written back, so clean) file's pages out of the page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed(command, stdout_path, cold_path=None):
    # Write back what earlier runs left dirty, so that no run pays for the
    # one before it.
    os.sync()
    if cold_path:
        evict(cold_path)
    # Opening the output is timed too, as the shell's "> OUT" would be.
    start = time.perf_counter()
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(command, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, command)
    return Timing(time.perf_counter() - start, usage.ru_utime + usage.ru_stime)


def peak_kib(command):
    """GNU time's maximum resident size of one run, in KiB."""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        return None
    done = subprocess.run([gnu_time, "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True)
    return int(done.stderr.split()[-1])


def rounds_of(commands, rounds, rng, cold_path):
    """commands: name -> (argv, stdout path). Per-round times of each."""
    names = list(commands)
    for name in names:  # one warm-up each: page cache, binaries
        timed(*commands[name])
    times = {name: [] for name in names}
    for _ in range(rounds):
        order = names[:]
        rng.shuffle(order)
        for name in order:
            times[name].append(timed(*commands[name], cold_path))
    return times


def ratio_summary(times, name, against, kind="wall"):
    ratios = sorted(getattr(a, kind) / max(getattr(b, kind), 1e-6)
                    for a, b in zip(times[name], times[against]))
    if len(ratios) >= 4:
        quartiles = statistics.quantiles(ratios, n=4)
        low, high = quartiles[0], quartiles[2]
    else:
        low, high = ratios[0], ratios[-1]
    return statistics.median(ratios), low, high


def processor_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "an unknown processor"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--work", default=None, help="folder for the tables (default BUILD/bench)")
    parser.add_argument("--rounds", type=float, default=1.0,
                        help="scale the number of rounds of every shape")
    parser.add_argument("--shapes", default="", help="only shapes whose name holds this")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cold", action="store_true",
                        help="put the table out of the page cache before every command")
    parser.add_argument("--baseline", default=None,
                        help="another build folder whose tambril runs in the same rounds")
    parser.add_argument("--no-scripts", action="store_true",
                        help="leave out awk and Python (quicker)")
    parser.add_argument("--max-load", type=float, default=1.0,
                        help="mark every figure of a shape whose start or end saw a higher"
                             " one-minute load average (default 1)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "tambril")
    limit = os.path.join(build, "limit")
    make_table = os.path.join(build, "make_table")
    work = os.path.abspath(args.work or os.path.join(build, "bench"))
    os.makedirs(work, exist_ok=True)
    awk = None if args.no_scripts else shutil.which("awk")
    baseline = os.path.join(os.path.abspath(args.baseline), "tambril") if args.baseline else None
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
        if baseline:
            commands["baseline"] = ([baseline, table, path("baseline.h")], os.devnull)
        if awk:
            commands["awk"] = ([awk, "-f", os.path.join(HERE, "tambril.awk"), table],
                               path("awk.h"))
            commands["python"] = ([sys.executable, os.path.join(HERE, "tambril.py"), table,
                                   path("python.h")], os.devnull)
        if shape == MAIN_SHAPE:
            commands["tambril /verbose"] = ([tool, table, path("verbose.h"), "/verbose"],
                                            os.devnull)
        load_before = os.getloadavg()[0]
        times = rounds_of(commands, max(3, int(rounds * args.rounds)), rng,
                          table if args.cold else None)
        load = max(load_before, os.getloadavg()[0])
        row = {"shape": shape, "size": size, "rounds": len(times["tambril"]), "load": load,
               "tambril ms": statistics.median(t.wall for t in times["tambril"]) * 1000,
               "limit early cpu": ratio_summary(times, "tambril", "limit early", "cpu")}
        for against in ("limit", "limit early", "cat", "baseline", "awk", "python"):
            if against in times:
                row[against] = ratio_summary(times, "tambril", against)
        if "awk" in times:
            header = open(path("tambril.h"), "rb").read()
            row["scripts same"] = (header == open(path("awk.h"), "rb").read()
                                   and header == open(path("python.h"), "rb").read())
        if "tambril /verbose" in times:
            row["verbose"] = ratio_summary(times, "tambril /verbose", "cat")
            row["peak"] = peak_kib([tool, table, path("tambril.h")])
        rows.append(row)

    def cell(summary, mark=""):
        median, low, high = summary
        return f"{median:.2f}{mark} ({low:.2f}-{high:.2f})"

    columns = [("limit early", "tambril / limit, early write-out"),
               ("limit early cpu", "the same, processor time"), ("limit", "tambril / limit"),
               ("cat", "tambril / cat"), ("awk", "tambril / awk"), ("python", "tambril / Python"),
               ("baseline", "tambril / baseline")]
    columns = [(key, title) for key, title in columns if any(key in row for row in rows)]
    print("| table | size | rounds | tambril | " + " | ".join(title for _, title in columns) + " |")
    print("|---|---|---|---|" + "---|" * len(columns))
    for row in rows:
        mark = " *" if row["load"] > args.max_load else ""
        cells = [cell(row[key], mark) if key in row else "" for key, _ in columns]
        print(f"| {row['shape']} | {row['size'] / 2**20:.1f} MiB | {row['rounds']} |"
              f" {row['tambril ms']:.2f} ms | " + " | ".join(cells) + " |")
    print("Ratios are medians of per-round ratios; in brackets the middle half of the rounds.")
    print("The early write-out limit also starts the write-out to disk every 8 MiB, as tambril")
    print("does when it replaces a file."
          + (" The table was out of the page cache before every command." if args.cold else ""))
    print(f"Machine: {processor_model()}, {os.cpu_count()} processors, {platform.platform()}.")
    busy = [row for row in rows if row["load"] > args.max_load]
    if busy:
        print(f"* The machine was busy (load average up to {max(r['load'] for r in busy):.2f},"
              f" above {args.max_load:g}) at the start or end of {len(busy)} shape(s): every"
              " command there was slowed alike, which draws the ratios toward 1. Do not quote"
              " these figures; measure again on a quiet machine.")
    ok = True
    for row in rows:
        if "scripts same" in row and not row["scripts same"]:
            print(f"{row['shape']}: the awk or Python header differs from tambril's")
            ok = False
        if "verbose" in row:
            print(f"{row['shape']}: tambril /verbose / cat {cell(row['verbose'])}")
            if row["peak"] is not None:
                print(f"  tambril peak resident size {row['peak'] / 1024:.1f} MiB"
                      f" (table + {(row['peak'] * 1024 - row['size']) / 2**20:.1f} MiB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
