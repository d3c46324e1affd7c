/*
 * Reads XML as nested element scopes on top of the tokenizer, and resolves references in raw text.
 * Scopes hold a pointer to one shared XmlDocument, so its tokenizer position and depth counter
 * move on whichever scope does the reading. Tokens come from xml_document_next, which adds the
 * depth, pass through xml_scoped_next, which stops at the scope's end tag, and are gathered by
 * read_start_el into a StartEl. A child scope has to be released before its parent is read again,
 * because the release is what moves the document past the child.
 */
#include "ozm_tolvek_xml/decode.h"

#include <charconv>

#include "ozm_tolvek_types/utf8.h"

namespace ozm_tolvek_xml {
namespace {

using ozm_tolvek_types::append_utf8;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::first_invalid_utf8;

// An unsigned 32-bit number, a single leading '+' allowed, every byte a digit.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
  // from_chars accepts no '+' itself, so one is removed here. The test below refuses a second
  // sign: "+65" gives 65, while "++65" and "-65" give nothing.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // An overflow sets ec, and a bad digit stops the parse with ptr short of the end; without the
  // second test "12z" in base 10 would pass as 12.
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Takes the text between '&' and ';' and leaves out untouched on an error. Only the five
// predefined names are known, so a reference to an entity declared in the DTD is an invalid
// escape.
std::expected<void, XmlDecodeError> append_reference(std::string& out, std::string_view ref) {
  if (ref == "lt") {
    out += '<';
  } else if (ref == "gt") {
    out += '>';
  } else if (ref == "amp") {
    out += '&';
  } else if (ref == "quot") {
    out += '"';
  } else if (ref == "apos") {
    out += '\'';
  } else if (ref.starts_with('#')) {
    // Only a lower-case x marks hexadecimal; after "#X" the X is a bad digit.
    const bool hex = ref.starts_with("#x");
    // "#x41" leaves the digits "41", read in base 16 as 65 and appended as 'A'.
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    const auto v = parse_u32(digits, hex ? 16 : 10);
    if (!v)
      return std::unexpected(
          XmlDecodeError::invalid_escape(std::string("expected numeric escape in base ") +
                                         (hex ? "16" : "10") + "; got: " + std::string(digits)));
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are refused before
    // append_utf8 gets them.
    if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF))
      return std::unexpected(
          XmlDecodeError::invalid_escape("invalid char code: " + std::to_string(*v)));
    append_utf8(out, *v);
  } else {
    return std::unexpected(XmlDecodeError::invalid_escape(std::string(ref)));
  }
  return {};
}

// Algorithm of both start-element readers: attributes until the start tag
// ends; anything before the element start is passed over.
template <typename NextFn>
std::optional<StartEl> read_start_el(NextFn&& next) {
  // The source of tokens sets how far the search goes: with xml_scoped_next the scope's own end
  // tag arrives as std::nullopt, which keeps the search for a child from running on into the
  // parent's siblings.
  StartEl el;
  while (true) {
    auto t = next();
    if (!t) continue;  // after an error only the end follows
    if (!*t) return std::nullopt;
    const RawToken& tok = (*t)->token;
    switch (tok.kind) {
      case XmlTokenKind::ElementStart:
        el.name = tok.name;
        el.depth = (*t)->depth;
        break;
      case XmlTokenKind::Attribute: {
        auto value = xml_unescape(tok.value);
        if (!value) return std::nullopt;
        el.attributes.push_back(Attr{tok.name, std::move(*value)});
        break;
      }
      case XmlTokenKind::ElementEnd:
        // An end tag does not finish a start tag, so the loop goes on; only ">" and "/>" complete
        // the element.
        if (tok.end == ElementEnd::Close) break;
        el.closed = tok.end == ElementEnd::Empty;
        return el;
      default:
        break;
    }
  }
}

// The depth tells nested elements of one name apart: in "<a><a></a></a>" the outer element has
// depth 0 and the first end tag depth 1, so only the second one closes it.
bool closes(const XmlToken& t, const StartEl& el) {
  return t.token.kind == XmlTokenKind::ElementEnd && t.token.end == ElementEnd::Close &&
         t.depth == el.depth && t.token.name == el.name;
}

}  // namespace

void debug_fmt(DebugWriter& w, const Attr& a) {
  w.record("Attr").field("name", a.name).field("value", a.value.view()).finish();
}

