#!/usr/bin/env bash
# Runs every benchmark program of a build and prints one table of figures:
# operation, size, our time, the baseline's time, their ratio and the goal
# the ratio must meet (marked "met" or "MISSED"). Each program measures its
# operations beside their baselines in the same run.
#
#   [BENCH_CORES=0,1] bench/run_figures.sh [build folder] [extra flags for every program]
#
# BENCH_CORES pins every program, and all it starts (the virtual display,
# the web views' processes), to those cores, as a laptop that gives a desktop
# program two cores while a build runs: `make bench BENCH_CORES=0,1`.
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

pin=()
if [[ -n ${BENCH_CORES:-} ]]; then
  pin=(taskset -c "$BENCH_CORES")
  echo "== pinned to cores $BENCH_CORES" >&2
fi

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in "$build"/elvast_bench_*; do
  [[ -x $program ]] || continue
  echo "== $(basename "$program")" >&2
  "${pin[@]}" "$program" --benchmark_color=false "$@" | tee >(cat >&2) | grep -E '^(figure|note)' >>"$rows" || true
done
# The whole program started as a person starts it, measured from outside.
for script in "$(dirname "$0")"/*/*_figures.py "$(dirname "$0")"/*/*_figures.mjs; do
  [[ -f $script ]] || continue
  echo "== $(basename "$script")" >&2
  case $script in
    *.py) runner=python3 ;;
    *.mjs) runner=node ;;
  esac
  "${pin[@]}" "$runner" "$script" "$build" | tee >(cat >&2) | grep -E '^(figure|note)' >>"$rows" || true
done

# Whether a ratio meets a goal written "≤ x"; a row without a goal, or a
# ratio that is only a bound ("≥ 4.00") against a goal, says so in words.
verdict() {
  local ratio=$1 goal=$2
  [[ $goal == "≤ "* ]] || { echo "-"; return; }
  [[ $ratio =~ ^[0-9.]+$ ]] || { echo "?"; return; }
  awk -v r="$ratio" -v g="${goal#≤ }" 'BEGIN { print (r <= g ? "met" : "MISSED") }'
}

printf '\n%-42s %-30s %12s %14s %7s %7s %s\n' operation size ours baseline ratio goal ""
# A run in which every program only left notes still prints those notes.
{ grep '^figure' "$rows" || true; } | cut -f2- | while IFS=$'\t' read -r operation size ours baseline ratio goal; do
  goal=${goal:--}
  printf '%-42s %-30s %12s %14s %7s %7s %s\n' "$operation" "$size" "$ours" "$baseline" "$ratio" "$goal" \
    "$(verdict "$ratio" "$goal")"
done
grep '^note' "$rows" | cut -f2- | sed 's/^/note: /' || true
