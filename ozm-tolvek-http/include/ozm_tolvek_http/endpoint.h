// Applying a resolved endpoint to a request URI, and the errors of endpoint
// resolution.
//
//   auto ep = Uri::parse(endpoint.url);
//   if (auto r = apply_endpoint_to_uri(req.uri, *ep, EndpointPrefix{"data."}); !r)
//     return r.error();           // the request URI is unchanged then
//   // https://h + prefix "data." + /op  ->  https://data.h/op
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_http {

using ozm_tolvek_runtime_api::Uri;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

// A text put in front of the endpoint's host.
struct EndpointPrefix {
  static constexpr ozm_tolvek_types::StoreMode store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string prefix;
  void debug(DebugWriter& w) const { w.tuple("EndpointPrefix").field(prefix).finish(); }
};

class ResolveEndpointError final : public ozm_tolvek_types::Error {
 public:
  explicit ResolveEndpointError(std::string message) : message_(std::move(message)) {}
  // The same error with its source replaced.
  ResolveEndpointError&& with_source(BoxError source) && {
    source_.emplace(std::move(source));
    return std::move(*this);
  }
  void display(std::string& out) const override { out += message_; }
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  std::string message_;
  std::optional<BoxError> source_;
};

class InvalidEndpointError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri };
  static InvalidEndpointError must_have_scheme() {
    return InvalidEndpointError(Kind::EndpointMustHaveScheme, "", std::nullopt);
  }
  static InvalidEndpointError failed_to_construct_authority(std::string authority,
                                                            BoxError source) {
    return InvalidEndpointError(Kind::FailedToConstructAuthority, std::move(authority),
                                std::move(source));
  }
  static InvalidEndpointError failed_to_construct_uri(BoxError source) {
    return InvalidEndpointError(Kind::FailedToConstructUri, "", std::move(source));
  }

  Kind kind() const { return kind_; }
  const std::string& authority() const { return authority_; }
  // "endpoint must contain a valid scheme", "endpoint must contain a valid authority",
  // "failed to construct URI"
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  InvalidEndpointError(Kind k, std::string a, std::optional<BoxError> s)
      : kind_(k), authority_(std::move(a)), source_(std::move(s)) {}
  Kind kind_;
  std::string authority_;
  std::optional<BoxError> source_;
};

std::expected<void, InvalidEndpointError> apply_endpoint_to_uri(
    Uri& uri, const Uri& endpoint, const std::optional<EndpointPrefix>& prefix);

}  // namespace ozm_tolvek_http
