#!/usr/bin/env bash
# Run by as-ordinary-user: fails unless the command has an ordinary
# account's rights and folders of its own.
set -u
fail() { echo "ordinary user runner: $*" >&2; exit 1; }

[ "$(id -u)" -ne 0 ] || fail "still uid 0"
[ "$(getent passwd "$(id -u)" | cut -d: -f6)" = "$HOME" ] || fail "the name service does not know the account's home"
[ "$(stat -c %u:%a "$HOME")" = "$(id -u):700" ] || fail "home is not the account's own with mode 0700"
[ "$(stat -c %u:%a "$XDG_RUNTIME_DIR")" = "$(id -u):700" ] || fail "the runtime folder is not the account's own with mode 0700"
case "$XDG_DATA_HOME" in "$HOME"/*) ;; *) fail "XDG_DATA_HOME is outside the home";; esac
if (echo "|/bin/false" > /proc/sys/kernel/core_pattern) 2>/dev/null; then fail "/proc/sys is writable"; fi
if touch /root/.elvast-ordinary-user-probe 2>/dev/null; then
  rm -f /root/.elvast-ordinary-user-probe
  fail "root's home is writable"
fi
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null ||
  fail "no session bus answers at $DBUS_SESSION_BUS_ADDRESS"
echo "ordinary user runner: uid $(id -u), home $HOME"
