"""A fake monitor and management service on one loopback port, over HTTPS
with certificates of a test CA made on the spot. Standard library and the
openssl tool only.

The one port takes both kinds of client:
- the program's HTTP client, through the test host map: TLS straight away;
- the webview, through its test proxy setting: a CONNECT line first, whose
  tunnel is then ended here with the same certificate.

`answer(method, host, path, body)` returns (status, content type, body text
or bytes); with `headers=True` it is called with the request's headers too
(lower-case names) as a fifth argument. Every request is recorded in
`requests` as (method, host, path).
"""
import os
import socket
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from fake_web import LoopbackServer  # noqa: E402

TLS_HANDSHAKE = 0x16


def make_test_ca(folder, hosts):
    """A CA and a server certificate it signed for `hosts`: (ca, cert, key)."""
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "1",
            "-subj", "/CN=Morvane end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={hosts[0]}")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "0x" + os.urandom(8).hex(),
            "-days", "1", "-extfile", ext, "-out", cert)
    return ca, cert, key


class FakeMonitor(LoopbackServer):
    def __init__(self, cert, key, answer, headers=False):
        self.answer = answer
        self.pass_headers = headers
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["http/1.1"])
        self.start(backlog=32, conn_timeout=15)

    def seen(self, method=None, host=None, path_prefix=""):
        with self.lock:
            return [r for r in self.requests
                    if (method is None or r[0] == method) and (host is None or r[1] == host)
                    and r[2].startswith(path_prefix)]

    @staticmethod
    def _read_request(conn, buffered):
        """(head lines, body, rest) or None at the end of the stream."""
        data = buffered
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            rest += chunk
        return lines, rest[:length], rest[length:]

    def _serve(self, conn):
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if not first:
                return
            if first[0] == TLS_HANDSHAKE:
                conn = self.tls.wrap_socket(conn, server_side=True)
                self._http(conn, None)
                return
            got = self._read_request(conn, b"")
            if got is None:
                return
            method, target, _ = got[0][0].split(" ", 2)
            if method != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            conn = self.tls.wrap_socket(conn, server_side=True)
            self._http(conn, target.rsplit(":", 1)[0])
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _http(self, conn, tunnel_host):
        buffered = b""
        while True:
            got = self._read_request(conn, buffered)
            if got is None:
                return
            lines, body, buffered = got
            method, path, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            host = tunnel_host or headers.get("host", "").rsplit(":", 1)[0]
            with self.lock:
                self.requests.append((method, host, path))
            if self.pass_headers:
                status, ctype, text = self.answer(method, host, path, body, headers)
            else:
                status, ctype, text = self.answer(method, host, path, body)
            data = text if isinstance(text, bytes) else text.encode()
            reason = {200: "OK", 204: "No Content", 403: "Forbidden", 404: "Not Found"}.get(status, "Status")
            conn.sendall(f"HTTP/1.1 {status} {reason}\r\nContent-Type: {ctype}\r\nContent-Length: {len(data)}\r\n"
                         f"Cache-Control: no-store\r\n\r\n".encode() + (b"" if method == "HEAD" else data))
            if headers.get("connection", "").lower() == "close":
                return
