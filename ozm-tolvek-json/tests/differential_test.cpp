// The JSON reader against an independent reference: a script makes
// documents with its standard library's encoder, and prints each with the
// value its decoder reads from it in a canonical form, which the token stream
// must rebuild exactly. Escapes, surrogate pairs, 64-bit integers, the
// extremes of doubles and deep nesting are in the mix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/testing/reference_script.h"

using namespace ozm_tolvek_json;

namespace {

// The random generator has a fixed seed, so runs repeat the same documents. Each case is one
// output line: the document as hex, a space, then the canonical form; hex keeps the spaces and
// newlines of an indented document from breaking that layout. Characters are drawn from outside
// the surrogate range, because encode() raises an error on a lone surrogate. canon tests True and
// False before int, since bool is a subclass of int in Python. It also recurses once per nesting
// level, as many as 900 in the deep documents, hence the raised recursion limit.
constexpr const char* kScript = R"PY(
import json, random, struct, sys
sys.setrecursionlimit(20000)
r = random.Random(11)
POOL = ["a", "Z", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x00", "\x1f", "\x7f",
        "\u00e9", "\u20ac", "\u2028", "\uffff", "\U0001F600", "\U00010000", "\U0010FFFF"]
def text():
    out = []
    for _ in range(r.randint(0, 12)):
        k = r.random()
        if k < 0.5: out.append(r.choice(POOL))
        elif k < 0.8: out.append(chr(r.randint(0x20, 0x7e)))
        elif k < 0.9: out.append(chr(r.randint(0xa0, 0xd7ff)))
        else: out.append(chr(r.randint(0x10000, 0x10ffff)))
    return "".join(out)
def number():
    k = r.random()
    if k < 0.15: return r.randint(0, 2**64 - 1)
    if k < 0.3: return r.randint(-2**63, -1)
    if k < 0.45: return r.choice([0, 1, -1, 2**63 - 1, 2**63, 2**64 - 1, -2**63])
    if k < 0.6: return r.randint(-1000, 1000)
    if k < 0.75: return r.choice([0.0, -0.0, 5e-324, 1.7976931348623157e308, 1e16, 1e-7, 0.1, -2.5e-310])
    while True:
        x = struct.unpack("<d", struct.pack("<Q", r.getrandbits(64)))[0]
        if x == x and abs(x) != float("inf"): return x
def value(depth):
    k = r.random()
    if depth > 4 or k < 0.4:
        return r.choice([None, True, False, number(), number(), text(), text()])
    if k < 0.7: return [value(depth + 1) for _ in range(r.randint(0, 5))]
    return {text(): value(depth + 1) for _ in range(r.randint(0, 5))}
def canon(v, out):
    if v is None: out.append("n")
    elif v is True: out.append("t")
    elif v is False: out.append("f")
    elif isinstance(v, int): out.append("i%d" % v)
    elif isinstance(v, float): out.append("d%016x" % struct.unpack("<Q", struct.pack("<d", v))[0])
    elif isinstance(v, str): out.append("s" + v.encode().hex())
    elif isinstance(v, list):
        out.append("[")
        for x in v: canon(x, out)
        out.append("]")
    else:
        out.append("{")
        for key, x in v.items():
            out.append("k" + key.encode().hex())
            canon(x, out)
        out.append("}")
def deep(n):
    v = text()
    for i in range(n):
        v = [v, i] if i % 3 else {"d%d" % i: v}
    return v
docs = [(value(0), False) for _ in range(3000)] + [(deep(r.randint(100, 900)), True) for _ in range(20)]
for v, is_deep in docs:
    opts = {} if is_deep else r.choice([{}, {"indent": 2}, {"indent": "\t"}, {"separators": (",", ":")},
                     {"ensure_ascii": False}, {"ensure_ascii": False, "indent": 0}])
    doc = json.dumps(v, allow_nan=False, **opts)
    out = []
    canon(json.loads(doc), out)
    print(doc.encode().hex(), " ".join(out))
)PY";

// Gives two lowercase digits per byte, high half first, to match Python's bytes.hex(): the byte
// 0xE9 becomes "e9".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because, where char is signed, a byte such as 0xC3 would be
  // negative and c >> 4 would index before the table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// The canonical form of the reference, rebuilt from the token stream.
std::string rebuild(std::string_view doc) {
  auto it = json_token_iter(doc);
  std::string out;
  // Puts one space between items and none at the ends, as " ".join does in the script; the two
  // strings are compared whole.
  auto add = [&](std::string_view t) {
    if (!out.empty()) out += ' ';
    out += t;
  };
  while (true) {
    auto t = json_token_iter_next(it);
    // No canonical form starts with "!", so a reader error shows up as a mismatch that carries its
    // own message.
    if (!t) return "!" + t.error().to_string();
    if (!*t) return out;
    const JsonToken& k = **t;
    switch (k.kind) {
      case JsonTokenKind::StartArray:
        add("[");
        break;
      case JsonTokenKind::EndArray:
        add("]");
        break;
      case JsonTokenKind::StartObject:
        add("{");
        break;
      case JsonTokenKind::EndObject:
        add("}");
        break;
      case JsonTokenKind::ValueNull:
        add("n");
        break;
      case JsonTokenKind::ValueBool:
        add(k.boolean ? "t" : "f");
        break;
      case JsonTokenKind::ObjectKey:
      case JsonTokenKind::ValueString: {
        // The token holds the text still escaped, while the reference holds decoded UTF-8, so keys
        // and strings alike are unescaped before they are turned into hex.
        auto text = escaped_str_unescape(k.str);
        if (!text) return "!" + text.error().to_string();
        add((k.kind == JsonTokenKind::ObjectKey ? "k" : "s") + hex(text->view()));
        break;
      }
      case JsonTokenKind::ValueNumber:
        // Both integer kinds print as "i" and decimal digits, since Python has a single int type:
        // 7 gives "i7" and -7 gives "i-7".
        if (auto* p = std::get_if<ozm_tolvek_types::Number::PosInt>(&k.number.value)) {
          add("i" + std::to_string(p->value));
        } else if (auto* n = std::get_if<ozm_tolvek_types::Number::NegInt>(&k.number.value)) {
          add("i" + std::to_string(n->value));
        } else {
          // Floats are compared by bit pattern, so a result off by one unit in the last place
          // fails and -0.0 (d8000000000000000) differs from 0.0.
          const double d = std::get<ozm_tolvek_types::Number::Float>(k.number.value).value;
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          // Sixteen hex digits and the terminating null.
          char buf[17];
          std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
          add(std::string("d") + buf);
        }
        break;
    }
  }
}

}  // namespace

TEST(TolvekJsonDifferential, TokenStreamRebuildsTheReferenceValue) {
  using namespace ozm_tolvek_types::test_support;
  const auto cases = reference_cases(run_reference_script(kScript));
  int failures = 0;
  // The counter rises on a mismatch only, because && stops at equal strings. Every mismatch is
  // counted, but just the first five are printed.
  for (const auto& c : cases)
    if (const std::string got = rebuild(c.input); got != c.want && ++failures <= 5)
      ADD_FAILURE() << c.input << "\n got: " << got << "\nwant: " << c.want;
  EXPECT_EQ(failures, 0);
  // 3000 random and 20 deep documents. Without this check a script that printed nothing would
  // pass, as the loop would have no case to fail; change it along with the counts in the script.
  EXPECT_EQ(cases.size(), 3020u);
}
