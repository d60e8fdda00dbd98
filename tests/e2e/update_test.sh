#!/usr/bin/env bash
# Runs the built program's update actions against the update feed fake: a
# check, and refusals of downloads the program cannot trust, which leave the
# program file as it was.
set -euo pipefail
elvast="$1"
fake="$2"
work="$(mktemp -d)"
feed_pid=""
stop_feed() { if [ -n "$feed_pid" ]; then kill "$feed_pid" 2>/dev/null || true; wait "$feed_pid" 2>/dev/null || true; fi; feed_pid=""; }
trap 'stop_feed; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The release is a small program that notes how it was started.
cat > "$work/release.sh" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/restarted-with"
SCRIPT

# Starts the feed with a failure (or none) and writes the fixture for it.
start_feed() {
  stop_feed
  rm -rf "$work/fixture" && mkdir -p "$work/fixture"
  "$fake" --folder "$work/fixture" --version 0.4.2 --file "$work/release.sh" --failure "$1" &
  feed_pid=$!
  for _ in $(seq 100); do [ -s "$work/fixture/feed-address" ] && break; sleep 0.1; done
  [ -s "$work/fixture/feed-address" ] || fail "the feed did not start"
  cat > "$work/fixture/fixture.json" <<JSON
{"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", "certificate": "cert.pem",
 "updates": "$(cat "$work/fixture/feed-address")",
 "installUpdates": false, "data": "$work/data"}
JSON
}

# Runs one action of the program at $1 and leaves its exit code in $code.
run() {
  code=0
  "$1" --fixture "$work/fixture" --automation "$2" --report "$work/report.json" || code=$?
}

report_has() { grep -qF -- "$1" "$work/report.json" || fail "report lacks $1: $(cat "$work/report.json")"; }

start_feed none
run "$elvast" app-update-check
[ "$code" = 0 ] || fail "check exited with $code"
report_has '"available": true,'
report_has '"version": "0.4.2"'
report_has '"notes": "Faster and friendlier."'
report_has '"edition": "beta"'

# The feed signs with a key of its own, and a test folder cannot make the
# program trust it: every download is refused before anything is installed.
for failure in none bad-signature truncated; do
  start_feed "$failure"
  run "$elvast" app-update-prepare
  [ "$code" = 1 ] || fail "prepare of a $failure download exited with $code"
  report_has '"ok": false'
done

# A refused install leaves the program file as it was.
start_feed none
cp "$elvast" "$work/elvast"
run "$work/elvast" app-update-install
[ "$code" = 1 ] || fail "install with a foreign signature exited with $code: $(cat "$work/report.json")"
cmp -s "$work/elvast" "$elvast" || fail "the program file was replaced"
[ ! -s "$work/restarted-with" ] || fail "a program was started after a refused install"
echo "ok"
