#!/usr/bin/env python3
"""Compiles a sample of the build's objects again, without the compiler cache,
and prints the CPU time (user + sys) and object size of each, slowest first.

    bench/object_times.py [--build DIR] [--sample N] [--filter REGEX]
                          [--jobs N] [--seed N] [--add=FLAGS] [--drop=REGEX]

The sample is drawn the same way for the same seed, so two runs compare like
with like. --add appends flags to every command (last, so they win) and --drop
removes the flags that match (a dropped -include takes its file along), so one
run weighs a lever against the build as it is configured, e.g.
--drop='-include|-Winvalid-pch' --add='-O1'. --sample 0 takes every object
that matches --filter. Objects go to a scratch folder; the build folder is not
touched.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shlex
import subprocess
import tempfile


def compile_one(entry, scratch, add, drop):
    args = shlex.split(entry["command"])
    out = os.path.join(scratch, re.sub(r"[^A-Za-z0-9_.]", "_", entry["file"]) + ".o")
    kept = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg == "-o":
            kept += ["-o", out]
            skip = True
            continue
        if drop and re.fullmatch(drop, arg):
            # A dropped -include takes its file along.
            skip = arg == "-include"
            continue
        kept.append(arg)
    kept += add
    # The CPU time of one child is read from wait4's usage, so parallel
    # compiles do not blur one another's figures.
    proc = subprocess.Popen(kept, cwd=entry["directory"], stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        return entry["file"], None, 0, err[:2000]
    size = os.path.getsize(out)
    return entry["file"], usage.ru_utime + usage.ru_stime, size, ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sample", type=int, default=40)
    parser.add_argument("--filter", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--add", default="")
    parser.add_argument("--drop", default="")
    opts = parser.parse_args()

    with open(os.path.join(opts.build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if re.search(opts.filter, e["file"])]
    entries.sort(key=lambda e: e["file"])
    random.Random(opts.seed).shuffle(entries)
    entries = entries[: opts.sample] if opts.sample > 0 else entries
    add = shlex.split(opts.add)

    results = []
    with tempfile.TemporaryDirectory() as scratch:
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            for file, cpu, size, err in pool.map(
                lambda e: compile_one(e, scratch, add, opts.drop), entries
            ):
                if cpu is None:
                    print(f"FAILED {file}\n{err}")
                    continue
                results.append((cpu, size, file))
    results.sort(reverse=True)
    root = os.path.commonpath([r[2] for r in results]) if results else ""
    for cpu, size, file in results:
        print(f"{cpu:7.2f} s {size / 1e6:7.2f} MB  {os.path.relpath(file, root)}")
    total = sum(r[0] for r in results)
    n = len(results) or 1
    print(f"{len(results)} objects: {total:.1f} s CPU, {total / n:.2f} s each, "
          f"{sum(r[1] for r in results) / n / 1e6:.2f} MB each")


if __name__ == "__main__":
    main()
