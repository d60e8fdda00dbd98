#!/usr/bin/env bash
# Runs every benchmark program of a build and prints one table of figures:
# operation, size, our time, the baseline's time and their ratio. Each
# program measures its operations beside their baselines in the same run.
#
#   bench/run_figures.sh [build folder] [extra flags for every program]
#
# The generated Memory accounts are kept in <build>/bench-data and reused;
# the first run makes them (the largest, of 190,000 records, takes several
# minutes).
# Figures are only worth reading on a quiet machine. A program that cannot
# measure a row (a reference server not installed) prints a note instead.
set -euo pipefail

build=${1:-build}
shift || true
export ELVAST_BENCH_DATA=${ELVAST_BENCH_DATA:-$(realpath "$build")/bench-data}
mkdir -p "$ELVAST_BENCH_DATA"

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in "$build"/elvast_bench_*; do
  [[ -x $program ]] || continue
  echo "== $(basename "$program")" >&2
  "$program" --benchmark_color=false "$@" | tee /dev/stderr | grep -E '^(figure|note)' >>"$rows" || true
done
# The whole program started as a person starts it, measured from outside.
for script in "$(dirname "$0")"/*/*_figures.py "$(dirname "$0")"/*/*_figures.mjs; do
  [[ -f $script ]] || continue
  echo "== $(basename "$script")" >&2
  case $script in
    *.py) runner=python3 ;;
    *.mjs) runner=node ;;
  esac
  "$runner" "$script" "$build" | tee /dev/stderr | grep -E '^(figure|note)' >>"$rows" || true
done

printf '\n%-34s %16s %12s %12s %7s\n' operation size ours baseline ratio
# A run in which every program only left notes still prints those notes.
{ grep '^figure' "$rows" || true; } | cut -f2- | while IFS=$'\t' read -r operation size ours baseline ratio; do
  printf '%-34s %16s %12s %12s %7s\n' "$operation" "$size" "$ours" "$baseline" "$ratio"
done
grep '^note' "$rows" | cut -f2- | sed 's/^/note: /' || true
