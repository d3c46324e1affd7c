// The SDK's XML reading: a document walked element by element in scopes.
//
//   auto doc = xml_document_new(body);             // Unhandled when not UTF-8
//   auto root = xml_root_element(*doc);            // "error parsing XML: no root element"
//   if (!xml_start_el_matches(root->start_el(), "Response")) ...
//   while (auto child = xml_next_tag(*root)) {
//     if (xml_start_el_matches(child->start_el(), "Name")) {
//       auto t = xml_scoped_next(*child);           // its text token, raw
//       auto text = xml_unescape(t.value()->token.value);
//     }
//   }                                               // each child skips its rest when released
//
// Names and raw values are views into the input, which must outlive the
// document and everything read from it. Scopes nest strictly: a parent is
// not read while a child scope is live.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/maybe_owned.h"
#include "ozm_tolvek_xml/tokenizer.h"

namespace ozm_tolvek_xml {

using ozm_tolvek_types::MaybeOwnedText;

// The input is not UTF-8.
class Utf8Error final : public ozm_tolvek_types::Error {
 public:
  explicit Utf8Error(std::size_t offset) : offset_(offset) {}
  std::size_t offset() const { return offset_; }
  void display(std::string& out) const override;  // "invalid UTF-8 at byte <offset>"
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  std::size_t offset_;
};

class XmlDecodeError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { InvalidXml, InvalidEscape, Custom, Unhandled };

  static XmlDecodeError invalid_xml(XmlTokenizeError e);
  static XmlDecodeError invalid_escape(std::string esc);
  static XmlDecodeError custom(std::string message);
  static XmlDecodeError unhandled(ozm_tolvek_types::BoxError e);

  Kind kind() const { return kind_; }
  // The explanation of InvalidEscape, the message of Custom.
  std::string_view text() const { return text_; }
  const XmlTokenizeError* tokenizer_error() const { return tokenizer_ ? &*tokenizer_ : nullptr; }

  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // The tokenizer's error, or the error Unhandled holds.
  const ozm_tolvek_types::Error* source() const override;

 private:
  explicit XmlDecodeError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::optional<XmlTokenizeError> tokenizer_;
  std::optional<ozm_tolvek_types::BoxError> inner_;
};

inline std::string xml_decode_error_display(const XmlDecodeError& e) {
  return e.to_string();
}

// A token with its depth: an element's start and end tags at the element's
// depth, its attributes, the ">" of its start tag and its content one deeper.
struct XmlToken {
  RawToken token;
  std::size_t depth;
};

struct Attr {
  Name name;
  MaybeOwnedText value;  // unescaped
};

struct StartEl {
  Name name;
  std::vector<Attr> attributes;
  bool closed = false;  // self-closing
  std::size_t depth = 0;
};

// StartEl { name: Name { prefix: "", local: "A" }, attributes: [Attr { .. }], closed: false, depth: 1 }
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const Attr& a);
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const StartEl& el);
// XmlToken { kind: "ElementStart", name: Name { .. }, offset: 12, depth: 2 }
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const XmlToken& t);

class XmlDocument {
 public:
  XmlDocument(XmlDocument&&) = default;
  XmlDocument& operator=(XmlDocument&&) = default;

 private:
  explicit XmlDocument(std::string_view input) : tokenizer_(input) {}
  friend std::expected<XmlDocument, XmlDecodeError> xml_document_new(std::string_view input);
  friend std::expected<std::optional<XmlToken>, XmlDecodeError> xml_document_next(XmlDocument& doc);
  XmlTokenizer tokenizer_;
  std::size_t depth_ = 0;
};

using XmlNext = std::expected<std::optional<XmlToken>, XmlDecodeError>;

std::expected<XmlDocument, XmlDecodeError> xml_document_new(std::string_view input);
// A token, std::nullopt at the end of input, or InvalidXml once; after an
// error the document only ends.
XmlNext xml_document_next(XmlDocument& doc);
// The next start element at the document level; on a fresh document, the root.
std::optional<StartEl> xml_find_root(XmlDocument& doc);

// One element's content. Releasing it reads on to the element's end tag, so
// the enclosing scope goes on after it however much of it was read.
class ScopedDecoder {
 public:
  ScopedDecoder(XmlDocument& doc, StartEl start) : start_(std::move(start)), doc_(&doc) {}
  ScopedDecoder(ScopedDecoder&& o) noexcept
      : start_(std::move(o.start_)),
        doc_(std::exchange(o.doc_, nullptr)),
        terminated_(o.terminated_) {}
  ScopedDecoder& operator=(ScopedDecoder&&) = delete;
  ~ScopedDecoder();

  const StartEl& start_el() const { return start_; }

 private:
  friend XmlNext xml_scoped_next(ScopedDecoder& scope);
  friend void xml_drain_scope(ScopedDecoder& scope);
  friend std::optional<ScopedDecoder> xml_next_tag(ScopedDecoder& scope);
  StartEl start_;
  XmlDocument* doc_;  // null once moved from
  bool terminated_ = false;
};

std::expected<ScopedDecoder, XmlDecodeError> xml_root_element(XmlDocument& doc);
// The next token inside the scope, std::nullopt at its end, or an error.
XmlNext xml_scoped_next(ScopedDecoder& scope);
// The scope of the next child element, or none when the scope has no further child.
std::optional<ScopedDecoder> xml_next_tag(ScopedDecoder& scope);
void xml_drain_scope(ScopedDecoder& scope);

// "p:name" asks for that prefix and local name; "name" for the local name
// under any prefix. Byte for byte, case-sensitive.
bool xml_start_el_matches(const StartEl& el, std::string_view pattern);

// The text with its entity and character references resolved, one level
// deep; the input itself when it holds no '&'.
std::expected<MaybeOwnedText, XmlDecodeError> xml_unescape(std::string_view text);

}  // namespace ozm_tolvek_xml
