#!/usr/bin/env bash
# Runs the fuzz harnesses of a fuzz build folder.
#   run.sh regression <build>        every harness once over its seed corpus
#   run.sh search <build> [seconds]  every harness for `seconds` (FUZZ_SECONDS,
#                                    60 by default), two at a time, growing a
#                                    corpus under <build>/corpus; findings are
#                                    kept under <build>/findings
# Either way the exit status is 1 when a harness failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode="${1:?regression or search}"
build="$(cd "${2:?the fuzz build folder}" && pwd)"
seconds="${3:-${FUZZ_SECONDS:-60}}"
parallel="${FUZZ_PARALLEL:-2}"

harnesses=()
for program in "$build"/fuzz_*; do
  [ -x "$program" ] && harnesses+=("$(basename "$program")")
done
[ ${#harnesses[@]} -gt 0 ] || { echo "no harnesses in $build"; exit 1; }

regression() {
  local name="${1#fuzz_}"
  "$build/$1" -runs=0 "$here/corpus/$name" >"$build/regression-$name.log" 2>&1 ||
    { tail -n 40 "$build/regression-$name.log"; return 1; }
}

search() {
  local name="${1#fuzz_}"
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  nice -n 10 "$build/$1" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" "$build/corpus/$name" "$here/corpus/$name" \
    >"$build/search-$name.log" 2>&1
  local status=$?
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/search-$name.log" | grep -o '[0-9]*$')"
  echo "$name: ${runs:-?} executions in ${seconds} s$([ $status -ne 0 ] && echo ", FAILED (see $build/search-$name.log)")"
  return $status
}

failed=0
pids=()
for harness in "${harnesses[@]}"; do
  if [ "$mode" = regression ]; then
    regression "$harness" || { echo "$harness failed on its corpus"; failed=1; }
    continue
  fi
  search "$harness" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$mode" = regression ] && echo "$((${#harnesses[@]})) harnesses ran over their corpus"
exit $failed
