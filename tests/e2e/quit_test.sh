#!/usr/bin/env bash
# The windowed program quits in order on SIGTERM: exit code 0, no browser
# process of its own is left behind, and every store has closed its database,
# which then leaves no write-ahead log or shared-memory file beside it (a
# store still held by anything at the end never closes).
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
[ -f "$work/data/memory/memory.sqlite" ] || fail "the profile's stores were never opened"
open_stores="$(find "$work/data" -path "$work/data/webview" -prune -o \
  \( -name '*.sqlite-wal' -o -name '*.sqlite-shm' \) -print)"
[ -z "$open_stores" ] || fail "stores still open at the end: $open_stores"
echo "ok"
