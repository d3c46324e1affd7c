#!/usr/bin/env python3
"""A scripted token service on 127.0.0.1, standard library only.

    fake_sts.py SCRIPT_JSON

Serves "POST /" routed by the form body's "Action". Prints its port on the
first line of stdout, then one JSON line per request, written before the
answer goes out: {"action", "form", "headers", "body", "signature"} (header
names in lower case; "form" maps each name to its decoded value;
"signature" is "ok", "bad" or "none").

SCRIPT_JSON is {"secrets": {ACCESS_KEY_ID: SECRET}, "actions": {ACTION:
[answers]}}. An answer is {"status", "body", "headers"}, used in turn (the
last one repeats). An "AssumeRole" request must carry a signature that the
reference signer beside this file recomputes with the secret named for its
key id; otherwise it gets 403 "SignatureDoesNotMatch". Anything unscripted
gets 400. Ends when stdin closes, or after "lifetime" seconds (120 unless
the script says otherwise).
"""

import calendar
import http.server
import json
import os
import re
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4_reference  # noqa: E402

SCRIPT = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
SECRETS = SCRIPT.get("secrets", {})
ACTIONS = SCRIPT.get("actions", {})
AUTH = re.compile(r"^OZM4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/ozm4_request, "
                  r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")
lock = threading.Lock()
served = {}


def next_answer(action):
    with lock:
        answers = ACTIONS.get(action)
        if not answers:
            return None
        i = served.get(action, 0)
        served[action] = i + 1
        return answers[min(i, len(answers) - 1)]


def error_doc(code, message):
    return ("<ErrorResponse><Error><Type>Sender</Type><Code>%s</Code><Message>%s</Message>"
            "</Error><RequestId>fake</RequestId></ErrorResponse>" % (code, message))


def check_signature(path, headers, raw):
    """'none' without an authorization header, else 'ok' or 'bad'."""
    auth = headers.get("authorization")
    if auth is None:
        return "none"
    m = AUTH.match(auth)
    date = headers.get("x-ztr-date")
    if not m or not date:
        return "bad"
    akid, _, region, service, signed, _ = m.groups()
    secret = SECRETS.get(akid)
    if secret is None:
        return "bad"
    secs = calendar.timegm(time.strptime(date, "%Y%m%dT%H%M%SZ"))
    names = signed.split(";")
    case = {
        "method": "POST",
        "uri": "http://" + headers.get("host", "") + path,
        "headers": [[n, headers[n]] for n in names
                    if n in headers and n not in ("x-ztr-date", "x-ztr-security-token")],
        "body": {"kind": "bytes", "hex": raw.hex()},
        "access_key_id": akid,
        "secret_access_key": secret,
        "session_token": headers.get("x-ztr-security-token"),
        "region": region,
        "service": service,
        "time": secs,
        "settings": {"location": "headers", "normalize": True, "percent_encoding": "double",
                     "checksum": False, "excluded": sigv4_reference.DEFAULT_EXCLUDED,
                     "token_mode": "include", "token_name": None, "expires_in": None},
    }
    try:
        expected = sigv4_reference.sign_case(case)
    except sigv4_reference.SignError:
        return "bad"
    wanted = dict((h[0], h[1]) for h in expected["headers"])
    return "ok" if wanted.get("authorization") == auth else "bad"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        headers = {k.lower(): v for k, v in self.headers.items()}
        text = raw.decode("utf-8", "replace")
        form = dict(urllib.parse.parse_qsl(text, keep_blank_values=True))
        action = form.get("Action", "")
        signature = check_signature(self.path, headers, raw)
        record = {"action": action, "form": form, "headers": headers, "body": text,
                  "path": self.path, "signature": signature}
        with lock:
            sys.stdout.write(json.dumps(record) + "\n")
            sys.stdout.flush()
        if self.path != "/":
            answer = {"status": 404, "body": ""}
        elif action == "AssumeRole" and signature != "ok":
            answer = {"status": 403, "body": error_doc(
                "SignatureDoesNotMatch", "The request signature we calculated does not match")}
        else:
            answer = next_answer(action) or {"status": 400, "body": error_doc(
                "InvalidAction", "unscripted action")}
        data = answer.get("body", "").encode()
        self.send_response(answer.get("status", 200))
        for k, v in answer.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    sys.stdout.write(str(server.server_address[1]) + "\n")
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.monotonic() + SCRIPT.get("lifetime", 120)
    # stdin closing is the test's signal to stop.
    reader = threading.Thread(target=sys.stdin.read, daemon=True)
    reader.start()
    while reader.is_alive() and time.monotonic() < deadline:
        reader.join(0.2)
    server.shutdown()


if __name__ == "__main__":
    main()
