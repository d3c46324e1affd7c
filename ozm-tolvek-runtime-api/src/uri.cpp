/*
 * Parses request targets and endpoints, and moves a request onto an endpoint. A Uri keeps one
 * string plus spans that mark scheme, authority and path with query. parse() is where syntax is
 * checked; from_parts() joins its pieces and parses the result, while uri_set_endpoint() joins
 * parts that were already checked and works out the spans itself.
 */
#include "ozm_tolvek_runtime_api/http/uri.h"

#include <boost/url/parse.hpp>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime_api {

namespace {

constexpr std::string_view kRequestTarget = "ozm_tolvek_runtime_api::http::request";

HttpError invalid(HttpError::Kind k, const boost::system::error_code& ec) {
  return HttpError(k, BoxError::text(ec.message()));
}

}  // namespace

std::expected<Uri, HttpError> Uri::parse(std::string_view text) {
  using K = HttpError::Kind;
  const auto npos = std::string::npos;
  if (text.find('#') != npos)
    return std::unexpected(HttpError(K::InvalidUri, BoxError::text("a fragment cannot be sent")));
  // Tested first, since a path or its query may itself contain "://".
  if (!text.empty() && (text.front() == '/' || text == "*")) {
    if (text != "*")
      if (auto r = boost::urls::parse_origin_form(text); !r)
        return std::unexpected(invalid(K::InvalidUri, r.error()));
    return Uri(std::string(text), Span{}, Span{}, Span{0, text.size()});
  }
  if (auto sep = text.find("://"); sep != npos) {
    auto r = boost::urls::parse_uri(text);
    if (!r) return std::unexpected(invalid(K::InvalidUri, r.error()));
    if (r->encoded_host().empty())
      return std::unexpected(HttpError(K::InvalidUri, BoxError::text("empty host")));
    std::size_t a = sep + 3;
    // A query may follow the authority directly, so either / or ? ends it.
    std::size_t end = text.find_first_of("/?", a);
    if (end == npos) end = text.size();
    return Uri(std::string(text), Span{0, sep}, Span{a, end - a}, Span{end, text.size() - end});
  }
  // Empty text ends up here too and is refused even if the parser accepts it as an authority.
  auto r = boost::urls::parse_authority(text);
  if (!r || text.empty() || r->encoded_host().empty())
    return std::unexpected(r ? HttpError(K::InvalidUri, BoxError::text("empty authority"))
                             : invalid(K::InvalidUri, r.error()));
  return Uri(std::string(text), Span{}, Span{0, text.size()}, Span{});
}

// Three combinations are allowed: scheme with authority, authority alone, and path and query
// alone.
std::expected<Uri, HttpError> Uri::from_parts(std::optional<std::string_view> scheme,
                                              std::optional<std::string_view> authority,
                                              std::string_view path_and_query) {
  std::string text;
  if (scheme && authority) {
    text.append(*scheme).append("://").append(*authority).append(path_and_query);
  } else if (!scheme && authority && path_and_query.empty()) {
    text = *authority;
  } else if (!scheme && !authority) {
    text = path_and_query;
  } else {
    return std::unexpected(HttpError(HttpError::Kind::InvalidUriParts));
  }
  // Comparing the parsed parts with the given ones catches text that splits elsewhere: scheme
  // "http" with authority "h/x" parses to authority "h" and is refused. In that case there is no
  // parse error to attach.
  auto u = parse(text);
  if (!u || u->scheme() != scheme || u->authority() != authority ||
      u->path_and_query().value_or("") != path_and_query)
    return std::unexpected(
        HttpError(HttpError::Kind::InvalidUriParts,
                  u ? std::nullopt : std::optional<BoxError>(std::move(u.error()))));
  return u;
}

std::string_view Uri::path() const {
  auto pq = path_and_query().value_or("");
  return pq.substr(0, pq.find('?'));
}

// "/p?" has an empty query, while "/p" has none.
std::optional<std::string_view> Uri::query() const {
  auto pq = path_and_query().value_or("");
  auto q = pq.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return pq.substr(q + 1);
}

void Uri::debug(DebugWriter& w) const {
  w.record("Uri").field("as_string", text_).finish();
}

std::expected<void, HttpError> uri_set_endpoint(Uri& uri, std::string_view endpoint) {
  using K = HttpError::Kind;
  // The operations of a client mostly go to one endpoint: each thread keeps
  // the last one it parsed.
  thread_local std::optional<Uri> last;
  // A failed parse returns before `last` is assigned, so the previous endpoint stays cached.
  if (!last || last->as_string() != endpoint) {
    auto parsed = Uri::parse(endpoint);
    // The parse error already says the endpoint is not a valid URI; wrapping it would say it
    // twice.
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    last = std::move(*parsed);
  }
  const Uri* ep = &*last;
  if (!ep->authority()) return std::unexpected(HttpError(K::MissingAuthority));
  if (!ep->scheme()) return std::unexpected(HttpError(K::MissingScheme));

  // Each part was checked as its own URI was parsed, and a checked path
  // joined to a checked path and query is one again: nothing is parsed twice.
  std::string_view request_pq;
  // This view points into `uri`, so `uri` may not change until the new text is complete.
  if (auto pq = uri.path_and_query()) request_pq = pq->empty() ? "/" : *pq;

  std::string_view path, rest = request_pq;
  const bool joined = ep->path_and_query().has_value();
  if (joined) {
    if (auto q = ep->query())
      ozm_tolvek_types::event(ozm_tolvek_types::Level::Warn, kRequestTarget,
                              "query specified in endpoint will be ignored during endpoint "
                              "resolution",
                              ozm_tolvek_types::field("query", *q));
    // One slash is taken from each side and one is put back when joining: "/base/" and "/x?y=1"
    // give "/base/x?y=1".
    path = ep->path();
    if (path.ends_with('/')) path.remove_suffix(1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
  }
  const auto scheme = *ep->scheme();
  const auto authority = *ep->authority();
  std::string text;
  text.reserve(scheme.size() + 3 + authority.size() + path.size() + 1 + rest.size());
  text.append(scheme).append("://").append(authority);
  // Offsets in the new text: for scheme "https" and authority "h" the authority starts at 8 and
  // the path at 9.
  const std::size_t a = scheme.size() + 3, pq = a + authority.size();
  if (joined) text.append(path).append("/");
  text.append(rest);
  const std::size_t new_pq_size = text.size() - pq;
  uri = Uri(std::move(text), Uri::Span{0, scheme.size()}, Uri::Span{a, authority.size()},
            Uri::Span{pq, new_pq_size});
  return {};
}

}  // namespace ozm_tolvek_runtime_api
