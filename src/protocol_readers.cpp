// What reaches the serving instance from outside: the messages of the
// profile's channel and the launch links. Apart from the listener and the
// scheme registration, so that they can be read, and fuzzed, alone.
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging.h"
#include "protocol.h"
#include "utils/strict_json.h"

namespace vorn::protocol {
using json = nlohmann::json;

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

namespace {

// Two layers keep two cases apart: an error means the value is unusable, while an empty optional
// means the sender gave null, so no URL.
std::expected<std::optional<Url>, std::string> read_url(const json& value) {
  if (value.is_null()) return std::optional<Url>();
  if (!value.is_string())
    return std::unexpected("invalid type: " + json_type_text(value) + ", expected a URL string");
  auto url = Url::parse(value.get<std::string>());
  if (!url) return std::unexpected("invalid value: " + url.error() + " at `url`");
  return std::optional<Url>(std::move(*url));
}

// Takes the fields either by name in an object or by position in an array, URL first. In the
// object form a missing `url` counts as null, but the flag has no default and must be there.
std::expected<IPCCommand, std::string> read_bring_to_foreground(const json& content) {
  BringToForeground b;
  if (content.is_object()) {
    if (auto it = content.find("url"); it != content.end()) {
      auto url = read_url(*it);
      if (!url) return std::unexpected(url.error());
      b.url = std::move(*url);
    }
    auto flag = content.find("minimize_after_login");
    if (flag == content.end())
      return std::unexpected(std::string("missing field `minimize_after_login`"));
    if (!flag->is_boolean())
      return std::unexpected("invalid type: " + json_type_text(*flag) +
                             ", expected a boolean at `minimize_after_login`");
    b.minimize_after_login = flag->get<bool>();
    return b;
  }
  if (content.is_array()) {
    // Must come before the indexing below, since reading past the end of a const array is
    // undefined. [null, true] passes; [true] is refused with length 1.
    if (content.size() != 2)
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct variant BringToForeground with 2 elements",
          content.size()));
    auto url = read_url(content[0]);
    if (!url) return std::unexpected(url.error());
    if (!content[1].is_boolean())
      return std::unexpected("invalid type: " + json_type_text(content[1]) +
                             ", expected a boolean");
    b.url = std::move(*url);
    b.minimize_after_login = content[1].get<bool>();
    return b;
  }
  return std::unexpected("invalid type: " + json_type_text(content) +
                         ", expected struct variant BringToForeground");
}

std::string unknown_variant(const std::string& name) {
  return fmt::format("unknown variant `{}`, expected `BringToForeground` or `Logout`",
                     log::outside(name));
}

}  // namespace

std::string write_ipc_command(const IPCCommand& command) {
  if (std::holds_alternative<Logout>(command)) return "\"Logout\"";
  const auto& b = std::get<BringToForeground>(command);
  // Doubled braces print as single ones. The URL slot has no quotes of its own because json_string
  // supplies them, which also keeps null a bare word.
  return fmt::format(R"({{"BringToForeground":{{"url":{},"minimize_after_login":{}}}}})",
                     b.url ? json_string(b.url->str()) : "null",
                     b.minimize_after_login ? "true" : "false");
}

// A command is either a bare string or an object whose single key is its name, so "Logout" and
// {"Logout":null} mean the same. Accepts both forms that write_ipc_command produces.
std::expected<IPCCommand, std::string> read_ipc_command(std::string_view text) {
  auto value = parse_strict_json(text, [](const JsonKeyPath&) { return true; });
  if (!value) return std::unexpected(value.error());
  if (value->is_string()) {
    std::string name = value->get<std::string>();
    if (name == "Logout") return Logout{};
    if (name == "BringToForeground")
      return std::unexpected(std::string("invalid type: unit variant, expected struct variant"));
    return std::unexpected(unknown_variant(name));
  }
  if (value->is_object()) {
    // Also refuses an empty object, so begin() below points at a real entry.
    if (value->size() != 1)
      return std::unexpected(std::string("invalid type: map, expected a map with a single key"));
    // items() yields a proxy that dies at the end of the statement; keep the iterator instead.
    auto entry = value->begin();
    // Both references point into `value`, which outlives their use.
    const std::string& name = entry.key();
    const auto& content = entry.value();
    if (name == "Logout") {
      if (!content.is_null())
        return std::unexpected("invalid type: " + json_type_text(content) + ", expected unit");
      return Logout{};
    }
    if (name == "BringToForeground") return read_bring_to_foreground(content);
    return std::unexpected(unknown_variant(name));
  }
  return std::unexpected("invalid type: " + json_type_text(*value) + ", expected enum IPCCommand");
}

// --- Launch links -----------------------------------------------------------

namespace {

// Gives -1 for anything but a hex digit; 0 is a valid digit, so callers must test for >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: '+' is a blank, bad escapes stay.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      // For %2F this is 2 * 16 + 15 = 47, a slash. Output is never scanned again, so %2541 becomes
      // %41 and not A.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an encoded %26 or %3D stays inside its key or value.
// Empty pieces are dropped, and a piece without '=' becomes a key with an empty value.
std::map<std::string, std::string> form_pairs(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // `start` may equal the size, after a trailing '&' or for an empty query; the piece is then
  // empty and the loop ends at the break.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string key = form_decode(piece.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      // A repeated key keeps its last value and counts once.
      out[key] = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace

// Every mismatch gives the same empty result, without a reason.
std::optional<LaunchRequest> read_launch_link(std::string_view text, std::string_view scheme) {
  auto url = Url::parse(text);
  if (!url || url->scheme() != scheme) return std::nullopt;
  const auto& raw = url->raw();
  if (!raw.has_authority() || url->host() != "launch") return std::nullopt;
  // A colon with no port number after it is tolerated.
  if (!raw.encoded_user().empty() || !raw.encoded_password().empty() ||
      (raw.has_port() && !raw.port().empty()))
    return std::nullopt;
  auto query = url->query();
  // A missing query is read as an empty one, which gives no pairs and fails the count below.
  auto pairs = form_pairs(query ? *query : "");
  // Two distinct keys, both of them known, leave no room for an extra one, and the lookups below
  // cannot insert blanks.
  if (pairs.size() != 2 || !pairs.contains("profile") || !pairs.contains("url"))
    return std::nullopt;
  // The value is already decoded here. An '&' of the inner URL has to arrive as %26, or it would
  // start a new pair.
  auto monitor = Url::parse(pairs["url"]);
  if (!monitor) return std::nullopt;
  return LaunchRequest{std::move(pairs["profile"]), std::move(*monitor)};
}

}  // namespace vorn::protocol
