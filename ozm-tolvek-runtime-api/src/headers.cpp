#include "ozm_tolvek_runtime_api/http/headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "ozm_tolvek_types/invariant.h"
#include "platform/ascii.h"

namespace ozm_tolvek_runtime_api {

namespace {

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

// Each byte of a header name as the map keeps it (lower case), or 0 for a
// byte no name may hold: one look a byte both checks and folds.
constexpr std::array<char, 256> kNameBytes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c)
    if (platform::is_http_token_char(static_cast<char>(c)))
      t[c] = platform::ascii_lower(static_cast<char>(c));
  return t;
}();

// The name folded to lower case where it stands, or why it is no name (and
// then the name is left garbled).
std::optional<HttpError> fold_name(std::string& name) {
  if (name.empty())
    return HttpError(HttpError::Kind::InvalidHeaderName, BoxError::text("empty header name"));
  bool invalid = false;
  for (char& ch : name) {
    ch = kNameBytes[static_cast<unsigned char>(ch)];
    invalid |= ch == 0;
  }
  if (invalid)
    return HttpError(HttpError::Kind::InvalidHeaderName,
                     BoxError::text("invalid header name character"));
  return std::nullopt;
}

// One of 64 bits for a folded name. A name whose bit is clear has not been
// seen, so it goes at the end with no search for an earlier place.
std::uint64_t name_bit(std::string_view name) {
  const std::uint64_t mix =
      name.size() ^ (std::uint64_t{static_cast<unsigned char>(name[0])} << 8) ^
      (std::uint64_t{static_cast<unsigned char>(name[name.size() / 2])} << 16) ^
      (std::uint64_t{static_cast<unsigned char>(name.back())} << 24);
  return std::uint64_t{1} << ((mix * 0x9E3779B97F4A7C15ULL) >> 58);
}

// Why a value that is UTF-8 but not all visible ASCII may not be one.
std::optional<HttpError> control_in_value(std::string_view text) {
  for (char ch : text)
    if (is_forbidden_value_byte(static_cast<unsigned char>(ch)))
      return bad_value("control character in header value");
  return std::nullopt;
}

}  // namespace

std::expected<std::string, HttpError> header_name(std::string_view name) {
  std::string out(name);
  if (auto e = fold_name(out)) return std::unexpected(std::move(*e));
  return out;
}

std::expected<HeaderValue, HttpError> HeaderValue::from_text(std::string text) {
  if (visible_ascii(text)) return HeaderValue(std::move(text));
  if (auto e = control_in_value(text)) return std::unexpected(std::move(*e));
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

void HeaderValue::wipe() noexcept {
  explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

void HeaderValue::debug(DebugWriter& w) const {
  if (sensitive_)
    w.raw("Sensitive");
  else
    w.quoted(text_);
}

Headers::Fields& Headers::own() {
  if (!fields_) {
    fields_ = std::make_shared<Fields>();
  } else if (shared_.load(std::memory_order_relaxed)) {
    fields_ = std::make_shared<Fields>(*fields_);
  }
  shared_.store(false, std::memory_order_relaxed);
  return *fields_;
}

namespace {
template <typename Fields>
auto find_first(Fields& fields, std::string_view lower) {
  auto it = fields.begin();
  while (it != fields.end() && it->name != lower) ++it;
  return it;
}
}  // namespace

bool Headers::append_checked(std::string name, HeaderValue value) {
  Fields& fields = own();
  auto it = find_first(fields, name);
  const bool had = it != fields.end();
  while (it != fields.end() && it->name == name) ++it;
  fields.insert(it, Field{std::move(name), std::move(value)});
  return had;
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
  if (!fields_ || find_first(*fields_, *n) == fields_->end()) {
    append_checked(std::move(*n), std::move(value));
    return std::nullopt;
  }
  Fields& fields = own();
  auto it = find_first(fields, *n);
  std::string first = std::move(it->value).into_string();
  it->value = std::move(value);
  auto rest = it + 1;
  auto end = rest;
  while (end != fields.end() && end->name == *n) ++end;
  fields.erase(rest, end);
  return first;
}

std::optional<std::string> Headers::remove(std::string_view name) {
  auto n = header_name(name);
  if (!n || !fields_ || find_first(*fields_, *n) == fields_->end()) return std::nullopt;
  Fields& fields = own();
  auto it = find_first(fields, *n);
  std::string first = std::move(it->value).into_string();
  auto end = it;
  while (end != fields.end() && end->name == *n) ++end;
  fields.erase(it, end);
  return first;
}

const HeaderValue* Headers::get_value(std::string_view name) const {
  if (!fields_) return nullptr;
  auto n = header_name(name);
  if (!n) return nullptr;
  auto it = find_first(*fields_, *n);
  return it != fields_->end() ? &it->value : nullptr;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const HeaderValue* v = get_value(name);
  return v ? std::optional<std::string_view>(v->as_str()) : std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  if (!fields_) return out;
  auto n = header_name(name);
  if (!n) return out;
  for (auto it = find_first(*fields_, *n); it != fields_->end() && it->name == *n; ++it)
    out.push_back(it->value.as_str());
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> Headers::iter() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for_each(
      [&](std::string_view name, const HeaderValue& v) { out.emplace_back(name, v.as_str()); });
  return out;
}

template <typename Wire>
std::expected<Headers, HttpError> Headers::take_wire(Wire& fields) {
  // Values are nearly always plain ASCII, which needs no look byte by byte
  // and, once seen, no second look as the map is filled.
  bool all_ascii = true;
  for (const auto& [name, value] : fields) {
    if (visible_ascii(value)) continue;
    all_ascii = false;
    if (auto e = check_utf8(value))
      return std::unexpected(HttpError::non_utf8_header(NonUtf8Header{*e, value, name}));
  }
  Headers h;
  Fields& out = h.own();
  out.reserve(fields.size());
  std::uint64_t seen = 0;
  for (auto& field : fields) {
    // Each field is built in its place at the end and checked there: its
    // strings are moved when the fields are the caller's to give, else
    // copied.
    Field& f = out.emplace_back(std::move(field.first), HeaderValue(std::move(field.second)));
    if (auto e = fold_name(f.name)) return std::unexpected(std::move(*e));
    if (!all_ascii)
      if (auto e = control_in_value(f.value.text_)) return std::unexpected(std::move(*e));
    const std::uint64_t bit = name_bit(f.name);
    if (!(seen & bit)) {
      seen |= bit;
      continue;
    }
    // Maybe seen before: then it joins the end of that name's values.
    auto first = find_first(out, f.name);
    auto last = out.end() - 1;
    if (first == last) continue;
    while (first != last && first->name == f.name) ++first;
    std::rotate(first, last, out.end());
  }
  return h;
}

std::expected<Headers, HttpError> Headers::from_wire(const WireFields& fields) {
  return take_wire(fields);
}

std::expected<Headers, HttpError> Headers::from_wire(WireFields&& fields) {
  return take_wire(fields);
}

void Headers::debug(DebugWriter& w) const {
  w.raw("Headers { headers: ");
  auto m = w.map();
  for_each([&](std::string_view name, const HeaderValue& v) { m.entry(name, v); });
  m.finish();
  w.raw(" }");
}

}  // namespace ozm_tolvek_runtime_api
