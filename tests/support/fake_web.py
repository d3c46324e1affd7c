"""Fake web servers on 127.0.0.1 for the webview's tests, standard library
only.

ProxyServer is what the webview's test proxy setting names: a plain HTTP
request (absolute form) and a CONNECT tunnel, whose TLS it ends itself with
the test's certificate, are both answered from `pages` (path -> HTML) and
recorded in `requests` as (host, path).
"""
import socket
import ssl
import subprocess
import threading


def make_certificate(folder, host):
    """A self-signed certificate for `host`: (cert file, key file)."""
    cert, key = f"{folder}/cert.pem", f"{folder}/key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "1", "-subj", f"/CN={host}", "-addext", f"subjectAltName=DNS:{host}"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class LoopbackServer:
    """A listening socket on 127.0.0.1 whose connections are each served by
    `_serve(conn)` on a thread of their own. Subclasses set up what `_serve`
    needs before calling `start`."""

    def start(self, backlog, conn_timeout):
        self.requests = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.closed = False
        self.conn_timeout = conn_timeout
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        self.sock.close()

    def _accept(self):
        while not self.closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(self.conn_timeout)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()


class ProxyServer(LoopbackServer):
    def __init__(self, pages, cert=None, key=None):
        self.pages = pages
        self.tls = None
        if cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert, key)
        self.start(backlog=16, conn_timeout=10)

    def seen(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path]

    @staticmethod
    def _read_head(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return None
            data += chunk
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def _serve(self, conn):
        try:
            head = self._read_head(conn)
            if head is None:
                return
            method, target, _ = head.split("\r\n", 1)[0].split(" ", 2)
            if method == "CONNECT":
                host = target.rsplit(":", 1)[0]
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if self.tls is None:
                    return
                conn = self.tls.wrap_socket(conn, server_side=True)
                while True:
                    head = self._read_head(conn)
                    if head is None:
                        return
                    path = head.split("\r\n", 1)[0].split(" ", 2)[1]
                    self._answer(conn, host, path)
            else:
                rest = target.split("://", 1)[-1]
                host, _, path = rest.partition("/")
                self._answer(conn, host, "/" + path)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _answer(self, conn, host, path):
        with self.lock:
            self.requests.append((host, path))
        body = self.pages.get(path)
        status = "200 OK" if body is not None else "404 Not Found"
        data = (body if body is not None else "not found").encode()
        ctype = "text/javascript" if path.endswith(".js") else "text/html"
        conn.sendall(f"HTTP/1.1 {status}\r\nContent-Type: {ctype}\r\nContent-Length: {len(data)}\r\n"
                     f"Cache-Control: no-store\r\n\r\n".encode() + data)