void debug_fmt(DebugWriter& w, const StartEl& el) {
  w.record("StartEl")
      .field("name", el.name)
      .field("attributes", el.attributes)
      .field("closed", el.closed)
      .field("depth", el.depth)
      .finish();
}

void debug_fmt(DebugWriter& w, const XmlToken& t) {
  // Indexed by the enum's value, so the names must stay in the order of XmlTokenKind, and a new
  // kind needs its name at the same place.
  static constexpr std::string_view kKinds[] = {"Declaration", "ProcessingInstruction",
                                                "Comment",     "DtdStart",
                                                "EmptyDtd",    "EntityDeclaration",
                                                "DtdEnd",      "ElementStart",
                                                "Attribute",   "ElementEnd",
                                                "Text",        "Cdata"};
  w.record("XmlToken")
      .field("kind", kKinds[static_cast<int>(t.token.kind)])
      .field("name", t.token.name)
      .field("offset", t.token.offset)
      .field("depth", t.depth)
      .finish();
}

void Utf8Error::display(std::string& out) const {
  out += "invalid UTF-8 at byte ";
  out += std::to_string(offset_);
}

void Utf8Error::debug(DebugWriter& w) const {
  w.record("Utf8Error").field("offset", offset_).finish();
}

// The factories are the way to build an error with a matching payload: debug() dereferences
// tokenizer_ for InvalidXml and inner_ for Unhandled without a test, so each must be filled along
// with its kind.
XmlDecodeError XmlDecodeError::invalid_xml(XmlTokenizeError e) {
  XmlDecodeError d(Kind::InvalidXml);
  d.tokenizer_ = std::move(e);
  return d;
}

XmlDecodeError XmlDecodeError::invalid_escape(std::string esc) {
  XmlDecodeError d(Kind::InvalidEscape);
  d.text_ = std::move(esc);
  return d;
}

XmlDecodeError XmlDecodeError::custom(std::string message) {
  XmlDecodeError d(Kind::Custom);
  d.text_ = std::move(message);
  return d;
}

XmlDecodeError XmlDecodeError::unhandled(ozm_tolvek_types::BoxError e) {
  XmlDecodeError d(Kind::Unhandled);
  d.inner_.emplace(std::move(e));
  return d;
}

void XmlDecodeError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidXml:
      out += "XML parse error";
      break;
    case Kind::InvalidEscape:
      out += "invalid XML escape: ";
      out += text_;
      break;
    case Kind::Custom:
      out += "error parsing XML: ";
      out += text_;
      break;
    case Kind::Unhandled:
      out += "error parsing XML";
      break;
  }
}

void XmlDecodeError::debug(DebugWriter& w) const {
  w.raw("XmlDecodeError { kind: ");
  switch (kind_) {
    case Kind::InvalidXml:
      w.tuple("InvalidXml").field(*tokenizer_).finish();
      break;
    case Kind::InvalidEscape:
      w.record("InvalidEscape").field("esc", text_).finish();
      break;
    case Kind::Custom:
      w.tuple("Custom").field(text_).finish();
      break;
    case Kind::Unhandled:
      w.tuple("Unhandled").field(*inner_).finish();
      break;
  }
  w.raw(" }");
}

// At most one of the two is set. The pointer leads into this object and is good only as long as
// the error itself lives.
const ozm_tolvek_types::Error* XmlDecodeError::source() const {
  if (tokenizer_) return &*tokenizer_;
  if (inner_) return &*inner_;
  return nullptr;
}

std::expected<XmlDocument, XmlDecodeError> xml_document_new(std::string_view input) {
  // Checked once for the whole input, because the tokenizer takes bytes from 0x80 up as name
  // letters without looking at their sequence.
  if (const auto bad = first_invalid_utf8(input))
    return std::unexpected(XmlDecodeError::unhandled(Utf8Error(*bad)));
  return XmlDocument(input);
}

