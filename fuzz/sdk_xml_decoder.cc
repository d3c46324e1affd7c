// Any bytes through the XML decoder: it never stops; every text and
// attribute value unescapes, or fails with an error, and the unescaped text
// escaped again unescapes to itself; and a walk over every scope, reading
// some, descending into some and releasing others unread, always ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_tolvek_xml/decode.h"

namespace {

using namespace ozm_tolvek_xml;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void unescape_round_trip(std::string_view raw) {
  auto text = xml_unescape(raw);
  if (!text) {
    check(text.error().kind() == XmlDecodeError::Kind::InvalidEscape);
    (void)text.error().to_string();
    return;
  }
  check(text->is_borrowed() == (raw.find('&') == std::string_view::npos));
  const std::string escaped = escape(text->view());
  auto back = xml_unescape(escaped);
  check(back && back->view() == text->view());
}

void every_token(std::string_view in) {
  auto doc = xml_document_new(in);
  if (!doc) return;
  std::size_t starts = 0, ends = 0;
  while (true) {
    auto t = xml_document_next(*doc);
    if (!t) {
      check(t.error().kind() == XmlDecodeError::Kind::InvalidXml);
      auto after = xml_document_next(*doc);
      check(after && !*after);
      return;
    }
    if (!*t) break;
    const RawToken& k = (*t)->token;
    if (k.kind == XmlTokenKind::Text || k.kind == XmlTokenKind::Attribute)
      unescape_round_trip(k.value);
    if (k.kind == XmlTokenKind::ElementStart) ++starts;
    if (k.kind == XmlTokenKind::ElementEnd && k.end != ElementEnd::Open) ++ends;
  }
  // A document that ends without an error closed every element it opened.
  check(starts == ends);
}

void walk_scopes(std::string_view in) {
  auto doc = xml_document_new(in);
  if (!doc) {
    check(doc.error().kind() == XmlDecodeError::Kind::Unhandled);
    return;
  }
  auto root = xml_root_element(*doc);
  if (!root) {
    check(root.error().to_string() == "error parsing XML: no root element");
    return;
  }
  std::vector<ScopedDecoder> open;
  open.push_back(std::move(*root));
  while (!open.empty()) {
    ScopedDecoder& scope = open.back();
    const StartEl& el = scope.start_el();
    check(xml_start_el_matches(el, el.name.local));
    switch ((el.name.local.size() + el.depth + open.size()) % 3) {
      case 0:  // read as a data element, then release
        while (true) {
          auto t = xml_scoped_next(scope);
          if (!t || !*t) break;
          if ((*t)->token.kind == XmlTokenKind::Text) unescape_round_trip((*t)->token.value);
        }
        open.pop_back();
        break;
      case 1:
        if (auto child = xml_next_tag(scope)) {
          check(child->start_el().depth == open.size());
          open.push_back(std::move(*child));
        } else {
          open.pop_back();
        }
        break;
      default:
        open.pop_back();  // released unread
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  every_token(in);
  walk_scopes(in);
  return 0;
}
