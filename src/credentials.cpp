#include "credentials.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_info.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "utils/strict_json.h"
#include "utils/validation.h"

namespace vorn {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Text made in one buffer of the size its parts add up to: a string that
// grows by doubling frees each block it outgrows with a copy in it.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out += p;
  return out;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

UtcTime UtcTime::from(system_clock::time_point t) {
  auto whole = floor<std::chrono::seconds>(t);
  return UtcTime{time_point_cast<std::chrono::seconds>(whole),
                 static_cast<std::uint32_t>(duration_cast<nanoseconds>(t - whole).count())};
}

std::string format_rfc3339(UtcTime t) {
  auto day = floor<days>(t.seconds);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{t.seconds - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  long long ns = t.nanos;
  if (ns != 0) {
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += 'Z';
  return out;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
  auto bad = [&] { return std::unexpected(joined({"invalid RFC 3339 date-time: \"", s, "\""})); };
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    int count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (count < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++count;
      }
      ++i;
    }
    if (i == start) return bad();
    for (; count < 9; ++count) ns *= 10;
  }
  minutes offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = hours{oh} + minutes{om};
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - offset;
  int utc_year = static_cast<int>(year_month_day{floor<days>(whole)}.year());
  if (utc_year < 0 || utc_year > 9999) return bad();
  return UtcTime{whole, static_cast<std::uint32_t>(ns)};
}

namespace {

// The JSON form of a string as the JSON library writes it, replacing what is
// not UTF-8: quotes, backslashes and control bytes escaped, U+FFFD for a byte
// that starts no sequence and for a sequence cut short (the byte that cut it
// starts anew), everything else as it is. `put` takes the text in parts.
template <class Put>
void put_escaped(Put& put, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  put("\"");
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\f':
          put("\\f");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default:
          if (c < 0x20) {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            put(std::string_view(u, sizeof u));
          } else {
            // A run of bytes that stand for themselves goes in one part.
            std::size_t end = i + 1;
            while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x20 &&
                   static_cast<unsigned char>(s[end]) < 0x80 && s[end] != '"' && s[end] != '\\')
              ++end;
            put(s.substr(i, end - i));
            i = end;
            continue;
          }
      }
      ++i;
      continue;
    }
    // The bytes that may follow: how many, and the range of the first.
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c == 0xE0) {
      follow = 2;
      low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      follow = 2;
    } else if (c == 0xED) {
      follow = 2;
      high = 0x9F;
    } else if (c == 0xF0) {
      follow = 3;
      low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      follow = 3;
    } else if (c == 0xF4) {
      follow = 3;
      high = 0x8F;
    } else {
      put(kReplacement);
      ++i;
      continue;
    }
    std::size_t n = 1;
    for (; n <= follow; ++n) {
      if (i + n == s.size()) {
        put(kReplacement);
        put("\"");
        return;
      }
      const auto d = static_cast<unsigned char>(s[i + n]);
      if (d < (n == 1 ? low : 0x80) || d > (n == 1 ? high : 0xBF)) break;
    }
    if (n > follow) {
      put(s.substr(i, follow + 1));
      i += follow + 1;
    } else {
      put(kReplacement);
      i += n;
    }
  }
  put("\"");
}

