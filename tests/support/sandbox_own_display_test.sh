#!/usr/bin/env bash
# scripts/sandbox gives what it runs a display and a session bus of its own,
# never the caller's, and no Wayland display: a test window cannot land on a
# contributor's desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(DISPLAY=:4242 WAYLAND_DISPLAY=wayland-4242 XAUTHORITY=/nonexistent/xauth \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  "$root/scripts/sandbox" sh -c 'echo "display=${DISPLAY:-}"; echo "wayland=${WAYLAND_DISPLAY:-}";
    echo "xauthority=${XAUTHORITY:-}"; echo "bus=${DBUS_SESSION_BUS_ADDRESS:-}"' 2>/dev/null)
fail() { echo "sandbox: $*"; echo "$out"; exit 1; }
display=$(sed -n 's/^display=//p' <<<"$out")
bus=$(sed -n 's/^bus=//p' <<<"$out")
[ -n "$display" ] || fail "no display of its own"
[ "$display" != ":4242" ] || fail "kept the caller's display"
grep -qx 'wayland=' <<<"$out" || fail "kept the caller's Wayland display"
grep -qx 'xauthority=' <<<"$out" || fail "kept the caller's X authority"
[ -n "$bus" ] || fail "no session bus of its own"
[ "$bus" != "unix:path=/nonexistent/bus" ] || fail "kept the caller's session bus"
echo "sandbox: display $display and bus $bus of its own"
