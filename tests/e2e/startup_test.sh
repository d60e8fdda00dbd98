#!/usr/bin/env bash
# Starts the built program the ways a test harness does: the automation run
# with and without a fixture, and the runner role.
set -euo pipefail
elvast="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"
export XDG_CONFIG_HOME="$work/xdg-config"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Without a fixture the automation run refuses, writes why, and exits 1.
code=0
"$elvast" --automation about --report "$work/refused.json" || code=$?
[ "$code" = 1 ] || fail "automation without a fixture exited with $code"
expected='{
  "error": "Automation runs only in fixture mode.",
  "ok": false
}'
[ "$(cat "$work/refused.json")" = "$expected" ] || fail "unexpected report: $(cat "$work/refused.json")"
[ ! -e "$XDG_DATA_HOME" ] || fail "a refused run wrote into the data folder"

# With a fixture it describes the build and exits 0.
mkdir -p "$work/fixture"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -days 1 \
  -keyout "$work/fixture/key.pem" -out "$work/fixture/cert.pem" 2>/dev/null || fail "no test certificate"
cat > "$work/fixture/fixture.json" <<JSON
{"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", "certificate": "cert.pem",
 "updates": "https://127.0.0.1:9/feed/latest.json", "data": "$work/data"}
JSON
"$elvast" --fixture "$work/fixture" --automation about --report "$work/about.json" || fail "about exited with $?"
report="$(cat "$work/about.json")"
for line in '"ok": true,' '"edition": "beta",' '"fixture": true,' '"configured": true,' '"version": "'; do
  grep -qF -- "$line" <<<"$report" || fail "about report lacks $line: $report"
done

[ -f "$work/data/settings.json" ] || fail "about wrote no settings.json"

# Without --report nothing is written and the code still tells.
"$elvast" --fixture "$work/fixture" --automation about || fail "about without a report exited with $?"

# The runner role builds no App: nothing appears in the data folders.
# The argument names a data folder; the runner keeps its lock in its delivery
# folder. It stays a while after its work is done, and SIGTERM ends it at
# once even when started from a process that blocks or ignores it.
log="$work/runner-data/delivery/runner.log"
(trap '' TERM INT HUP; exec "$elvast" --runner "$work/runner-data") &
runner=$!
for _ in $(seq 100); do grep -q "runner $runner started" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "runner $runner started" "$log" || fail "the runner did not start: $(cat "$log" 2>/dev/null)"
[ -e "$work/runner-data/delivery/runner.lock" ] || fail "the runner took no lock"
"$elvast" --runner "$work/runner-data" || fail "a second runner exited with $?"
grep -q "another runner holds the lock; leaving" "$log" || fail "the second runner did not say why it left"
kill -TERM "$runner"
for _ in $(seq 10); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$runner" 2>/dev/null || fail "the runner outlived SIGTERM by a second"
[ ! -e "$XDG_DATA_HOME" ] || fail "the runner wrote into the data folder"
echo "ok"
