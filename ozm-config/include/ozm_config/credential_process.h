// Credentials from an external command, the profile's `credential_process`:
// run through `/bin/sh -c`, its standard output read as one JSON record.
//
//   CredentialProcessProvider p(SensitiveCommand(std::string(value)), profile_account_id);
//   auto load = p.provide_credentials();
//   CredentialsResult r = co_await std::move(load).future();
//   // {"Version":1,"AccessKeyId":"..","SecretAccessKey":"..","Expiration":"2030-01-01T00:00:00Z"}
//
// The child inherits our environment, working folder and standard input
// (it may ask its user for a second factor, so there is no time limit) and
// no other descriptor; it leads a process group of its own. No thread is
// held while it runs. Each of its two output streams may carry at most
// 1 MiB: beyond that its group is killed and the load fails. A load that
// is abandoned (cancelled, timed out, dropped) kills the group and reaps
// the child. Of the standard error only the first 4 KiB reach the error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_config/json_credentials.h"
#include "ozm_config/sensitive_command.h"
#include "ozm_credential_types/credentials.h"

namespace ozm_config {

inline constexpr std::string_view kCredentialProcessTarget = "ozm_config::credential_process";
inline constexpr std::size_t kProcessOutputCap = std::size_t{1} << 20;
inline constexpr std::size_t kStderrInErrorCap = 4096;

// The reader's error: the one the credentials document readers share.
using JsonCredentialsError = CredentialsDocumentError;

// The record's six slots; `account_id` comes in holding the profile's.
struct CredentialProcessSlots {
  std::optional<std::int32_t> version;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> expiration;
  std::optional<std::string> account_id;
  // The three secrets are wiped.
  ~CredentialProcessSlots();
};

// One object, nothing but white space after it; keys in any ASCII case;
// values of another JSON type ignored; the last occurrence wins.
std::expected<void, JsonCredentialsError> parse_credential_process_output(
    std::string_view output, CredentialProcessSlots& slots);

std::expected<std::chrono::system_clock::time_point, JsonCredentialsError>
parse_credential_process_expiration(std::string_view text);

// Provider "CredentialProcess"; the record's `AccountId` over the profile's.
std::expected<ozm_credential_types::Credentials, JsonCredentialsError>
credential_process_output_to_credentials(std::string_view output,
                                         std::optional<std::string> profile_account_id);

class CredentialProcessProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  CredentialProcessProvider(SensitiveCommand command, std::optional<std::string> profile_account_id)
      : command_(std::move(command)), profile_account_id_(std::move(profile_account_id)) {}

  const SensitiveCommand& command() const { return command_; }
  const std::optional<std::string>& profile_account_id() const { return profile_account_id_; }

  // CredentialProcessProvider { command: "tool ** arguments redacted **", profile_account_id: None }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  SensitiveCommand command_;
  std::optional<std::string> profile_account_id_;
};

// The load itself; the command and the account id are copied in.
ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult> run_credential_process(
    const CredentialProcessProvider& provider);

}  // namespace ozm_config
