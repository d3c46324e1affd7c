/*
 * Turns JSON text into tokens one at a time, skips or reads values from that stream, converts
 * string escapes both ways and writes JSON into a caller's buffer. The reader is a state machine:
 * the top of a stack of bytes says what may come next at the current nesting level, and brackets
 * push and pop entries. String tokens hold raw text, whose escapes are decoded on request. An
 * error moves the index to the end of the input, which ends the stream. The writers append to one
 * shared string and track commas with a flag per object or array.
 */
#include "ozm_tolvek_json/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ozm_tolvek_types/primitive.h"
#include "ozm_tolvek_types/utf8.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace ozm_tolvek_json {
namespace {

using ozm_tolvek_types::append_utf8;

// One entry per open object or array, naming what may come next in it. TopLevelValue must stay 0,
// because the iterator starts its stack with a literal 0; that bottom entry is never popped.
enum State : std::uint8_t {
  TopLevelValue,
  ArrayValueOrEnd,
  ArrayCommaOrEnd,
  ObjectKeyOrEnd,
  ObjectCommaOrEnd,
  ObjectColon,
};

constexpr std::string_view kValueExpected = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr std::string_view kFollowExpected = "<whitespace>, '}', ']', ','";

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Starts with the top four bits, so leading zeros are kept: 0x1F gives "001f" with lower-case
// digits.
void append_hex4(std::string& out, std::uint16_t v, const char* digits) {
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[v >> shift & 0xF];
}

}  // namespace

// A friend of DeserializeError, which lets it fill the private fields that the public constructor
// leaves empty.
struct ErrorAccess {
  static DeserializeError literal(std::string_view lit, std::size_t offset) {
    DeserializeError e(DeserializeError::Kind::ExpectedLiteral, offset);
    e.text_ = lit;
    return e;
  }
  static DeserializeError control(unsigned char b, std::size_t offset) {
    DeserializeError e(DeserializeError::Kind::UnexpectedControlCharacter, offset);
    e.byte_ = b;
    return e;
  }
  // The kind is Custom; the escape error is kept inside and handed out by source().
  static DeserializeError unescape_failed(EscapeError inner, std::size_t offset) {
    DeserializeError e =
        DeserializeError::custom("expected a valid string, escape was invalid", offset);
    e.escape_ = std::move(inner);
    return e;
  }
};

DeserializeError DeserializeError::custom(std::string message, std::optional<std::size_t> offset) {
  DeserializeError e(Kind::Custom, offset);
  e.text_ = std::move(message);
  return e;
}

DeserializeError DeserializeError::unexpected_token(unsigned char b, std::string_view expected,
                                                    std::size_t offset) {
  DeserializeError e(Kind::UnexpectedToken, offset);
  e.byte_ = b;
  e.text_ = expected;
  return e;
}

void DeserializeError::display(std::string& out) const {
  if (offset_) {
    out += "Error at offset ";
    out += std::to_string(*offset_);
    out += ": ";
  }
  switch (kind_) {
    case Kind::Custom:
      out += "failed to parse JSON: ";
      out += text_;
      break;
    case Kind::ExpectedLiteral:
      out += "expected literal: ";
      out += text_;
      break;
    case Kind::InvalidEscape:
      out += "invalid JSON escape: \\";
      append_utf8(out, byte_);
      break;
    case Kind::InvalidNumber:
      out += "invalid number";
      break;
    case Kind::InvalidUtf8:
      out += "invalid UTF-8 codepoint in JSON stream";
      break;
    case Kind::UnescapeFailed:
      out += "failed to unescape JSON string";
      break;
    case Kind::UnexpectedControlCharacter: {
      out += "encountered unescaped control character in string: 0x";
      char hex[4];
      // to_chars writes lower case without leading zeros, so a raw newline shows as 0xA. A byte
      // needs two digits at most, which fits the buffer.
      auto r = std::to_chars(hex, hex + 4, byte_, 16);
      for (char* p = hex; p != r.ptr; ++p) out += platform::ascii_upper(*p);
      break;
    }
    case Kind::UnexpectedEos:
      out += "unexpected end of stream";
      break;
    case Kind::UnexpectedToken:
      out += "unexpected token '";
      append_utf8(out, byte_);  // the byte as the character of that code
      out += "'. Expected one of ";
      out += text_;
      break;
  }
}

