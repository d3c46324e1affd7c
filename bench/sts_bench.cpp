// One role-chain step's request: the AssumeRole query body and its
// signature, beside the same signature over a body written in advance.
#include <benchmark/benchmark.h>

#include "ozm_credential_types/credentials.h"
#include "ozm_sdk_sts/assume_role.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "sdk_digests.h"

namespace {

const bool installed = (vorn::install_sdk_digests(), true);

ozm_sdk_sts::AssumeRoleInput step_input() {
  return *ozm_sdk_sts::AssumeRoleInputBuilder{}
              .role_zrn("zrn:ozm:iam::111122223333:role/deploy-role")
              .role_session_name("assume-role-from-profile-1700000000250")
              .external_id(std::string("ext-7f3a"))
              .build();
}

void sign_post(const ozm_tolvek_runtime_api::Identity& identity, const std::string& body) {
  ozm_sigv4::PlainRequest request("POST", "https://sts.eu-west-1.ozm.example/");
  request.append_header("content-type", "application/x-www-form-urlencoded");
  request.append_header("content-length", std::to_string(body.size()));
  auto params = *ozm_sigv4::SigningParamsBuilder{}
                     .identity(identity)
                     .region("eu-west-1")
                     .name("sts")
                     .time(std::chrono::system_clock::now())
                     .settings(ozm_sigv4::signing_settings_default())
                     .build();
  auto signable = ozm_sigv4::signable_request_from(request, ozm_sigv4::SignableBody::bytes(body));
  auto out = ozm_sigv4::sign(std::move(*signable), params);
  auto applied = ozm_sigv4::apply_signing_instructions(std::move(out->output), request);
  benchmark::DoNotOptimize(applied);
  benchmark::DoNotOptimize(request.header("authorization"));
}

ozm_tolvek_runtime_api::Identity identity() {
  return ozm_credential_types::identity_from_credentials(
      ozm_credential_types::credentials_from_keys("ZKIAQEXAMPLE7LWQ4XYZ",
                                                  "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                                  std::string(600, 'T')));
}

void BM_AssumeRoleBodyAndSignature(benchmark::State& state) {
  auto id = identity();
  const auto input = step_input();
  for (auto _ : state) sign_post(id, ozm_sdk_sts::assume_role_query_text(input));
}
BENCHMARK(BM_AssumeRoleBodyAndSignature);

void BM_SignaturePrewrittenBody(benchmark::State& state) {
  auto id = identity();
  const std::string body = ozm_sdk_sts::assume_role_query_text(step_input());
  for (auto _ : state) sign_post(id, body);
}
BENCHMARK(BM_SignaturePrewrittenBody);

}  // namespace
