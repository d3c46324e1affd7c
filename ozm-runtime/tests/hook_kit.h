// Runs single request hooks outside an operation: a context holding a
// request (and a response), a bag, and runtime components built on the
// least set that builds, with the time source and HTTP client a test asks for.
#pragma once

#include <optional>
#include <string>

#include "min_components.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"

namespace hook_kit {

namespace api = ozm_tolvek_runtime_api;

// Stands in for an HTTP client where a hook only asks for connector metadata. It hands back the
// value given at construction, nullopt included; asking it for a connector ends the test process.
class MetadataClient final : public api::HttpClient {
 public:
  explicit MetadataClient(std::optional<api::ConnectorMetadata> m) : m_(std::move(m)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("MetadataClient"); }
  api::SharedHttpConnector http_connector(const api::HttpConnectorSettings&,
                                          const api::RuntimeComponents&) const override {
    std::abort();  // never dispatches
  }
  std::optional<api::ConnectorMetadata> connector_metadata() const override { return m_; }

 private:
  std::optional<api::ConnectorMetadata> m_;
};

// Builds components around fixed parts: an empty list of auth schemes to choose from, a static
// endpoint, no identity cache and the standard retry strategy. The clock is passed on as given, so
// nullopt builds components without a time source set here. The connector metadata is used only
// when with_client is true; otherwise it is dropped and no HTTP client is set.
inline api::RuntimeComponents components(
    std::optional<api::SharedTimeSource> clock,
    std::optional<api::ConnectorMetadata> connector = std::nullopt, bool with_client = false) {
  namespace orch = ozm_tolvek_runtime::client::orchestrator;
  api::RuntimeComponentsBuilder b("hook test");
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(
              "http://127.0.0.1:9"))
      .set_identity_cache(orch::auth::no_identity_cache())
      .set_identity_resolver(api::AuthSchemeId::from_static("none"),
                             api::SharedIdentityResolver::make<min_kit::NoIdentity>())
      .push_auth_scheme(api::SharedAuthScheme::make<min_kit::NoScheme>())
      .set_retry_strategy(api::SharedRetryStrategy::make<
                          ozm_tolvek_runtime::client::retries::strategy::StandardRetryStrategy>())
      .set_time_source(std::move(clock));
  if (with_client)
    b.set_http_client(api::SharedHttpClient::make<MetadataClient>(std::move(connector)));
  auto built = std::move(b).build();
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(built);
  return std::move(*built);
}

// The input is a dummy value, since the hooks under test work on the request set here. A test that
// needs a response adds it to the returned context.
inline api::InterceptorContext context_with_request() {
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  ctx.set_request(api::Request::make("POST", *api::Uri::parse("https://h.example/")));
  return ctx;
}

}  // namespace hook_kit