void DeserializeError::debug(ozm_tolvek_types::DebugWriter& w) const {
  // Indexed by the enum value, so the order must follow DeserializeError::Kind.
  static constexpr std::string_view kNames[] = {"Custom",
                                                "ExpectedLiteral",
                                                "InvalidEscape",
                                                "InvalidNumber",
                                                "InvalidUtf8",
                                                "UnescapeFailed",
                                                "UnexpectedControlCharacter",
                                                "UnexpectedEos",
                                                "UnexpectedToken"};
  std::string text;
  display(text);
  w.raw("DeserializeError { kind: ")
      .raw(kNames[static_cast<int>(kind_)])
      .raw(", text: ")
      .quoted(text)
      .raw(" }");
}

const ozm_tolvek_types::Error* DeserializeError::source() const {
  return escape_ ? &*escape_ : nullptr;
}

void EscapeError::display(std::string& out) const {
  switch (kind_) {
    case Kind::ExpectedSurrogatePair:
      out += "expected a UTF-16 surrogate pair, but got ";
      out += text_;
      out += " as the low word";
      break;
    case Kind::InvalidEscapeCharacter:
      out += "invalid JSON escape: \\";
      // The cast keeps a byte from 0x80 up in the range 128 to 255; a negative char would become a
      // huge code point.
      append_utf8(out, static_cast<unsigned char>(ch_));
      break;
    case Kind::InvalidSurrogatePair:
      out += "invalid surrogate pair: \\u";
      append_hex4(out, high_, "0123456789ABCDEF");
      out += "\\u";
      append_hex4(out, low_, "0123456789ABCDEF");
      break;
    case Kind::InvalidUnicodeEscape:
      out += "invalid JSON Unicode escape: \\u";
      out += text_;
      break;
    case Kind::InvalidUtf8:
      out += "invalid UTF-8 codepoint in JSON string";
      break;
    case Kind::UnexpectedEndOfString:
      out += "unexpected end of string";
      break;
  }
}

void EscapeError::debug(ozm_tolvek_types::DebugWriter& w) const {
  std::string text;
  display(text);
  w.raw("EscapeError(").quoted(text).raw(")");
}

// Works on a borrowed iterator: position and stack live there and last between calls, while a
// Reader is made for each token. Control enters at next().
struct Reader {
  JsonTokenIterator& it;
  using Result = std::expected<std::optional<JsonToken>, DeserializeError>;

  std::string_view in() const { return it.input_; }
  std::size_t& i() { return it.index_; }
  void skip_ws() {
    while (i() < in().size() && is_ws(in()[i()])) ++i();
  }
  // Parks the index at the end, so that next() reports the end of input from then on. An offset
  // for the error must be taken before this call, as i() no longer tells where it happened.
  std::unexpected<DeserializeError> fail(DeserializeError e) {
    i() = in().size();
    return std::unexpected(std::move(e));
  }
  std::unexpected<DeserializeError> eos() {
    return fail(DeserializeError(DeserializeError::Kind::UnexpectedEos, in().size()));
  }

  // Expects the index on the opening quote and leaves it after the closing one. It only finds
  // where the string ends; whether an escape is valid is decided in json_unescape.
  std::expected<EscapedStr, DeserializeError> scan_string() {
    const std::size_t start = ++i();
    while (i() < in().size()) {
      const auto b = static_cast<unsigned char>(in()[i()]);
      if (b == '\\') {
        // Steps over the escaped byte too, so that \" does not close the string. A backslash as
        // the last byte takes the index past the end; eos() then sets it back to the input length,
        // which next() compares with ==.
        i() += 2;
      } else if (b == '"') {
        const std::string_view text = in().substr(start, i() - start);
        // Done once per string, so that the views in tokens are valid UTF-8. The offset reported
        // is that of the closing quote.
        if (!ozm_tolvek_types::is_valid_utf8(text))
          return fail(DeserializeError(DeserializeError::Kind::InvalidUtf8, i()));
        ++i();
        return EscapedStr{text};
      } else if (b < 0x20) {
        return fail(ErrorAccess::control(b, i()));
      } else {
        ++i();
      }
    }
    return eos();
  }

