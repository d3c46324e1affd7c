"""Reads one TLS ClientHello on 127.0.0.1 and prints what it offers.

Prints the port it listens on, then, for the first connection, one line of
JSON: record and hello versions, cipher suites, supported versions, groups,
server name and ALPN protocols. Then it closes the connection and exits.
"""
import json
import socket
import struct
import sys


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def u16_list(data):
    return [struct.unpack(">H", data[i:i + 2])[0] for i in range(0, len(data), 2)]


def parse_hello(body):
    at = 0
    version = struct.unpack(">H", body[at:at + 2])[0]
    at += 2 + 32
    sid_len = body[at]
    at += 1 + sid_len
    suites_len = struct.unpack(">H", body[at:at + 2])[0]
    at += 2
    suites = u16_list(body[at:at + suites_len])
    at += suites_len
    comp_len = body[at]
    at += 1 + comp_len
    out = {"hello_version": version, "suites": suites, "versions": [], "groups": [],
           "server_name": None, "alpn": []}
    if at >= len(body):
        return out
    ext_total = struct.unpack(">H", body[at:at + 2])[0]
    at += 2
    end = at + ext_total
    while at + 4 <= end:
        kind, size = struct.unpack(">HH", body[at:at + 4])
        data = body[at + 4:at + 4 + size]
        at += 4 + size
        if kind == 0:  # server_name
            name_len = struct.unpack(">H", data[3:5])[0]
            out["server_name"] = data[5:5 + name_len].decode("ascii")
        elif kind == 10:  # supported_groups
            out["groups"] = u16_list(data[2:])
        elif kind == 43:  # supported_versions
            out["versions"] = u16_list(data[1:])
        elif kind == 16:  # application_layer_protocol_negotiation
            i = 2
            while i < len(data):
                n = data[i]
                out["alpn"].append(data[i + 1:i + 1 + n].decode("ascii"))
                i += 1 + n
    return out


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(10)
    kind, record_version, size = struct.unpack(">BHH", read_exact(conn, 5))
    record = read_exact(conn, size)
    if kind != 22 or record[0] != 1:
        print(json.dumps({"error": "not a ClientHello"}), flush=True)
        return 1
    body_len = int.from_bytes(record[1:4], "big")
    while len(record) < 4 + body_len:
        kind, _, more = struct.unpack(">BHH", read_exact(conn, 5))
        record += read_exact(conn, more)
    hello = parse_hello(record[4:4 + body_len])
    hello["record_version"] = record_version
    print(json.dumps(hello), flush=True)
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
