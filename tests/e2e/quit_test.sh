#!/usr/bin/env bash
# The windowed program quits in order on SIGTERM: exit code 0, and no browser
# process of its own is left behind.
set -euo pipefail
elvast="$1"
work="$(mktemp -d)"
export XDG_DATA_HOME="$work/xdg"
export XDG_CONFIG_HOME="$work/xdg-config"
fail() { echo "FAIL: $*" >&2; exit 1; }
browsers() { pgrep -f -- "--user-data-dir=$work/data" || true; }
cleanup() { pkill -KILL -f -- "--user-data-dir=$work/data" || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/fixture"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -days 1 \
  -keyout "$work/fixture/key.pem" -out "$work/fixture/cert.pem" 2>/dev/null || fail "no test certificate"
cat > "$work/fixture/fixture.json" <<JSON
{"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", "certificate": "cert.pem", "data": "$work/data"}
JSON

"$elvast" --fixture "$work/fixture" >"$work/out.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  [ -n "$(browsers)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/out.log")"
  sleep 0.1
done
[ -n "$(browsers)" ] || fail "no browser started: $(cat "$work/out.log")"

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
