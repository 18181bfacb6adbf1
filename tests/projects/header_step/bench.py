#!/usr/bin/env python3
"""What the CMake function costs around the tool, in processor time.

Builds this project (--tables small tables, each made into a header that a
program lists but does not include) against an installed tambril, then
edits every table and rebuilds, in rounds: a translation edit (the tool
runs, the header stays), an identifier edit (the header is replaced).
Reports the tool's own processor time per run and the build's processor
time per regenerated header, less what a build with nothing to do costs,
each the median over the rounds.

  python3 tests/projects/header_step/bench.py --prefix STAGE [--generator Ninja]
      [--functions OTHER/TambrilFunctions.cmake] [--tables 30] [--rounds 5]
"""
import argparse
import os
import resource
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def cpu_of(command, **kwargs):
    before = children_cpu()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return children_cpu() - before


def write_tables(build, tables, ids, text):
    for i in range(1, tables + 1):
        rows = "".join(f"{ids}{i}_{r}\t{text} {r}\tautre {r}\r\n" for r in range(10))
        with open(os.path.join(build, f"table{i}.txt"), "w", newline="") as f:
            f.write(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True, help="where tambril is installed")
    parser.add_argument("--generator", default="Unix Makefiles")
    parser.add_argument("--functions", help="a TambrilFunctions.cmake to use instead")
    parser.add_argument("--tables", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="header_step.")
    prefix = os.path.join(work, "stage")
    shutil.copytree(args.prefix, prefix, symlinks=True)
    if args.functions:
        shutil.copy(args.functions, os.path.join(prefix, "lib/cmake/Tambril/TambrilFunctions.cmake"))
    build = os.path.join(work, "build")
    os.makedirs(build)
    write_tables(build, args.tables, "ID", "text")
    subprocess.run(["cmake", "-S", HERE, "-B", build, "-G", args.generator,
                    f"-DCMAKE_PREFIX_PATH={prefix}", f"-DTABLES={args.tables}"],
                   check=True, stdout=subprocess.DEVNULL)
    make = ["cmake", "--build", build]
    subprocess.run(make, check=True, stdout=subprocess.DEVNULL)

    tool = os.path.join(prefix, "bin", "tambril")
    table = os.path.join(build, "table1.txt")
    runs = 200
    tool_cpu = cpu_of(["sh", "-c", f"for i in $(seq {runs}); do {tool} {table} {work}/t.h; done"])
    tool_cpu -= cpu_of(["sh", "-c", f"for i in $(seq {runs}); do :; done"])
    tool_cpu /= runs

    def noop():
        return cpu_of(make)

    translation, identifier, idle = [], [], []
    ids = "ID"
    median = lambda values: sorted(values)[len(values) // 2]
    for r in range(args.rounds):
        idle.append(noop())
        write_tables(build, args.tables, ids, f"text {r}")
        translation.append(cpu_of(make))
        ids = f"R{r}ID"
        write_tables(build, args.tables, ids, f"text {r}")
        identifier.append(cpu_of(make))
    idle = median(idle)
    t_step = (median(translation) - idle) / args.tables
    i_step = (median(identifier) - idle) / args.tables
    print(f"{args.generator}, {args.tables} tables, median of {args.rounds} rounds")
    print(f"  tool alone:                          {tool_cpu * 1000:6.2f} ms")
    print(f"  build with nothing to do:            {idle * 1000:6.2f} ms")
    for name, step in (("translation edit", t_step), ("identifier edit", i_step)):
        print(f"  per header, {name + ':':17} {step * 1000:6.2f} ms = {step / tool_cpu:4.1f} x the tool,"
              f" {(step - tool_cpu) / tool_cpu:4.1f} x around it")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
