// Small helpers shared by the signer's tests: credentials, an identity and
// parameters that outlive one signing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/canonical_request.h"
#include "ozm_sigv4/sign.h"
#include "ozm_sigv4/signable_request.h"

namespace sigv4_test {

using namespace std::chrono;

// 2024-01-02 03:04:05 UTC
inline system_clock::time_point jan2_2024() {
  // A calendar day converted to sys_days is midnight UTC, so the result does not depend on the
  // machine's time zone and is written as 20240102T030405Z.
  return sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
}

// Tests change the public fields directly, and each call reads them afresh, so one Signer can
// serve several settings in turn.
struct Signer {
  ozm_tolvek_runtime_api::Identity identity;
  std::string region = "eu-west-1";
  std::string service = "morvane";
  system_clock::time_point time = jan2_2024();
  ozm_sigv4::SigningSettings settings = ozm_sigv4::signing_settings_default();

  // Without a token the credentials carry none, and no token header or parameter is expected.
  explicit Signer(std::optional<std::string> token = std::nullopt, std::string akid = "AKIDEXAMPLE",
                  std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")
      : identity(ozm_credential_types::identity_from_credentials(
            ozm_credential_types::credentials_from_keys(std::move(akid), std::move(secret),
                                                        std::move(token)))) {}

  // A later change to the fields calls for new parameters; those already built are not updated.
  ozm_sigv4::SigningParams params() const {
    return *ozm_sigv4::SigningParamsBuilder{}
                .identity(identity)
                .region(region)
                .name(service)
                .time(time)
                .settings(settings)
                .build();
  }

  ozm_sigv4::SignableRequest request(std::string_view uri,
                                     std::vector<ozm_sigv4::HeaderPair> headers = {},
                                     std::string_view method = "GET") const {
    // The body is empty, so its hash is kEmptySha256. A refused URI throws, which fails the test
    // at once.
    auto r = ozm_sigv4::signable_request_new(method, uri, std::move(headers),
                                             ozm_sigv4::SignableBody::bytes(""));
    if (!r) throw std::runtime_error(r.error().full_message());
    return std::move(*r);
  }

  // Valid until the next call: the canonical request borrows from the
  // request and parameters it was built from, which are kept here.
  ozm_sigv4::CanonicalRequest canonical(std::string_view uri,
                                        std::vector<ozm_sigv4::HeaderPair> headers = {}) const {
    // Both must be stored before the build, since the result borrows from them. Storing new ones
    // destroys the old, which ends the life of the canonical request given before.
    built_from_params_ = params();
    built_from_request_ = request(uri, std::move(headers));
    auto cr = ozm_sigv4::build_canonical_request(*built_from_request_, *built_from_params_);
    if (!cr) throw std::runtime_error(cr.error().full_message());
    return std::move(*cr);
  }

  std::string canonical_text(std::string_view uri,
                             std::vector<ozm_sigv4::HeaderPair> headers = {}) const {
    // The text is a string of its own and stays valid after later calls.
    return ozm_sigv4::write_canonical_request(canonical(uri, std::move(headers)));
  }

 private:
  // Mutable because const calls replace them, and empty until the first canonical request is
  // built.
  mutable std::optional<ozm_sigv4::SigningParams> built_from_params_;
  mutable std::optional<ozm_sigv4::SignableRequest> built_from_request_;
};

// SHA-256 of no bytes at all.
inline const std::string kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace sigv4_test
