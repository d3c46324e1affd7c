"""A TLS server on 127.0.0.1 that relays the decrypted bytes of its first
client to 127.0.0.1:<target port> and back: the inner end of a tunnel.

Arguments: certificate file, key file, target port. Prints the port it
listens on; exits when either side closes, or after 20 s.
"""
import select
import socket
import ssl
import sys


def main():
    cert, key, target = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The client's order of suites decides, at the security level the leaves
    # are made for (set before the leaf is loaded, which checks it), whatever
    # a system's configuration gives servers.
    ctx.options &= ~ssl.OP_CIPHER_SERVER_PREFERENCE
    ctx.set_ciphers("DEFAULT@SECLEVEL=2")
    ctx.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    raw, _ = listener.accept()
    outer = ctx.wrap_socket(raw, server_side=True)
    inner = socket.create_connection(("127.0.0.1", target), timeout=20)
    outer.setblocking(False)
    inner.setblocking(False)
    while True:
        ready, _, _ = select.select([outer, inner], [], [], 20)
        if not ready:
            return 1
        for src, dst in ((outer, inner), (inner, outer)):
            if src not in ready:
                continue
            try:
                data = src.recv(65536)
            except (ssl.SSLWantReadError, BlockingIOError):
                continue
            if not data:
                return 0
            dst.setblocking(True)
            dst.sendall(data)
            dst.setblocking(False)
        while outer.pending():
            data = outer.recv(65536)
            inner.sendall(data)


if __name__ == "__main__":
    sys.exit(main())
