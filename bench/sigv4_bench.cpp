// The update check signs one GET per sign-in: request view, signature and
// applying the headers, with credentials that carry a session token.
#include <benchmark/benchmark.h>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "sdk_digests.h"

namespace {

const bool installed = (vorn::install_sdk_digests(), true);

void BM_SignUpdateRequest(benchmark::State& state) {
  auto identity =
      ozm_credential_types::identity_from_credentials(ozm_credential_types::credentials_from_keys(
          "ZKIAQEXAMPLE7LWQ4XYZ", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
          std::string(600, 'T')));
  const std::string url =
      "https://management.morvane.example/base/applications/morvane-cloud-monitor/version/linux/"
      "x86_64/1.1.7";
  for (auto _ : state) {
    ozm_sigv4::PlainRequest request("GET", url);
    auto params = *ozm_sigv4::SigningParamsBuilder{}
                       .identity(identity)
                       .region("eu-west-1")
                       .name("morvane")
                       .time(std::chrono::system_clock::now())
                       .settings(ozm_sigv4::signing_settings_default())
                       .build();
    auto signable = ozm_sigv4::signable_request_from(request, ozm_sigv4::SignableBody::bytes(""));
    auto out = ozm_sigv4::sign(std::move(*signable), params);
    auto applied = ozm_sigv4::apply_signing_instructions(std::move(out->output), request);
    benchmark::DoNotOptimize(applied);
    benchmark::DoNotOptimize(request.header("authorization"));
  }
}
BENCHMARK(BM_SignUpdateRequest);

}  // namespace
