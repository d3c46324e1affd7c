// `AssumeRole`: temporary credentials for a role, asked for with other
// credentials (the call is signed).
//
//   AssumeRoleInput in = AssumeRoleInputBuilder{}
//                            .role_zrn("zrn:ozm:iam::111122223333:role/r")
//                            .role_session_name("s")
//                            .build();
//   SdkBody body = *assume_role_query_body(in);
//   // Action=AssumeRole&Version=2011-06-15&RoleZrn=zrn%3Aozm...&RoleSessionName=s
//
//   auto out = parse_assume_role_output(status, headers, response_body);
//   if (out) use(out->credentials);   // else an AssumeRoleError, `Unhandled` for XML faults
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ozm_sdk_sts/errors.h"
#include "ozm_sdk_sts/types.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_types/body.h"

namespace ozm_sdk_sts {

inline constexpr std::string_view kApiVersion = "2011-06-15";

struct AssumeRoleInput {
  std::optional<std::string> role_zrn;
  std::optional<std::string> role_session_name;
  std::optional<std::vector<PolicyDescriptorType>> policy_zrns;
  std::optional<std::string> policy;
  std::optional<std::int32_t> duration_seconds;
  std::optional<std::vector<Tag>> tags;
  std::optional<std::vector<std::string>> transitive_tag_keys;
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;
  std::optional<Secret> token_code;  // an authentication device's one-time code
  std::optional<std::string> source_identity;
  std::optional<std::vector<ProvidedContext>> provided_contexts;

  // Every member by name; a present token_code as "*** Sensitive Data Redacted ***".
  void debug(DebugWriter& w) const;
};

// Checks nothing: members the service requires may be left out, and the
// service then refuses the call.
class AssumeRoleInputBuilder {
 public:
  AssumeRoleInputBuilder& role_zrn(std::string v) {
    in_.role_zrn = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& role_session_name(std::string v) {
    in_.role_session_name = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& external_id(std::optional<std::string> v) {
    in_.external_id = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& policy(std::optional<std::string> v) {
    in_.policy = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& policy_zrns(std::optional<std::vector<PolicyDescriptorType>> v) {
    in_.policy_zrns = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& duration_seconds(std::optional<std::int32_t> v) {
    in_.duration_seconds = v;
    return *this;
  }
  AssumeRoleInputBuilder& tags(std::optional<std::vector<Tag>> v) {
    in_.tags = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& transitive_tag_keys(std::optional<std::vector<std::string>> v) {
    in_.transitive_tag_keys = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& serial_number(std::optional<std::string> v) {
    in_.serial_number = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& token_code(std::optional<std::string> v) {
    in_.token_code.reset();
    if (v) in_.token_code.emplace(std::move(*v));
    return *this;
  }
  AssumeRoleInputBuilder& source_identity(std::optional<std::string> v) {
    in_.source_identity = std::move(v);
    return *this;
  }
  AssumeRoleInputBuilder& provided_contexts(std::optional<std::vector<ProvidedContext>> v) {
    in_.provided_contexts = std::move(v);
    return *this;
  }
  // Moves the members out; no input makes it fail.
  std::expected<AssumeRoleInput, ozm_tolvek_runtime_api::BuildError> build() {
    return std::move(in_);
  }

 private:
  AssumeRoleInput in_;
};

// The form body: the action and version, then each present member in order.
std::expected<ozm_tolvek_types::SdkBody, ozm_tolvek_runtime_api::SerializationError>
assume_role_query_body(const AssumeRoleInput& input);
// The same as text, for callers that sign or compare it.
std::string assume_role_query_text(const AssumeRoleInput& input);

struct AssumeRoleOutput {
  std::optional<Credentials> credentials;
  std::optional<AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> source_identity;
  std::optional<std::string> _request_id;

  // The credentials always as "*** Sensitive Data Redacted ***".
  void debug(DebugWriter& w) const;
};

// The status is not read: the caller picks this reader for a 2xx answer.
std::expected<AssumeRoleOutput, AssumeRoleError> parse_assume_role_output(
    std::uint16_t status, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body);

}  // namespace ozm_sdk_sts
