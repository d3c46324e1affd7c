#!/usr/bin/env python3
"""A scripted metadata and credentials endpoint on 127.0.0.1, standard library only.

    fake_metadata.py SCRIPT_JSON [ipv6]

Prints its port on the first line of stdout, then one JSON line per request:
{"method", "path", "headers"} (header names in lower case), written before
the answer goes out. Ends when stdin closes, or after two minutes.

SCRIPT_JSON maps "METHOD PATH" to a list of answers, used in turn (the last
one repeats). An answer is {"status", "body", "headers", "delay"}; all are
optional (200, "", {}, 0 seconds). A body given as {"hex": ".."} is sent as
those bytes. Without a scripted answer, "PUT /latest/api/token" grants
"token-<n>" (n counts the grants) for the TTL the request asked for, and any
other request gets 404. With "ipv6" it listens on ::1 instead.
"""

import http.server
import json
import os
import socket
import sys
import threading
import time

SCRIPT = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
lock = threading.Lock()
served = {}
grants = [0]


def next_answer(key):
    with lock:
        answers = SCRIPT.get(key)
        if not answers:
            return None
        i = served.get(key, 0)
        served[key] = i + 1
        return answers[min(i, len(answers) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        headers = {k.lower(): v for k, v in self.headers.items()}
        with lock:
            sys.stdout.write(json.dumps({"method": self.command, "path": self.path,
                                         "headers": headers}) + "\n")
            sys.stdout.flush()
        answer = next_answer(self.command + " " + self.path)
        if answer is None and self.command == "PUT" and self.path == "/latest/api/token":
            with lock:
                grants[0] += 1
                n = grants[0]
            ttl = headers.get("x-ozm-qdn-metadata-token-ttl-seconds", "21600")
            answer = {"body": "token-%d" % n,
                      "headers": {"x-ozm-qdn-metadata-token-ttl-seconds": ttl}}
        if answer is None:
            answer = {"status": 404, "body": "not found"}
        time.sleep(answer.get("delay", 0))
        body = answer.get("body", "")
        data = bytes.fromhex(body["hex"]) if isinstance(body, dict) else body.encode()
        self.send_response(answer.get("status", 200))
        for k, v in answer.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        # One exchange per connection keeps a test's connections apart.
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass

    do_GET = handle_any
    do_PUT = handle_any


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "ipv6":
        server = V6Server(("::1", 0), Handler)
    else:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    deadline = threading.Timer(120, lambda: server.shutdown())
    deadline.daemon = True
    deadline.start()
    waiter = threading.Thread(target=sys.stdin.read, daemon=True)
    waiter.start()
    while waiter.is_alive() and deadline.is_alive():
        waiter.join(0.2)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
