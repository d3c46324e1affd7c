// The update check signs one GET per sign-in: request view, signature and
// applying the headers, with credentials that carry a session token; beside
// it the same signature in plain C over the same libcrypto calls.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "sdk_digests.h"
#include "sign_anchor.h"

namespace {

// Runs the digest install during static initialisation, ahead of any signature made from main.
const bool installed = (vorn::install_sdk_digests(), true);

constexpr const char* kAkid = "ZKIAQEXAMPLE7LWQ4XYZ";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// A string object rather than a literal, since its length is given as a count; the C function
// receives it through c_str().
const std::string kToken(600, 'T');
constexpr const char* kUrl =
    "https://management.morvane.example/base/applications/morvane-cloud-monitor/version/linux/"
    "x86_64/1.1.7";

// The authorization value the program's signer gives at `when`.
std::string sign_update_request(const ozm_tolvek_runtime_api::Identity& identity,
                                std::chrono::system_clock::time_point when) {
  // The steps depend on each other: the parameters and the signable view feed sign, sign returns
  // instructions, and only applying those puts the authorization header on the request. The
  // results are dereferenced directly, so the inputs have to be ones the builder and signer
  // accept.
  ozm_sigv4::PlainRequest request("GET", kUrl);
  auto params = *ozm_sigv4::SigningParamsBuilder{}
                     .identity(identity)
                     .region("eu-west-1")
                     .name("morvane")
                     .time(when)
                     .settings(ozm_sigv4::signing_settings_default())
                     .build();
  auto signable = ozm_sigv4::signable_request_from(request, ozm_sigv4::SignableBody::bytes(""));
  auto out = ozm_sigv4::sign(std::move(*signable), params);
  auto applied = ozm_sigv4::apply_signing_instructions(std::move(out->output), request);
  benchmark::DoNotOptimize(applied);
  // Copied into a string of its own because the request ends with this function.
  return std::string(*request.header("authorization"));
}

ozm_tolvek_runtime_api::Identity test_identity() {
  return ozm_credential_types::identity_from_credentials(
      ozm_credential_types::credentials_from_keys(kAkid, kSecret, std::string(kToken)));
}

// The identity is made once, outside the timing. The clock is read inside the loop, as in the
// plain C benchmark, so both pay for it.
void BM_SignUpdateRequest(benchmark::State& state) {
  auto identity = test_identity();
  for (auto _ : state) {
    auto authorization = sign_update_request(identity, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(authorization);
  }
}
BENCHMARK(BM_SignUpdateRequest);

// Before timing anything, both signers run on the same URL, keys and moment, and their header
// values must match to the last character.
void BM_SignUpdateRequestPlainC(benchmark::State& state) {
  sign_anchor* anchor = sign_anchor_new();
  if (anchor == nullptr) return state.SkipWithError("libcrypto has no SHA-256 or HMAC");
  // Only a floor that does the same work is worth comparing with.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3};
  // The value and its terminator must fit here, or sign_anchor_get reports failure.
  char authorization[512];
  // The fixed time, 03:00 UTC on 2 January 2026, matters: with the clock read twice, the two could
  // fall in different seconds and give different signatures. The C call comes first, so the
  // comparison only sees a buffer that was filled.
  if (sign_anchor_get(anchor, kUrl, kAkid, kSecret, kToken.c_str(), "eu-west-1", "morvane",
                      std::chrono::system_clock::to_time_t(when), authorization,
                      sizeof authorization) != 0 ||
      sign_update_request(test_identity(), when) != authorization) {
    sign_anchor_free(anchor);
    return state.SkipWithError("the plain C signature differs from the program's");
  }
  for (auto _ : state) {
    // The C signer takes whole seconds, which is also the precision of the date it signs.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (sign_anchor_get(anchor, kUrl, kAkid, kSecret, kToken.c_str(), "eu-west-1", "morvane", now,
                        authorization, sizeof authorization) != 0)
      state.SkipWithError("the plain C signature failed");
    benchmark::DoNotOptimize(authorization);
  }
  sign_anchor_free(anchor);
}
BENCHMARK(BM_SignUpdateRequestPlainC);

}  // namespace
