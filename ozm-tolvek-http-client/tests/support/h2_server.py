"""An HTTP/2 server over TLS on 127.0.0.1 whose answers the request path picks,
for the client's HTTP/2 tests.

Arguments: certificate file, key file, then options:
  --window N   the stream window it grants at first (default 65535); with
               another it adds 1 KiB once a request's head came, then only
               what each DATA frame carried, so an upload stalls again and
               again.
  --max-streams N
               announces N streams at once and refuses (RST_STREAM
               REFUSED_STREAM) each one that comes while N are unanswered; its
               first SETTINGS wait until more than N requests came (2 s at
               most), so a client's first requests go out before it knows.

Paths:
  /echo        200, the body is "<method> <path> " and the request body
  /hold/N      answered only once N such streams are open at once
  /big/N       200 with N bytes, sent as the client's window allows
  /pieces/N/K  200 with K DATA frames of N bytes ("aaa", "bbb", ...) at once
  /drip/N      200 with N DATA frames of one byte ("a", "b", ...), each
               written on its own, then "dripped <id>"
  /never       never answered
  /goaway      GOAWAY naming the stream before this one as the last, then close
  /refuse      RST_STREAM REFUSED_STREAM
  /cancel      RST_STREAM CANCEL
  /headers     201 with a 1xx first, then trailers after the body
  /head/N/K[/I] 200 with a head of N bytes or a little more in K frames (a
               HEADERS and K-1 CONTINUATION frames), then "ok"; I 103 heads
               (0 if not given) of the same size before it
  /bad-field   200 with a field value that is not UTF-8

Prints its port, then one line per event: "conn N", "done <id> <path> <n>"
(then "frames <id> <k>", the DATA frames the request came in), "head <id>
<status> <frames>" (the frames of a /head/ answer's head), "reset <id>
<code>", "headers <id> <path>" (then "length <id> <content-length>", or
"none"), "refused <id>". Ends when its input closes, or
after 60 s.
"""
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events
import h2.errors
import h2.settings
import hpack

out_lock = threading.Lock()


def report(line):
    with out_lock:
        print(line, flush=True)


class Lenient(h2.connection.H2Connection):
    """Leaves the count of streams at once to the server, which refuses the
    ones past it rather than ending the connection."""

    @property
    def open_inbound_streams(self):
        return 0


