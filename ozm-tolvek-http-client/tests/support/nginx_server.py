#!/usr/bin/python3
"""nginx on 127.0.0.1 for one test: one TLS port that speaks HTTP/1.1 and h2.

    nginx_server.py CERT KEY [--quiet] [--root DIR] [--server DIRECTIVES]

Runs nginx in the foreground in a temporary prefix, prints its port once it
accepts connections, then (unless --quiet) one line per request from its
access log: "<connection> <request on it> <protocol> <status> <uri>". Stops
nginx when stdin closes.

  /json         200, a small JSON body
  /unavailable  503
  /files/NAME   the file NAME of DIR, with --root DIR

DIRECTIVES (for example "keepalive_requests 3;") go into the server block.
"""
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
error_log stderr warn;
pid {prefix}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  log_format per_request '$connection $connection_requests $server_protocol $status $uri';
  access_log {prefix}/access.log per_request;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    {extra}
    location = /json {{ default_type application/json; return 200 '{{"ok":true}}'; }}
    location = /unavailable {{ return 503 'busy'; }}
    {files}
    location / {{ return 404; }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def start(prefix, cert, key, root, extra=""):
    files = f"location /files/ {{ alias {root}/; }}" if root else ""
    return launch(prefix, lambda port: CONFIG.format(prefix=prefix, port=port, cert=cert,
                                                     key=key, files=files,
                                                     extra=extra))


def launch(prefix, config_for):
    """nginx in `prefix` with the configuration `config_for(port)` gives."""
    # The port is chosen before nginx binds it: another program may take it
    # first, so a few tries.
    for _ in range(5):
        port = free_port()
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write(config_for(port))
        proc = subprocess.Popen(
            ["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-e", "stderr"],
            stdin=subprocess.DEVNULL, stdout=sys.stderr)
        until = time.monotonic() + 5
        while time.monotonic() < until and proc.poll() is None:
            if accepts(port):
                return proc, port
            time.sleep(0.02)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    sys.exit("nginx did not start")


def stop(proc, prefix):
    """Ends the server (asked first, then killed) and removes its folder."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    shutil.rmtree(prefix, ignore_errors=True)


def main():
    cert, key = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    quiet = "--quiet" in sys.argv[3:]
    root = None
    if "--root" in sys.argv[3:]:
        root = os.path.abspath(sys.argv[sys.argv.index("--root") + 1])
    extra = ""
    if "--server" in sys.argv[3:]:
        extra = sys.argv[sys.argv.index("--server") + 1]
    serve(lambda prefix: start(prefix, cert, key, root, extra), quiet)


def serve(started, quiet):
    """Runs the nginx `started(prefix)` launches: prints its port, then its
    access log's lines unless `quiet`, until stdin closes."""
    prefix = tempfile.mkdtemp(prefix="nginx-test-")
    proc = None
    try:
        proc, port = started(prefix)
        print(port, flush=True)
        log = os.path.join(prefix, "access.log")
        pending = ""
        offset = 0
        while True:
            ready, _, _ = select.select([sys.stdin], [], [], 0.02)
            if ready and not sys.stdin.readline():
                break
            if proc.poll() is not None:
                break
            if not quiet and os.path.exists(log):
                with open(log) as f:
                    f.seek(offset)
                    chunk = f.read()
                    offset = f.tell()
                pending += chunk
                *lines, pending = pending.split("\n")
                for line in lines:
                    print(line, flush=True)
    finally:
        stop(proc, prefix)


if __name__ == "__main__":
    main()
