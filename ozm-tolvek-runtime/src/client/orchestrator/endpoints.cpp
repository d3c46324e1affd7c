/*
 * Applies a resolved endpoint to a request and provides a resolver that returns one fixed URL.
 * apply_resolved_endpoint reads an optional EndpointPrefix from the config bag, puts it in front
 * of the host, sets the request's URI from the result and then replaces request headers with the
 * endpoint's own. Failures come back as errors that keep their cause as source, except for a
 * missing request, which is a broken invariant.
 */
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"

#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime::client::orchestrator::endpoints {

namespace ev = ozm_tolvek_types;
using ozm_tolvek_http::ResolveEndpointError;
using ozm_tolvek_runtime_api::HttpError;
using ozm_tolvek_runtime_api::Uri;
using ozm_tolvek_types::BoxError;

namespace {

// Rebuilds the URL from its parsed parts with the prefix directly before the authority. No
// separator is added, so the prefix must bring its own dot: "data." and "host" give "data.host",
// while "data" would give "datahost". An empty path becomes "/".
std::expected<std::string, HttpError> with_prefix(const std::string& url, std::string_view prefix) {
  auto uri = Uri::parse(url);
  if (!uri) return std::unexpected(std::move(uri).error());
  std::string out(uri->scheme().value_or(""));
  out += "://";
  out += prefix;
  out += uri->authority().value_or("");
  if (uri->authority() && !uri->scheme()) return out;
  auto pq = uri->path_and_query().value_or("");
  out += pq.empty() ? std::string_view("/") : pq;
  return out;
}

// Tab, or 32 and up but not 127; bytes of 128 and up are allowed.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != 9) || c == 127) return false;
  return true;
}

// Lets the log tell an absent prefix from an empty one. It only borrows the prefix from the bag,
// so it must not outlive the event call.
struct MaybePrefix {
  const EndpointPrefix* p;
  void debug(ev::DebugWriter& w) const {
    if (p)
      w.tuple("Some").field(*p).finish();
    else
      w.raw("None");
  }
};

}  // namespace

ozm_tolvek_runtime_api::VoidResult apply_resolved_endpoint(
    const ozm_tolvek_types::Endpoint& endpoint, ozm_tolvek_runtime_api::InterceptorContext& ctx,
    const ozm_tolvek_types::ConfigBag& bag) {
  auto* request = ctx.request_mut();
  if (!request) ev::invariant("set during serialization");
  const EndpointPrefix* prefix = bag.load<EndpointPrefix>();
  ev::event(
      ev::Level::Debug, kTarget, [&] { return "will apply endpoint " + ev::to_debug(endpoint); },
      ev::field("endpoint_prefix", MaybePrefix{prefix}));

  // Declared outside the branch because url below may refer to it until the end of the function.
  std::string prefixed_url;
  if (prefix) {
    auto prefixed = with_prefix(endpoint.url, prefix->prefix);
    if (!prefixed) return std::unexpected(BoxError(std::move(prefixed).error()));
    prefixed_url = std::move(*prefixed);
  }
  // Binds to one string or the other without a copy, and the error message below then shows the
  // URL that was really applied, prefix included.
  const std::string& url = prefix ? prefixed_url : endpoint.url;
  if (auto r = ozm_tolvek_runtime_api::uri_set_endpoint(request->uri, url); !r) {
    std::string message =
        "failed to apply endpoint `" + url + "` to request `" + ev::to_debug(*request) + "`";
    return std::unexpected(BoxError(
        ResolveEndpointError(std::move(message)).with_source(BoxError(std::move(r).error()))));
  }
  // Existing values are removed once per name, before the inner loop, so the endpoint replaces
  // what the request had but keeps all its own values. With "a" in the request and "b", "c" in the
  // endpoint, the request ends up with "b" and "c".
  for (const auto& [name, values] : endpoint.headers) {
    request->headers.remove(name);
    for (const auto& value : values) {
      auto checked = ozm_tolvek_runtime_api::header_name(name);
      if (!checked)
        return std::unexpected(BoxError(ResolveEndpointError("invalid header name")
                                            .with_source(BoxError(std::move(checked).error()))));
      if (!valid_header_value(value))
        return std::unexpected(
            BoxError(ResolveEndpointError("invalid header value")
                         .with_source(BoxError(HttpError(HttpError::Kind::InvalidHeaderValue)))));
      // Headers hold text: other high bytes are refused here rather than
      // stopping the process in `append`.
      auto text = ozm_tolvek_runtime_api::HeaderValue::from_bytes(value);
      if (!text)
        return std::unexpected(BoxError(ResolveEndpointError("invalid header value")
                                            .with_source(BoxError(std::move(text).error()))));
      request->headers.append(*checked, std::move(*text));
    }
  }
  return {};
}

// Ignores the params and fills in only the URL, copied so that the resolver can serve further
// calls.
ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<ozm_tolvek_types::Endpoint>>
StaticUriEndpointResolver::resolve_endpoint(const ozm_tolvek_types::EndpointResolverParams&) const {
  ozm_tolvek_types::Endpoint e;
  e.url = endpoint_;
  return ozm_tolvek_async::NowOrLater<
      ozm_tolvek_runtime_api::Result<ozm_tolvek_types::Endpoint>>::ready(std::move(e));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::endpoints
