// An STS-shaped request (form body, content type, both user-agent headers,
// a session token) signed through the "sigv4" auth scheme, beside the same
// request signed by calling the signer directly, as sigv4_bench does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ozm_credential_types/credentials.h"
#include "ozm_credential_types/provider.h"
#include "ozm_runtime/auth/sigv4.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"
#include "sdk_digests.h"
#include "sts_request.h"

namespace {

namespace api = ozm_tolvek_runtime_api;
namespace sv = ozm_runtime::auth::sigv4;

// The comma expression runs the install while this file's globals are initialised, before main can
// start a benchmark; the bool exists only to give that call a place to run.
const bool installed = (vorn::install_sdk_digests(), true);

const std::string kUri = "https://sts.eu-west-1.morvane.example/";
// Already form-encoded, with %3A for a colon and %2F for a slash, so the role reads
// zrn:ozm:iam::123456789012:role/monitor-reader. Both benchmarks sign these bytes as they stand,
// and the content length is their count.
const std::string kBody =
    "Action=AssumeRole&Version=2011-06-15&RoleZrn=zrn%3Aozm%3Aiam%3A%3A123456789012%3Arole%2F"
    "monitor-reader&RoleSessionName=ozm-sdk-cpp-1767323045000";
const std::string kUserAgent = "ozm-sdk-cpp/1.3.8 os/linux lang/cpp/12.2.0";
const std::string kFullUserAgent =
    "ozm-sdk-cpp/1.3.8 ua/2.1 api/sts/0.4.2 os/linux lang/cpp/12.2.0 m/E,n md/http#beast-1.x";

// Both benchmarks build their identity from this function, so they sign with the same keys and the
// same 600-character session token.
ozm_credential_types::Credentials creds() {
  return ozm_credential_types::credentials_from_keys(
      "ZKIAQEXAMPLE7LWQ4XYZ", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::string(600, 'T'));
}

// No time source: the signer takes the system clock, as the direct road does.
api::RuntimeComponents components() {
  namespace orch = ozm_tolvek_runtime::client::orchestrator;
  api::RuntimeComponentsBuilder b("signing bench");
  b.set_auth_scheme_option_resolver(
       api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
           std::vector<api::AuthSchemeId>{sv::kSchemeId}))
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(kUri))
      .set_identity_resolver(
          sv::kSchemeId,
          ozm_credential_types::SharedCredentialsProvider::make<ozm_credential_types::Credentials>(
              creds())
              .identity_resolver())
      .set_identity_cache(orch::auth::no_identity_cache())
      .push_auth_scheme(api::SharedAuthScheme::make<sv::SigV4AuthScheme>())
      .set_retry_strategy(api::SharedRetryStrategy::make<
                          ozm_tolvek_runtime::client::retries::strategy::StandardRetryStrategy>());
  // build consumes the builder and gives either the components or an error. Nothing can be
  // measured without them, so an error is printed and ends the process.
  auto built = std::move(b).build();
  if (!built) {
    std::fprintf(stderr, "runtime components: %s\n", std::string(built.error().text()).c_str());
    std::abort();
  }
  return std::move(*built);
}

// Identity, components and config are made once before the loop, so the time covers building the
// request and signing it. The identity goes straight to the signer as an argument.
void BM_SignStsThroughAuthScheme(benchmark::State& state) {
  auto identity = ozm_credential_types::identity_from_credentials(creds());
  auto rc = components();
  api::ConfigBag bag;
  ozm_tolvek_types::Layer layer("client");
  // The service name and region reach the signer through this layer of the bag, where the direct
  // benchmark sets them on its signing parameters. The layer is moved into the bag, so each value
  // has to be stored before the push.
  layer.store_put(sv::SigningName{"sts"});
  layer.store_put(sv::SigningRegion{"eu-west-1"});
  layer.store_put(sv::SigV4OperationSigningConfig{});
  bag.push_layer(std::move(layer));
  const sv::SigV4AuthScheme scheme;
  for (auto _ : state) {
    // Signing writes its headers into the request itself, so each iteration starts from a new one;
    // a reused request would still hold the authorization of the round before.
    auto request = api::Request::make("POST", *api::Uri::parse(kUri),
                                      ozm_tolvek_types::SdkBody::from_str(kBody));
    request.headers.insert("content-type", "application/x-www-form-urlencoded");
    request.headers.insert("content-length", std::to_string(kBody.size()));
    request.headers.insert("user-agent", kUserAgent);
    request.headers.insert("x-ztr-user-agent", kFullUserAgent);
    auto r =
        scheme.signer().sign_http_request(request, identity, api::EndpointAuthConfig(), rc, bag);
    // A failed signature stops the run, so no failure is timed as if it were a signature.
    if (!r) std::abort();
    benchmark::DoNotOptimize(request.headers.get("authorization"));
  }
}
BENCHMARK(BM_SignStsThroughAuthScheme);

void BM_SignStsDirect(benchmark::State& state) {
  auto identity = ozm_credential_types::identity_from_credentials(creds());
  // Only the two agent headers are passed, because sign_sts_post adds the content type and length
  // itself; with them the request has the same four headers as the one above.
  const std::vector<std::pair<std::string, std::string>> agents = {
      {"user-agent", kUserAgent}, {"x-ztr-user-agent", kFullUserAgent}};
  for (auto _ : state) bench_sts::sign_sts_post(identity, kUri, kBody, agents);
}
BENCHMARK(BM_SignStsDirect);

}  // namespace
