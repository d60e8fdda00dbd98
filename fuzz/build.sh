#!/usr/bin/env bash
# Configures and builds the fuzz harnesses with clang into <build folder>,
# then runs them: `regression` once over the seed corpus, `search` for
# FUZZ_SECONDS each (see run.sh).
#   fuzz/build.sh <build folder> regression|search
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?the fuzz build folder}"
mode="${2:-regression}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" -- -l "$(( $(nproc --all) * 3 / 2 ))" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log"; exit 1; }
exec "$here/run.sh" "$mode" "$build"
