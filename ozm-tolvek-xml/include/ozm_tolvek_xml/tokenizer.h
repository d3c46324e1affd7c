// A pull tokenizer over UTF-8 XML in memory. Names, values and texts are
// views into the input; references stay as written, and the DTD is read only
// to be stepped over, so no entity is ever expanded and nothing outside the
// input is looked at. Nesting costs one view of heap per level, never stack.
//
//   XmlTokenizer t(body);
//   while (auto next = t.next()) {        // an error ends the input
//     if (!*next) break;                  // end of input
//     const RawToken& tok = **next;
//   }
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_xml {

// A qualified name; the prefix is empty when the name has none.
struct Name {
  std::string_view prefix;
  std::string_view local;
  friend bool operator==(const Name&, const Name&) = default;
};
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const Name& n);

enum class XmlTokenKind {
  Declaration,
  ProcessingInstruction,
  Comment,
  DtdStart,
  EmptyDtd,
  EntityDeclaration,
  DtdEnd,
  ElementStart,
  Attribute,
  ElementEnd,
  Text,
  Cdata,
};

// Which markup ends an element: the ">" of its start tag, its end tag, or
// the "/>" of a self-closing tag.
enum class ElementEnd { Open, Close, Empty };

struct RawToken {
  XmlTokenKind kind;
  std::size_t offset = 0;  // where the token starts in the input
  // ElementStart, Attribute and a Close end: the element's or attribute's
  // name; ProcessingInstruction: its target; DTD tokens and
  // EntityDeclaration: the declared name.
  Name name;
  // Attribute: the raw value; Text, Cdata, Comment: the content;
  // ProcessingInstruction and Declaration: what follows the name;
  // EntityDeclaration: the literal value, empty for an external one;
  // DtdStart and EmptyDtd: the external identifier, if any.
  std::string_view value;
  ElementEnd end = ElementEnd::Open;
};

class XmlTokenizeError final : public ozm_tolvek_types::Error {
 public:
  XmlTokenizeError(std::string_view what, std::size_t offset) : what_(what), offset_(offset) {}
  std::string_view what() const { return what_; }
  std::size_t offset() const { return offset_; }
  void display(std::string& out) const override;  // "<what> at byte <offset>"
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  std::string_view what_;  // always a literal
  std::size_t offset_;
};

class XmlTokenizer {
 public:
  // Starts after a leading byte-order mark.
  explicit XmlTokenizer(std::string_view input);

  // The next token, std::nullopt at the end of input, or the error; after an
  // error every later call gives the end of input.
  std::expected<std::optional<RawToken>, XmlTokenizeError> next();

 private:
  enum class State { Prolog, StartTag, Content, Subset, Epilog, Done };
  struct Step;
  friend struct Step;

  std::string_view in_;
  std::size_t pos_;
  std::size_t begin_;  // after the byte-order mark: the only place for a declaration
  State state_ = State::Prolog;
  bool seen_doctype_ = false;
  std::vector<std::string_view> open_;  // qualified names of the open elements
};

}  // namespace ozm_tolvek_xml
