#!/usr/bin/env python3
"""Writes the built-in prime curves' constants as 64-bit word arrays.

Usage: gen_ec_curves.py curves.txt OUT.inc

From p, a, b, G and n of each curve it derives, at w = ceil(bits(p) / 64)
words and R = 2^(64 w): R^2 mod p and mod n, -p^-1 and -n^-1 mod 2^64, and
the generator, the field's one and b in Montgomery form (x R mod p), or
as plain values for the curves whose method keeps them so (P-521).
"""
import sys

NAMES = {"P-224": "P224", "P-256": "P256", "P-384": "P384", "P-521": "P521",
         "secp256k1": "Secp256k1"}
PLAIN = {"P-521"}


def read_curves(path):
    curves, cur = [], None
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split()
        if parts[0] == "curve":
            cur = {"name": parts[1]}
            curves.append(cur)
        else:
            cur[parts[0]] = int(parts[1], 16)
    return curves


def words(v, w):
    assert 0 <= v < 2 ** (64 * w)
    return [(v >> (64 * i)) & (2 ** 64 - 1) for i in range(w)]


def array(v, w):
    return "{" + ", ".join("0x%016xu" % x for x in words(v, w)) + "}"


def main():
    curves = read_curves(sys.argv[1])
    out = ["// Generated from curves.txt by gen_ec_curves.py; do not edit.", ""]
    for c in curves:
        p, a, b, n, x, y = c["p"], c["a"], c["b"], c["n"], c["x"], c["y"]
        assert (y * y - x * x * x - a * x - b) % p == 0, c["name"]
        w = (p.bit_length() + 63) // 64
        assert (n.bit_length() + 63) // 64 == w
        r = 2 ** (64 * w)
        mont = (lambda v: v) if c["name"] in PLAIN else (lambda v: v * r % p)
        sym = NAMES[c["name"]]
        out.append("const EcBuiltinCurveData kEcCurve%s = {" % sym)
        out.append("    %d," % w)
        for v in (p, r * r % p):
            out.append("    %s," % array(v, w))
        out.append("    0x%016xu," % ((-pow(p, -1, 2 ** 64)) % 2 ** 64))
        for v in (n, r * r % n):
            out.append("    %s," % array(v, w))
        out.append("    0x%016xu," % ((-pow(n, -1, 2 ** 64)) % 2 ** 64))
        for v in (x, y, 1, b):
            out.append("    %s," % array(mont(v), w))
        out.append("};")
        out.append("")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
