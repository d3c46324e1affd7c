#!/usr/bin/env python3
"""Writes the P-256 method's table of generator multiples.

Usage: gen_p256_table.py curves.txt OUT.inc

Entry j of row i (37 rows of 64) is the affine point (j + 1) * 2^(7 i) * G,
x then y, each in Montgomery form (v * 2^256 mod p) as four 64-bit words,
least significant first.
"""
import sys

from gen_ec_curves import read_curves

ROWS, COLS = 37, 64


def add(p, a, b):
    if a is None:
        return b
    if b is None:
        return a
    (x1, y1), (x2, y2) = a, b
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return None
        lam = (3 * x1 * x1 - 3) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - x1 - x2) % p
    return x3, (lam * (x1 - x3) - y1) % p


def words(v):
    return ", ".join("0x%016xu" % ((v >> (64 * i)) & (2 ** 64 - 1)) for i in range(4))


def main():
    curve = next(c for c in read_curves(sys.argv[1]) if c["name"] == "P-256")
    p = curve["p"]
    assert curve["a"] == p - 3
    mont = lambda v: v * 2 ** 256 % p
    out = ["// Generated from curves.txt by gen_p256_table.py; do not edit.", "",
           "alignas(4096) const P256PointAffine p256_nistz_base_table[%d][%d] = {" % (ROWS, COLS)]
    base = (curve["x"], curve["y"])
    for _ in range(ROWS):
        out.append("    {")
        point = None
        for _ in range(COLS):
            point = add(p, point, base)
            out.append("        {{%s}, {%s}}," % (words(mont(point[0])), words(mont(point[1]))))
        out.append("    },")
        for _ in range(7):
            base = add(p, base, base)
    out.append("};")
    out.append("")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
