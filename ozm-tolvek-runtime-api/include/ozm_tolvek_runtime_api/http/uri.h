// A request URI: the text exactly as given or built (what is signed is what
// is sent, so nothing is normalised) and its parts.
//
//   auto u = Uri::parse("https://h:8443/p?q=1");   // or "/p?q=1", or "h:8443"
//   u->scheme();          // "https"; nullopt for "/p" and "h:8443"
//   u->authority();       // "h:8443"
//   u->path_and_query();  // "/p?q=1"; nullopt for "h:8443"
//   uri_set_endpoint(req.uri, "https://svc.example/base/");   // -> /base/p?q=1
//
// The forms follow HTTP request targets: text with "://" is absolute, text
// starting with "/" is a path with query, anything else an authority.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/http_error.h"

namespace ozm_tolvek_runtime_api {

class Uri {
 public:
  Uri() : text_("/"), pq_{0, 1} {}
  static std::expected<Uri, HttpError> parse(std::string_view text);
  // From parts already checked; fails with InvalidUriParts otherwise.
  static std::expected<Uri, HttpError> from_parts(std::optional<std::string_view> scheme,
                                                  std::optional<std::string_view> authority,
                                                  std::string_view path_and_query);

  const std::string& as_string() const { return text_; }
  std::optional<std::string_view> scheme() const { return part(scheme_); }
  std::optional<std::string_view> authority() const { return part(authority_); }
  // Present whenever there is a scheme or no authority.
  std::optional<std::string_view> path_and_query() const { return part(pq_); }
  std::string_view path() const;
  std::optional<std::string_view> query() const;  // after the "?", which may be empty

  void debug(DebugWriter& w) const;  // Uri { as_string: ".." }

 private:
  friend std::expected<void, HttpError> uri_set_endpoint(Uri& uri, std::string_view endpoint);
  struct Span {
    std::size_t pos = std::string::npos;
    std::size_t len = 0;
  };
  Uri(std::string text, Span s, Span a, Span pq)
      : text_(std::move(text)), scheme_(s), authority_(a), pq_(pq) {}
  std::optional<std::string_view> part(Span s) const {
    if (s.pos == std::string::npos) return std::nullopt;
    return std::string_view(text_).substr(s.pos, s.len);
  }
  std::string text_;
  Span scheme_, authority_, pq_;
};

// Takes scheme and authority from the endpoint and puts the endpoint's path
// in front of the request's; the endpoint's query is dropped with a warning.
// On failure the URI is unchanged.
std::expected<void, HttpError> uri_set_endpoint(Uri& uri, std::string_view endpoint);

}  // namespace ozm_tolvek_runtime_api
