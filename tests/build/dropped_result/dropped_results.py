#!/usr/bin/env python3
"""Compiles a file once with every dropped call in it turned on and checks
that the compiler refuses each of them, on its own line.

    dropped_results.py SOURCE -- COMPILER ARGS...

Each `#ifdef DROP_<NAME>` in SOURCE guards one dropped call on the line after
it. All of them are compiled in one run, since the project's headers are most
of each compile: the run must fail with a dropped-result error on every such
line and on no other. Exits 1 and says which line went unnoticed otherwise.
"""
import re
import subprocess
import sys

DROPPED = re.compile(r"ignoring returned value of type[^\n]*Result[^\n]*nodiscard")


def guarded_lines(source):
    """{name: line of the dropped call} for each DROP_ guard of the file."""
    found = {}
    with open(source, encoding="utf-8") as text:
        lines = text.read().split("\n")
    for number, line in enumerate(lines, start=1):
        match = re.fullmatch(r"\s*#ifdef (DROP_\w+)\s*", line)
        if match:
            found[match.group(1)] = number + 1
    return found


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    source, compiler = sys.argv[1], sys.argv[3:]
    drops = guarded_lines(source)
    if not drops:
        print(f"{source} guards no dropped call with #ifdef DROP_...", file=sys.stderr)
        return 1
    run = subprocess.run(compiler + [f"-D{name}" for name in drops] + [source],
                         capture_output=True, text=True)
    name = re.escape(source.rsplit("/", 1)[-1])
    refused = {int(match.group(1)) for match in re.finditer(rf"{name}:(\d+):\d+: [^\n]*", run.stderr)
               if DROPPED.search(match.group(0))}
    faults = [f"{drop} (line {line}) was not refused" for drop, line in drops.items() if line not in refused]
    faults += [f"line {line} was refused but drops nothing" for line in sorted(refused - set(drops.values()))]
    if run.returncode == 0:
        faults.append("the compile succeeded")
    for fault in faults:
        print(fault)
    if faults:
        print(run.stderr)
        return 1
    print(f"{len(drops)} dropped results refused: {', '.join(drops)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