class Conn:
    def __init__(self, sock, number, window, max_streams=None):
        self.sock = sock
        self.number = number
        self.window = window
        self.max_streams = max_streams
        self.requests = 0
        self.unanswered = set()
        config = h2.config.H2Configuration(client_side=False, header_encoding=None)
        self.h2 = (Lenient if max_streams else h2.connection.H2Connection)(config=config)
        self.streams = {}  # id -> {"path", "method", "body"}
        self.holding = {}  # N -> [ids]
        self.sending = {}  # id -> bytes left to send
        self.trailers = {}  # id -> trailers to send after the body

    def held(self):
        return self.max_streams and self.requests <= self.max_streams

    def flush(self):
        if self.held():
            return
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def run(self):
        self.h2.initiate_connection()
        if self.window != 65535:
            self.h2.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: self.window})
        if self.max_streams:
            self.h2.update_settings(
                {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: self.max_streams})
            self.sock.settimeout(2)
        self.flush()
        while True:
            try:
                data = self.sock.recv(65536)
            except TimeoutError:
                self.requests = self.max_streams + 1
                self.sock.settimeout(None)
                self.pump()
                self.flush()
                continue
            except (ssl.SSLError, OSError):
                return
            if not data:
                return
            try:
                events = self.h2.receive_data(data)
            except h2.exceptions.ProtocolError as e:
                report("protocol-error " + type(e).__name__)
                self.flush()
                return
            for ev in events:
                if self.handle(ev) == "close":
                    self.flush()
                    self.linger()
                    return
            self.pump()
            self.flush()

    def linger(self):
        # Closing at once could reset the connection before the client read
        # the GOAWAY: end the sending side, then wait for the client's end
        # (bounded).
        self.sock.settimeout(5)
        try:
            self.sock.shutdown(socket.SHUT_WR)
            while self.sock.recv(65536):
                pass
        except (ssl.SSLError, OSError):
            pass
        self.sock.close()

    def handle(self, ev):
        if isinstance(ev, h2.events.RequestReceived):
            fields = dict(ev.headers)
            path = fields[b":path"].decode()
            method = fields[b":method"].decode()
            self.requests += 1
            if self.max_streams and len(self.unanswered) >= self.max_streams:
                report("refused %d" % ev.stream_id)
                self.h2.reset_stream(ev.stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
                return None
            self.unanswered.add(ev.stream_id)
            self.streams[ev.stream_id] = {"path": path, "method": method, "body": b"", "frames": 0}
            report("headers %d %s" % (ev.stream_id, path))
            report("length %d %s" % (ev.stream_id, fields.get(b"content-length", b"none").decode()))
            if ev.stream_ended:
                return self.answer(ev.stream_id)
            if self.window != 65535:
                # The window opens only now, and a little at a time.
                self.h2.increment_flow_control_window(1024, stream_id=ev.stream_id)
        elif isinstance(ev, h2.events.DataReceived):
            s = self.streams.get(ev.stream_id)
            if s is not None:
                s["body"] += ev.data
                s["frames"] += 1
            n = ev.flow_controlled_length
            if n and self.window != 65535:
                self.h2.increment_flow_control_window(n)
                if not ev.stream_ended:
                    self.h2.increment_flow_control_window(n, stream_id=ev.stream_id)
            elif n:
                self.h2.acknowledge_received_data(n, ev.stream_id)
            if ev.stream_ended and s is not None:
                return self.answer(ev.stream_id)
        elif isinstance(ev, h2.events.StreamEnded):
            pass
        elif isinstance(ev, h2.events.StreamReset):
            report("reset %d %d" % (ev.stream_id, int(ev.error_code)))
            self.sending.pop(ev.stream_id, None)
        elif isinstance(ev, h2.events.ConnectionTerminated):
            report("goaway-received %d" % int(ev.error_code))
            return "close"
        return None

    def answer(self, sid):
        s = self.streams[sid]
        path = s["path"]
        report("done %d %s %d" % (sid, path, len(s["body"])))
        report("frames %d %d" % (sid, s["frames"]))
        if path == "/echo":
            body = ("%s %s " % (s["method"], path)).encode() + s["body"]
            self.respond(sid, 200, body)
        elif path.startswith("/hold/"):
            n = int(path.split("/")[2])
            ids = self.holding.setdefault(n, [])
            ids.append(sid)
            if len(ids) == n:
                for i in ids:
                    self.respond(i, 200, ("stream %d" % i).encode())
                del self.holding[n]
        elif path.startswith("/big/"):
            n = int(path.split("/")[2])
            self.h2.send_headers(sid, [(":status", "200"), ("content-length", str(n))])
            self.sending[sid] = bytes((i * 7) % 251 for i in range(n))
        elif path.startswith("/pieces/"):
            # K DATA frames of N bytes, written at once with the head.
            n, k = (int(x) for x in path.split("/")[2:4])
            self.h2.send_headers(sid, [(":status", "200")])
            for i in range(k):
                self.h2.send_data(sid, bytes([ord("a") + i % 26]) * n, end_stream=i == k - 1)
        elif path.startswith("/drip/"):
            n = int(path.split("/")[2])
            self.h2.send_headers(sid, [(":status", "200"), ("content-length", str(n))])
            self.flush()
            for i in range(n):
                self.h2.send_data(sid, bytes([ord("a") + i % 26]), end_stream=i == n - 1)
                self.flush()
            report("dripped %d" % sid)
        elif path == "/never":
            pass
        elif path == "/goaway":
            self.h2.close_connection(error_code=h2.errors.ErrorCodes.NO_ERROR,
                                     last_stream_id=max(sid - 2, 0))
            return "close"
        elif path == "/refuse":
            self.h2.reset_stream(sid, h2.errors.ErrorCodes.REFUSED_STREAM)
        elif path == "/cancel":
            self.h2.reset_stream(sid, h2.errors.ErrorCodes.CANCEL)
        elif path == "/headers":
            self.h2.send_headers(sid, [(":status", "103"), ("link", "</a>")])
            self.h2.send_headers(sid, [(":status", "201"), ("x-first", "1")])
            self.h2.send_data(sid, b"body")
            self.h2.send_headers(sid, [("x-checksum", "abc")], end_stream=True)
        elif path.startswith("/head/"):
            n, k, *interim = (int(x) for x in path.split("/")[2:5])
            for code in ["103"] * (interim[0] if interim else 0) + ["200"]:
                self.head_in_frames(sid, code, n, k)
            self.h2.send_data(sid, b"ok", end_stream=True)
            self.flush()
        elif path == "/bad-field":
            # The stream stays open: the client's reset is what ends it.
            self.h2.send_headers(sid, [(":status", "200"), (b"x-bytes", b"caf\xe9")])
        else:
            self.respond(sid, 404, b"no such path")
        return None

    def head_in_frames(self, sid, code, n, k):
        # Never indexed, so every head is as large as the first, and
        # without Huffman coding, which would take the server long.
        filler = hpack.NeverIndexedHeaderTuple("x-filler", "f" * 4000)
        one = len(hpack.Encoder().encode([filler], huffman=False))
        fields = [(":status", code)] + [filler] * -(-n // one)
        stream = self.h2.streams[sid]
        stream.max_outbound_frame_size = -(-len(hpack.Encoder().encode(fields, huffman=False)) // k)
        self.flush()  # what was queued before, so that what is queued next is the head alone
        encoder = self.h2.encoder
        encoder.encode = lambda headers: hpack.Encoder.encode(encoder, headers, huffman=False)
        try:
            self.h2.send_headers(sid, fields)
        finally:
            del encoder.encode
            stream.max_outbound_frame_size = self.h2.max_outbound_frame_size
        head = self.h2.data_to_send()
        frames, at = 0, 0
        while at < len(head):
            at += 9 + int.from_bytes(head[at:at + 3], "big")
            frames += 1
        self.sock.sendall(head)
        report("head %d %s %d" % (sid, code, frames))

    def respond(self, sid, status, body):
        self.h2.send_headers(sid, [(":status", str(status)), ("content-length", str(len(body)))])
        self.sending[sid] = body

    def pump(self):
        # Held, an answer is not out yet, so its stream still counts against
        # the limit, whichever reads the requests came in.
        if self.held():
            return
        for sid in list(self.sending):
            left = self.sending[sid]
            try:
                while True:
                    room = min(self.h2.local_flow_control_window(sid), self.h2.max_outbound_frame_size)
                    if room <= 0 and left:
                        break
                    chunk, left = left[:room], left[room:]
                    self.h2.send_data(sid, chunk, end_stream=not left)
                    if not left:
                        break
            except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
                left = b""
            if left:
                self.sending[sid] = left
            else:
                del self.sending[sid]
                self.unanswered.discard(sid)


def main():
    cert, key = sys.argv[1], sys.argv[2]
    window = 65535
    max_streams = None
    args = sys.argv[3:]
    while args:
        if args[0] == "--window":
            window = int(args[1])
        elif args[0] == "--max-streams":
            max_streams = int(args[1])
        args = args[2:]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        number = 0
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            number += 1
            report("conn %d" % number)
            # The tail of a large answer goes out at once, not once the
            # client's delayed ack of the rest comes.
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                tls = ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                continue
            threading.Thread(target=Conn(tls, number, window, max_streams).run,
                             daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    # Ends with its input, or after the bound.
    done = threading.Event()

    def watch_input():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_input, daemon=True).start()
    done.wait(60)


if __name__ == "__main__":
    main()
