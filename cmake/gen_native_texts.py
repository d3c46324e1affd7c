#!/usr/bin/env python3
"""Turns the per-locale native text files into one compiled-in table.

usage: gen_native_texts.py <out.cpp> <locale.yml>...
Each file is named <locale>.yml and holds lines `key: "text"`, the text in
JSON string syntax; blank lines and lines starting with # are skipped.
"""
import json
import os
import sys


def c_literal(text: str) -> str:
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\' or b < 0x20 or b >= 0x7F or c == "?":
            out.append("\\%03o" % b)
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def main() -> None:
    out_path, files = sys.argv[1], sys.argv[2:]
    rows = []
    for path in sorted(files):
        locale = os.path.basename(path)[: -len(".yml")]
        seen = set()
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                key, sep, value = line.partition(": ")
                if not sep or not value.startswith('"'):
                    sys.exit(f"{path}:{n}: expected key: \"text\"")
                if key in seen:
                    sys.exit(f"{path}:{n}: key {key} given twice")
                seen.add(key)
                rows.append((f"{locale}.{key}", json.loads(value)))
    with open(out_path + ".tmp", "w", encoding="ascii") as f:
        f.write("// Generated from assets/locales/*.yml; do not edit.\n")
        f.write('#include "localization_table.h"\n\nnamespace vorn {\n')
        f.write("const NativeText kNativeTexts[] = {\n")
        for key, text in rows:
            f.write(f"    {{{c_literal(key)}, {c_literal(text)}}},\n")
        f.write("};\n")
        f.write(f"const std::size_t kNativeTextCount = {len(rows)};\n}}  // namespace vorn\n")
    os.replace(out_path + ".tmp", out_path)


main()
