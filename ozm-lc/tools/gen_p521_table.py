#!/usr/bin/env python3
"""Writes the P-521 method's comb table of generator multiples.

Usage: gen_p521_table.py curves.txt OUT.inc

Entry k of sub-table j (27 of 16) is (2 k + 1) * 2^(20 j) * G, x then y,
each the plain value as nineteen 32-bit limbs of 28 and 27 bits, least
significant first (limb i holds bits ceil(521 i / 19) upward).
"""
import sys

from gen_ec_curves import read_curves
from gen_p256_table import add, mul

LIMBS, SUBTABLES = 19, 27
STARTS = [-(-521 * i // LIMBS) for i in range(LIMBS + 1)]


def limbs(v):
    out = []
    for i in range(LIMBS):
        width = STARTS[i + 1] - STARTS[i]
        out.append("0x%08xu" % ((v >> STARTS[i]) & (2 ** width - 1)))
    return ", ".join(out)


def main():
    curve = next(c for c in read_curves(sys.argv[1]) if c["name"] == "P-521")
    p = curve["p"]
    assert p == 2 ** 521 - 1 and curve["a"] == p - 3
    g = (curve["x"], curve["y"])
    out = ["// Generated from curves.txt by gen_p521_table.py; do not edit.", "",
           "const uint32_t p521_base_comb_table[%d * 16][%d] = {" % (SUBTABLES, 2 * LIMBS)]
    for j in range(SUBTABLES):
        base = mul(p, 2 ** (20 * j), g)
        twice = add(p, base, base)
        point = base
        for _ in range(16):
            out.append("    {%s," % limbs(point[0]))
            out.append("     %s}," % limbs(point[1]))
            point = add(p, point, twice)
    out.append("};")
    out.append("")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
