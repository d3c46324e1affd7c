/*
 * Exercises entity unescaping and the scoped reading of a document. A body goes through
 * xml_document_new, which refuses bad UTF-8, then xml_root_element gives the root's scope, inside
 * which xml_next_tag opens child scopes and xml_scoped_next yields single tokens. Scopes share one
 * position in the document, so the tests release or drain a child before they ask its parent for
 * more. The helpers fold results and errors into one string, with "!" before an error, so that a
 * table row can state either outcome.
 */
#include "ozm_tolvek_xml/decode.h"

#include <gtest/gtest.h>

#include <string>

using namespace ozm_tolvek_xml;

namespace {

// Copies the result into an owned string, because an unchanged input comes back as a borrowed
// view. The "!" keeps an error apart from a text that happens to read the same.
std::string unescaped(std::string_view in) {
  auto r = xml_unescape(in);
  return r ? std::string(r->view()) : "!" + r.error().to_string();
}

// The text of a data element: its text tokens, unescaped.
std::string text_of(ScopedDecoder& scope) {
  std::string out;
  // An error ends this loop just as the scope's end does, so a failure shows up as a shorter text
  // and not as a message. CDATA tokens are passed over.
  for (auto t = xml_scoped_next(scope); t && *t; t = xml_scoped_next(scope))
    if ((*t)->token.kind == XmlTokenKind::Text) out += unescaped((*t)->token.value);
  return out;
}

// The colon is written only after a non-empty prefix, so an unprefixed name gives "r" and not
// ":r".
std::string name_of(const StartEl& el) {
  return el.name.prefix.empty() ? std::string(el.name.local)
                                : std::string(el.name.prefix) + ":" + std::string(el.name.local);
}

// The names of the root's children in order, each released unread.
std::string child_names(std::string_view body) {
  auto doc = xml_document_new(body);
  if (!doc) return "!" + doc.error().to_string();
  auto root = xml_root_element(*doc);
  if (!root) return "!" + root.error().to_string();
  // Writing the root's name first tells a root without children, "r:", apart from a failure to
  // find a root.
  std::string out = name_of(root->start_el()) + ":";
  while (auto child = xml_next_tag(*root)) out += " " + name_of(child->start_el());
  // The loop cannot tell why it stopped: xml_next_tag is empty both at the root's end and on a
  // tokenizer error. That is why "<r><a/><b" gives "r: a" and no "!".
  return out;
}

}  // namespace

// Rows worth keeping in mind: "&amp;amp;" yields "&amp;", so replaced text is not scanned again.
// One plus sign is accepted, two or a minus are not, and only a small x marks hexadecimal.
// 4294967296 is 2^32 and fails as a number, while 4294967295 still fits 32 bits and fails later as
// a character code. The message gives that code in decimal, so xD800 appears as 55296.
TEST(XmlUnescape, Table) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"plain text; no refs", "plain text; no refs"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"a &lt; b; c", "a < b; c"},
      {"&amp;amp;", "&amp;"},
      {"&#65;&#x41;&#x4a;&#x4A;", "AAJJ"},
      {"&#+65;", "A"},
      {"&#x1F600;&#233;", "\xF0\x9F\x98\x80\xC3\xA9"},
      {"&#0;", std::string(1, '\0')},
      {"&#X41;", "!invalid XML escape: expected numeric escape in base 10; got: X41"},
      {"&#-65;", "!invalid XML escape: expected numeric escape in base 10; got: -65"},
      {"&#++65;", "!invalid XML escape: expected numeric escape in base 10; got: ++65"},
      {"&#65 ;", "!invalid XML escape: expected numeric escape in base 10; got: 65 "},
      {"&#;", "!invalid XML escape: expected numeric escape in base 10; got: "},
      {"&#x;", "!invalid XML escape: expected numeric escape in base 16; got: "},
      {"&#x+;", "!invalid XML escape: expected numeric escape in base 16; got: +"},
      {"&#xG1;", "!invalid XML escape: expected numeric escape in base 16; got: G1"},
      {"&#4294967296;", "!invalid XML escape: expected numeric escape in base 10; got: 4294967296"},
      {"&#4294967295;", "!invalid XML escape: invalid char code: 4294967295"},
      {"&#xD800;", "!invalid XML escape: invalid char code: 55296"},
      {"&#xDFFF;", "!invalid XML escape: invalid char code: 57343"},
      {"&#x110000;", "!invalid XML escape: invalid char code: 1114112"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"a & b", "!invalid XML escape: unterminated pattern"},
      {"&amp", "!invalid XML escape: unterminated pattern"},
      {"&a&b;", "!invalid XML escape: unterminated pattern"},
      {"&foo;", "!invalid XML escape: foo"},
      {"&;", "!invalid XML escape: "},
      {"&AMP;", "!invalid XML escape: AMP"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescaped(c.in), c.want) << c.in;
}