  // Stops a number or literal from running into other text: "truex" fails at the x. It consumes
  // nothing, and the end of input is accepted.
  std::optional<DeserializeError> follow_check() {
    if (i() >= in().size()) return std::nullopt;
    const char c = in()[i()];
    if (is_ws(c) || c == ',' || c == '}' || c == ']') return std::nullopt;
    return DeserializeError::unexpected_token(static_cast<unsigned char>(c), kFollowExpected, i());
  }

  // Needs the index on a '-' or a digit, so the run is never empty. It gathers the run loosely and
  // leaves the verdict to the conversion: "1.2.3" is taken as one run.
  std::expected<Number, DeserializeError> scan_number() {
    const std::size_t start = i();
    if (in()[i()] == '-') ++i();
    bool is_float = false;
    while (i() < in().size()) {
      const char c = in()[i()];
      if (platform::is_ascii_digit(c)) {
        ++i();
      } else if (c == '.' || c == 'e' || c == 'E') {
        is_float = true;
        ++i();
        // A sign belongs to the run only right after the exponent letter. "1e-5" is one run, but
        // in "1-5" the run ends at the '-', which follow_check then refuses.
        if (c != '.' && i() < in().size() && (in()[i()] == '+' || in()[i()] == '-')) ++i();
      } else {
        break;
      }
    }
    const std::string_view run = in().substr(start, i() - start);
    const DeserializeError invalid(DeserializeError::Kind::InvalidNumber, start);
    if (is_float) {
      auto v = ozm_tolvek_types::parse_tolvek_f64(run);
      // JSON has no infinity, so a literal too large for a double is an invalid number.
      if (!v || std::isinf(*v)) return fail(invalid);
      return Number::float_(*v);
    }
    const bool negative = run.front() == '-';
    const std::string_view digits = negative ? run.substr(1) : run;
    std::uint64_t n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A lone '-' leaves no digits, and a value above 18446744073709551615 does not fit; both are
    // invalid numbers.
    if (digits.empty() || r.ec != std::errc{}) return fail(invalid);
    if (!negative) return Number::pos_int(n);
    // Negating as unsigned reaches the lowest int64 without overflow: for n = 2^63, 0 - n is 2^63
    // again and the cast gives -9223372036854775808. The next value down, -9223372036854775809,
    // becomes a float.
    if (n <= std::uint64_t{1} << 63) return Number::neg_int(static_cast<std::int64_t>(0 - n));
    return Number::float_(-static_cast<double>(n));
  }

  // Skips white space itself, since it is also called right after a ',' or ':'. An opening bracket
  // pushes a new entry, so the caller must already have set the state of the current level.
  Result read_value() {
    skip_ws();
    if (i() >= in().size()) return eos();
    const std::size_t o = i();
    const char b = in()[o];
    switch (b) {
      case '[':
        ++i();
        it.stack_.push_back(ArrayValueOrEnd);
        return JsonToken{JsonTokenKind::StartArray, o, {}};
      case '{':
        ++i();
        it.stack_.push_back(ObjectKeyOrEnd);
        return JsonToken{JsonTokenKind::StartObject, o, {}};
      case '"': {
        auto s = scan_string();
        if (!s) return std::unexpected(std::move(s.error()));
        return JsonToken{JsonTokenKind::ValueString, o, *s};
      }
      case 't':
      case 'f':
      case 'n': {
        const std::string_view lit = b == 't' ? "true" : b == 'f' ? "false" : "null";
        // Too little input counts as end of stream before the letters are compared: "tru" gives
        // UnexpectedEos, "trux" gives ExpectedLiteral.
        if (in().size() - o < lit.size()) return eos();
        if (in().substr(o, lit.size()) != lit) return fail(ErrorAccess::literal(lit, o));
        i() += lit.size();
        if (auto e = follow_check()) return fail(std::move(*e));
        if (b == 'n') return JsonToken{JsonTokenKind::ValueNull, o, {}};
        JsonToken t{JsonTokenKind::ValueBool, o, {}};
        t.boolean = b == 't';
        return t;
      }
      default:
        break;
    }
    if (b == '-' || platform::is_ascii_digit(b)) {
      auto n = scan_number();
      if (!n) return std::unexpected(std::move(n.error()));
      if (auto e = follow_check()) return fail(std::move(*e));
      JsonToken t{JsonTokenKind::ValueNumber, o, {}};
      t.number = *n;
      return t;
    }
    // Also refuses "[1,]": after the comma a value is due, and ']' does not start one.
    return fail(
        DeserializeError::unexpected_token(static_cast<unsigned char>(b), kValueExpected, o));
  }

