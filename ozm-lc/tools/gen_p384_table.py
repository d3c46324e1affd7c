#!/usr/bin/env python3
"""Writes the P-384 method's comb table of generator multiples.

Usage: gen_p384_table.py curves.txt OUT.inc

Entry k of sub-table j (20 of 16) is (2 k + 1) * 2^(20 j) * G, x then y,
each in Montgomery form (v * 2^384 mod p) as twelve 32-bit limbs, least
significant first; then R^2 mod p, which takes a value into that form.
"""
import sys

from gen_ec_curves import read_curves
from gen_p256_table import add, mul

LIMBS, SUBTABLES = 12, 20


def limbs(v):
    return ", ".join("0x%08xu" % ((v >> (32 * i)) & (2 ** 32 - 1)) for i in range(LIMBS))


def main():
    curve = next(c for c in read_curves(sys.argv[1]) if c["name"] == "P-384")
    p = curve["p"]
    assert curve["a"] == p - 3
    r = 2 ** (32 * LIMBS)
    g = (curve["x"], curve["y"])
    out = ["// Generated from curves.txt by gen_p384_table.py; do not edit.", "",
           "const uint32_t p384_base_comb_table[%d * 16][%d] = {" % (SUBTABLES, 2 * LIMBS)]
    for j in range(SUBTABLES):
        base = mul(p, 2 ** (20 * j), g)
        twice = add(p, base, base)
        point = base
        for _ in range(16):
            x, y = (v * r % p for v in point)
            out.append("    {%s, %s}," % (limbs(x), limbs(y)))
            point = add(p, point, twice)
    out.append("};")
    out.append("")
    out.append("const uint32_t p384_r_squared[%d] = {%s};" % (LIMBS, limbs(r * r % p)))
    out.append("")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
