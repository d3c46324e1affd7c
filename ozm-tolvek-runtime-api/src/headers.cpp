#include "ozm_tolvek_runtime_api/http/headers.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

namespace {

constexpr std::array<bool, 256> kTchar = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool is_tchar(unsigned char c) {
  return kTchar[c];
}

// True when every byte is visible ASCII or a blank (0x20 to 0x7E): such a
// value needs no further look. Eight bytes at a time, since signed requests
// carry session tokens of a kilobyte or more.
bool visible_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto flagged = [&](std::uint64_t x) {
    const std::uint64_t del = x ^ (kOnes * 0x7F);
    return (x | ((x - kOnes * 0x20) & ~x) | ((del - kOnes) & ~del)) & kHigh;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (flagged(x)) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool is_forbidden_value_byte(unsigned char c) {
  return (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
}

HttpError bad_value(std::string_view why) {
  return HttpError(HttpError::Kind::InvalidHeaderValue, BoxError::text(std::string(why)));
}

}  // namespace

std::expected<std::string, HttpError> header_name(std::string_view name) {
  if (name.empty())
    return std::unexpected(
        HttpError(HttpError::Kind::InvalidHeaderName, BoxError::text("empty header name")));
  std::string out(name);
  for (char& ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (!is_tchar(c))
      return std::unexpected(HttpError(HttpError::Kind::InvalidHeaderName,
                                       BoxError::text("invalid header name character")));
    if (c >= 'A' && c <= 'Z') ch = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<HeaderValue, HttpError> HeaderValue::from_text(std::string text) {
  if (visible_ascii(text)) return HeaderValue(std::move(text));
  for (char ch : text)
    if (is_forbidden_value_byte(static_cast<unsigned char>(ch)))
      return std::unexpected(bad_value("control character in header value"));
  // Stored only when UTF-8, like every value.
  return from_bytes(std::move(text));
}

std::expected<HeaderValue, HttpError> HeaderValue::from_literal(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E))
      return std::unexpected(bad_value("a literal header value must be visible ASCII"));
  }
  return HeaderValue(std::string(text));
}

std::expected<HeaderValue, HttpError> HeaderValue::from_bytes(std::string bytes) {
  if (auto e = check_utf8(bytes))
    return std::unexpected(
        HttpError::non_utf8_header(NonUtf8Header{*e, std::move(bytes), std::nullopt}));
  return HeaderValue(std::move(bytes));
}

void HeaderValue::debug(DebugWriter& w) const {
  if (sensitive_)
    w.raw("Sensitive");
  else
    w.quoted(text_);
}

Headers::Entry* Headers::find(std::string_view lower) {
  for (auto& e : entries_)
    if (e.name == lower) return &e;
  return nullptr;
}
const Headers::Entry* Headers::find(std::string_view lower) const {
  for (const auto& e : entries_)
    if (e.name == lower) return &e;
  return nullptr;
}

bool Headers::append_checked(std::string name, HeaderValue value) {
  if (Entry* e = find(name)) {
    e->values.push_back(std::move(value));
    return true;
  }
  entries_.push_back(Entry{std::move(name), {}});
  entries_.back().values.push_back(std::move(value));
  return false;
}

std::expected<bool, HttpError> Headers::try_append(std::string_view name, std::string_view value) {
  auto n = header_name(name);
  if (!n) return std::unexpected(std::move(n.error()));
  auto v = HeaderValue::from_text(std::string(value));
  if (!v) return std::unexpected(std::move(v.error()));
  return append_checked(std::move(*n), std::move(*v));
}

bool Headers::append(std::string_view name, std::string_view value) {
  auto r = try_append(name, value);
  ozm_tolvek_types::invariant_if(!r, "header names and values given to append must be valid");
  return *r;
}

bool Headers::append(std::string_view name, HeaderValue value) {
  auto n = header_name(name);
  ozm_tolvek_types::invariant_if(!n, "header names given to append must be valid");
  return append_checked(std::move(*n), std::move(value));
}

std::optional<std::string> Headers::insert(std::string_view name, std::string_view value) {
  auto v = HeaderValue::from_text(std::string(value));
  ozm_tolvek_types::invariant_if(!v, "header values given to insert must be valid");
  return insert(name, std::move(*v));
}

std::optional<std::string> Headers::insert(std::string_view name, HeaderValue value) {
  auto n = header_name(name);
  ozm_tolvek_types::invariant_if(!n, "header names given to insert must be valid");
  if (Entry* e = find(*n)) {
    std::string first = std::move(e->values.front()).into_string();
    e->values.clear();
    e->values.push_back(std::move(value));
    return first;
  }
  append_checked(std::move(*n), std::move(value));
  return std::nullopt;
}

std::optional<std::string> Headers::remove(std::string_view name) {
  auto n = header_name(name);
  if (!n) return std::nullopt;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != *n) continue;
    std::string first = std::move(it->values.front()).into_string();
    entries_.erase(it);
    return first;
  }
  return std::nullopt;
}

const HeaderValue* Headers::get_value(std::string_view name) const {
  auto n = header_name(name);
  if (!n) return nullptr;
  const Entry* e = find(*n);
  return e ? &e->values.front() : nullptr;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const HeaderValue* v = get_value(name);
  return v ? std::optional<std::string_view>(v->as_str()) : std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  auto n = header_name(name);
  if (!n) return out;
  if (const Entry* e = find(*n))
    for (const auto& v : e->values) out.push_back(v.as_str());
  return out;
}

std::size_t Headers::size() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.values.size();
  return n;
}

std::vector<std::pair<std::string_view, std::string_view>> Headers::iter() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& e : entries_)
    for (const auto& v : e.values) out.emplace_back(e.name, v.as_str());
  return out;
}

std::expected<Headers, HttpError> Headers::from_wire(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields)
    if (auto e = check_utf8(value))
      return std::unexpected(HttpError::non_utf8_header(NonUtf8Header{*e, value, name}));
  Headers h;
  for (const auto& [name, value] : fields) {
    auto n = header_name(name);
    if (!n) return std::unexpected(std::move(n.error()));
    auto v = HeaderValue::from_text(value);
    if (!v) return std::unexpected(std::move(v.error()));
    h.append_checked(std::move(*n), std::move(*v));
  }
  return h;
}

void Headers::debug(DebugWriter& w) const {
  w.raw("Headers { headers: ");
  auto m = w.map();
  for (const auto& e : entries_)
    for (const auto& v : e.values) m.entry(e.name, v);
  m.finish();
  w.raw(" }");
}

}  // namespace ozm_tolvek_runtime_api
