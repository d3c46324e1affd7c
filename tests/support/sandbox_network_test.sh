#!/usr/bin/env bash
# scripts/sandbox, as root, runs its command in a network namespace with
# only loopback up, both of its addresses working and nothing past it
# reachable; and two sandboxes started at once each get a working display
# of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "sandbox network: the network namespace needs root"
  [ -z "${CI:-}" ] || exit 1
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/sandbox-network-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "sandbox network: $*"; exit 1; }

# Interfaces first: only when lo stands alone does the probe below try an
# address past it, so a sandbox without the namespace sends nothing out.
cat >"$work/probe.py" <<'PY'
import errno, socket, sys
names = [l.split(":")[0].strip() for l in open("/proc/net/dev").read().splitlines()[2:]]
print("interfaces=" + ",".join(names))
if names != ["lo"]:
    sys.exit(0)
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    server = socket.socket(family)
    server.bind((host, 0))
    server.listen(1)
    client = socket.create_connection(server.getsockname()[:2], timeout=5)
    peer, _ = server.accept()
    client.sendall(b"x")
    print("loopback %s=%s" % (host, peer.recv(1).decode()))
for family, host in ((socket.AF_INET, "192.0.2.1"), (socket.AF_INET6, "2001:db8::1")):
    s = socket.socket(family)
    s.settimeout(5)
    try:
        s.connect((host, 80))
        print("outside %s=connected" % host)
    except OSError as e:
        print("outside %s=%s" % (host, errno.errorcode.get(e.errno, e.errno)))
PY
out=$("$root/scripts/sandbox" python3 "$work/probe.py" 2>&1) || fail "the sandbox failed: $out"
grep -qx 'interfaces=lo' <<<"$out" || fail "interfaces other than lo: $out"
grep -qx 'loopback 127.0.0.1=x' <<<"$out" || fail "127.0.0.1 does not work: $out"
grep -qx 'loopback ::1=x' <<<"$out" || fail "[::1] does not work: $out"
grep -qx 'outside 192.0.2.1=ENETUNREACH' <<<"$out" || fail "an address past loopback was not unreachable: $out"
grep -qx 'outside 2001:db8::1=ENETUNREACH' <<<"$out" || fail "an address past loopback was not unreachable: $out"

# The X11 greeting (no authorisation: the sandbox's Xvfb asks for none)
# answered with success proves a server on the display; the process
# listening on the display's socket, which one it is.
cat >"$work/display.py" <<'PY'
import os, socket, struct, sys, time
here, other = sys.argv[1], sys.argv[2]
n = os.environ["DISPLAY"].lstrip(":").split(".")[0]
open(here, "w").write(n)
deadline = time.monotonic() + 60
while not os.path.exists(other) and time.monotonic() < deadline:
    time.sleep(0.05)
if not os.path.exists(other):
    sys.exit("the other sandbox never started")
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect("\0/tmp/.X11-unix/X" + n)
s.sendall(struct.pack("<cxHHHH2x", b"l", 11, 0, 0, 0))
answer = s.recv(8)
print("display :%s %s" % (n, "works" if answer[:1] == b"\x01" else "refused %r" % answer))
PY
cat >"$work/display.sh" <<'SH'
python3 "$1" "$2" "$3" || exit 1
n=${DISPLAY#:}
server=$(ss -xlp | grep -F "@/tmp/.X11-unix/X${n%%.*} " | grep -o 'pid=[0-9]*' | head -n 1)
echo "server ${server:-none}"
SH
for i in 1 2; do
  "$root/scripts/sandbox" bash "$work/display.sh" "$work/display.py" "$work/started-$i" "$work/started-$((3 - i))" \
    >"$work/out-$i" 2>&1 &
  pids+=($!)
done
for i in 1 2; do wait "${pids[$((i - 1))]}" || fail "sandbox $i failed: $(cat "$work/out-$i")"; done
pids=()
one=$(grep '^display ' "$work/out-1" || true)
two=$(grep '^display ' "$work/out-2" || true)
[[ "$one" == *" works" ]] || fail "the first sandbox's display does not work: $(cat "$work/out-1")"
[[ "$two" == *" works" ]] || fail "the second sandbox's display does not work: $(cat "$work/out-2")"
server_one=$(grep '^server ' "$work/out-1" || true)
server_two=$(grep '^server ' "$work/out-2" || true)
[[ "$server_one" == "server pid="* && "$server_two" == "server pid="* ]] ||
  fail "no X server found on a sandbox's display: $(cat "$work/out-1" "$work/out-2")"
[ "$server_one" != "$server_two" ] || fail "both sandboxes drew on one X server ($server_one)"
echo "sandbox network: only lo, both loopback addresses, nothing past them; $one ($server_one), $two ($server_two)"
