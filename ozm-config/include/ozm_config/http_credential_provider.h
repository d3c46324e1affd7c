// Temporary credentials from a plain HTTP or HTTPS credentials endpoint: one
// GET per attempt, the answer read as a credentials document.
//
//   HttpCredentialProviderBuilder b;
//   b.configure(provider_config);
//   HttpCredentialProvider p = b.build("QbsContainer", "http://127.0.0.1:8080/", "/creds");
//   CredentialsResult c = co_await p.fetch_credentials(token);   // token: the authorization value
//
// With a sleep implementation configured it retries 5xx answers, timeouts,
// broken connections and a 2xx body that is no credentials document (three
// attempts in all); without one it makes one attempt. The body never reaches
// the logs, and the authorization value appears in no error or Debug form.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_config/provider_config.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"
#include "ozm_tolvek_runtime_api/dns.h"
#include "ozm_tolvek_runtime_api/http/headers.h"

namespace ozm_config {

using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;

// The operation's input: the authorization value to present, if any.
struct HttpProviderAuth {
  std::optional<ozm_tolvek_runtime_api::HeaderValue> auth;
  // HttpProviderAuth { auth: Some("** redacted **") }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// A 2xx answer whose body could not be read is worth another attempt.
class HttpCredentialRetryClassifier final : public ozm_tolvek_runtime_api::RetryClassifier {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("HttpCredentialRetryClassifier");
  }
  ozm_tolvek_runtime_api::RetryAction classify_retry(
      const ozm_tolvek_runtime_api::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
};

// The response function: a non-2xx status, a body that is not UTF-8 or not a
// document, or an error reply become the CredentialsError the caller sees.
std::expected<Credentials, CredentialsError> parse_http_credentials_response(
    std::string_view provider_name, const ozm_tolvek_runtime_api::Response& response);

class HttpCredentialProvider {
 public:
  using Op =
      ozm_tolvek_runtime::client::orchestrator::operation::Operation<HttpProviderAuth, Credentials,
                                                                     CredentialsError>;
  explicit HttpCredentialProvider(Op op) : operation_(std::move(op)) {}

  ozm_tolvek_async::Future<CredentialsResult> fetch_credentials(
      std::optional<ozm_tolvek_runtime_api::HeaderValue> auth) const;
  // HttpCredentialProvider { operation: Operation { .. } }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  Op operation_;
};

class HttpCredentialProviderBuilder {
 public:
  HttpCredentialProviderBuilder& configure(const ProviderConfig& config) {
    provider_config_ = config;
    return *this;
  }
  HttpCredentialProviderBuilder& connect_timeout(std::chrono::nanoseconds d) {
    connect_timeout_ = d;
    return *this;
  }
  HttpCredentialProviderBuilder& read_timeout(std::chrono::nanoseconds d) {
    read_timeout_ = d;
    return *this;
  }
  // Connections look names up here only: the addresses a caller checked,
  // reached directly over plain http (credential_route.h).
  HttpCredentialProviderBuilder& resolver(ozm_tolvek_runtime_api::SharedDnsResolver dns) {
    resolver_ = std::move(dns);
    return *this;
  }

  // The clock of the provider's requests, in place of the configuration's.
  HttpCredentialProviderBuilder& with_time_source(ozm_tolvek_async::SharedTimeSource time) {
    time_source_ = std::move(time);
    return *this;
  }

  // `provider_name` is static text; `endpoint` is scheme, authority and "/";
  // `path` the path and query under it. Sends nothing.
  HttpCredentialProvider build(std::string_view provider_name, std::string endpoint,
                               std::string path) const;

 private:
  std::optional<ProviderConfig> provider_config_;
  std::chrono::nanoseconds connect_timeout_ = std::chrono::seconds(2);
  std::chrono::nanoseconds read_timeout_ = std::chrono::seconds(5);
  std::optional<ozm_tolvek_runtime_api::SharedDnsResolver> resolver_;
  std::optional<ozm_tolvek_async::SharedTimeSource> time_source_;
};

}  // namespace ozm_config