  // Expects white space to be skipped already. After a comma it accepts nothing but a quote, so
  // {"a":1,} fails at the brace.
  Result read_key() {
    const std::size_t o = i();
    if (o >= in().size()) return eos();
    if (in()[o] != '"')
      return fail(
          DeserializeError::unexpected_token(static_cast<unsigned char>(in()[o]), "'\"'", o));
    it.stack_.back() = ObjectColon;
    auto s = scan_string();
    if (!s) return std::unexpected(std::move(s.error()));
    return JsonToken{JsonTokenKind::ObjectKey, o, *s};
  }

  Result next() {
    // This is what ends the stream after an error: fail() leaves the index here, whatever the
    // stack still holds.
    if (i() == in().size()) return std::nullopt;
    skip_ws();
    const bool at_end = i() >= in().size();
    const std::uint8_t top = it.stack_.back();
    // The top-level entry never changes, so values may follow each other: "1 2" gives two numbers
    // and then the end.
    if (top == TopLevelValue) return at_end ? Result(std::nullopt) : read_value();
    if (at_end) return eos();
    const char c = in()[i()];
    const auto byte = static_cast<unsigned char>(c);
    switch (top) {
      case ArrayValueOrEnd:
        if (c == ']') return close(JsonTokenKind::EndArray);
        // Must come before read_value, which may push an entry for a nested array or object; set
        // afterwards, it would overwrite that new entry.
        it.stack_.back() = ArrayCommaOrEnd;
        return read_value();
      case ArrayCommaOrEnd:
        if (c == ',') {
          ++i();
          return read_value();
        }
        if (c == ']') return close(JsonTokenKind::EndArray);
        return fail(DeserializeError::unexpected_token(byte, "']', ','", i()));
      case ObjectKeyOrEnd:
        if (c == '}') return close(JsonTokenKind::EndObject);
        return read_key();
      case ObjectCommaOrEnd:
        if (c == ',') {
          ++i();
          skip_ws();
          return read_key();
        }
        if (c == '}') return close(JsonTokenKind::EndObject);
        return fail(DeserializeError::unexpected_token(byte, "'}', ','", i()));
      default:  // ObjectColon
        if (c == ':') {
          ++i();
          // Set before the value is read, for the same reason as in arrays.
          it.stack_.back() = ObjectCommaOrEnd;
          return read_value();
        }
        return fail(DeserializeError::unexpected_token(byte, "':'", i()));
    }
  }

  // Popping uncovers the parent's entry, which was moved on before the child was opened: in
  // [[1],2] the outer array then expects ',' or ']'. It is called only with an array or object
  // entry on top, so the bottom one stays.
  Result close(JsonTokenKind kind) {
    const std::size_t o = i()++;
    it.stack_.pop_back();
    return JsonToken{kind, o, {}};
  }
};

JsonTokenIterator json_token_iter(std::string_view input) {
  return JsonTokenIterator(input);
}

std::expected<std::optional<JsonToken>, DeserializeError> json_token_iter_next(
    JsonTokenIterator& it) {
  return Reader{it}.next();
}

// A reader error passes through unchanged. The end of input and tokens of other kinds give a
// custom error without an offset, while a bad string reports where its token starts.
std::expected<std::optional<Number>, DeserializeError> json_expect_number_or_null(JsonNext next) {
  if (!next) return std::unexpected(std::move(next.error()));
  const auto& t = *next;
  if (t && t->kind == JsonTokenKind::ValueNull) return std::optional<Number>{};
  if (t && t->kind == JsonTokenKind::ValueNumber) return std::optional<Number>{t->number};
  if (!t || t->kind != JsonTokenKind::ValueString)
    return std::unexpected(
        DeserializeError::custom("expected ValueString, ValueNumber, or ValueNull"));
  auto text = escaped_str_unescape(t->str);
  if (!text)
    return std::unexpected(ErrorAccess::unescape_failed(std::move(text.error()), t->offset));
  auto v = ozm_tolvek_types::parse_tolvek_f64(text->view());
  // Only infinities and NaN may come as strings: "1.5" in quotes converts but is still refused.
  if (v && (std::isinf(*v) || std::isnan(*v))) return std::optional<Number>{Number::float_(*v)};
  return std::unexpected(DeserializeError::custom(
      "only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `" +
          std::string(text->view()) + "`",
      t->offset));
}

