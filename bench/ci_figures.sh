#!/usr/bin/env bash
# Prints what CI pays for one `make test`: the wall time of a fresh clone's
# build and test phases with an empty compiler cache, on two cores beside
# eight, and whether each run was green (with the tests that failed).
#
#   bench/ci_figures.sh [--only two|eight] [--busy] [--keep]
#
# Each run gets its own clone of this checkout's HEAD and its own empty
# ccache folder, and is pinned with taskset so that `nproc` (and with it the
# build's and ctest's job counts) is what a machine of that size would see.
# --busy keeps every core outside the pinned set busy with a low-priority
# loop while the runs go, as a shared CI machine would be. --keep leaves the
# clones and their logs and says where. The two runs take about an hour
# together: run this on a machine nothing else needs.
set -euo pipefail

only=""
busy=0
keep=0
while (($#)); do
  case "$1" in
    --only) only="$2"; shift 2 ;;
    --busy) busy=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--only two|eight] [--busy] [--keep]" >&2; exit 2 ;;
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

# "0-1" for two cores, "0-7" for eight (never more than the machine has).
core_set() { echo "0-$(($1 - 1))"; }

# Starts a niced busy loop on every core from $1 up to the machine's last.
busy_from() {
  local core
  for ((core = $1; core < cores; ++core)); do
    taskset -c "$core" nice -n 19 sh -c 'while :; do :; done' &
    loops+=("$!")
  done
}

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f min", s / 60 }'; }

# One run: "<name> <cores>". Leaves "build_wall test_wall status failed" in $result.
run() {
  local name="$1" count="$2"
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
  pin=$(core_set "$count")
  echo "$name: $count cores ($pin), building $(git -C "$clone" log -1 --format='%h')"
  # The build holds back new compiles while the load is high; the loops
  # on the other cores are no load of this run's own.
  local load=$((count * 3 / 2 + ${#loops[@]}))
  local started ended built status=green
  started=$(date +%s.%N)
  CCACHE_DIR="$scratch/$name-ccache" CCACHE_BASEDIR="$clone" taskset -c "$pin" make -C "$clone" LOAD="$load" build > "$scratch/$name-build.log" 2>&1 ||
    status="build failed"
  built=$(date +%s.%N)
  if [[ "$status" == green ]]; then
    CCACHE_DIR="$scratch/$name-ccache" CCACHE_BASEDIR="$clone" taskset -c "$pin" make -C "$clone" LOAD="$load" test > "$scratch/$name-test.log" 2>&1 ||
      status=red
  fi
  ended=$(date +%s.%N)
  local failed=""
  if [[ "$status" == red ]]; then
    failed=$(sed -n '/The following tests FAILED/,$p' "$scratch/$name-test.log" | grep -E '^\s+[0-9]+ - ' | awk '{print $3}' | paste -sd' ' -)
  fi
  result="$(awk -v a="$started" -v b="$built" 'BEGIN { print b - a }') $(awk -v a="$built" -v b="$ended" 'BEGIN { print b - a }')"
  result_status="$status"
  result_failed="$failed"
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
  if ((busy)); then busy_from "$count"; fi
  run "$name" "$count"
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  loops=()
  read -r build_wall test_wall <<< "$result"
  total=$(awk -v a="$build_wall" -v b="$test_wall" 'BEGIN { print a + b }')
  rows[$name]=$(printf '%-6s %-10s %-10s %-10s %s%s' "$count" "$(minutes "$build_wall")" "$(minutes "$test_wall")" \
    "$(minutes "$total")" "$result_status" "${result_failed:+ ($result_failed)}")
done

echo
printf '%-6s %-10s %-10s %-10s %s\n' cores build tests "make test" result
for name in two eight; do
  [[ -n "${rows[$name]:-}" ]] && echo "${rows[$name]}"
done
echo "Wall times of a fresh clone with an empty compiler cache; other cores kept busy: $( ((busy)) && echo yes || echo no)."
