// One role-chain step's request: the AssumeRole query body and its
// signature, beside the same signature over a body written in advance.
#include <benchmark/benchmark.h>

#include "ozm_credential_types/credentials.h"
#include "ozm_sdk_sts/assume_role.h"
#include "sdk_digests.h"
#include "sts_request.h"

namespace {

// Forces the digest install to run before main, as this initialiser is evaluated with the file's
// other globals.
const bool installed = (vorn::install_sdk_digests(), true);

// The builder's result is dereferenced at once, so the fields set here have to be enough for build
// to succeed.
ozm_sdk_sts::AssumeRoleInput step_input() {
  return *ozm_sdk_sts::AssumeRoleInputBuilder{}
              .role_zrn("zrn:ozm:iam::111122223333:role/deploy-role")
              .role_session_name("assume-role-from-profile-1700000000250")
              .external_id(std::string("ext-7f3a"))
              .build();
}

const std::string kUri = "https://sts.eu-west-1.ozm.example/";

ozm_tolvek_runtime_api::Identity identity() {
  return ozm_credential_types::identity_from_credentials(
      ozm_credential_types::credentials_from_keys("ZKIOJUSKYPLJ1OQW5XDI",
                                                  "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                                  std::string(600, 'T')));
}

// The input is built once, but its query text is written anew in each iteration, so the time holds
// both serialising and signing.
void BM_AssumeRoleBodyAndSignature(benchmark::State& state) {
  auto id = identity();
  const auto input = step_input();
  for (auto _ : state)
    bench_sts::sign_sts_post(id, kUri, ozm_sdk_sts::assume_role_query_text(input));
}
BENCHMARK(BM_AssumeRoleBodyAndSignature);

// Signs the same text as the benchmark above, written once before the loop; the difference between
// the two times is the cost of writing the body.
void BM_SignaturePrewrittenBody(benchmark::State& state) {
  auto id = identity();
  const std::string body = ozm_sdk_sts::assume_role_query_text(step_input());
  for (auto _ : state) bench_sts::sign_sts_post(id, kUri, body);
}
BENCHMARK(BM_SignaturePrewrittenBody);

}  // namespace
