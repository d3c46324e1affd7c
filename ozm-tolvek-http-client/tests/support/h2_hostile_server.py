#!/usr/bin/python3
"""A hostile HTTP/2 peer over TLS on 127.0.0.1: it answers requests with
frames that never complete them, written as fast as the client takes them,
and answers a request for /healthy beside them in full, or as far as the
hostile part lets it.

    h2_hostile_server.py CERT KEY MODE [--beside]

MODE:
  empty-data      a 200 head, then DATA frames without payload, without end
  priority        PRIORITY frames for the request's stream
  window-update   WINDOW_UPDATE frames of one byte for the connection
  informational[-F]
                  ":status 100" heads, none of them ending the stream, each in a
                  HEADERS frame and F-1 CONTINUATION frames (F: 1 if not given)
  closed-stream   RST_STREAM CANCEL for the request, then empty DATA frames on
                  the stream it closed
  mix-JUNK        a 200 head, then one DATA frame of one byte per seven JUNK
                  frames, without end; JUNK is one of empty-data, priority,
                  window-update, or goaway (GOAWAY NO_ERROR naming the stream
                  as the last)
  sparse-JUNK     the same with one JUNK frame per 512 DATA frames of one byte
  headers-N[-F]   a 200 header block of N bytes, fields of 4000 bytes, in one
                  HEADERS frame and as many CONTINUATION frames of F bytes
                  (16384 if not given) as it takes, then nothing more for it
  field-N[-F]     the same with one field of N bytes
  short-field-N   a 200 header block that gives one field a length of N bytes
                  and ends 100 bytes into it, in a HEADERS frame and a
                  CONTINUATION frame, written at once
  drip-head-MS    a 200 header block in a HEADERS frame and 16 CONTINUATION
                  frames, one every MS ms, then the body "done"
  drip-frame-head-MS
                  a 200 head in one HEADERS frame whose nine header bytes come
                  one every MS ms, then the rest and the body "done"
  ping-MS         no answer: a PING frame every MS ms, until the client goes

A request for /healthy gets a 200 head with half of its 256 KiB body at once;
the other half follows a hostile part that ends (headers-, field-,
short-field-). With
--beside the hostile answer waits (2 s at most) until a /healthy head is out,
on its first connection, so that a stream beside it is open and part read.

Prints its port, then "request <stream id>" for each request it answers so,
"healthy <stream id>" for each /healthy, and "closed <frames written>" once
the client went away. Ends when its input closes, or after 60 s.
"""
import socket
import ssl
import struct
import sys
import threading
import time

import hpack

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PING, WINDOW_UPDATE = 0, 1, 2, 3, 4, 6, 8
GOAWAY, CONTINUATION = 7, 9
END_STREAM, END_HEADERS, PADDED, PRIORITY_FLAG = 0x1, 0x4, 0x8, 0x20
MAX_FRAME = 16384
HEALTHY_SIZE = 256 * 1024


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def status(code):
    # ":status" by the index of its name in the static table, value literal.
    text = str(code).encode()
    return b"\x08" + bytes([len(text)]) + text


