#!/usr/bin/env bash
# The windowed program quits in order on SIGTERM: exit code 0, and no browser
# process of its own is left behind.
set -euo pipefail
elvast="$1"
source "$(dirname "$0")/windowed_start.sh"
cleanup() { pkill -KILL -f -- "--user-data-dir=$work/data" || true; rm -rf "$work"; }
trap cleanup EXIT

make_fixture
start_windowed "$elvast"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[ "$code" = 0 ] || fail "the program exited with $code after SIGTERM: $(cat "$work/out.log")"
for _ in $(seq 50); do
  [ -z "$(browsers)" ] && break
  sleep 0.1
done
[ -z "$(browsers)" ] || fail "browser processes were left behind"
echo "ok"
