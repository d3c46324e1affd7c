// `AssumeRoleWithWebIdentity`: temporary credentials for a role in exchange
// for a web identity token; the call is not signed, the token travels in
// the body.
//
//   auto in = AssumeRoleWithWebIdentityInputBuilder{}
//                 .role_zrn(role).role_session_name(name).web_identity_token(token).build();
//   SdkBody body = *assume_role_with_web_identity_query_body(*in);
//   auto out = parse_assume_role_with_web_identity_output(status, headers, response_body);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ozm_sdk_sts/assume_role.h"

namespace ozm_sdk_sts {

// Every member is optional, so the type itself does not show that a needed one was left out.
struct AssumeRoleWithWebIdentityInput {
  std::optional<std::string> role_zrn;
  std::optional<std::string> role_session_name;
  std::optional<Secret> web_identity_token;
  std::optional<std::string> provider_id;
  std::optional<std::vector<PolicyDescriptorType>> policy_zrns;
  std::optional<std::string> policy;
  std::optional<std::int32_t> duration_seconds;

  // The token always as "*** Sensitive Data Redacted ***", present or not.
  void debug(DebugWriter& w) const;
};

// Collects the members in one input and returns itself from each setter, so calls chain and a
// later call replaces an earlier value. Setters that take an optional also clear the member when
// given `std::nullopt`.
class AssumeRoleWithWebIdentityInputBuilder {
 public:
  AssumeRoleWithWebIdentityInputBuilder& role_zrn(std::string v) {
    in_.role_zrn = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityInputBuilder& role_session_name(std::string v) {
    in_.role_session_name = std::move(v);
    return *this;
  }
  // The text is wiped after it is taken.
  AssumeRoleWithWebIdentityInputBuilder& web_identity_token(std::string&& v) {
    // The parameter is an rvalue reference, so a named string has to be passed with `std::move`
    // and should not be read afterwards. `emplace` destroys any token set before.
    in_.web_identity_token.emplace(std::move(v));
    return *this;
  }
  AssumeRoleWithWebIdentityInputBuilder& provider_id(std::optional<std::string> v) {
    in_.provider_id = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityInputBuilder& policy(std::optional<std::string> v) {
    in_.policy = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityInputBuilder& policy_zrns(
      std::optional<std::vector<PolicyDescriptorType>> v) {
    in_.policy_zrns = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityInputBuilder& duration_seconds(std::optional<std::int32_t> v) {
    in_.duration_seconds = v;
    return *this;
  }
  // Moves the input out without checking it, so the result always holds a value. Call it once per
  // builder: the members left behind are moved-from.
  std::expected<AssumeRoleWithWebIdentityInput, ozm_tolvek_runtime_api::BuildError> build() {
    return std::move(in_);
  }

 private:
  AssumeRoleWithWebIdentityInput in_;
};

std::expected<ozm_tolvek_types::SdkBody, ozm_tolvek_runtime_api::SerializationError>
assume_role_with_web_identity_query_body(const AssumeRoleWithWebIdentityInput& input);
// The result is a plain `std::string` without the redaction of `Secret`, so keep it out of logs.
std::string assume_role_with_web_identity_query_text(const AssumeRoleWithWebIdentityInput& input);

// A successful parse does not promise credentials: the member is optional and has to be tested
// before use.
struct AssumeRoleWithWebIdentityOutput {
  std::optional<Credentials> credentials;
  std::optional<std::string> subject_from_web_identity_token;
  std::optional<AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> provider;
  std::optional<std::string> audience;
  std::optional<std::string> source_identity;
  std::optional<std::string> _request_id;

  void debug(DebugWriter& w) const;
};

// The client passes this function as a template argument to `ozm_sdk_common::Operation`, in the
// same place as `parse_assume_role_output`, so the two need matching parameter lists. `body` is
// only a view, and its text must stay alive during the call.
std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
parse_assume_role_with_web_identity_output(std::uint16_t status,
                                           const ozm_tolvek_runtime_api::Headers& headers,
                                           std::string_view body);

}  // namespace ozm_sdk_sts
