#!/usr/bin/env bash
# The Games automation of test mode against the stand-in service and player:
# status, play, sign-in, pack update, check, use-previous and sign-out, each a
# start of the built program that writes its report and exits.
set -euo pipefail
elvast="$1"
service="$2"
player="$3"
work="$(mktemp -d)"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/xdg"
export XDG_CONFIG_HOME="$work/xdg-config"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/fixture"
"$service" --folder "$work/fixture" --player "$player" --account acct-1 --email player@example.test \
  --auto-approve --offer 2 > "$work/service.out" &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q '^ready' "$work/service.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/service.out" || fail "the games service did not start"

# run <action> <expected exit> [options...]: the report lands in $work/<action>.json.
run() {
  local action="$1" expected="$2"
  shift 2
  local code=0
  "$elvast" --fixture "$work/fixture" --automation "$action" --report "$work/$action.json" "$@" || code=$?
  [ "$code" = "$expected" ] || fail "$action exited with $code: $(cat "$work/$action.json" 2>/dev/null)"
}
expect() {
  local action="$1"
  shift
  for line in "$@"; do
    grep -qF -- "$line" "$work/$action.json" || fail "$action report lacks $line: $(cat "$work/$action.json")"
  done
}

# The installed extension's room pack is installed at the first start.
run status 0
expect status '"ok": true' '"seed": "Installed pack 1 shipped with the app."' '"mode": "fixture"' '"downloads": true'

run play 0 --account acct-1 --screenshot "$work/shot.png"
expect play '"account": "acct-1"' '"exit": 0' '"state": "exited"' '"save": {'
[ -s "$work/shot.png" ] || fail "play wrote no screenshot"

run sign-in 0
expect sign-in '"state": "signed-in"' '"email": "player@example.test"' '"signed_in": true'

run update 0
expect update '"outcome": "installed"' '"version": 2' '"previous": 1' '"label": "Room 2"'

run check 0
expect check '"state": "exited"' '"version": 2'

run use-previous 0
expect use-previous '"outcome": "switched"'

run refresh-sign-in 0
expect refresh-sign-in '"state": "signed-in"'

run sign-out 0
expect sign-out '"signed_in": false' '"save": null'

run play 1
expect play '"error": "Sign in to Elvast to play."'

run Play 1
expect Play '"error": "Unknown action Play."'
echo "ok"
