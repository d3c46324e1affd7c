// The XML decoder against an independent reference: a script builds
// random documents with its standard library's element tree, writes them
// (indented or not, with or without a declaration, a DTD or a byte-order
// mark), parses them back with the same library and prints what a walk must
// find: element names, attribute values and texts, unescaped. Elements whose
// name begins with s hold elements, v hold text, and x are unknown and are
// released unread, as a deserializer treats what it does not expect.
#include <gtest/gtest.h>

#include <string>

#include "ozm_tolvek_types/testing/reference_script.h"
#include "ozm_tolvek_xml/decode.h"

using namespace ozm_tolvek_xml;

namespace {

// The seed is fixed, so each run with the same library builds the same documents. Each printed
// line holds the document and its expected walk, both in hex, which keeps line breaks and spaces
// in the data from splitting it. The raw string leaves the backslash escapes for Python to read.
// The variants follow from n: 105 is odd and divisible by 3, 5 and 7, so it is indented and has a
// declaration, a DTD and a byte-order mark.
constexpr const char* kScript = R"PY(
import random, xml.etree.ElementTree as ET
r = random.Random(5)
POOL = ["a", "Z", " ", "&", "<", ">", "\"", "&amp;", "]]>", "\n", "\t", ";", "#",
        "\u00e9", "\u20ac", "\U0001F600", "\U0010FFFF"]
NS = ["", "", "", "{urn:a}", "{urn:b}"]
def text():
    out = []
    for _ in range(r.randint(0, 10)):
        k = r.random()
        if k < 0.5: out.append(r.choice(POOL))
        elif k < 0.8: out.append(chr(r.randint(0x20, 0x7e)))
        elif k < 0.9: out.append(chr(r.randint(0xa0, 0xd7ff)))
        else: out.append(chr(r.randint(0x10000, 0x10ffff)))
    return "".join(out)
def name(kind):
    return r.choice(NS) + kind + r.choice(["", "x", "Item", "_1", ".a-b", "\u00e9"])
def attrs(e):
    for i in range(r.randint(0, 3)):
        e.set(r.choice(NS) + "k%d" % i, text())
# Names tell the walker what an element is, as they tell a deserializer:
# s* holds elements, v* holds text, and x* is unknown and skipped whole.
def build(parent, depth):
    for _ in range(r.randint(0, 4)):
        k = r.random()
        if k < 0.1:
            parent.append(ET.Comment(text().replace("-", "_") + "c"))
        elif depth < 5 and k < 0.4:
            e = ET.SubElement(parent, name("s")); attrs(e); build(e, depth + 1)
        elif k < 0.85:
            e = ET.SubElement(parent, name("v")); attrs(e); e.text = text()
        else:
            e = ET.SubElement(parent, name("x")); attrs(e); build(e, depth + 1)
            if r.random() < 0.5: e.text = text()
def canon(e, out):
    local = e.tag.split("}")[-1]
    out.append("\x01" + local)
    for key, v in e.attrib.items():
        out.append("\x02" + key.split("}")[-1] + "=" + v)
    if local.startswith("v"):
        out.append("\x03" + (e.text or ""))
    elif local.startswith("s"):
        for c in e:
            if c.tag.split("}")[-1][0] in "sv": canon(c, out)
    out.append("\x04")
for n in range(2000):
    root = ET.Element(name("s")); attrs(root); build(root, 0)
    if n % 3 == 0: ET.indent(root)
    if n % 2: doc = ET.tostring(root, encoding="utf-8", xml_declaration=True)
    else: doc = ET.tostring(root, encoding="unicode").encode()
    if n % 5 == 0:
        head, sep, body = doc.rpartition(b"?>")
        doc = head + sep + b"<!DOCTYPE r [<!ENTITY e \"x\"> <!ATTLIST r a CDATA \"&#60;\">]>" + body
    if n % 7 == 0: doc = b"\xef\xbb\xbf" + doc
    out = []
    canon(ET.fromstring(doc), out)
    print(doc.hex(), "".join(out).encode().hex())
)PY";

// Writes the same marks as canon in the script: 1 before a name, 2 before an attribute, 3 before a
// text, 4 at the end of an element. The two must change together.
bool walk(ScopedDecoder& scope, std::string& out) {
  const StartEl& el = scope.start_el();
  out += '\x01';
  out += el.name.local;
  for (const Attr& a : el.attributes) {
    // The element tree resolves namespace declarations into names and does not list them as
    // attributes, while the decoder does, so they are left out here.
    if (a.name.prefix == "xmlns" || (a.name.prefix.empty() && a.name.local == "xmlns")) continue;
    out += '\x02';
    // Local names only, because canon cuts off the namespace as well; prefixes in the written
    // document are the library's choice.
    out += a.name.local;
    out += '=';
    out += a.value.view();
  }
  if (el.name.local.starts_with('v')) {
    out += '\x03';
    while (true) {
      auto t = xml_scoped_next(scope);
      // An error is kept apart from the end of the scope here, unlike in the loop over children
      // below.
      if (!t) return false;
      if (!*t) break;
      if ((*t)->token.kind == XmlTokenKind::Text) {
        auto text = xml_unescape((*t)->token.value);
        if (!text) return false;
        out += text->view();
      } else if ((*t)->token.kind == XmlTokenKind::Cdata) {
        // Appended as it stands: references have no meaning inside CDATA.
        out += (*t)->token.value;
      }
    }
  } else {
    // A tokenizer error also ends this loop; it then shows as a walk that is shorter than the
    // expected one.
    while (auto child = xml_next_tag(scope)) {
      const std::string_view name = child->start_el().name.local;
      if (!xml_start_el_matches(child->start_el(), name)) return false;
      // An x element is never walked: its scope is released unread at the end of the turn, and the
      // next sibling must still be found.
      if ((name.starts_with('s') || name.starts_with('v')) && !walk(*child, out)) return false;
    }
  }
  out += '\x04';
  return true;
}

// A good walk begins with the mark 1, so a result that begins with "!" cannot equal an expected
// one.
std::string walk_document(std::string_view body) {
  auto doc = xml_document_new(body);
  if (!doc) return "!" + doc.error().to_string();
  auto root = xml_root_element(*doc);
  if (!root) return "!" + root.error().to_string();
  std::string out;
  if (!walk(*root, out)) return "!walk failed after: " + out;
  return out;
}

}  // namespace

TEST(TolvekXmlDifferential, ScopeWalkFindsWhatTheReferenceParses) {
  using namespace ozm_tolvek_types::test_support;
  const auto cases = reference_cases(run_reference_script(kScript));
  int failures = 0;
  for (const auto& c : cases) {
    const std::string want = from_hex(c.want);
    // The counter moves only on a mismatch, because the comparison stands first; all mismatches
    // are counted but just the first five are printed.
    if (const std::string got = walk_document(c.input); got != want && ++failures <= 5)
      ADD_FAILURE() << c.input << "\n got: " << got << "\nwant: " << want;
  }
  EXPECT_EQ(failures, 0);
  // Without this, a script that printed too few documents would let the test pass on the few it
  // gave.
  EXPECT_EQ(cases.size(), 2000u);
}
