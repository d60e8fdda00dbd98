#!/usr/bin/env bash
# Prints the build's cost as figures to watch while the code grows: the CPU
# and wall time of a clean build from a fresh clone with an empty compiler
# cache, the size of the build folder it leaves, and the time of the rebuild
# after one mid-level source file changes.
#
#   bench/build_figures.sh [--jobs N] [--keep]
#
# The clone is made from this checkout's HEAD in a temporary folder and
# removed at the end (--keep leaves it and says where). The compiler cache is
# off, so neither a warm cache nor the cache's own cost changes the figures.
# A clean build is expensive: run it on a quiet machine.
# bench/object_times.py weighs single objects, which is far cheaper when
# choosing what to change.
set -euo pipefail

jobs=$(nproc)
keep=0
while (($#)); do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--jobs N] [--keep]" >&2; exit 2 ;;
  esac
done

# The file touched for the rebuild: a module in the middle of the dependency
# graph, whose change relinks the program and several test programs.
touched=app/src/memory/records/record_create.cpp

source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/elvast-build-figures.XXXXXX")
if ((keep)); then
  trap 'echo "The clone is kept in $scratch"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi

git clone --quiet --no-hardlinks "$source_dir" "$scratch/elvast"
cd "$scratch/elvast"
export CCACHE_DISABLE=1
# The clone's own pinned front-end packages, as a fresh machine installs them
# (installed before the clock starts: fetching them is not building).
./scripts/install-deps.sh > "$scratch/deps.log" 2>&1 || { cat "$scratch/deps.log" >&2; exit 1; }

# Runs a command under /usr/bin/time and leaves "user sys wall" in $figures.
timed() {
  local out="$scratch/time.txt"
  /usr/bin/time -f '%U %S %e' -o "$out" "$@" > "$scratch/build.log" 2>&1 || {
    tail -n 40 "$scratch/build.log" >&2
    echo "build failed: $*" >&2
    exit 1
  }
  figures=$(tail -n 1 "$out")
}

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f min", s / 60 }'; }

echo "Measuring $(git log -1 --format='%h %s' | cut -c1-72)"
echo "on $(nproc) cores, building with $jobs jobs, load now $(cut -d' ' -f1-3 /proc/loadavg)"

timed cmake -S . -B build -G Ninja
timed cmake --build build -j "$jobs"
read -r user sys wall <<< "$figures"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
objects=$(find build -name '*.o' | wc -l)
size=$(du -sb build | cut -f1)

sleep 1  # a touched file must look newer than its object to ninja
touch "$touched"
timed cmake --build build -j "$jobs"
read -r inc_user inc_sys inc_wall <<< "$figures"

cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
echo
printf '%-44s %s (user %s, sys %s)\n' "clean build, CPU time:" "$(minutes "$cpu")" "$(minutes "$user")" "$(minutes "$sys")"
printf '%-44s %s\n' "clean build, wall time:" "$(minutes "$wall")"
printf '%-44s %s\n' "load average when the clean build ended:" "$load_after"
printf '%-44s %s\n' "objects compiled:" "$objects"
printf '%-44s %.2f GB\n' "build folder:" "$(awk -v b="$size" 'BEGIN { print b / 1e9 }')"
printf '%-44s %s s wall (CPU %s s)\n' "rebuild after touching $(basename "$touched"):" "$inc_wall" \
  "$(awk -v u="$inc_user" -v s="$inc_sys" 'BEGIN { print u + s }')"
