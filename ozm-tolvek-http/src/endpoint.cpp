/*
 * Points a request URI at a resolved endpoint and renders the errors of that step. The merge takes
 * scheme and authority from the endpoint, joins the two paths and keeps the query of the request
 * alone. The result is built apart and assigned last, so a failure leaves the caller's URI as it
 * was.
 */
#include "ozm_tolvek_http/endpoint.h"

#include <boost/url/parse.hpp>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_http {

void ResolveEndpointError::debug(DebugWriter& w) const {
  w.record("ResolveEndpointError").field("message", message_).field("source", source_).finish();
}

void InvalidEndpointError::display(std::string& out) const {
  switch (kind_) {
    case Kind::EndpointMustHaveScheme:
      out += "endpoint must contain a valid scheme";
      return;
    case Kind::FailedToConstructAuthority:
      out += "endpoint must contain a valid authority: ";
      out += authority_;
      return;
    case Kind::FailedToConstructUri:
      out += "failed to construct URI";
      return;
  }
}

// Dereferences source_ unchecked for two kinds. That holds because the constructor is private and
// the factories for those kinds demand a source.
void InvalidEndpointError::debug(DebugWriter& w) const {
  w.raw("InvalidEndpointError { kind: ");
  switch (kind_) {
    case Kind::EndpointMustHaveScheme:
      w.raw("EndpointMustHaveScheme");
      break;
    case Kind::FailedToConstructAuthority:
      w.record("FailedToConstructAuthority")
          .field("authority", authority_)
          .field("source", *source_)
          .finish();
      break;
    case Kind::FailedToConstructUri:
      w.record("FailedToConstructUri").field("source", *source_).finish();
      break;
  }
  w.raw(" }");
}

std::expected<void, InvalidEndpointError> apply_endpoint_to_uri(
    Uri& uri, const Uri& endpoint, const std::optional<EndpointPrefix>& prefix) {
  // The prefix is joined with no separator, so it must bring its own dot: "data." and "h" give
  // "data.h".
  std::string authority = prefix ? prefix->prefix : std::string();
  authority += endpoint.authority().value_or("");
  if (authority.empty())
    return std::unexpected(
        InvalidEndpointError::failed_to_construct_authority("", BoxError::text("empty authority")));
  if (auto parsed = boost::urls::parse_authority(authority);
      !parsed || parsed->encoded_host().empty())
    return std::unexpected(InvalidEndpointError::failed_to_construct_authority(
        authority, BoxError::text(parsed ? "empty host" : parsed.error().message())));
  // Tested after the authority, so an endpoint that lacks both, such as "/relative", reports the
  // authority.
  if (!endpoint.scheme()) return std::unexpected(InvalidEndpointError::must_have_scheme());

  if (auto q = endpoint.query())
    ozm_tolvek_types::event(
        ozm_tolvek_types::Level::Warn, "ozm_tolvek_http::endpoint",
        "query specified in endpoint will be ignored during endpoint resolution",
        ozm_tolvek_types::field("query", *q));

  std::string_view ep_path = endpoint.path();
  if (ep_path.empty()) ep_path = "/";
  // One slash is dropped at the joint on either side and one put back: "/base/" and "/op" give
  // "/base/op", while "//base//" and "//op" give "//base///op".
  if (ep_path.ends_with('/')) ep_path.remove_suffix(1);
  std::string request_pq;
  if (auto pq = uri.path_and_query()) request_pq = pq->empty() ? "/" : std::string(*pq);
  std::string_view rest = request_pq;
  if (rest.starts_with('/')) rest.remove_prefix(1);

  std::string new_pq;
  new_pq.append(ep_path).append("/").append(rest);
  auto built = Uri::from_parts(endpoint.scheme(), authority, new_pq);
  if (!built)
    return std::unexpected(
        InvalidEndpointError::failed_to_construct_uri(BoxError(std::move(built.error()))));
  uri = std::move(*built);
  return {};
}

}  // namespace ozm_tolvek_http
