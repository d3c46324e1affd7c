"""A forward proxy on 127.0.0.1 for tests. It never looks a name up: every
destination goes to 127.0.0.1 at the port asked for. Prints its port, then
one line per request it got ("connect <authority> <proxy-authorization or
->", "forward <method> <target> <proxy-authorization or ->"); ends when its
stdin closes.

The first label of a CONNECT destination picks the answer: http10 (HTTP/1.0
200 and a relay), 407, 503 (a refusal with a body), bighead (a head over 8192 bytes), eof (closes at
once); any other gets HTTP/1.1 200 and a relay. Plain requests get
"proxied <target>" back.
"""
import os
import socket
import socketserver
import sys
import threading

lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            lines = []
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    return
                if line in (b"\r\n", b"\n"):
                    break
                lines.append(line.decode("latin-1").rstrip("\r\n"))
            method, target, _ = lines[0].split(" ", 2)
            auth = "-"
            length = 0
            for l in lines[1:]:
                k, v = l.split(":", 1)
                if k.strip().lower() == "proxy-authorization":
                    auth = v.strip()
                if k.strip().lower() == "content-length":
                    length = int(v.strip())
            if method == "CONNECT":
                say(f"connect {target} {auth}")
                self.tunnel(target)
                return
            self.rfile.read(length)
            say(f"forward {method} {target} {auth}")
            body = f"proxied {target}".encode()
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            self.wfile.flush()

    def tunnel(self, target):
        label = target.split(".", 1)[0]
        answer = label if label in ("http10", "407", "503", "bighead", "eof") else "ok"
        if answer == "eof":
            return
        if answer == "407":
            self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
            return
        if answer == "503":
            page = b"<html>no tunnel</html>"
            self.wfile.write(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: %d\r\n\r\n"
                             % len(page) + page)
            return
        if answer == "bighead":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n" + b"X-Pad: " + b"a" * 9000 + b"\r\n")
            self.wfile.flush()
            self.rfile.readline()
            return
        port = int(target.rsplit(":", 1)[1])
        upstream = socket.create_connection(("127.0.0.1", port))
        status = b"HTTP/1.0 200 OK" if answer == "http10" else b"HTTP/1.1 200 Connection established"
        self.wfile.write(status + b"\r\n\r\n")
        self.wfile.flush()
        back = threading.Thread(target=relay, args=(upstream, self.connection), daemon=True)
        back.start()
        relay(self.connection, upstream)
        back.join(5)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    say(str(server.server_address[1]))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
