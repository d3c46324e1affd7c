#!/usr/bin/env python3
"""Turns the finite-field group list into static word arrays.

Usage: gen_dh_groups.py GROUPS.txt OUT.inc

For each "<name> <identifier> <hex prime>" line the output holds
kDhGroup_<name>, the prime as 64-bit words, least significant first, and
one row of kDhGroups (identifier, words, count) per group.
"""
import sys


def main():
    src, out = sys.argv[1], sys.argv[2]
    groups = []
    with open(src) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, ident, prime = line.split()
            p = int(prime, 16)
            assert p % 2 == 1 and p.bit_length() % 64 == 0, name
            words = [(p >> (64 * i)) & (2**64 - 1) for i in range(p.bit_length() // 64)]
            groups.append((name, int(ident), words))
    with open(out, "w") as f:
        f.write("// Generated from the group list; do not edit.\n")
        for name, _, words in groups:
            f.write("const BN_ULONG kDhGroup_%s[%d] = {\n" % (name, len(words)))
            for i in range(0, len(words), 4):
                f.write("    " + ", ".join("0x%016xull" % w for w in words[i:i + 4]) + ",\n")
            f.write("};\n")
        f.write("const DhGroupRow kDhGroups[] = {\n")
        for name, ident, words in groups:
            f.write("    {%d, kDhGroup_%s, %d},\n" % (ident, name, len(words)))
        f.write("};\n")


if __name__ == "__main__":
    main()
