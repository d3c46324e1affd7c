#!/usr/bin/python3
"""tinyproxy on 127.0.0.1 for one test, with its own config in a temporary
folder.

    tinyproxy_server.py USER PASSWORD

Prints its port once it accepts connections, then one line per request it
got ("request CONNECT 127.0.0.1:8443 HTTP/1.1"). Only clients that send the
Basic credentials are served. Stops tinyproxy when stdin closes.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

from nginx_server import accepts, free_port, stop

CONFIG = """
Port {port}
Listen 127.0.0.1
Timeout 5
MaxClients 16
LogFile "{prefix}/tinyproxy.log"
LogLevel Connect
PidFile "{prefix}/tinyproxy.pid"
Allow 127.0.0.1
BasicAuth {user} {password}
"""


def start(prefix, user, password):
    # The port is chosen before tinyproxy binds it: another program may take
    # it first, so a few tries.
    for _ in range(5):
        port = free_port()
        conf = os.path.join(prefix, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(prefix=prefix, port=port, user=user, password=password))
        proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                stdin=subprocess.DEVNULL, stdout=sys.stderr, stderr=sys.stderr)
        until = time.monotonic() + 5
        while time.monotonic() < until and proc.poll() is None:
            if accepts(port):
                return proc, port
            time.sleep(0.02)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    sys.exit("tinyproxy did not start")


def main():
    user, password = sys.argv[1], sys.argv[2]
    prefix = tempfile.mkdtemp(prefix="tinyproxy-test-")
    proc = None
    try:
        proc, port = start(prefix, user, password)
        print(port, flush=True)
        log = os.path.join(prefix, "tinyproxy.log")
        pending = ""
        offset = 0
        while True:
            ready, _, _ = select.select([sys.stdin], [], [], 0.02)
            if ready and not sys.stdin.readline():
                break
            if proc.poll() is not None:
                break
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    f.seek(offset)
                    chunk = f.read()
                    offset = f.tell()
                pending += chunk
                *lines, pending = pending.split("\n")
                for line in lines:
                    _, sep, request = line.partition("]: Request (file descriptor ")
                    if sep:
                        print("request " + request.split("): ", 1)[-1], flush=True)
    finally:
        stop(proc, prefix)


if __name__ == "__main__":
    main()
