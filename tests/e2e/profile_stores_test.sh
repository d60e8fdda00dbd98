#!/usr/bin/env bash
# A windowed start with a local profile opens the profile's stores: the
# Memory, agents and chat tables are in its memory.sqlite while it runs, and
# the delivery store beside them.
set -euo pipefail
elvast="$1"
source "$(dirname "$0")/windowed_start.sh"
cleanup() {
  if [ -n "${pid:-}" ] && kill -TERM "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  pkill -KILL -f -- "--user-data-dir=$work/data" || true
  rm -rf "$work"
}
trap cleanup EXIT

make_fixture
start_windowed "$elvast"

# The stores open while the browser starts; the last of them is delivery's.
for _ in $(seq 300); do
  [ -f "$work/data/delivery/delivery.sqlite" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/out.log")"
  sleep 0.1
done
# Delivery is open in the running program.
[ -f "$work/data/delivery/delivery.sqlite" ] || fail "no delivery store in the data folder"
database="$work/data/memory/memory.sqlite"
[ -f "$database" ] || fail "no memory.sqlite in the profile's data folder"
tables="$(sqlite3 -readonly "$database" "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")"
for table in chat_conversations chat_participants chat_messages chat_agents chat_views chat_turns \
  chat_turn_requests chat_tool_calls chat_jobs chat_consultations \
  local_agents local_agent_canvases local_agent_contexts local_agent_activity; do
  grep -qx "$table" <<<"$tables" || fail "memory.sqlite lacks $table: $tables"
done
[ -d "$work/data/chat" ] || fail "no chat folder in the data folder"
echo "ok"
