#!/usr/bin/env python3
"""A scripted single-sign-on service on 127.0.0.1, standard library only.

    fake_sso.py SCRIPT_JSON

Serves "POST /token" (the OIDC service) and "GET /federation/credentials"
(the portal). Prints its port on the first line of stdout, then one JSON line
per request, written before the answer goes out:
{"method", "path", "headers", "body", "invocation_id_is_uuid4"} (header names
in lower case). Ends when stdin closes, or after two minutes.

SCRIPT_JSON maps "METHOD PATH" (the path without its query) to a list of
answers, used in turn (the last one repeats). An answer is {"status", "body",
"headers"}; all are optional (200, "", {}). Anything unscripted gets 404.
"""

import http.server
import json
import os
import sys
import threading
import time
import uuid

SCRIPT = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
lock = threading.Lock()
served = {}


def next_answer(key):
    with lock:
        answers = SCRIPT.get(key)
        if not answers:
            return None
        i = served.get(key, 0)
        served[key] = i + 1
        return answers[min(i, len(answers) - 1)]


def is_uuid4(text):
    try:
        u = uuid.UUID(text)
    except (ValueError, TypeError):
        return False
    return u.version == 4 and str(u) == text


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        headers = {k.lower(): v for k, v in self.headers.items()}
        record = {"method": self.command, "path": self.path, "headers": headers, "body": body,
                  "invocation_id_is_uuid4": is_uuid4(headers.get("ztr-sdk-invocation-id"))}
        with lock:
            sys.stdout.write(json.dumps(record) + "\n")
            sys.stdout.flush()
        answer = next_answer(self.command + " " + self.path.split("?", 1)[0])
        if answer is None:
            answer = {"status": 404, "body": ""}
        data = answer.get("body", "").encode()
        self.send_response(answer.get("status", 200))
        for k, v in answer.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    sys.stdout.write(str(server.server_address[1]) + "\n")
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.monotonic() + 120
    # stdin closing is the test's signal to stop.
    reader = threading.Thread(target=sys.stdin.read, daemon=True)
    reader.start()
    while reader.is_alive() and time.monotonic() < deadline:
        reader.join(0.2)
    # Open keep-alive connections must not hold the exit up.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
