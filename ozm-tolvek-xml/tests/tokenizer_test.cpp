/*
 * Checks the token stream for well-formed and malformed input, that tokens point into the input,
 * and that deep nesting is handled. The stream helper pulls tokens until the end or the first
 * error and renders them as one line, so a table row can compare a whole document at once. Values
 * are rendered raw, with references still escaped, since unescaping is not the tokenizer's work.
 * Error texts end in the byte offset, which the rows pin down too.
 */
#include "ozm_tolvek_xml/tokenizer.h"

#include <gtest/gtest.h>

#include <string>

using namespace ozm_tolvek_xml;

namespace {

std::string qualified(const Name& n) {
  return n.prefix.empty() ? std::string(n.local)
                          : std::string(n.prefix) + ":" + std::string(n.local);
}

// Tokens in a compact form, then "$" at the end of input or "!" and the
// error's text.
std::string stream(std::string_view input) {
  XmlTokenizer t(input);
  std::string out;
  // Bounds the loop so that a tokenizer that stops advancing fails the row instead of hanging the
  // test. A row's input must therefore stay below 200 tokens.
  for (int guard = 0; guard < 200; ++guard) {
    auto next = t.next();
    if (!next) {
      out += "!" + next.error().to_string();
      // After an error the next call must succeed with an empty optional. Another error or a
      // further token adds the marker, and no row expects it.
      if (auto after = t.next(); !after || *after) out += " NOT FINISHED";
      return out;
    }
    // The end is a success without a token, so it needs a test of its own after the one for
    // errors.
    if (!*next) return out + "$";
    const RawToken& k = **next;
    const std::string v(k.value);
    switch (k.kind) {
      case XmlTokenKind::Declaration:
        out += "decl(" + v + ") ";
        break;
      case XmlTokenKind::ProcessingInstruction:
        out += "pi(" + qualified(k.name) + "|" + v + ") ";
        break;
      case XmlTokenKind::Comment:
        out += "comment(" + v + ") ";
        break;
      case XmlTokenKind::DtdStart:
        out += "dtd(" + qualified(k.name) + "|" + v + ") ";
        break;
      case XmlTokenKind::EmptyDtd:
        out += "emptydtd(" + qualified(k.name) + "|" + v + ") ";
        break;
      case XmlTokenKind::EntityDeclaration:
        out += "entity(" + qualified(k.name) + "|" + v + ") ";
        break;
      case XmlTokenKind::DtdEnd:
        out += "dtdend ";
        break;
      case XmlTokenKind::ElementStart:
        out += "<" + qualified(k.name) + " ";
        break;
      case XmlTokenKind::Attribute:
        out += "@" + qualified(k.name) + "=" + v + " ";
        break;
      case XmlTokenKind::ElementEnd:
        // The name is printed for a closing tag only; the other two forms finish the start tag
        // already in the output.
        out += k.end == ElementEnd::Open    ? std::string("> ")
               : k.end == ElementEnd::Empty ? std::string("/> ")
                                            : "</" + qualified(k.name) + " ";
        break;
      case XmlTokenKind::Text:
        out += "text(" + v + ") ";
        break;
      case XmlTokenKind::Cdata:
        out += "cdata(" + v + ") ";
        break;
    }
  }
  return out + "TOO MANY";
}

}  // namespace

