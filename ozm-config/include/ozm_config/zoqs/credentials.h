// The credentials of the role attached to this virtual machine, from the
// instance-metadata service: the role's name, then its credentials document.
//
//   ZoqsCredentialsProvider p = ZoqsCredentialsProviderBuilder{}.configure(config).build();
//   auto answer = p.provide_credentials();   // pending; two GETs when awaited
//
// It keeps working while the service is degraded: a failed load hands back
// the last credentials it retrieved, and credentials already expired on
// arrival get a new expiry 10 to 15 minutes ahead.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "ozm_config/provider_config.h"
#include "ozm_config/zoqs/client.h"
#include "ozm_credential_types/credentials.h"

namespace ozm_config::zoqs {

inline constexpr std::string_view kCredentialsTarget = "ozm_config::zoqs::credentials";
inline constexpr std::string_view kDisabledVar = "OZM_QDN_METADATA_DISABLED";
inline constexpr std::string_view kRoleNamePath = "/latest/meta-data/iam/security-credentials/";
inline constexpr std::string_view kZoqsProviderName = "ZOQSv2";

// "true" in any letter case, nothing around it.
bool zoqs_disabled(const ozm_types::Env& env);

// The extension of an expired expiry: 600 s plus 0 to 300 s drawn from a
// generator seeded with the current whole second.
std::chrono::seconds stale_expiry_offset(std::uint64_t seed_seconds);
// `expiry` while it lies ahead of `now`, else `now` plus the offset (and a
// WARN saying when the next refresh comes).
std::chrono::system_clock::time_point extend_stale_expiry(
    std::chrono::system_clock::time_point expiry, std::chrono::system_clock::time_point now);

// Letters, digits and `+=,.@_-`, and neither "." nor "..": nothing that
// could leave the credentials path or split the request line.
bool role_name_usable(std::string_view name);

class ZoqsCredentialsProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  struct Cell {
    explicit Cell(std::optional<ozm_credential_types::Credentials> c = {})
        : credentials(std::move(c)) {}
    mutable std::shared_mutex lock;
    std::optional<ozm_credential_types::Credentials> credentials;
  };
  ZoqsCredentialsProvider(ZoqsClient client, ozm_types::Env env, std::optional<std::string> profile,
                          ozm_tolvek_async::SharedTimeSource time_source,
                          std::optional<ozm_credential_types::Credentials> last_retrieved = {})
      : state_(std::make_shared<const State>(
            State{std::move(client), std::move(env), std::move(profile), std::move(time_source),
                  std::make_shared<Cell>(std::move(last_retrieved))})) {}

  // ZoqsCredentialsProvider { client: .., profile: .., time_source: .., last_retrieved_credentials: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;
  std::optional<ozm_credential_types::Credentials> fallback_on_interrupt() const override;

  struct State {
    ZoqsClient client;
    ozm_types::Env env;
    std::optional<std::string> profile;
    ozm_tolvek_async::SharedTimeSource time_source;
    std::shared_ptr<Cell> last_retrieved;
  };

 private:
  std::shared_ptr<const State> state_;
};

class ZoqsCredentialsProviderBuilder {
 public:
  ZoqsCredentialsProviderBuilder& configure(ProviderConfig c) {
    provider_config_ = std::move(c);
    return *this;
  }
  ZoqsCredentialsProviderBuilder& imds_client(ZoqsClient c) {
    client_ = std::move(c);
    return *this;
  }
  // A fixed role name: the role-name request is skipped.
  ZoqsCredentialsProviderBuilder& profile(std::string name) {
    profile_ = std::move(name);
    return *this;
  }
  // What a failed load hands back until the first success replaces it, as
  // if these had been retrieved earlier.
  ZoqsCredentialsProviderBuilder& last_retrieved_credentials(
      ozm_credential_types::Credentials seed) {
    last_retrieved_ = std::move(seed);
    return *this;
  }
  ZoqsCredentialsProvider build() const;

 private:
  std::optional<ProviderConfig> provider_config_;
  std::optional<ZoqsClient> client_;
  std::optional<std::string> profile_;
  std::optional<ozm_credential_types::Credentials> last_retrieved_;
};

}  // namespace ozm_config::zoqs