XmlNext xml_document_next(XmlDocument& doc) {
  auto t = doc.tokenizer_.next();
  if (!t) return std::unexpected(XmlDecodeError::invalid_xml(std::move(t.error())));
  if (!*t) return std::nullopt;
  const RawToken& tok = **t;
  // The post-increment gives the start tag its own depth and what follows one more. In
  // "<a><c/></a>" a starts at 0, its ">" has 1, c starts at 1, "/>" brings the counter back to 1,
  // and "</a>" has 0.
  if (tok.kind == XmlTokenKind::ElementStart) return XmlToken{tok, doc.depth_++};
  // The tokenizer pairs end tags with start tags, so the depth never goes
  // below zero; the guard keeps that true whatever it does.
  if (tok.kind == XmlTokenKind::ElementEnd && tok.end != ElementEnd::Open && doc.depth_ > 0)
    --doc.depth_;
  return XmlToken{tok, doc.depth_};
}

std::optional<StartEl> xml_find_root(XmlDocument& doc) {
  return read_start_el([&] { return xml_document_next(doc); });
}

std::expected<ScopedDecoder, XmlDecodeError> xml_root_element(XmlDocument& doc) {
  auto root = xml_find_root(doc);
  // Empty input and input that fails before the root's start tag is complete both end here, since
  // read_start_el reads past an error to the end.
  if (!root) return std::unexpected(XmlDecodeError::custom("no root element"));
  return ScopedDecoder(doc, std::move(*root));
}

ScopedDecoder::~ScopedDecoder() {
  // A moved-from scope has a null doc_ and must not drain, or the document would be read past
  // content the new owner has yet to see.
  if (doc_) xml_drain_scope(*this);
}

XmlNext xml_scoped_next(ScopedDecoder& scope) {
  // A self-closing element has no end tag to wait for; reading on would take tokens that belong to
  // the parent.
  if (scope.start_.closed) scope.terminated_ = true;
  if (scope.terminated_ || !scope.doc_) return std::nullopt;
  auto t = xml_document_next(*scope.doc_);
  if (!t || !*t) return t;
  if (closes(**t, scope.start_)) {
    scope.terminated_ = true;
    return std::nullopt;
  }
  return t;
}

std::optional<ScopedDecoder> xml_next_tag(ScopedDecoder& scope) {
  auto el = read_start_el([&] { return xml_scoped_next(scope); });
  if (!el) return std::nullopt;
  // doc_ is not null here: without a document xml_scoped_next gives no tokens, and el would be
  // empty.
  return ScopedDecoder(*scope.doc_, std::move(*el));
}

void xml_drain_scope(ScopedDecoder& scope) {
  if (scope.start_.closed) scope.terminated_ = true;
  if (scope.terminated_ || !scope.doc_) return;
  while (true) {
    auto t = xml_document_next(*scope.doc_);
    // Going round again after an error still ends, as the tokenizer then gives only the end of
    // input.
    if (!t) continue;
    if (!*t) break;
    if (closes(**t, scope.start_)) break;
  }
  scope.terminated_ = true;
}

bool xml_start_el_matches(const StartEl& el, std::string_view pattern) {
  // Prefixes are compared as written, not resolved to namespaces. "Body" matches both "Body" and
  // "s:Body"; ":Body" matches only the name without a prefix.
  const std::size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return el.name.local == pattern;
  return el.name.prefix == pattern.substr(0, colon) && el.name.local == pattern.substr(colon + 1);
}

std::expected<MaybeOwnedText, XmlDecodeError> xml_unescape(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return MaybeOwnedText(text);
  std::string out;
  // Enough for the result, since a reference is longer than the UTF-8 it stands for.
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  while (amp != std::string_view::npos) {
    const std::size_t next = text.find('&', amp + 1);
    // Each segment runs from behind one '&' to the next, so a ';' beyond the next '&' cannot end
    // this reference. "a&lt;b&amp;c" has the segments "lt;b" and "amp;c" and gives "a<b&c".
    const std::string_view segment = text.substr(
        amp + 1, next == std::string_view::npos ? std::string_view::npos : next - amp - 1);
    const std::size_t semi = segment.find(';');
    if (semi == std::string_view::npos)
      return std::unexpected(XmlDecodeError::invalid_escape("unterminated pattern"));
    if (auto r = append_reference(out, segment.substr(0, semi)); !r)
      return std::unexpected(std::move(r.error()));
    // Appended without another scan, so "&amp;lt;" becomes "&lt;" and not "<".
    out.append(segment.substr(semi + 1));
    amp = next;
  }
  return MaybeOwnedText(std::move(out));
}

}  // namespace ozm_tolvek_xml