// Offsets point at the place that breaks the rule. In "<a x='1'y='2'/>" the first quote closes at
// byte 7, so the missing space is reported at 8, where y stands. In "<a><b></a></b>" it is the
// wrong end tag at byte 6, and for input that stops too early it is the input's length. Tokens
// before the error are still delivered.
TEST(XmlTokenizer, Streams) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", "$"},
      {"  \n", "$"},
      {"<a/>", "<a /> $"},
      {"\xEF\xBB\xBF<a/>", "<a /> $"},
      {"<?xml version=\"1.0\"?>\n<a x='1' p:y=\"&amp;2\">t&lt;<b/></a>\n",
       "decl(version=\"1.0\") <a @x=1 @p:y=&amp;2 > text(t&lt;) <b /> </a $"},
      {"<p:a><p:b></p:b ></p:a>", "<p:a > <p:b > </p:b </p:a $"},
      {"<a><![CDATA[<x>&]]></a>", "<a > cdata(<x>&) </a $"},
      {"<!-- c --><a><?go now?><!----></a><!--e-->",
       "comment( c ) <a > pi(go|now) comment() </a comment(e) $"},
      {"<a>\n  <b>x</b>\n</a>", "<a > text(\n  ) <b > text(x) </b text(\n) </a $"},
      // The DTD is tokenized and stepped over: nothing is expanded.
      {"<!DOCTYPE r [\n<!ENTITY e \"&e;&e;\">\n<!ENTITY % p SYSTEM \"x.dtd\"> %p;\n"
       "<!ELEMENT r ANY><!ATTLIST r a CDATA \">\"><!-- d -->]>\n<r>&e;</r>",
       "dtd(r|) entity(e|&e;&e;) entity(p|) comment( d ) dtdend <r > text(&e;) </r $"},
      {"<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
       "emptydtd(r|SYSTEM \"file:///etc/passwd\") <r /> $"},
      // Malformed input: one error, then the end.
      {"<a>", "<a > !unexpected end of input at byte 3"},
      {"<a></b>", "<a > !end tag does not match its start tag at byte 3"},
      {"<a><b></a></b>", "<a > <b > !end tag does not match its start tag at byte 6"},
      {"</a>", "!end tag outside the root element at byte 0"},
      {"<a/><b/>", "<a /> !a second root element at byte 4"},
      {"x<a/>", "!text outside the root element at byte 0"},
      {"<a/>x", "<a /> !text outside the root element at byte 4"},
      {" <?xml version=\"1.0\"?><a/>", "!misplaced XML declaration at byte 1"},
      {"<a><?XML x?></a>", "<a > !misplaced XML declaration at byte 3"},
      {"<a x=1/>", "<a !expected a quoted attribute value at byte 5"},
      {"<a x='1'y='2'/>", "<a @x=1 !expected white space before an attribute at byte 8"},
      {"<a x='<'/>", "<a !'<' in an attribute value at byte 6"},
      {"<a x></a>", "<a !expected '=' at byte 4"},
      {"<1a/>", "!invalid name at byte 1"},
      {"<a:b:c/>", "!invalid name at byte 1"},
      {"<:a/>", "!invalid name at byte 1"},
      {"<a><!-- a -- b --></a>", "<a > !'--' inside a comment at byte 10"},
      {"<a><!-- open", "<a > !unexpected end of input at byte 12"},
      {"<![CDATA[x]]>", "!CDATA outside the root element at byte 0"},
      {"<a/><!DOCTYPE a>", "<a /> !misplaced DTD at byte 4"},
      {"<!DOCTYPE a [ junk ]><a/>", "dtd(a|) !malformed DTD at byte 14"},
      {"<!DOCTYPE a [", "dtd(a|) !unexpected end of input at byte 13"},
      {"<a><!foo></a>", "<a > !unknown markup at byte 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(c.in), c.want) << c.in;
}

TEST(XmlTokenizer, NamesAndValuesAreViewsIntoTheInput) {
  // The reference in the attribute matters: a tokenizer that unescaped values would have to build
  // new text, which could not lie inside this buffer.
  const std::string body = "<p:a q:x=\"v&amp;\">t</p:a>";
  XmlTokenizer t(body);
  const char* lo = body.data();
  const char* hi = lo + body.size();
  auto inside = [&](std::string_view v) {
    // An empty view is let through because it may have no address in the input, for example for a
    // missing prefix.
    return v.empty() || (v.data() >= lo && v.data() + v.size() <= hi);
  };
  for (auto next = t.next(); next && *next; next = t.next()) {
    EXPECT_TRUE(inside((*next)->name.prefix));
    EXPECT_TRUE(inside((*next)->name.local));
    EXPECT_TRUE(inside((*next)->value));
  }
}

// Recursion per element would need 200000 nested calls here; open elements must be tracked in
// another way.
TEST(XmlTokenizer, DeepNestingCostsNoStack) {
  constexpr int kDepth = 200000;
  std::string body;
  for (int i = 0; i < kDepth; ++i) body += "<a>";
  for (int i = 0; i < kDepth; ++i) body += "</a>";
  XmlTokenizer t(body);
  std::size_t tokens = 0;
  auto next = t.next();
  for (; next && *next; next = t.next()) ++tokens;
  // The loop also stops on an error, so success is checked before the count.
  ASSERT_TRUE(next) << next.error().to_string();
  // Three tokens for each element: its start, the ">" and the closing tag, 600000 in all.
  EXPECT_EQ(tokens, 3u * kDepth);
}
