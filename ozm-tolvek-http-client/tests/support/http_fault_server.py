"""An HTTP/1.1 server on 127.0.0.1 whose paths each show one behaviour of a
peer, good or bad. Prints its port, then one line per event ("conn N",
"request N <method> <path> <framing> <length>", "closed N"); ends when its
stdin closes. With --tls CERT KEY it speaks TLS; with --small-rcvbuf its
connections take little of an upload the handler does not read.

Paths: /conn (the connection's number as body), /close (Connection: close),
/late?ms=N (head after N ms), /trickle (head, then a byte every 100 ms for
1.5 s), /rst (reset), /midbody (10 of 100 bytes, then close), /nonutf8 (a
header byte 0xff), /echo (method, framing and body back), /drop (answers,
then closes the idle connection), /silent (reads, never answers), /stall
(head, then silence), /early (answers 413 without reading the upload),
/chunks (the sizes of the chunks of a chunked upload, then its body; a
chunk framed wrongly gets a 400), /split (a chunked body whose first chunk
comes with the head, the rest 200 ms later), /badchunk (a chunk, then a size
line that is not hex), /interim?apart=0|1 (100 Continue and 103 Early Hints,
then "final N", in one write or apart), /stray?body=0|1|chunked (a complete answer and, in the same
write, the head and body of an answer nobody asked for: "stray"), /halfhead?at=N
(an answer whose first N bytes come 50 ms before the rest), /badhead (a
status line that is not HTTP, then close), /big?n=N&chunked=0|1 (N bytes
"b" in one write, of known length or in chunks of 64 KiB).
"""
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

counter = 0
lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def read_head(f):
    lines = []
    while True:
        line = f.readline(65537)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


class BadChunk(Exception):
    pass


def read_body(f, headers, sizes=None):
    """The framing and the body; `sizes` gets each chunk's size. Chunked
    framing is checked strictly: a size line of hex digits, the data, then
    exactly CRLF; no trailers."""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        out = b""
        while True:
            line = f.readline(64)
            digits = line[:-2]
            if not line.endswith(b"\r\n") or not digits or \
                    digits.strip(b"0123456789abcdefABCDEF"):
                raise BadChunk(f"bad size line {line!r}")
            size = int(digits, 16)
            if size == 0:
                if f.read(2) != b"\r\n":
                    raise BadChunk("bad end of the body")
                return "chunked", out
            out += f.read(size)
            if sizes is not None:
                sizes.append(size)
            if f.read(2) != b"\r\n":
                raise BadChunk(f"no line end after a chunk of {size}")
    n = int(headers.get("content-length", "0"))
    return ("length" if "content-length" in headers else "none"), f.read(n)