// The stored record's reader. The JSON library's reader grows its token
// buffers by doubling and frees each block it outgrows unwiped, so this one
// decodes every token into one buffer the size of the text, wiped when it
// goes. It accepts and refuses what parse_strict_json does (blanks, a byte
// order mark, a NUL ending the text, nested values of other fields) with the
// library's error texts, positions and all.
class RecordReader {
 public:
  enum class Kind {
    none,
    null,
    boolean,
    integer,
    unsigned_integer,
    floating,
    string,
    map,
    sequence
  };
  struct Value {
    Kind kind = Kind::none;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string_view text;  // within the reader's buffer
  };
  static constexpr std::array<std::string_view, 5> kFields = {
      "Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};

  explicit RecordReader(std::string_view text)
      : in_(text), buffer_(text.size() + 1, '\0'), decimal_point_(decimal_point()) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader() { platform::wipe(buffer_); }

  // The error text, or none once the whole text is read.
  std::optional<std::string> read() {
    get_token();
    if (!read_value()) return std::move(error_);
    if (get_token() != Token::end_of_input) {
      auto [line, column] = line_column(position_.total == 0 ? 0 : position_.total - 1);
      return joined({"trailing characters at line ", std::to_string(line), " column ",
                     std::to_string(column)});
    }
    return std::nullopt;
  }
  const Value& root() const { return root_; }
  // One of kFields at the top level, if the text has it.
  const Value& field(std::size_t i) const { return fields_[i]; }

  static std::string type_text(const Value& v) {
    switch (v.kind) {
      case Kind::null:
        return json_type_text(nlohmann::json(nullptr));
      case Kind::boolean:
        return json_type_text(nlohmann::json(v.boolean));
      case Kind::integer:
        return json_type_text(nlohmann::json(v.integer));
      case Kind::unsigned_integer:
        return json_type_text(nlohmann::json(v.unsigned_integer));
      case Kind::floating:
        return json_type_text(nlohmann::json(v.floating));
      case Kind::string:
        return "a string";
      case Kind::map:
        return "a map";
      case Kind::sequence:
        return "a sequence";
      case Kind::none:
        break;
    }
    return "a value";
  }

 private:
  enum class Token {
    uninitialized,
    literal_true,
    literal_false,
    literal_null,
    value_string,
    value_unsigned,
    value_integer,
    value_float,
    begin_array,
    begin_object,
    end_array,
    end_object,
    name_separator,
    value_separator,
    parse_error,
    end_of_input,
    literal_or_value
  };
  static constexpr int kEnd = -1;
  static constexpr std::size_t kNoField = kFields.size();

  static std::string_view token_name(Token t) {
    switch (t) {
      case Token::uninitialized:
        return "<uninitialized>";
      case Token::literal_true:
        return "true literal";
      case Token::literal_false:
        return "false literal";
      case Token::literal_null:
        return "null literal";
      case Token::value_string:
        return "string literal";
      case Token::value_unsigned:
      case Token::value_integer:
      case Token::value_float:
        return "number literal";
      case Token::begin_array:
        return "'['";
      case Token::begin_object:
        return "'{'";
      case Token::end_array:
        return "']'";
      case Token::end_object:
        return "'}'";
      case Token::name_separator:
        return "':'";
      case Token::value_separator:
        return "','";
      case Token::parse_error:
        return "<parse error>";
      case Token::end_of_input:
        return "end of input";
      case Token::literal_or_value:
        return "'[', '{', or a literal";
    }
    return "unknown token";
  }

  static char decimal_point() {
    const auto* loc = std::localeconv();
    return loc->decimal_point == nullptr ? '.' : *loc->decimal_point;
  }

  // --- The bytes, as the library's lexer reads them.

  int get() {
    ++position_.total;
    ++position_.in_line;
    if (next_unget_)
      next_unget_ = false;
    else
      current_ = next_ < in_.size() ? static_cast<unsigned char>(in_[next_++]) : kEnd;
    if (current_ == '\n') {
      ++position_.lines;
      position_.in_line = 0;
    }
    return current_;
  }
  void unget() {
    next_unget_ = true;
    --position_.total;
    if (position_.in_line == 0) {
      if (position_.lines > 0) --position_.lines;
    } else {
      --position_.in_line;
    }
  }
  // What the library's errors call "last read": the text from the start of
  // the last string or number token to the last byte read.
  std::string_view last_read() const {
    std::size_t end = next_unget_ && current_ != kEnd ? next_ - 1 : next_;
    return in_.substr(last_read_from_, end - last_read_from_);
  }
  std::string last_read_shown() const {
    std::string_view s = last_read();
    std::size_t size = 0;
    for (unsigned char c : s) size += c <= 0x1F ? 8 : 1;
    std::string out;
    out.reserve(size);
    for (unsigned char c : s) {
      if (c <= 0x1F) {
        std::array<char, 9> shown{};
        std::snprintf(shown.data(), shown.size(), "<U+%.4X>", c);
        out += shown.data();
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }

  // A new token's text starts after what the buffer keeps.
  void reset() {
    token_ = used_;
    last_read_from_ = next_ - 1;
  }
  void add(int c) { buffer_[used_++] = static_cast<char>(c); }
  std::string_view token_text() const {
    return std::string_view(buffer_).substr(token_, used_ - token_);
  }
  // The token's decoded bytes are not kept.
  void drop_token() {
    platform::wipe(buffer_.data() + token_, used_ - token_);
    used_ = token_;
  }

  int codepoint() {
    int cp = 0;
    for (unsigned factor : {12u, 8u, 4u, 0u}) {
      get();
      if (current_ >= '0' && current_ <= '9')
        cp += static_cast<int>((static_cast<unsigned>(current_) - 0x30u) << factor);
      else if (current_ >= 'A' && current_ <= 'F')
        cp += static_cast<int>((static_cast<unsigned>(current_) - 0x37u) << factor);
      else if (current_ >= 'a' && current_ <= 'f')
        cp += static_cast<int>((static_cast<unsigned>(current_) - 0x57u) << factor);
      else
        return -1;
    }
    return cp;
  }

  bool next_bytes_in_range(std::initializer_list<int> ranges) {
    add(current_);
    for (auto range = ranges.begin(); range != ranges.end(); ++range) {
      get();
      int low = *range, high = *++range;
      if (low <= current_ && current_ <= high) {
        add(current_);
      } else {
        error_message_ = "invalid string: ill-formed UTF-8 byte";
        return false;
      }
    }
    return true;
  }

  Token scan_string() {
    reset();
    while (true) {
      int c = get();
      if (c == kEnd) {
        error_message_ = "invalid string: missing closing quote";
        return Token::parse_error;
      }
      if (c == '"') return Token::value_string;
      if (c == '\\') {
        switch (get()) {
          case '"':
            add('"');
            break;
          case '\\':
            add('\\');
            break;
          case '/':
            add('/');
            break;
          case 'b':
            add('\b');
            break;
          case 'f':
            add('\f');
            break;
          case 'n':
            add('\n');
            break;
          case 'r':
            add('\r');
            break;
          case 't':
            add('\t');
            break;
          case 'u': {
            const int first = codepoint();
            int cp = first;
            if (first == -1) {
              error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
              return Token::parse_error;
            }
            if (0xD800 <= first && first <= 0xDBFF) {
              if (get() == '\\' && get() == 'u') {
                const int second = codepoint();
                if (second == -1) {
                  error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
                  return Token::parse_error;
                }
                if (0xDC00 <= second && second <= 0xDFFF) {
                  cp = static_cast<int>((static_cast<unsigned>(first) << 10u) +
                                        static_cast<unsigned>(second) - 0x35FDC00u);
                } else {
                  error_message_ =
                      "invalid string: surrogate U+D800..U+DBFF must be followed by "
                      "U+DC00..U+DFFF";
                  return Token::parse_error;
                }
              } else {
                error_message_ =
                    "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
                return Token::parse_error;
              }
            } else if (0xDC00 <= first && first <= 0xDFFF) {
              error_message_ =
                  "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
              return Token::parse_error;
            }
            const auto u = static_cast<unsigned>(cp);
            if (u < 0x80) {
              add(static_cast<int>(u));
            } else if (u <= 0x7FF) {
              add(static_cast<int>(0xC0u | (u >> 6u)));
              add(static_cast<int>(0x80u | (u & 0x3Fu)));
            } else if (u <= 0xFFFF) {
              add(static_cast<int>(0xE0u | (u >> 12u)));
              add(static_cast<int>(0x80u | ((u >> 6u) & 0x3Fu)));
              add(static_cast<int>(0x80u | (u & 0x3Fu)));
            } else {
              add(static_cast<int>(0xF0u | (u >> 18u)));
              add(static_cast<int>(0x80u | ((u >> 12u) & 0x3Fu)));
              add(static_cast<int>(0x80u | ((u >> 6u) & 0x3Fu)));
              add(static_cast<int>(0x80u | (u & 0x3Fu)));
            }
            break;
          }
          default:
            error_message_ = "invalid string: forbidden character after backslash";
            return Token::parse_error;
        }
        continue;
      }
      if (c <= 0x1F) {
        error_message_ = kControlCharacterErrors[static_cast<std::size_t>(c)];
        return Token::parse_error;
      }
      bool ok = true;
      if (c <= 0x7F)
        add(c);
      else if (c >= 0xC2 && c <= 0xDF)
        ok = next_bytes_in_range({0x80, 0xBF});
      else if (c == 0xE0)
        ok = next_bytes_in_range({0xA0, 0xBF, 0x80, 0xBF});
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        ok = next_bytes_in_range({0x80, 0xBF, 0x80, 0xBF});
      else if (c == 0xED)
        ok = next_bytes_in_range({0x80, 0x9F, 0x80, 0xBF});
      else if (c == 0xF0)
        ok = next_bytes_in_range({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      else if (c >= 0xF1 && c <= 0xF3)
        ok = next_bytes_in_range({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      else if (c == 0xF4)
        ok = next_bytes_in_range({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
      else {
        error_message_ = "invalid string: ill-formed UTF-8 byte";
        ok = false;
      }
      if (!ok) return Token::parse_error;
    }
  }

  static bool digit(int c) { return c >= '0' && c <= '9'; }

  Token scan_number() {
    reset();
    Token type = Token::value_unsigned;
    add(current_);
    int c = current_;
    if (c == '-') {
      type = Token::value_integer;
      c = get();
      if (!digit(c)) {
        error_message_ = "invalid number; expected digit after '-'";
        return Token::parse_error;
      }
      add(c);
    }
    if (c != '0')
      while (digit(get())) add(current_);
    else
      get();
    if (current_ == '.') {
      add(decimal_point_);
      type = Token::value_float;
      if (!digit(get())) {
        error_message_ = "invalid number; expected digit after '.'";
        return Token::parse_error;
      }
      add(current_);
      while (digit(get())) add(current_);
    }
    if (current_ == 'e' || current_ == 'E') {
      add(current_);
      type = Token::value_float;
      get();
      if (current_ == '+' || current_ == '-') {
        add(current_);
        if (!digit(get())) {
          error_message_ = "invalid number; expected digit after exponent sign";
          return Token::parse_error;
        }
      } else if (!digit(current_)) {
        error_message_ = "invalid number; expected '+', '-', or digit after exponent";
        return Token::parse_error;
      }
      add(current_);
      while (digit(get())) add(current_);
    }
    unget();
    // The buffer has room for the end: the number's text is no longer than
    // the bytes it was read from, and the text has one more.
    buffer_[used_] = '\0';
    const char* text = buffer_.data() + token_;
    char* end = nullptr;
    errno = 0;
    if (type == Token::value_unsigned) {
      const auto x = std::strtoull(text, &end, 10);
      if (errno == 0) {
        unsigned_ = x;
        return Token::value_unsigned;
      }
    } else if (type == Token::value_integer) {
      const auto x = std::strtoll(text, &end, 10);
      if (errno == 0) {
        integer_ = x;
        return Token::value_integer;
      }
    }
    floating_ = std::strtod(text, &end);
    return Token::value_float;
  }

  Token scan_literal(std::string_view literal, Token type) {
    for (std::size_t i = 1; i < literal.size(); ++i)
      if (get() != static_cast<unsigned char>(literal[i])) {
        error_message_ = "invalid literal";
        return Token::parse_error;
      }
    return type;
  }

  Token scan() {
    if (position_.total == 0) {
      // A byte order mark is passed over.
      if (get() == 0xEF) {
        if (!(get() == 0xBB && get() == 0xBF)) {
          error_message_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
          return Token::parse_error;
        }
      } else {
        unget();
      }
    }
    do get();
    while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
    switch (current_) {
      case '[':
        return Token::begin_array;
      case ']':
        return Token::end_array;
      case '{':
        return Token::begin_object;
      case '}':
        return Token::end_object;
      case ':':
        return Token::name_separator;
      case ',':
        return Token::value_separator;
      case 't':
        return scan_literal("true", Token::literal_true);
      case 'f':
        return scan_literal("false", Token::literal_false);
      case 'n':
        return scan_literal("null", Token::literal_null);
      case '"':
        return scan_string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return scan_number();
      case '\0':
      case kEnd:
        return Token::end_of_input;
      default:
        error_message_ = "invalid literal";
        return Token::parse_error;
    }
  }

  Token get_token() {
    // A token that is no value of the record is not kept.
    if (last_ == Token::value_string && !keep_) drop_token();
    if (last_ == Token::value_unsigned || last_ == Token::value_integer ||
        last_ == Token::value_float)
      drop_token();
    keep_ = false;
    return last_ = scan();
  }

  // --- The values, as the library's parser reads them.

  bool syntax_error(Token expected, std::string_view context) {
    std::string shown;
    std::string got;
    if (last_ == Token::parse_error) {
      shown = last_read_shown();
      got = joined({error_message_, "; last read: '", shown, "'"});
    } else {
      got = joined({"unexpected ", token_name(last_)});
    }
    std::string expecting;
    if (expected != Token::uninitialized) expecting = joined({"; expected ", token_name(expected)});
    error_ = joined({"parse error at line ", std::to_string(position_.lines + 1), ", column ",
                     std::to_string(position_.in_line), ": syntax error while parsing ", context,
                     " - ", got, expecting});
    platform::wipe(shown);
    platform::wipe(got);
    return false;
  }

  // A key of the top-level object is kept: a key given twice there is refused.
  bool key(bool top) {
    if (!top) return true;
    keep_ = true;
    std::string_view k = token_text();
    if (!keys_.insert(k).second) {
      error_ = joined({"duplicate field `", k, "`"});
      return false;
    }
    pending_ = kNoField;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (k == kFields[i]) pending_ = i;
    return true;
  }

  // Where a value read now goes: the root, a field of the record, or nowhere.
  Value* slot(const std::vector<bool>& states) {
    if (states.empty()) return &root_;
    if (states.size() == 1 && !states[0] && pending_ != kNoField) return &fields_[pending_];
    return nullptr;
  }

  bool read_value() {
    std::vector<bool> states;
    bool skip_to_state_evaluation = false;
    while (true) {
      if (!skip_to_state_evaluation) {
        Value* v = slot(states);
        switch (last_) {
          case Token::begin_object: {
            if (v) v->kind = Kind::map;
            const bool top = states.empty();
            if (get_token() == Token::end_object) break;
            if (last_ != Token::value_string)
              return syntax_error(Token::value_string, "object key");
            if (!key(top)) return false;
            if (get_token() != Token::name_separator)
              return syntax_error(Token::name_separator, "object separator");
            states.push_back(false);
            get_token();
            continue;
          }
          case Token::begin_array:
            if (v) v->kind = Kind::sequence;
            if (get_token() == Token::end_array) break;
            states.push_back(true);
            continue;
          case Token::value_float:
            if (!std::isfinite(floating_)) {
              std::string shown = last_read_shown();
              error_ = joined({"number overflow parsing '", shown, "'"});
              platform::wipe(shown);
              return false;
            }
            if (v) {
              v->kind = Kind::floating;
              v->floating = floating_;
            }
            break;
          case Token::literal_false:
          case Token::literal_true:
            if (v) {
              v->kind = Kind::boolean;
              v->boolean = last_ == Token::literal_true;
            }
            break;
          case Token::literal_null:
            if (v) v->kind = Kind::null;
            break;
          case Token::value_integer:
            if (v) {
              v->kind = Kind::integer;
              v->integer = integer_;
            }
            break;
          case Token::value_unsigned:
            if (v) {
              v->kind = Kind::unsigned_integer;
              v->unsigned_integer = unsigned_;
            }
            break;
          case Token::value_string:
            if (v) {
              v->kind = Kind::string;
              // Only a field's text is kept; the root's is never used.
              if (v != &root_) {
                keep_ = true;
                v->text = token_text();
              }
            }
            break;
          case Token::parse_error:
            return syntax_error(Token::uninitialized, "value");
          default:
            return syntax_error(Token::literal_or_value, "value");
        }
      } else {
        skip_to_state_evaluation = false;
      }
      if (states.empty()) return true;
      if (states.back()) {
        if (get_token() == Token::value_separator) {
          get_token();
          continue;
        }
        if (last_ == Token::end_array) {
          states.pop_back();
          skip_to_state_evaluation = true;
          continue;
        }
        return syntax_error(Token::end_array, "array");
      }
      if (get_token() == Token::value_separator) {
        if (get_token() != Token::value_string)
          return syntax_error(Token::value_string, "object key");
        if (!key(states.size() == 1)) return false;
        if (get_token() != Token::name_separator)
          return syntax_error(Token::name_separator, "object separator");
        get_token();
        continue;
      }
      if (last_ == Token::end_object) {
        states.pop_back();
        skip_to_state_evaluation = true;
        continue;
      }
      return syntax_error(Token::end_object, "object");
    }
  }

  std::pair<std::size_t, std::size_t> line_column(std::size_t pos) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos && i < in_.size(); ++i) {
      if (in_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return {line, column};
  }

  static constexpr std::array<const char*, 32> kControlCharacterErrors = {
      "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
      "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
      "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
      "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
      "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
      "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
      "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
      "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
      "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
      "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
      "invalid string: control character U+000B (VT) must be escaped to \\u000B",
      "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
      "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
      "invalid string: control character U+000E (SO) must be escaped to \\u000E",
      "invalid string: control character U+000F (SI) must be escaped to \\u000F",
      "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
      "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
      "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
      "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
      "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
      "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
      "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
      "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
      "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
      "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
      "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
      "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
      "invalid string: control character U+001C (FS) must be escaped to \\u001C",
      "invalid string: control character U+001D (GS) must be escaped to \\u001D",
      "invalid string: control character U+001E (RS) must be escaped to \\u001E",
      "invalid string: control character U+001F (US) must be escaped to \\u001F",
  };

  struct Position {
    std::size_t total = 0, in_line = 0, lines = 0;
  };

  std::string_view in_;
  std::string buffer_;
  const char decimal_point_;
  std::size_t next_ = 0;
  int current_ = kEnd;
  bool next_unget_ = false;
  Position position_;
  std::size_t last_read_from_ = 0;
  std::size_t token_ = 0, used_ = 0;
  bool keep_ = false;
  const char* error_message_ = "";
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double floating_ = 0;
  Token last_ = Token::uninitialized;
  std::string error_;
  Value root_;
  std::array<Value, kFields.size()> fields_{};
  std::size_t pending_ = kNoField;
  // Views of the kept keys in the buffer: no copy of their text.
  std::unordered_set<std::string_view> keys_;
};

}  // namespace

std::string credential_process_json(const CredentialProcessOutput& r) {
  const std::string expiration = format_rfc3339(r.Expiration);
  const std::string version = std::to_string(r.Version);
  auto write = [&](auto& put) {
    put("{\"Version\":");
    put(version);
    put(",\"AccessKeyId\":");
    put_escaped(put, r.AccessKeyId.expose_secret());
    put(",\"SecretAccessKey\":");
    put_escaped(put, r.SecretAccessKey.expose_secret());
    put(",\"SessionToken\":");
    put_escaped(put, r.SessionToken.expose_secret());
    put(",\"Expiration\":");
    put_escaped(put, expiration);
    put("}");
  };
  // Measured first, then written in place into one buffer of that size, so
  // no copy of a secret is left behind in memory that was let go.
  std::size_t size = 0;
  auto measure = [&size](std::string_view part) { size += part.size(); };
  write(measure);
  std::string out;
  out.reserve(size);
  auto append = [&out](std::string_view part) { out += part; };
  write(append);
  return out;
}

std::expected<CredentialProcessOutput, std::string> read_credentials_record(std::string_view text) {
  using Kind = RecordReader::Kind;
  RecordReader reader(text);
  if (auto error = reader.read()) return std::unexpected(std::move(*error));
  if (reader.root().kind != Kind::map)
    return std::unexpected(fmt::format("invalid type: {}, expected struct CredentialProcessOutput",
                                       RecordReader::type_text(reader.root())));
  CredentialProcessOutput r;
  const RecordReader::Value& version = reader.field(0);
  if (version.kind == Kind::none) return std::unexpected("missing field `Version`");
  const bool whole = version.kind == Kind::integer || version.kind == Kind::unsigned_integer;
  const long long v = version.kind == Kind::integer
                          ? static_cast<long long>(version.integer)
                          : static_cast<long long>(version.unsigned_integer);
  if (!whole || v < 0 || v > 255)
    return std::unexpected(fmt::format("invalid value: {}, expected u8 at `Version`",
                                       RecordReader::type_text(version)));
  r.Version = static_cast<std::uint8_t>(v);
  ozm_credential_types::Secret* secrets[] = {&r.AccessKeyId, &r.SecretAccessKey, &r.SessionToken};
  for (std::size_t i = 1; i <= 3; ++i) {
    const RecordReader::Value& field = reader.field(i);
    if (field.kind == Kind::none)
      return std::unexpected(fmt::format("missing field `{}`", RecordReader::kFields[i]));
    if (field.kind != Kind::string)
      return std::unexpected(fmt::format("invalid type: {}, expected a string at `{}`",
                                         RecordReader::type_text(field), RecordReader::kFields[i]));
    *secrets[i - 1] = ozm_credential_types::Secret(field.text);
  }
  const RecordReader::Value& exp = reader.field(4);
  if (exp.kind == Kind::none) return std::unexpected("missing field `Expiration`");
  if (exp.kind != Kind::string)
    return std::unexpected(fmt::format("invalid type: {}, expected a string at `Expiration`",
                                       RecordReader::type_text(exp)));
  auto t = parse_rfc3339(exp.text);
  if (!t) return std::unexpected(std::move(t.error()));
  r.Expiration = *t;
  return r;
}

std::optional<fs::path> local_data_dir() {
  auto local = platform::local_app_data();
  if (!local) return std::nullopt;
  return *local / std::string(kAppIdentifier);
}

std::expected<fs::path, std::error_code> ensure_local_data_dir() {
  auto dir = local_data_dir();
  if (!dir) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec);
  // Only when it differs: a credential_process call would otherwise dirty
  // the folder's inode on every request of the cloud's tools.
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || (st.st_mode & 07777) != 0700)
    if (::chmod(dir->c_str(), 0700) != 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  return *dir;
}

fs::path credentials_file_path(const fs::path& dir, std::string_view profile) {
  return dir / fmt::format("credentials_{}.json", profile);
}

std::expected<void, std::error_code> write_credentials_file(const fs::path& dir,
                                                            std::string_view profile,
                                                            const CredentialProcessOutput& record) {
  if (!is_valid_profile_name(profile))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  fs::path path = credentials_file_path(dir, profile);
  // An older file with looser bits would hand them on to the new contents.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
    if (::chmod(path.c_str(), 0600) != 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string text = credential_process_json(record);
  // Locked so that two writers of one profile end with one whole record.
  auto r = platform::write_file_locked(path, text, fs::perms(0600));
  platform::wipe(text);
  return r;
}

void remove_credentials_file(const fs::path& dir, std::string_view profile) {
  if (!is_valid_profile_name(profile)) return;
  fs::path path = credentials_file_path(dir, profile);
  std::error_code ec;
  fs::remove(path, ec);
  // A writer killed halfway leaves a whole record in its temporary file.
  platform::remove_temporary_files(path);
}

void remove_credentials_files(const fs::path& dir, const std::set<std::string>& profiles) {
  for (const auto& p : profiles) remove_credentials_file(dir, p);
}

}  // namespace vorn
