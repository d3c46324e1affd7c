#!/usr/bin/env python3
"""Writes the P-256 method's table of generator multiples.

Usage: gen_p256_table.py curves.txt OUT.inc COMB.inc

OUT.inc: entry j of row i (37 rows of 64) is the affine point
(j + 1) * 2^(7 i) * G, x then y, each in Montgomery form (v * 2^256 mod p) as
four 64-bit words, least significant first.
COMB.inc: the portable method's comb, entry k of sub-table j (13 of 16) is
(2 k + 1) * 2^(20 j) * G, x then y in the same form as eight 32-bit limbs.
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


def limbs(v):
    return ", ".join("0x%08xu" % ((v >> (32 * i)) & (2 ** 32 - 1)) for i in range(8))


def mul(p, k, point):
    out = None
    while k:
        if k & 1:
            out = add(p, out, point)
        point = add(p, point, point)
        k >>= 1
    return out


def comb(curve, path):
    p = curve["p"]
    g = (curve["x"], curve["y"])
    out = ["// Generated from curves.txt by gen_p256_table.py; do not edit.", "",
           "const uint32_t p256_base_comb_table[13 * 16][16] = {"]
    for j in range(13):
        base = mul(p, 2 ** (20 * j), g)
        twice = add(p, base, base)
        point = base
        for _ in range(16):
            x, y = (v * 2 ** 256 % p for v in point)
            out.append("    {%s, %s}," % (limbs(x), limbs(y)))
            point = add(p, point, twice)
    out.append("};")
    out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out))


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
    comb(curve, sys.argv[3])


if __name__ == "__main__":
    main()
