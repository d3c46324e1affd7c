"""HTTPS file server on 127.0.0.1 for the download and installer tests,
standard library only.

    python3 fake_files.py <cert.pem> <key.pem> <routes.json>

Prints its port, then one line per request ("GET /path"). Ends when its
standard input closes. Each route of routes.json (path -> object) says:
  status       the status code (200)
  body         the body as text, or body_file: a file whose bytes are sent
  length       false: no Content-Length, the body ends when the connection does
  drop_after   send this many body bytes of a longer promised length, then close
  stall        after the headers, send nothing for this many seconds
Any other path answers 404.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

cert, key, routes_file = sys.argv[1:4]
with open(routes_file) as f:
    routes = json.load(f)

tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
tls.set_alpn_protocols(["http/1.1"])
sock = socket.socket()
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("127.0.0.1", 0))
sock.listen(32)
out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def serve(raw):
    try:
        conn = tls.wrap_socket(raw, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        method, path = head.split(b"\r\n", 1)[0].decode().split(" ")[:2]
        say(f"{method} {path}")
        route = routes.get(path.split("?", 1)[0].split("#", 1)[0])
        if route is None:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found")
            conn.close()
            return
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 200)
        headers = f"HTTP/1.1 {status} X\r\nConnection: close\r\n"
        if route.get("length", True):
            headers += f"Content-Length: {len(body)}\r\n"
        conn.sendall((headers + "\r\n").encode())
        if "stall" in route:
            time.sleep(route["stall"])
        if "drop_after" in route:
            conn.sendall(body[: route["drop_after"]])
            raw.shutdown(socket.SHUT_RDWR)
            raw.close()
            return
        conn.sendall(body)
        conn.close()
    except (OSError, ssl.SSLError):
        pass


say(str(sock.getsockname()[1]))
# Closing the socket does not wake the blocked accept(), and sys.exit would end
# this thread alone: leave at once.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
while True:
    try:
        c, _ = sock.accept()
    except OSError:
        break
    threading.Thread(target=serve, args=(c,), daemon=True).start()
