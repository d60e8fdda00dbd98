#!/usr/bin/env bash
# Prints what CI pays for one `make test`: the wall time of a fresh clone's
# build and test phases with an empty compiler cache, on two cores beside
# eight, and whether each run was green (with the tests that failed).
#
#   bench/ci_figures.sh [--only two|eight] [--from N] [--busy] [--keep]
#
# Each run gets its own clone of this checkout's HEAD and its own empty
# ccache folder, and is pinned with taskset so that `nproc` (and with it the
# build's and ctest's job counts) is what a machine of that size would see.
# --from N pins a run to the cores from N on (0 by default), so a shared
# machine can measure on cores nothing else is pinned to.
# --busy keeps every core outside the pinned set busy with a low-priority
# loop while the runs go, as a shared CI machine would be. --keep leaves the
# clones and their logs and says where. The two runs take about an hour
# together: run this on a machine nothing else needs.
set -euo pipefail

only=""
from=0
busy=0
keep=0
while (($#)); do
  case "$1" in
    --only) only="$2"; shift 2 ;;
    --from) from="$2"; shift 2 ;;
    --busy) busy=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--only two|eight] [--from N] [--busy] [--keep]" >&2; exit 2 ;;
  esac
done
case "$only" in ""|two|eight) ;; *) echo "--only takes two or eight" >&2; exit 2 ;; esac

cores=$(nproc)
source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/elvast-ci-figures.XXXXXX")
loops=()
finish() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ((keep)); then echo "The clones and logs are kept in $scratch"; else rm -rf "$scratch"; fi
}
trap finish EXIT

# "6-7" for two cores from the seventh, "0-7" for eight.
core_set() { echo "$2-$(($2 + $1 - 1))"; }

# Starts a niced busy loop on every core outside the $1 cores from $2.
busy_outside() {
  local core
  for ((core = 0; core < cores; ++core)); do
    ((core >= $2 && core < $2 + $1)) && continue
    taskset -c "$core" nice -n 19 sh -c 'while :; do :; done' &
    loops+=("$!")
  done
}

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f min", s / 60 }'; }

# One run: "<name> <cores> <first core>". Leaves the build's and the tests'
# wall times in $result, their CPU time in $result_cpu, and the status.
run() {
  local name="$1" count="$2" first="$3"
  local clone="$scratch/$name"
  git clone --quiet --no-hardlinks "$source_dir" "$clone"
  mkdir -p "$scratch/$name-ccache"
  # The packages a fresh machine installs come first: fetching them is not building.
  (cd "$clone" && ./scripts/install-deps.sh > "$scratch/$name-deps.log" 2>&1) || {
    tail -n 20 "$scratch/$name-deps.log" >&2
    echo "$name: the dependencies could not be installed" >&2
    return 1
  }
  local pin
  pin=$(core_set "$count" "$first")
  echo "$name: $count cores ($pin), building $(git -C "$clone" log -1 --format='%h') from $(date -u +%H:%M) UTC"
  # `make` weighs the machine's load against all of its cores, so the loops
  # on the other cores do not hold its compiles back.
  local status=green
  local build_time="$scratch/$name-build.time" test_time="$scratch/$name-test.time"
  CCACHE_DIR="$scratch/$name-ccache" CCACHE_BASEDIR="$clone" taskset -c "$pin" \
    /usr/bin/time -f '%e %U %S' -o "$build_time" make -C "$clone" build > "$scratch/$name-build.log" 2>&1 ||
    status="build failed"
  echo "0 0 0" > "$test_time"
  if [[ "$status" == green ]]; then
    echo "$name: built, testing from $(date -u +%H:%M) UTC"
    CCACHE_DIR="$scratch/$name-ccache" CCACHE_BASEDIR="$clone" taskset -c "$pin" \
      /usr/bin/time -f '%e %U %S' -o "$test_time" make -C "$clone" test > "$scratch/$name-test.log" 2>&1 ||
      status=red
  fi
  local failed=""
  if [[ "$status" == red ]]; then
    # A run that failed before listing its failures lists nothing.
    failed=$(sed -n '/The following tests FAILED/,$p' "$scratch/$name-test.log" | awk '/^\s+[0-9]+ - / {print $3}' | paste -sd' ' -)
    [[ -n "$failed" ]] || failed="see $scratch/$name-test.log"
    keep=1
  elif [[ "$status" != green ]]; then
    failed="see $scratch/$name-build.log"
    keep=1
  fi
  # /usr/bin/time writes its figures on the last line, after any note of a
  # failed command.
  local build_wall build_user build_sys test_wall test_user test_sys
  read -r build_wall build_user build_sys < <(tail -n 1 "$build_time")
  read -r test_wall test_user test_sys < <(tail -n 1 "$test_time")
  result="$build_wall $test_wall"
  result_cpu=$(awk -v a="$build_user" -v b="$build_sys" -v c="$test_user" -v d="$test_sys" 'BEGIN { print a + b + c + d }')
  result_status="$status"
  result_failed="$failed"
  if [[ -f "$clone/build/Testing/Temporary/CTestCostData.txt" ]]; then
    echo "$name: the longest tests (s):"
    awk 'NF == 3 { printf "  %7.1f %s\n", $3, $1 }' "$clone/build/Testing/Temporary/CTestCostData.txt" | sort -rn | head -n 8
  fi
}

echo "Measuring $(git -C "$source_dir" log -1 --format='%h %s' | cut -c1-72) on a machine of $cores cores"
declare -A rows
for name in two eight; do
  [[ -n "$only" && "$only" != "$name" ]] && continue
  count=$([[ "$name" == two ]] && echo 2 || echo 8)
  if ((count > cores)); then
    echo "$name: skipped, the machine has $cores cores"
    continue
  fi
  first=$([[ "$name" == two ]] && echo "$from" || echo 0)
  if ((first + count > cores)); then
    echo "$name: skipped, the machine has no cores $first to $((first + count - 1))"
    continue
  fi
  if ((busy)); then busy_outside "$count" "$first"; fi
  run "$name" "$count" "$first"
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  loops=()
  read -r build_wall test_wall <<< "$result"
  total=$(awk -v a="$build_wall" -v b="$test_wall" 'BEGIN { print a + b }')
  rows[$name]=$(printf '%-6s %-10s %-10s %-10s %-10s %s%s' "$count" "$(minutes "$build_wall")" "$(minutes "$test_wall")" \
    "$(minutes "$total")" "$(minutes "$result_cpu")" "$result_status" "${result_failed:+ ($result_failed)}")
done

echo
printf '%-6s %-10s %-10s %-10s %-10s %s\n' cores build tests "make test" CPU result
for name in two eight; do
  [[ -n "${rows[$name]:-}" ]] && echo "${rows[$name]}"
done
echo "Wall times of a fresh clone with an empty compiler cache; other cores kept busy: $( ((busy)) && echo yes || echo no)."
