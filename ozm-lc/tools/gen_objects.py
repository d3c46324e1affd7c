#!/usr/bin/env python3
"""Turns crypto/obj/objects.txt into the object-number header and the
compiled-in object table with its three sorted indexes."""
import re
import sys

MAX_NID = 998


def der_contents(oid):
    parts = [int(p) for p in oid.split(".")]
    if len(parts) < 2 or parts[0] > 2 or (parts[0] < 2 and parts[1] > 39):
        raise ValueError(oid)
    out = bytearray()
    for v in [parts[0] * 40 + parts[1]] + parts[2:]:
        groups = [v & 0x7F]
        v >>= 7
        while v:
            groups.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(groups))
    return bytes(out)


def c_text(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(src, header_out, table_out):
    rows = {}
    for raw in open(src, encoding="utf-8"):
        line = raw.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        f = line.split("\t")
        if len(f) != 4:
            sys.exit(f"{src}: bad line: {line}")
        nid = int(f[0])
        if not 1 <= nid <= MAX_NID or nid in rows:
            sys.exit(f"{src}: bad or repeated number {nid}")
        rows[nid] = (f[1], f[2], None if f[3] == "-" else der_contents(f[3]))

    symbols = {}
    for nid, (sn, _, _) in rows.items():
        sym = "OZM_NID_" + re.sub(r"[^A-Za-z0-9]", "_", sn)
        if sym in symbols:
            sym += f"_{nid}"
        symbols[sym] = nid
    h = ["// Generated from crypto/obj/objects.txt; do not edit.",
         "// Object identifier numbers, named after the objects' short names.",
         "#ifndef OZM_LC_NID_H", "#define OZM_LC_NID_H", "", "namespace ozm_lc {", "",
         "inline constexpr int OZM_NID_undef = 0;"]
    for sym, nid in sorted(symbols.items(), key=lambda kv: kv[1]):
        h.append(f"inline constexpr int {sym} = {nid};")
    h += [f"inline constexpr int OZM_NUM_NID = {MAX_NID + 1};", "", "}  // namespace ozm_lc",
          "", "#endif  // OZM_LC_NID_H", ""]
    open(header_out, "w").write("\n".join(h))

    pool = bytearray()
    offsets = {}
    for nid in sorted(rows):
        der = rows[nid][2]
        if der:
            offsets[nid] = len(pool)
            pool += der
    t = ["// Generated from crypto/obj/objects.txt; do not edit.",
         f"static const uint8_t kObjectData[{max(len(pool), 1)}] = {{"]
    for i in range(0, len(pool), 16):
        t.append("    " + ", ".join(f"0x{b:02x}" for b in pool[i:i + 16]) + ",")
    t += ["};", "", f"static const Asn1Object kObjects[{MAX_NID}] = {{"]
    for nid in range(1, MAX_NID + 1):
        if nid not in rows:
            t.append("    {nullptr, nullptr, 0, 0, nullptr, 0},")
            continue
        sn, ln, der = rows[nid]
        data = f"&kObjectData[{offsets[nid]}]" if der else "nullptr"
        t.append(f"    {{{c_text(sn)}, {c_text(ln)}, {nid}, {len(der) if der else 0}, {data}, 0}},")
    t.append("};")
    by_oid = sorted((n for n in rows if rows[n][2]), key=lambda n: (len(rows[n][2]), rows[n][2], n))
    by_sn = sorted(rows, key=lambda n: rows[n][0].encode())
    by_ln = sorted(rows, key=lambda n: rows[n][1].encode())
    for name, idx in (("kNIDsInOIDOrder", by_oid), ("kNIDsInShortNameOrder", by_sn),
                      ("kNIDsInLongNameOrder", by_ln)):
        t += ["", f"static const uint16_t {name}[{len(idx)}] = {{"]
        for i in range(0, len(idx), 12):
            t.append("    " + ", ".join(str(n) for n in idx[i:i + 12]) + ",")
        t.append("};")
    open(table_out, "w").write("\n".join(t) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