def length_prefix(n):
    # An HPACK string length on 7 bits, not Huffman coded.
    if n < 127:
        return bytes([n])
    out = bytearray([127])
    n -= 127
    while n >= 128:
        out.append(n & 0x7f | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def literal(name, value):
    # A literal field without indexing, its name literal too.
    return b"\x00" + length_prefix(len(name)) + name + length_prefix(len(value)) + value


def field_block(size, field):
    """A ":status 200" block of `size` bytes in "x-filler" fields of `field`."""
    out = bytearray(b"\x88")  # :status 200
    while len(out) < size:
        out += literal(b"x-filler", b"a" * min(field, size))
    return bytes(out)


def header_frames(sid, block, size):
    pieces = [block[i:i + size] for i in range(0, len(block), size)]
    out = frame(HEADERS, END_HEADERS if len(pieces) == 1 else 0, sid, pieces[0])
    for i, p in enumerate(pieces[1:], 1):
        out += frame(CONTINUATION, END_HEADERS if i == len(pieces) - 1 else 0, sid, p)
    return out, len(pieces)


def healthy_body():
    return bytes((i * 7) % 251 for i in range(HEALTHY_SIZE))


def data_frames(sid, body, end):
    out = b""
    for i in range(0, len(body), MAX_FRAME):
        last = i + MAX_FRAME >= len(body)
        out += frame(DATA, END_STREAM if end and last else 0, sid, body[i:i + MAX_FRAME])
    return out


class Conn:
    def __init__(self, sock, mode, beside):
        self.sock = sock
        self.mode = mode
        self.beside = beside
        self.write_lock = threading.Lock()
        self.decoder = hpack.Decoder()
        self.healthy = []  # streams whose second half waits
        self.healthy_out = threading.Event()
        self.hostile_done = False
        self.lock = threading.Lock()
        self.written = 0

    def send(self, data):
        with self.write_lock:
            self.sock.sendall(data)

    def serve(self):
        self.send(frame(SETTINGS, 0, 0) + frame(SETTINGS, 1, 0))
        try:
            self.read_loop()
        except (ssl.SSLError, OSError):
            pass
        finally:
            print("closed %d" % self.written, flush=True)

    def read_loop(self):
        buf = b""
        while len(buf) < len(PREFACE):
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            buf += chunk
        buf = buf[len(PREFACE):]
        block, block_sid = b"", 0
        while True:
            while len(buf) >= 9:
                length = int.from_bytes(buf[:3], "big")
                if len(buf) < 9 + length:
                    break
                kind, flags = buf[3], buf[4]
                sid = int.from_bytes(buf[5:9], "big") & 0x7fffffff
                payload = buf[9:9 + length]
                buf = buf[9 + length:]
                if kind == HEADERS:
                    if flags & PADDED:
                        payload = payload[1:len(payload) - payload[0]]
                    if flags & PRIORITY_FLAG:
                        payload = payload[5:]
                    block, block_sid = payload, sid
                elif kind == CONTINUATION:
                    block += payload
                else:
                    continue
                if flags & END_HEADERS:
                    fields = dict(self.decoder.decode(block))
                    self.request(block_sid, fields.get(":path", "/"))
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            buf += chunk

    def request(self, sid, path):
        if path == "/healthy":
            print("healthy %d" % sid, flush=True)
            body = healthy_body()
            half = len(body) // 2
            head = hpack.Encoder().encode([(":status", "200"),
                                           ("content-length", str(len(body)))])
            out = frame(HEADERS, END_HEADERS, sid, head) + data_frames(sid, body[:half], False)
            # Queued and written under the write lock: the hostile part,
            # once it takes the queue, writes the second half only after
            # this head and first half are out.
            with self.write_lock:
                with self.lock:
                    whole = self.hostile_done
                    if not whole:
                        self.healthy.append((sid, body[half:]))
                if whole:
                    out += data_frames(sid, body[half:], True)
                self.sock.sendall(out)
            self.healthy_out.set()
            return
        print("request %d" % sid, flush=True)
        threading.Thread(target=self.hostile, args=(sid,), daemon=True).start()

    def hostile(self, sid):
        if self.beside:
            self.healthy_out.wait(2)
        mode = self.mode
        try:
            if mode.startswith("drip-head-"):
                block = field_block(17 * 40, 30)
                size = -(-len(block) // 17)
                pieces = [block[i:i + size] for i in range(0, len(block), size)]
                for i, piece in enumerate(pieces):
                    last = END_HEADERS if i == len(pieces) - 1 else 0
                    self.send(frame(HEADERS if i == 0 else CONTINUATION, last, sid, piece))
                    time.sleep(int(mode.split("-")[2]) / 1000)
                self.send(frame(DATA, END_STREAM, sid, b"done"))
                return
            if mode.startswith("drip-frame-head-"):
                out = frame(HEADERS, END_HEADERS, sid, status(200))
                for i in range(9):
                    self.send(out[i:i + 1])
                    time.sleep(int(mode.split("-")[3]) / 1000)
                self.send(out[9:] + frame(DATA, END_STREAM, sid, b"done"))
                return
            if mode.startswith("ping-"):
                while True:
                    self.send(frame(PING, 0, 0, b"\0" * 8))
                    time.sleep(int(mode.split("-")[1]) / 1000)
            if mode.startswith(("headers-", "field-", "short-field-")):
                if mode.startswith("short-field-"):
                    size = int(mode.split("-")[2])
                    whole = field_block(size, size)
                    block = whole[:len(whole) - size + 100]
                    out, self.written = header_frames(sid, block, (len(block) + 1) // 2)
                else:
                    parts = mode.split("-")
                    size = int(parts[1])
                    pieces = int(parts[2]) if len(parts) > 2 else MAX_FRAME
                    block = field_block(size, 4000 if mode.startswith("headers-") else size)
                    out, self.written = header_frames(sid, block, pieces)
                self.send(out)
                # Then the rest of the answers beside it; this one stays open.
                with self.lock:
                    self.hostile_done = True
                    rest, self.healthy = self.healthy, []
                for other, body in rest:
                    self.send(data_frames(other, body, True))
                return
            if mode == "empty-data":
                self.send(frame(HEADERS, END_HEADERS, sid, status(200)))
                one = frame(DATA, 0, sid)
            elif mode == "priority":
                one = frame(PRIORITY, 0, sid, struct.pack(">IB", 0, 15))
            elif mode == "window-update":
                one = frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1))
            elif mode.startswith("informational"):
                pieces = int(mode.split("-")[1]) if "-" in mode else 1
                block = status(100) + literal(b"x-filler", b"i" * 16 * pieces)
                one, _ = header_frames(sid, block, -(-len(block) // pieces))
            elif mode == "closed-stream":
                self.send(frame(RST_STREAM, 0, sid, struct.pack(">I", 8)))
                one = frame(DATA, 0, sid)
            elif mode.startswith(("mix-", "sparse-")):
                kind, junk = mode.split("-", 1)
                junk = {
                    "empty-data": frame(DATA, 0, sid),
                    "priority": frame(PRIORITY, 0, sid, struct.pack(">IB", 0, 15)),
                    "window-update": frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1)),
                    "goaway": frame(GOAWAY, 0, 0, struct.pack(">II", sid, 0)),
                }[junk]
                self.send(frame(HEADERS, END_HEADERS, sid, status(200)))
                if kind == "mix":
                    one = frame(DATA, 0, sid, b"x") + junk * 7
                else:
                    one = frame(DATA, 0, sid, b"x") * 512 + junk
            else:
                sys.exit("unknown mode " + mode)
            # About a thousand frames a write.
            frames = 0
            at = 0
            while at < len(one):
                at += 9 + int.from_bytes(one[at:at + 3], "big")
                frames += 1
            times = max(1, 1000 // frames)
            batch = one * times
            while True:
                self.send(batch)
                self.written += frames * times
        except (ssl.SSLError, OSError):
            pass


def main():
    cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    beside = "--beside" in sys.argv[4:]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        first = True
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            try:
                tls = ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                continue
            threading.Thread(target=Conn(tls, mode, beside and first).serve, daemon=True).start()
            first = False

    threading.Thread(target=accept_loop, daemon=True).start()
    done = threading.Event()

    def watch_input():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_input, daemon=True).start()
    done.wait(60)


if __name__ == "__main__":
    main()
