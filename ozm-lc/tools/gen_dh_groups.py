#!/usr/bin/env python3
"""Turns the finite-field group list into static word arrays.

Usage: gen_dh_groups.py GROUPS.txt OUT.inc

For each "<name> <identifier> <prime> [<order> <generator>]" line (numbers
in hexadecimal) the output holds kDhGroup_<name>, the prime as 64-bit words,
least significant first, with kDhGroupQ_<name> and kDhGroupG_<name> when
given; and one row of kDhGroups (identifier, words, count) per group with a
non-zero identifier.
"""
import sys


def words_of(x):
    count = max(1, (x.bit_length() + 63) // 64)
    return [(x >> (64 * i)) & (2**64 - 1) for i in range(count)]


def write_array(f, name, words):
    f.write("const BN_ULONG %s[%d] = {\n" % (name, len(words)))
    for i in range(0, len(words), 4):
        f.write("    " + ", ".join("0x%016xull" % w for w in words[i:i + 4]) + ",\n")
    f.write("};\n")


def main():
    src, out = sys.argv[1], sys.argv[2]
    groups = []
    with open(src) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            name, ident = fields[0], int(fields[1])
            numbers = [int(x, 16) for x in fields[2:]]
            assert len(numbers) in (1, 3), name
            p = numbers[0]
            assert p % 2 == 1 and p.bit_length() % 64 == 0, name
            groups.append((name, ident, [words_of(x) for x in numbers]))
    with open(out, "w") as f:
        f.write("// Generated from the group list; do not edit.\n")
        for name, _, numbers in groups:
            write_array(f, "kDhGroup_" + name, numbers[0])
            if len(numbers) == 3:
                write_array(f, "kDhGroupQ_" + name, numbers[1])
                write_array(f, "kDhGroupG_" + name, numbers[2])
        f.write("const DhGroupRow kDhGroups[] = {\n")
        for name, ident, numbers in groups:
            if ident != 0:
                f.write("    {%d, kDhGroup_%s, %d},\n" % (ident, name, len(numbers[0])))
        f.write("};\n")


if __name__ == "__main__":
    main()
