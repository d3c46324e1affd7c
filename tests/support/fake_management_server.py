#!/usr/bin/env python3
"""A fake management endpoint over HTTPS on 127.0.0.1, standard library only.

    fake_management_server.py CERT KEY SECRET FOLDER

Prints its port on the first line of stdout, then one JSON line per request:
{"path", "status", "signed", "signature_ok", "headers"}. Every request that
carries an authorization header has its OZM4-HMAC-SHA256 signature
recomputed with SECRET (by the independent reference signer beside this
file); a check request without a matching one is answered 403.

Paths: /<scenario>/applications/morvane-cloud-monitor/version/<os>/<arch>/<v>
  uptodate   204 No Content
  older      200 with FOLDER/older.json
  newer      200 with FOLDER/newer.json
  empty      200 with {}
  forbidden  403
/files/<name> serves FOLDER/files/<name>. Ends when stdin closes, or after
two minutes.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signed_request import signature_ok  # noqa: E402

CERT, KEY, SECRET, FOLDER = sys.argv[1:5]
out_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)
        return status

    def do_GET(self):
        headers = {k.lower(): v for k, v in self.headers.items()}
        signed = "authorization" in headers
        ok = signature_ok("GET", self.path, headers, SECRET) if signed else None
        status = self.route(signed, ok)
        record = {"path": self.path, "status": status, "signed": signed, "signature_ok": ok, "headers": headers}
        with out_lock:
            sys.stdout.write(json.dumps(record) + "\n")
            sys.stdout.flush()

    def route(self, signed, ok):
        parts = self.path.split("?", 1)[0].split("/")
        if len(parts) >= 3 and parts[1] == "files":
            # Like a download host: headers are recorded, not required.
            name = os.path.basename(parts[2])
            try:
                with open(os.path.join(FOLDER, "files", name), "rb") as f:
                    data = f.read()
            except OSError:
                return self.answer(404, b"", "text/plain")
            return self.answer(200, data, "application/octet-stream")
        if not signed or not ok:
            return self.answer(403, b'{"message":"signature does not match"}')
        scenario = parts[1] if len(parts) > 1 else ""
        if scenario == "uptodate":
            return self.answer(204)
        if scenario in ("older", "newer"):
            with open(os.path.join(FOLDER, scenario + ".json"), "rb") as f:
                return self.answer(200, f.read())
        if scenario == "empty":
            return self.answer(200, b"{}")
        if scenario == "forbidden":
            return self.answer(403, b'{"message":"expired token"}')
        return self.answer(404, b"{}")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()

    def stop_on_eof():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_on_eof, daemon=True).start()
    time.sleep(120)
    os._exit(0)


if __name__ == "__main__":
    main()
