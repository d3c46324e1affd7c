// Temporary credentials from the credentials endpoint a container platform
// offers the processes it runs.
//
//   QbsCredentialsProvider p = QbsCredentialsProviderBuilder{}.configure(config).build();
//   auto answer = p.provide_credentials();   // pending; one GET per attempt when awaited
//
// The first load picks the endpoint for good: a relative URI under the
// platform's link-local address, or a full URI that passed the address
// check (a host name is then pinned to the addresses it was checked with).
// The authorization token, from a file or a variable, is read at every load.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_config/http_credential_provider.h"
#include "ozm_config/provider_config.h"
#include "ozm_config/qbs/full_uri.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_async/sync.h"

namespace ozm_config::qbs {

inline constexpr std::string_view kRelativeUriVar = "OZM_CONTAINER_CREDENTIALS_RELATIVE_URI";
inline constexpr std::string_view kFullUriVar = "OZM_CONTAINER_CREDENTIALS_FULL_URI";
inline constexpr std::string_view kTokenFileVar = "OZM_CONTAINER_AUTHORIZATION_TOKEN_FILE";
inline constexpr std::string_view kTokenVar = "OZM_CONTAINER_AUTHORIZATION_TOKEN";
inline constexpr std::string_view kQbsProviderName = "QbsContainer";

// Why the endpoint cannot be used; kept for the provider's life.
class ContainerEndpointConfigError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { InvalidRelativeUri, InvalidFullUri, InvalidAuthToken, NotConfigured };
  static ContainerEndpointConfigError invalid_relative_uri(ozm_tolvek_types::BoxError err,
                                                           std::string uri) {
    return {Kind::InvalidRelativeUri, std::move(err), std::move(uri)};
  }
  static ContainerEndpointConfigError invalid_full_uri(InvalidFullUriError err, std::string uri) {
    return {Kind::InvalidFullUri, ozm_tolvek_types::BoxError(std::move(err)), std::move(uri)};
  }
  // The token itself is never kept.
  static ContainerEndpointConfigError invalid_auth_token(ozm_tolvek_types::BoxError err) {
    return {Kind::InvalidAuthToken, std::move(err), {}};
  }
  static ContainerEndpointConfigError not_configured() {
    return {Kind::NotConfigured, std::nullopt, {}};
  }
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  // InvalidFullUri { err: .., uri: ".." }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // The display already ends in the wrapped error's text, so it is given
  // here and not as a source, which would print it twice in a chain.
  const ozm_tolvek_types::Error* wrapped() const { return err_ ? &*err_ : nullptr; }

 private:
  ContainerEndpointConfigError(Kind k, std::optional<ozm_tolvek_types::BoxError> e, std::string u)
      : kind_(k), err_(std::move(e)), uri_(std::move(u)) {}
  Kind kind_;
  std::optional<ozm_tolvek_types::BoxError> err_;
  std::string uri_;
};

// The relative URI under the platform's base endpoint, or why it is unusable.
std::expected<ozm_tolvek_runtime_api::Uri, ContainerEndpointConfigError>
resolve_relative_container_uri(std::string_view value);

// What the first load decided.
struct NotConfigured {};
using ContainerEndpointState =
    std::variant<HttpCredentialProvider, NotConfigured, ContainerEndpointConfigError>;

class QbsCredentialsProviderBuilder {
 public:
  QbsCredentialsProviderBuilder& configure(ProviderConfig c) {
    provider_config_ = std::move(c);
    return *this;
  }
  // Looks up the host of a full URI; the system's resolver when unset.
  QbsCredentialsProviderBuilder& dns(ozm_tolvek_runtime_api::SharedDnsResolver d) {
    dns_ = std::move(d);
    return *this;
  }
  class QbsCredentialsProvider build() const;

  std::optional<ProviderConfig> provider_config_;
  std::optional<ozm_tolvek_runtime_api::SharedDnsResolver> dns_;
};

class QbsCredentialsProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  // QbsCredentialsProvider { inner: .., env: .., fs: .., builder: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

  struct Shared {
    Shared(ozm_types::Env e, ozm_types::Fs f, QbsCredentialsProviderBuilder b)
        : env(std::move(e)), fs(std::move(f)), builder(std::move(b)) {}
    ozm_tolvek_async::AsyncOnceCell<ContainerEndpointState> inner;
    ozm_types::Env env;
    ozm_types::Fs fs;
    QbsCredentialsProviderBuilder builder;
  };

 private:
  friend class QbsCredentialsProviderBuilder;
  explicit QbsCredentialsProvider(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace ozm_config::qbs