void debug_fmt(ozm_tolvek_types::DebugWriter& w, const JsonToken& t) {
  // Indexed by the enum value, so the order must follow JsonTokenKind.
  static constexpr std::string_view kNames[] = {"StartArray",  "EndArray",    "ObjectKey",
                                                "StartObject", "EndObject",   "ValueBool",
                                                "ValueNull",   "ValueNumber", "ValueString"};
  auto r = w.record(kNames[static_cast<int>(t.kind)]);
  r.field_raw("offset", "Offset(" + std::to_string(t.offset) + ")");
  // Prints the text as it stands in the input, with its escapes not decoded.
  auto escaped = [&](std::string_view name) {
    std::string text = "EscapedStr(";
    ozm_tolvek_types::write_quoted(text, t.str.text);
    r.field_raw(name, text + ")");
  };
  switch (t.kind) {
    case JsonTokenKind::ObjectKey:
      escaped("key");
      break;
    case JsonTokenKind::ValueString:
      escaped("value");
      break;
    case JsonTokenKind::ValueBool:
      r.field("value", t.boolean);
      break;
    case JsonTokenKind::ValueNumber:
      r.field("value", t.number);
      break;
    default:
      break;
  }
  r.finish();
}

// Reads ahead once and keeps the outcome, be it token, error or end, so repeated calls give the
// same one. The reference is good until next() takes it.
const JsonNext& PeekableJsonTokens::peek() {
  if (!ahead_) ahead_.emplace(json_token_iter_next(it_));
  return *ahead_;
}

JsonNext PeekableJsonTokens::next() {
  if (ahead_) {
    JsonNext t = std::move(*ahead_);
    ahead_.reset();
    return t;
  }
  return json_token_iter_next(it_);
}

std::expected<void, DeserializeError> json_skip_value(PeekableJsonTokens& tokens) {
  // Counts open brackets: {"a":[1]} goes 1, 2, 1, 0 and returns at the last brace, while a scalar
  // met at 0 returns at once.
  std::size_t depth = 0;
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return std::unexpected(DeserializeError::custom("expected value"));
    switch ((*t)->kind) {
      // A key is not a value, so when one comes first, the value after it is consumed as well.
      case JsonTokenKind::ObjectKey:
        break;
      case JsonTokenKind::StartObject:
      case JsonTokenKind::StartArray:
        ++depth;
        break;
      case JsonTokenKind::EndObject:
      case JsonTokenKind::EndArray:
        // At the top a closing bracket ends the skip, as a scalar does.
        if (depth == 0 || --depth == 0) return {};
        break;
      default:
        if (depth == 0) return {};
        break;
    }
  }
}

// Text with nothing to escape is returned as it came, before an output string is built. Otherwise
// the part before the first special byte is copied whole and the rest byte by byte. Bytes from
// 0x80 up pass unchanged, which keeps valid UTF-8 valid.
MaybeOwnedText json_escape(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const auto b = static_cast<unsigned char>(text[first]);
    if (b < 0x20 || b == '"' || b == '\\') break;
    ++first;
  }
  if (first == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 0x20) {
          out += "\\u";
          append_hex4(out, b, "0123456789abcdef");
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  return out;
}

