#include "credentials.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app_info.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/wipe.h"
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
    // Each maximal invalid subpart becomes one U+FFFD.
    const platform::Utf8Sequence seq = platform::decode_utf8(s.substr(i));
    put(seq.valid ? s.substr(i, seq.length) : kReplacement);
    i += seq.length;
  }
  put("\"");
}

// The stored record's reader: strict JSON, one object of the record's fields
// at the top, any other fields checked and passed over. The field names and
// the record's strings are decoded into one buffer the size of the text
// (what is decoded is never longer than what it came from), wiped when the
// reader goes; values passed over are only checked, never copied.
class RecordReader {
 public:
  static constexpr std::array<std::string_view, 5> kFields = {
      "Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};
  struct Field {
    std::string_view kind;     // "a string", "a number", ...; empty if the text has none
    std::string_view text;     // a string's value, within the buffer
    std::optional<int> whole;  // a whole number's value, held at 256 past 255
  };

  explicit RecordReader(std::string_view text) : in_(text), buffer_(text.size(), '\0') {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader() { platform::wipe(buffer_); }

  // The refusal's text, or none once the whole text is read.
  std::optional<std::string> read() {
    if (in_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte order mark
    blanks();
    root_ = kind(peek());
    if (!(root_ == "a map" ? record() : value())) return std::move(error_);
    blanks();
    if (at_ != in_.size()) return joined({"trailing characters at byte ", std::to_string(at_)});
    return std::nullopt;
  }
  // What the text's one value is: "a map" for a record.
  std::string_view root() const { return root_; }
  const Field& field(std::size_t i) const { return fields_[i]; }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static std::string_view kind(char c) {
    if (c == '{') return "a map";
    if (c == '[') return "a sequence";
    if (c == '"') return "a string";
    if (c == 't' || c == 'f') return "a boolean";
    if (c == 'n') return "null";
    return c == '-' || digit(c) ? "a number" : "";
  }
  char peek() const { return at_ < in_.size() ? in_[at_] : '\0'; }
  void blanks() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  // At the offset of the byte where the text went wrong.
  bool fail(std::string_view what) {
    error_ = joined({"syntax error at byte ", std::to_string(at_), ": ", what});
    return false;
  }
  // Passes over `c` if it comes next.
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  bool expect(char c, std::string_view what) {
    blanks();
    return take(c) || fail(what);
  }

  // The top-level object: each name is kept, to refuse one given twice, and
  // so is the value of each field of the record.
  bool record() {
    ++at_;
    blanks();
    if (take('}')) return true;
    while (true) {
      std::string_view name;
      if (!member_name(&name)) return false;
      if (!names_.insert(name).second) {
        error_ = joined({"duplicate field `", name, "`"});
        return false;
      }
      blanks();
      const auto known = std::find(kFields.begin(), kFields.end(), name);
      if (known == kFields.end()) {
        if (!value()) return false;
      } else {
        Field& f = fields_[static_cast<std::size_t>(known - kFields.begin())];
        f.kind = kind(peek());
        if (!(peek() == '"' ? string(&f.text) : f.kind == "a number" ? number(&f.whole) : value()))
          return false;
      }
      blanks();
      if (take('}')) return true;
      if (!expect(',', "expected ',' or '}'")) return false;
    }
  }

  // A name in quotes and its ':'; kept in the buffer if `out` asks for it.
  bool member_name(std::string_view* out) {
    blanks();
    if (peek() != '"') return fail("expected a name in quotes");
    return string(out) && expect(':', "expected ':'");
  }

  // Any value, checked and passed over. Nested values are followed with a
  // stack of what is open, not by recursion, so no depth runs out of stack.
  bool value() {
    std::vector<bool> in_array;
    while (true) {
      blanks();
      const char c = peek();
      if (c == '[' || c == '{') {
        ++at_;
        blanks();
        if (!take(c == '[' ? ']' : '}')) {
          in_array.push_back(c == '[');
          if (c == '{' && !member_name(nullptr)) return false;
          continue;
        }
      } else if (!(c == '"'                ? string(nullptr)
                   : kind(c) == "a number" ? number(nullptr)
                                           : literal())) {
        return false;
      }
      // A value ends here: close what it ends, then read the next one.
      while (true) {
        if (in_array.empty()) return true;
        blanks();
        if (take(in_array.back() ? ']' : '}')) {
          in_array.pop_back();
          continue;
        }
        if (!expect(',', in_array.back() ? "expected ',' or ']'" : "expected ',' or '}'"))
          return false;
        if (!in_array.back() && !member_name(nullptr)) return false;
        break;
      }
    }
  }

  bool literal() {
    for (std::string_view word : {"true", "false", "null"})
      if (in_.substr(at_).starts_with(word)) {
        at_ += word.size();
        return true;
      }
    return fail("expected a value");
  }

  // A number as JSON writes it, of any size; `whole` gets its value if it has
  // no fraction and no exponent.
  bool number(std::optional<int>* whole) {
    const bool negative = take('-');
    if (!digit(peek())) return fail("expected a digit");
    int n = 0;
    if (peek() == '0')
      ++at_;
    else
      while (digit(peek())) n = std::min(n * 10 + (in_[at_++] - '0'), 256);
    const bool fraction = take('.');
    if (fraction && !digits()) return false;
    const bool exponent = take('e') || take('E');
    if (exponent && !take('+')) take('-');
    if (exponent && !digits()) return false;
    if (whole && !fraction && !exponent) *whole = negative ? -n : n;
    return true;
  }
  bool digits() {
    if (!digit(peek())) return fail("expected a digit");
    while (digit(peek())) ++at_;
    return true;
  }

  // A string from its opening quote: checked, and decoded into the buffer
  // if `out` asks for it.
  bool string(std::string_view* out) {
    ++at_;
    const std::size_t start = used_;
    while (peek() != '"') {
      if (at_ == in_.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(in_[at_]);
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!escape(out != nullptr)) return false;
        continue;
      }
      const std::size_t n = utf8_length(in_.substr(at_));
      if (n == 0) return fail("invalid UTF-8 in a string");
      if (out) put(in_.substr(at_, n));
      at_ += n;
    }
    ++at_;
    if (out) *out = std::string_view(buffer_).substr(start, used_ - start);
    return true;
  }

  // The length of the UTF-8 sequence that starts `s`, or 0 if none does.
  static std::size_t utf8_length(std::string_view s) {
    const platform::Utf8Sequence seq = platform::decode_utf8(s);
    return seq.valid ? seq.length : 0;
  }

  // An escape from its backslash.
  bool escape(bool keep) {
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    ++at_;
    if (const std::size_t k = kFrom.find(peek()); k != std::string_view::npos) {
      ++at_;
      if (keep) put(kTo.substr(k, 1));
      return true;
    }
    if (peek() != 'u') return fail("invalid escape");
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!in_.substr(at_).starts_with("\\u")) return fail("lone surrogate");
      ++at_;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail("lone surrogate");
    }
    if (!keep) return true;
    // In UTF-8, no longer than the escape it came from.
    static constexpr std::uint32_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    const int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    buffer_[used_++] = static_cast<char>(kLead[n] | (cp >> (6 * (n - 1))));
    for (int i = n - 2; i >= 0; --i)
      buffer_[used_++] = static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
    return true;
  }
  // The four hex digits after a 'u'.
  bool hex4(std::uint32_t& out) {
    ++at_;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = peek();
      const int d = digit(c)               ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return fail("expected 4 hex digits after \\u");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  void put(std::string_view s) {
    std::copy(s.begin(), s.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += s.size();
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string buffer_;
  std::size_t used_ = 0;
  std::string error_;
  std::string_view root_;
  std::array<Field, kFields.size()> fields_{};
  // Views of the names in the buffer: no copy of their text.
  std::unordered_set<std::string_view> names_;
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
  RecordReader reader(text);
  if (auto error = reader.read()) return std::unexpected(std::move(*error));
  if (reader.root() != "a map")
    return std::unexpected(
        joined({"invalid type: ", reader.root(), ", expected struct CredentialProcessOutput"}));
  auto missing = [](std::size_t i) {
    return std::unexpected(joined({"missing field `", RecordReader::kFields[i], "`"}));
  };
  CredentialProcessOutput r;
  const RecordReader::Field& version = reader.field(0);
  if (version.kind.empty()) return missing(0);
  if (!version.whole || *version.whole < 0 || *version.whole > 255)
    return std::unexpected(
        joined({"invalid value: ",
                version.kind == "a number" ? "a number that is not a whole one from 0 to 255"
                                           : version.kind,
                ", expected u8 at `Version`"}));
  r.Version = static_cast<std::uint8_t>(*version.whole);
  ozm_credential_types::Secret* secrets[] = {&r.AccessKeyId, &r.SecretAccessKey, &r.SessionToken};
  for (std::size_t i = 1; i <= 4; ++i) {
    const RecordReader::Field& field = reader.field(i);
    if (field.kind.empty()) return missing(i);
    if (field.kind != "a string")
      return std::unexpected(joined({"invalid type: ", field.kind, ", expected a string at `",
                                     RecordReader::kFields[i], "`"}));
    if (i < 4) *secrets[i - 1] = ozm_credential_types::Secret(field.text);
  }
  auto t = parse_rfc3339(reader.field(4).text);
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