TLS = None


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        if TLS:
            self.request = TLS.wrap_socket(self.request, server_side=True)
            self.connection = self.request
        super().setup()

    def handle(self):
        global counter
        with lock:
            counter += 1
            me = counter
        say(f"conn {me}")
        try:
            self.serve(me)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        say(f"closed {me}")

    def send(self, status, body=b"", extra=()):
        head = f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
        for h in extra:
            head += h + "\r\n"
        self.wfile.write(head.encode("latin-1") + b"\r\n" + body)
        self.wfile.flush()

    def serve(self, me):
        while True:
            lines = read_head(self.rfile)
            if not lines:
                return
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for l in lines[1:]:
                k, v = l.split(":", 1)
                headers[k.strip().lower()] = v.strip()
            path, _, query = target.partition("?")
            if path == "/early":
                say(f"request {me} {method} {path} - -")
                self.send("413 Payload Too Large", b"too large", ["Connection: close"])
                time.sleep(1)
                return
            sizes = []
            try:
                framing, body = read_body(self.rfile, headers, sizes)
            except BadChunk as e:
                say(f"request {me} {method} {path} bad-chunk 0")
                self.send("400 Bad Request", str(e).encode(), ["Connection: close"])
                return
            say(f"request {me} {method} {path} {framing} {len(body)}")
            if path == "/conn":
                self.send("200 OK", str(me).encode())
            elif path == "/close":
                self.send("200 OK", str(me).encode(), ["Connection: close"])
                return
            elif path == "/late":
                ms = int(query.split("=")[1])
                time.sleep(ms / 1000)
                self.send("200 OK", b"late")
            elif path == "/trickle":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n")
                self.wfile.flush()
                for _ in range(15):
                    time.sleep(0.1)
                    self.wfile.write(b"x")
                    self.wfile.flush()
            elif path == "/rst":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()  # now, before the usual half-close
                return
            elif path == "/midbody":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                self.wfile.flush()
                return
            elif path == "/nonutf8":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Bad: \xff\xfe\r\nContent-Length: 0\r\n\r\n")
                self.wfile.flush()
            elif path == "/fields":
                # n fields, the last name twice, and the body chunked when asked.
                args = dict(a.split("=") for a in query.split("&"))
                n = int(args["n"])
                head = "HTTP/1.1 200 OK\r\n"
                for i in range(n):
                    head += f"X-Field-{i}: value-{i}-{'v' * (20 * i)}\r\n"
                if n:
                    head += f"X-Field-{n - 1}: again\r\n"
                body = f"{me} {n}".encode()
                if args.get("chunked") == "1":
                    head += "Transfer-Encoding: chunked\r\n\r\n"
                    half = len(body) // 2
                    out = head.encode()
                    for piece in (body[:half], body[half:]):
                        out += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
                    self.wfile.write(out + b"0\r\n\r\n")
                else:
                    self.wfile.write(head.encode() + f"Content-Length: {len(body)}\r\n\r\n".encode()
                                     + body)
                self.wfile.flush()
            elif path == "/big":
                # n bytes at once, of known length or in chunks of 64 KiB.
                args = dict(a.split("=") for a in query.split("&"))
                body = b"b" * int(args["n"])
                if args.get("chunked") == "1":
                    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    for at in range(0, len(body), 65536):
                        piece = body[at:at + 65536]
                        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
                    self.wfile.write(out + b"0\r\n\r\n")
                    self.wfile.flush()
                else:
                    self.send("200 OK", body)
            elif path == "/split":
                # The head with the first chunk, the rest a moment later.
                self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"5\r\nfirst\r\n")
                self.wfile.flush()
                time.sleep(0.2)
                self.wfile.write(b"6\r\n-after\r\n0\r\n\r\n")
                self.wfile.flush()
            elif path == "/badchunk":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"3\r\nabc\r\nzz\r\n")
                self.wfile.flush()
            elif path == "/interim":
                interim = (b"HTTP/1.1 100 Continue\r\n\r\n"
                           b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n")
                final = f"final {me}".encode()
                final = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(final) + final
                if query == "apart=1":
                    self.wfile.write(interim)
                    self.wfile.flush()
                    time.sleep(0.05)
                    interim = b""
                self.wfile.write(interim + final)
                self.wfile.flush()
            elif path == "/halfhead":
                answer = b"HTTP/1.1 200 OK\r\nX-Part: two\r\nContent-Length: 4\r\n\r\nhalf"
                at = int(query.partition("=")[2])
                self.wfile.write(answer[:at])
                self.wfile.flush()
                time.sleep(0.05)
                self.wfile.write(answer[at:])
                self.wfile.flush()
            elif path == "/badhead":
                self.wfile.write(b"HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                self.wfile.flush()
                return
            elif path == "/stray":
                kind = query.partition("=")[2]
                if kind == "chunked":
                    answer = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
                elif kind == "1":
                    answer = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                else:
                    answer = b"HTTP/1.1 204 No Content\r\n\r\n"
                self.wfile.write(answer + b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray")
                self.wfile.flush()
            elif path == "/chunks":
                self.send("200 OK", ",".join(map(str, sizes)).encode() + b" " + body)
            elif path == "/echo":
                self.send("200 OK", f"{method} {framing} {len(body)} ".encode() + body)
            elif path == "/head":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
                self.wfile.flush()
            elif path == "/drop":
                self.send("200 OK", str(me).encode())
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            elif path == "/silent":
                time.sleep(5)
                return
            elif path == "/stall":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
                self.wfile.flush()
                time.sleep(5)
                return
            else:
                self.send("404 Not Found")


SMALL_RCVBUF = False


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # Set on the listener, so accepted sockets start with it.
        if SMALL_RCVBUF:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        super().server_bind()


def main():
    global TLS, SMALL_RCVBUF
    args = sys.argv[1:]
    if "--small-rcvbuf" in args:
        args.remove("--small-rcvbuf")
        SMALL_RCVBUF = True
    server = Server(("127.0.0.1", 0), Handler)
    if len(args) == 3 and args[0] == "--tls":
        TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TLS.load_cert_chain(args[1], args[2])
        TLS.set_alpn_protocols(["http/1.1"])
    say(str(server.server_address[1]))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)  # handler threads may be asleep on purpose


main()