// Unescaping allocates only when a reference is replaced; callers can rely on an untouched text
// being a view of their own buffer, which must then outlive the result.
TEST(XmlUnescape, ReturnsTheInputWhenNothingChanges) {
  const std::string_view in = "no references here";
  auto r = xml_unescape(in);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_borrowed());
  // Compares addresses, not characters: an equal copy would fail here.
  EXPECT_EQ(r->view().data(), in.data());
  auto changed = xml_unescape("x&amp;y");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->is_borrowed());
}

// Pins down which depth each kind of token carries, since the end of a scope is found by comparing
// depths.
TEST(XmlDocument, DepthsOfTokens) {
  auto doc = xml_document_new("<a x='1'><b/>t<c></c></a>");
  ASSERT_TRUE(doc);
  std::string out;
  for (auto t = xml_document_next(*doc); t && *t; t = xml_document_next(*doc)) {
    const RawToken& k = (*t)->token;
    const std::string d = std::to_string((*t)->depth);
    switch (k.kind) {
      case XmlTokenKind::ElementStart:
        out += "<" + std::string(k.name.local) + d + " ";
        break;
      case XmlTokenKind::Attribute:
        out += "@" + d + " ";
        break;
      case XmlTokenKind::ElementEnd:
        // Only a closing tag prints its name; ">" and "/>" belong to the start tag printed just
        // before them.
        out += (k.end == ElementEnd::Open    ? ">"
                : k.end == ElementEnd::Empty ? "/>"
                                             : "</" + std::string(k.name.local)) +
               d + " ";
        break;
      default:
        out += "t" + d + " ";
    }
  }
  // A start tag carries the depth outside its element, and what follows it is one deeper: a is 0,
  // its attribute and ">" are 1. Both "/>" and a closing tag return to the element's own depth, so
  // b opens and ends at 1, and c opens at 1, has ">" at 2 and closes at 1.
  EXPECT_EQ(out, "<a0 @1 >1 <b1 />1 t1 <c1 >2 </c1 </a0 ");
}

// Where an undefined reference sits decides what is seen: in the root's attribute there is no root
// element at all, in a child's attribute the list of children merely ends. The last row fails
// earlier, in xml_document_new, because C3 must be followed by a continuation byte and "(" is
// none.
TEST(XmlDocument, RootAndChildren) {
  struct Case {
    std::string_view body;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF<r><a/><b/></r>", "r: a b"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n  \n", "!error parsing XML: no root element"},
      {"", "!error parsing XML: no root element"},
      {"<r/>", "r:"},
      // Released unread, a child is skipped whole: its grandchildren named
      // like later siblings are not taken for them.
      {"<r><skip><b>1</b><skip><b/></skip></skip><b>2</b><c/></r>", "r: skip b c"},
      // Only the end tag at the element's own depth ends it.
      {"<r><a><a></a><b/></a><c/></r>", "r: a c"},
      {"<!-- lead --><!DOCTYPE r [<!ENTITY x \"y\">]><r>text<a/>more<!--c--><![CDATA[d]]><b/></r>",
       "r: a b"},
      {"<r bad=\"&nope;\"><a/></r>", "!error parsing XML: no root element"},
      {"<r><a bad=\"&nope;\"/><b/></r>", "r:"},
      // A tokenizer error inside reads as the end of the scope.
      {"<r><a/><b></c></r>", "r: a b"},
      {"<r><a/><b", "r: a"},
      {"<r>\xC3(</r>", "!error parsing XML"},
  };
  for (const auto& c : cases) EXPECT_EQ(child_names(c.body), c.want) << c.body;
}

TEST(XmlDocument, ReleasedChildLeavesTheDocumentAfterIt) {
  // Held in a variable for the whole test, since names and values read from the document may be
  // views into it.
  const std::string body =
      "<Response xmlns=\"urn:x\"><Result><Name>a&amp;b</Name><Skip><Name>no</Name></Skip>"
      "<List><member>1</member><member>2</member></List></Result><Meta>m</Meta></Response>";
  auto doc = xml_document_new(body);
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->start_el().attributes.size(), 1u);
  // A namespace declaration is handed out as an ordinary attribute.
  EXPECT_EQ(root->start_el().attributes[0].value, "urn:x");
  std::string seen;
  while (auto child = xml_next_tag(*root)) {
    if (!xml_start_el_matches(child->start_el(), "Result")) {
      seen += name_of(child->start_el()) + "=" + text_of(*child) + ";";
      continue;
    }
    // Skip matches neither branch, so it is released unread and the Name inside it never reaches
    // the output.
    while (auto field = xml_next_tag(*child)) {
      if (xml_start_el_matches(field->start_el(), "Name")) {
        seen += "Name=" + text_of(*field) + ";";
      } else if (xml_start_el_matches(field->start_el(), "List")) {
        // Read only the first member; the rest goes with the scope.
        if (auto m = xml_next_tag(*field)) seen += "member=" + text_of(*m) + ";";
      }
    }
  }
  // Neither "no" nor the second member appears, and Meta is still found after Result was left half
  // read.
  EXPECT_EQ(seen, "Name=a&b;member=1;Meta=m;");
  // Asking again after the end stays empty and does not run on past the root.
  EXPECT_FALSE(xml_next_tag(*root));
}

