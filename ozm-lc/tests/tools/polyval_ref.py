#!/usr/bin/env python3
"""POLYVAL straight from its definition, as a reference for the tests.

Reads lines "<key hex> <message hex>" (the message a whole number of
16-byte blocks) and prints POLYVAL(key, message) in hex, one line each.
Field elements are 128-bit little-endian integers, the field polynomial is
x^128 + x^127 + x^126 + x^121 + 1, and dot(a, b) = a * b * x^-128.
"""
import sys

POLY = (1 << 128) | (1 << 127) | (1 << 126) | (1 << 121) | 1


def mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
    for bit in range(254, 127, -1):
        if r >> bit & 1:
            r ^= POLY << (bit - 128)
    return r


def inverse(a):
    # a^(2^128 - 2) by square and multiply.
    result, base, e = 1, a, (1 << 128) - 2
    while e:
        if e & 1:
            result = mul(result, base)
        base = mul(base, base)
        e >>= 1
    return result


X_INV_128 = inverse(mul(1 << 64, 1 << 64))


def dot(a, b):
    return mul(mul(a, b), X_INV_128)


def polyval(key, msg):
    h = int.from_bytes(key, "little")
    s = 0
    for i in range(0, len(msg), 16):
        s = dot(s ^ int.from_bytes(msg[i:i + 16], "little"), h)
    return s.to_bytes(16, "little")


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    key = bytes.fromhex(parts[0])
    msg = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
    print(polyval(key, msg).hex())
