// The SDK's JSON: a pull reader of tokens over text in memory, string escape
// and unescape, and a writer of objects, arrays and strings.
//
//   auto it = json_token_iter(body);
//   while (true) {
//     auto t = json_token_iter_next(it);
//     if (!t) return t.error();        // "Error at offset 3: unexpected end of stream"
//     if (!*t) break;                   // end of input
//     if ((*t)->kind == JsonTokenKind::ValueString) auto text = escaped_str_unescape((*t)->str);
//   }
//
// Tokens and `EscapedStr` are views into the input, which must outlive them.
// The reader ends without error after a complete value: a caller that wants
// one document alone checks for the end itself. Nesting costs one byte of
// heap per level, never stack.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/maybe_owned.h"
#include "ozm_tolvek_types/number.h"

namespace ozm_tolvek_json {

using ozm_tolvek_types::MaybeOwnedText;
using ozm_tolvek_types::Number;

class EscapeError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    ExpectedSurrogatePair,
    InvalidEscapeCharacter,
    InvalidSurrogatePair,
    InvalidUnicodeEscape,
    InvalidUtf8,
    UnexpectedEndOfString,
  };
  explicit EscapeError(Kind k, std::string text = {}, char ch = 0, std::uint16_t high = 0,
                       std::uint16_t low = 0)
      : kind_(k), text_(std::move(text)), ch_(ch), high_(high), low_(low) {}
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  Kind kind_;
  std::string text_;
  char ch_;
  std::uint16_t high_, low_;
};

// The exact text between a string's quotes, escapes in place; valid UTF-8.
struct EscapedStr {
  std::string_view text;
};

enum class JsonTokenKind {
  StartArray,
  EndArray,
  ObjectKey,
  StartObject,
  EndObject,
  ValueBool,
  ValueNull,
  ValueNumber,
  ValueString,
};

struct JsonToken {
  JsonTokenKind kind;
  std::size_t offset;  // where the token starts in the input
  EscapedStr str;      // ObjectKey and ValueString
  bool boolean = false;
  Number number{Number::PosInt{0}};
};

class DeserializeError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    Custom,
    ExpectedLiteral,
    InvalidEscape,
    InvalidNumber,
    InvalidUtf8,
    UnescapeFailed,
    UnexpectedControlCharacter,
    UnexpectedEos,
    UnexpectedToken,
  };
  DeserializeError(Kind k, std::optional<std::size_t> offset) : kind_(k), offset_(offset) {}
  static DeserializeError custom(std::string message, std::optional<std::size_t> offset = {});
  static DeserializeError unexpected_token(unsigned char b, std::string_view expected,
                                           std::size_t offset);

  Kind kind() const { return kind_; }
  std::optional<std::size_t> offset() const { return offset_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  friend struct ErrorAccess;
  Kind kind_;
  std::optional<std::size_t> offset_;
  std::string text_;  // message, literal or expected list
  unsigned char byte_ = 0;
  std::optional<EscapeError> escape_;
};

class JsonTokenIterator {
 public:
  explicit JsonTokenIterator(std::string_view input) : input_(input), stack_{0} {}

 private:
  friend struct Reader;
  std::string_view input_;
  std::size_t index_ = 0;
  std::vector<std::uint8_t> stack_;
};

JsonTokenIterator json_token_iter(std::string_view input);
// A token, std::nullopt at the end of input, or the error; after an error
// every later call gives the end of input.
std::expected<std::optional<JsonToken>, DeserializeError> json_token_iter_next(
    JsonTokenIterator& it);

using JsonNext = std::expected<std::optional<JsonToken>, DeserializeError>;

// StartObject { offset: Offset(0) }, ValueString { offset: Offset(7), value: EscapedStr("a") }
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const JsonToken& t);

// A token stream with one token of look-ahead, for readers that decide on a
// member by the token after its key.
//
//   PeekableJsonTokens tokens(body);
//   const JsonNext& ahead = tokens.peek();   // not taken yet
//   JsonNext t = tokens.next();              // the looked-at token first
class PeekableJsonTokens {
 public:
  explicit PeekableJsonTokens(std::string_view input) : it_(input) {}
  const JsonNext& peek();
  JsonNext next();

 private:
  JsonTokenIterator it_;
  std::optional<JsonNext> ahead_;
};

// Consumes exactly one value, nested objects and arrays included; a pending
// looked-at token is its first. Iterative: nesting costs no stack. The end of
// the tokens is the custom error "expected value"; a reader error comes back
// unchanged. Bracket pairing is the token stream's own check.
std::expected<void, DeserializeError> json_skip_value(PeekableJsonTokens& tokens);
// A number, or nullopt for null; floats also as "Infinity", "-Infinity", "NaN" strings.
std::expected<std::optional<Number>, DeserializeError> json_expect_number_or_null(JsonNext next);

MaybeOwnedText json_escape(std::string_view text);
std::expected<MaybeOwnedText, EscapeError> json_unescape(std::string_view text);
inline std::expected<MaybeOwnedText, EscapeError> escaped_str_unescape(EscapedStr s) {
  return json_unescape(s.text);
}
// One \uXXXX code unit from `from_backslash`.
std::expected<std::uint16_t, EscapeError> json_read_codepoint(std::string_view from_backslash);

// Writers append to the caller's buffer, with no white space. Finish every
// object and array; write exactly one value through each value writer.
struct JsonObjectWriter {
  std::string* out;
  bool started = false;
};
struct JsonArrayWriter {
  std::string* out;
  bool started = false;
};
struct JsonValueWriter {
  std::string* out;
};

void json_value_writer_string(JsonValueWriter w, std::string_view text);
JsonObjectWriter json_value_writer_start_object(JsonValueWriter w);
JsonArrayWriter json_value_writer_start_array(JsonValueWriter w);
JsonValueWriter json_object_writer_key(JsonObjectWriter& o, std::string_view name);
void json_object_writer_finish(JsonObjectWriter o);
JsonValueWriter json_array_writer_value(JsonArrayWriter& a);
void json_array_writer_finish(JsonArrayWriter a);

}  // namespace ozm_tolvek_json
