#!/usr/bin/python3
"""A hostile HTTP/2 peer over TLS on 127.0.0.1: it answers the client's first
request with frames that never complete it, written as fast as the client
takes them, and reads (and drops) whatever the client sends.

    h2_hostile_server.py CERT KEY MODE

MODE:
  empty-data      a 200 head, then DATA frames without payload, without end
  priority        PRIORITY frames for the request's stream
  window-update   WINDOW_UPDATE frames of one byte for the connection
  informational   HEADERS ":status 100" frames, none of them ending the stream
  closed-stream   RST_STREAM CANCEL for the request, then empty DATA frames on
                  the stream it closed
  headers-N       a header block of N bytes in one HEADERS frame and as many
                  CONTINUATION frames as it takes, then nothing more

Prints its port, then "request <stream id>" for the request it answers and
"closed <frames written>" once the client went away. Ends when its input
closes, or after 60 s.
"""
import socket
import ssl
import struct
import sys
import threading

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, WINDOW_UPDATE, CONTINUATION = 0, 1, 2, 3, 4, 8, 9
END_STREAM, END_HEADERS = 0x1, 0x4
MAX_FRAME = 16384


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def status(code):
    # ":status" by the index of its name in the static table, value literal.
    text = str(code).encode()
    return b"\x08" + bytes([len(text)]) + text


def field_block(size):
    # Literal fields "x-filler: aaa..." without indexing, until `size` bytes.
    out = bytearray(b"\x88")  # :status 200
    value = b"a" * 4000
    one = b"\x00\x08x-filler" + b"\x7f" + bytes([(len(value) - 127) & 0x7f | 0x80]) + bytes(
        [(len(value) - 127) >> 7]) + value
    while len(out) < size:
        out += one
    return bytes(out)


def read_frames(sock, first_request):
    """Reads frames until the client's first HEADERS, which it reports."""
    buf = b""
    while len(buf) < len(PREFACE):
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf += chunk
    buf = buf[len(PREFACE):]
    while True:
        while len(buf) >= 9:
            length = int.from_bytes(buf[:3], "big")
            if len(buf) < 9 + length:
                break
            kind, sid = buf[3], int.from_bytes(buf[5:9], "big") & 0x7fffffff
            buf = buf[9 + length:]
            if kind == HEADERS:
                first_request.append(sid)
                return buf
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf += chunk


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except (ssl.SSLError, OSError):
        pass


def serve(sock, mode):
    sock.sendall(frame(SETTINGS, 0, 0) + frame(SETTINGS, 1, 0))
    got = []
    if read_frames(sock, got) is None:
        return
    sid = got[0]
    print("request %d" % sid, flush=True)
    threading.Thread(target=drain, args=(sock,), daemon=True).start()
    written = 0
    try:
        if mode.startswith("headers-"):
            block = field_block(int(mode.split("-")[1]))
            pieces = [block[i:i + MAX_FRAME] for i in range(0, len(block), MAX_FRAME)]
            out = frame(HEADERS, END_HEADERS if len(pieces) == 1 else 0, sid, pieces[0])
            for i, p in enumerate(pieces[1:], 1):
                out += frame(CONTINUATION, END_HEADERS if i == len(pieces) - 1 else 0, sid, p)
            sock.sendall(out)
            written = len(pieces)
            # Then silence: the connection stays open.
            threading.Event().wait(60)
            return
        if mode == "empty-data":
            sock.sendall(frame(HEADERS, END_HEADERS, sid, status(200)))
            one = frame(DATA, 0, sid)
        elif mode == "priority":
            one = frame(PRIORITY, 0, sid, struct.pack(">IB", 0, 15))
        elif mode == "window-update":
            one = frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1))
        elif mode == "informational":
            one = frame(HEADERS, END_HEADERS, sid, status(100))
        elif mode == "closed-stream":
            sock.sendall(frame(RST_STREAM, 0, sid, struct.pack(">I", 8)))
            one = frame(DATA, 0, sid)
        else:
            sys.exit("unknown mode " + mode)
        batch = one * 1000
        while True:
            sock.sendall(batch)
            written += 1000
    except (ssl.SSLError, OSError):
        pass
    finally:
        print("closed %d" % written, flush=True)


def main():
    cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            try:
                tls = ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                continue
            threading.Thread(target=serve, args=(tls, mode), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    done = threading.Event()

    def watch_input():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_input, daemon=True).start()
    done.wait(60)


if __name__ == "__main__":
    main()
