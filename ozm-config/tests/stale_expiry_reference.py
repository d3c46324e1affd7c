#!/usr/bin/env python3
"""The expiry extension drawn independently: prints 600 + x for each seed
given, x uniform in [0, 300] from a wyrand generator seeded with it."""

import sys

MASK = (1 << 64) - 1


def offsets(seed):
    state = seed & MASK
    while True:
        state = (state + 0x2D358DCCAA6C78A5) & MASK
        t = state * (state ^ 0x8BB84B93962EACC9)
        r = ((t >> 64) ^ t) & MASK
        m = r * 301
        if m & MASK >= (1 << 64) % 301:
            return 600 + (m >> 64)


print(" ".join(str(offsets(int(s))) for s in sys.argv[1:]))