// Returns one UTF-16 unit, surrogate halves included; pairing them is left to json_unescape. It
// reads the first six bytes and ignores what follows.
std::expected<std::uint16_t, EscapeError> json_read_codepoint(std::string_view s) {
  using K = EscapeError::Kind;
  if (s.size() < 6) return std::unexpected(EscapeError(K::UnexpectedEndOfString));
  if (s[0] != '\\' || s[1] != 'u')
    return std::unexpected(
        EscapeError(K::ExpectedSurrogatePair, platform::to_utf8_lossy(s.substr(0, 6))));
  const std::string_view hex = s.substr(2, 4);
  // The four bytes may cut through a longer character, and the slice goes into an error text
  // below.
  if (!ozm_tolvek_types::is_valid_utf8(hex)) return std::unexpected(EscapeError(K::InvalidUtf8));
  std::uint16_t v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::unexpected(EscapeError(K::InvalidUnicodeEscape, std::string(hex)));
    // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 0xE, 0xE9.
    v = static_cast<std::uint16_t>(v << 4 | d);
  }
  return v;
}

std::expected<MaybeOwnedText, EscapeError> json_unescape(std::string_view text) {
  using K = EscapeError::Kind;
  // Without a backslash nothing changes, and the text is returned without a UTF-8 check.
  if (text.find('\\') == std::string_view::npos) return MaybeOwnedText(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected(EscapeError(K::UnexpectedEndOfString));
    const char e = text[i + 1];
    switch (e) {
      case '"':
      case '/':
      case '\\':
        out += e;
        i += 2;
        continue;
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'u':
        break;
      default:
        return std::unexpected(EscapeError(K::InvalidEscapeCharacter, {}, e));
    }
    auto u1 = json_read_codepoint(text.substr(i));
    if (!u1) return std::unexpected(std::move(u1.error()));
    if (*u1 >= 0xD800 && *u1 <= 0xDBFF) {
      // The first read found six bytes, so i + 6 is at most the length and substr cannot throw. A
      // high half at the very end gives UnexpectedEndOfString.
      auto u2 = json_read_codepoint(text.substr(i + 6));
      if (!u2) return std::unexpected(std::move(u2.error()));
      if (*u2 < 0xDC00 || *u2 > 0xDFFF)
        return std::unexpected(EscapeError(K::InvalidSurrogatePair, {}, 0, *u1, *u2));
      append_utf8(out, 0x10000 + (std::uint32_t{*u1} - 0xD800) * 0x400 + (*u2 - 0xDC00));
      i += 12;
    } else if (*u1 >= 0xDC00 && *u1 <= 0xDFFF) {
      // A low half with no high half before it is no character, so it is refused with its four
      // digits in the error.
      return std::unexpected(
          EscapeError(K::InvalidUnicodeEscape, std::string(text.substr(i + 2, 4))));
    } else {
      append_utf8(out, *u1);
      i += 6;
    }
  }
  // Bytes outside escapes were copied unchecked, so the result is checked as a whole.
  if (!ozm_tolvek_types::is_valid_utf8(out)) return std::unexpected(EscapeError(K::InvalidUtf8));
  return MaybeOwnedText(std::move(out));
}

// Adds the quotes, which json_escape leaves to its caller.
void json_value_writer_string(JsonValueWriter w, std::string_view text) {
  *w.out += '"';
  *w.out += json_escape(text).view();
  *w.out += '"';
}

JsonObjectWriter json_value_writer_start_object(JsonValueWriter w) {
  *w.out += '{';
  // started begins as false, so the first member gets no comma.
  return {w.out};
}

JsonArrayWriter json_value_writer_start_array(JsonValueWriter w) {
  *w.out += '[';
  return {w.out};
}

// Writes the comma before a member, so none trails after the last. The object is taken by
// reference because the flag must stay set in the caller's writer; a copy would lose the next
// comma. The colon is written here, so exactly one value must follow.
JsonValueWriter json_object_writer_key(JsonObjectWriter& o, std::string_view name) {
  if (o.started) *o.out += ',';
  o.started = true;
  *o.out += '"';
  *o.out += json_escape(name).view();
  *o.out += "\":";
  return {o.out};
}

// Adds only the brace: an object without keys becomes "{}", and a second call would add a second
// brace.
void json_object_writer_finish(JsonObjectWriter o) {
  *o.out += '}';
}

// Must be called once per element, since it writes the separating comma; the flag stays in the
// caller's writer as it does for objects.
JsonValueWriter json_array_writer_value(JsonArrayWriter& a) {
  if (a.started) *a.out += ',';
  a.started = true;
  return {a.out};
}

void json_array_writer_finish(JsonArrayWriter a) {
  *a.out += ']';
}

}  // namespace ozm_tolvek_json
