#!/usr/bin/env python3
"""Where two variants of a benchmark run differ in memory, mapping by mapping.

    bench/startup/maps.py DIR VARIANT REFERENCE [--field Pss|Rss|Private_Dirty] [--top N]

DIR holds the memory maps `karvo-bench-startup --maps DIR` kept (<variant>-<round>.smaps, and
<variant>.web-<round>.smaps for the variant's web process: name it as VARIANT.web). For
each mapping (a file by its name, anonymous memory, the heap, the stack) it prints the median
over the rounds of each variant, and the difference, largest first.
"""
import argparse
import collections
import pathlib
import re
import statistics
import sys

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")
FIELD = re.compile(r"^(\w+):\s+(\d+) kB$")


def totals(path, field):
    """kB of `field` per mapping name in one smaps file."""
    sums = collections.Counter()
    name = None
    for line in path.read_text().splitlines():
        header = HEADER.match(line)
        if header:
            name = header.group(1).strip() or "[anonymous]"
            continue
        value = FIELD.match(line)
        if value and value.group(1) == field and name is not None:
            sums[name] += int(value.group(2))
    return sums


def medians(directory, variant, field):
    runs = [totals(path, field) for path in sorted(directory.glob(f"{variant}-[1-9]*.smaps"))]
    if not runs:
        sys.exit(f"maps.py: no maps of {variant} in {directory}")
    names = set().union(*runs)
    return {name: statistics.median(run.get(name, 0) for run in runs) for name in names}, len(runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", type=pathlib.Path)
    parser.add_argument("variant")
    parser.add_argument("reference")
    parser.add_argument("--field", default="Pss")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    mine, runs = medians(args.directory, args.variant, args.field)
    theirs, reference_runs = medians(args.directory, args.reference, args.field)
    print(f"{args.field}, medians in MiB: {args.variant} ({runs} runs) against {args.reference} ({reference_runs} runs)")
    print(f"  total {sum(mine.values()) / 1024:8.1f} {sum(theirs.values()) / 1024:8.1f} "
          f"{(sum(mine.values()) - sum(theirs.values())) / 1024:+8.1f}")
    names = set(mine) | set(theirs)
    rows = sorted(names, key=lambda name: -abs(mine.get(name, 0) - theirs.get(name, 0)))
    for name in rows[: args.top]:
        a, b = mine.get(name, 0), theirs.get(name, 0)
        print(f"  {a / 1024:8.2f} {b / 1024:8.2f} {(a - b) / 1024:+8.2f}  {name}")


if __name__ == "__main__":
    main()