TEST(XmlDocument, ExplicitDrainThenScopeEnds) {
  auto doc = xml_document_new("<r><a><x/><y/></a><b/></r>");
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  auto a = xml_next_tag(*root);
  ASSERT_TRUE(a);
  auto x = xml_next_tag(*a);
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->start_el().closed);
  // value() unwraps the result first, so the check is about the empty optional that marks the end,
  // not about an error.
  EXPECT_FALSE(xml_scoped_next(*x).value());  // a closed element is empty
  // y has not been read yet; the drain must pass it and the end tag of a, or the root's next tag
  // would be y instead of b.
  xml_drain_scope(*a);
  EXPECT_FALSE(xml_scoped_next(*a).value());
  xml_drain_scope(*a);  // twice is harmless
  auto b = xml_next_tag(*root);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start_el().name.local, "b");
}

TEST(XmlDocument, ScopedNextPassesAnErrorOnce) {
  auto doc = xml_document_new("<r>t</q></r>");
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  auto text = xml_scoped_next(*root);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((*text)->token.value, "t");
  // "<r>" takes bytes 0 to 2 and "t" byte 3, so the offending "</q>" begins at byte 4, the offset
  // expected below.
  auto err = xml_scoped_next(*root);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind(), XmlDecodeError::Kind::InvalidXml);
  EXPECT_EQ(xml_decode_error_display(err.error()), "XML parse error");
  ASSERT_NE(err.error().source(), nullptr);
  EXPECT_EQ(err.error().source()->to_string(), "end tag does not match its start tag at byte 4");
  // After its error the scope reads as ended, so a loop that goes on after a failure still
  // terminates.
  auto after = xml_scoped_next(*root);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

// A pattern without a prefix matches the local name under whatever prefix the element has; a
// pattern with one must match both parts. Case counts, and an empty prefix before the colon is not
// the same as none.
TEST(XmlDocument, NameMatching) {
  auto doc = xml_document_new("<p:Item xmlns:p=\"urn:p\"/>");
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  const StartEl& el = root->start_el();
  EXPECT_TRUE(xml_start_el_matches(el, "Item"));
  EXPECT_TRUE(xml_start_el_matches(el, "p:Item"));
  EXPECT_FALSE(xml_start_el_matches(el, "q:Item"));
  EXPECT_FALSE(xml_start_el_matches(el, "item"));
  EXPECT_FALSE(xml_start_el_matches(el, ":Item"));
  EXPECT_EQ(el.attributes[0].name, (Name{"xmlns", "p"}));
  EXPECT_FALSE(xml_next_tag(*root));
}

TEST(XmlDecodeError, Texts) {
  auto bad = xml_document_new("\xFF<r/>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), XmlDecodeError::Kind::Unhandled);
  EXPECT_EQ(bad.error().to_string(), "error parsing XML");
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(bad.error()),
            "error parsing XML: invalid UTF-8 at byte 0");
  EXPECT_EQ(ozm_tolvek_types::to_debug(bad.error()),
            "XmlDecodeError { kind: Unhandled(Utf8Error { offset: 0 }) }");
  auto esc = xml_unescape("&foo;");
  ASSERT_FALSE(esc);
  EXPECT_EQ(ozm_tolvek_types::to_debug(esc.error()),
            "XmlDecodeError { kind: InvalidEscape { esc: \"foo\" } }");
  EXPECT_EQ(XmlDecodeError::custom("no root element").to_string(),
            "error parsing XML: no root element");
  // In order: an overlong form of U+0000, the surrogate U+D800, a code above U+10FFFF, and a
  // three-byte sequence cut off after two bytes.
  for (std::string_view s : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE2\x82"}) {
    auto d = xml_document_new(std::string("<r>") + std::string(s) + "</r>");
    EXPECT_FALSE(d) << "accepted bad UTF-8";
  }
  EXPECT_TRUE(xml_document_new("<r>\xE2\x82\xAC\xF0\x9F\x98\x80</r>"));
}
