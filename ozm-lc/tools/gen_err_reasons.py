#!/usr/bin/env python3
"""Turns crypto/err/reasons.txt into the reason constants header and the
compiled-in reason table (rows over one pool of shared names)."""
import re
import sys


def main(src, header_out, table_out):
    libs, reasons = {}, []
    for raw in open(src, encoding="ascii"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r'library (\d+) (\w+) "([^"]+)"', line)
        if m:
            libs[int(m.group(1))] = (m.group(2), m.group(3))
            continue
        m = re.fullmatch(r"reason (\d+) (\d+) (\w+)", line)
        if not m:
            sys.exit(f"{src}: bad line: {line}")
        reasons.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    if sorted(libs) != list(range(len(libs))):
        sys.exit(f"{src}: library numbers must run from 0 without gaps")
    reasons.sort()
    seen = set()
    for lib, num, name in reasons:
        if lib >= 64 or num >= 2048 or num < 100 or lib not in libs:
            sys.exit(f"{src}: reason out of range: {lib} {num} {name}")
        if (lib, num) in seen:
            sys.exit(f"{src}: duplicate reason {lib} {num}")
        seen.add((lib, num))

    pool, offsets = bytearray(), {}
    for name in sorted({n for _, _, n in reasons}):
        offsets[name] = len(pool)
        pool += name.encode() + b"\0"
    if len(pool) > 0x8000:
        sys.exit("reason pool exceeds 32 KiB")

    h = ["// Generated from crypto/err/reasons.txt; do not edit.",
         "#ifndef OZM_LC_ERR_REASONS_H", "#define OZM_LC_ERR_REASONS_H", "",
         "namespace ozm_lc {", "", "// Libraries."]
    for n in sorted(libs):
        h.append(f"inline constexpr int OZM_ERR_LIB_{libs[n][0]} = {n};")
    h += ["inline constexpr int OZM_ERR_NUM_LIBS = %d;" % len(libs), "",
          "// Reasons common to every library.",
          "inline constexpr int OZM_ERR_R_MALLOC_FAILURE = 65;",
          "inline constexpr int OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED = 66;",
          "inline constexpr int OZM_ERR_R_PASSED_NULL_PARAMETER = 67;",
          "inline constexpr int OZM_ERR_R_INTERNAL_ERROR = 68;",
          "inline constexpr int OZM_ERR_R_OVERFLOW = 69;", ""]
    for n in sorted(libs):
        sym = libs[n][0]
        rows = [r for r in reasons if r[0] == n]
        if not rows:
            continue
        h.append(f"// {libs[n][1]}")
        for _, num, name in rows:
            h.append(f"inline constexpr int OZM_{sym}_R_{name} = {num};")
        h.append("")
    h += ["}  // namespace ozm_lc", "", "#endif  // OZM_LC_ERR_REASONS_H", ""]
    open(header_out, "w").write("\n".join(h))

    t = ["// Generated from crypto/err/reasons.txt; do not edit.",
         "static const char *const kLibraryTexts[] = {"]
    for n in sorted(libs):
        t.append(f'    "{libs[n][1]}",')
    t += ["};", "", f"static const uint32_t kReasonRows[{len(reasons)}] = {{"]
    for lib, num, name in reasons:
        t.append(f"    0x{(lib << 26) | (num << 15) | offsets[name]:08x}u,  // {lib} {num}")
    t += ["};", "", f"static const char kReasonPool[{len(pool)}] ="]
    chunk = []
    for name in sorted(offsets, key=offsets.get):
        chunk.append(f'    "{name}\\0"')
    t += chunk[:-1] + [chunk[-1][:-3] + '";'] if chunk else ['"";']
    open(table_out, "w").write("\n".join(t) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
