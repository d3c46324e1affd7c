// Reads short text documents from the instance-metadata service: one GET
// per path, behind a session token, with short timeouts and few attempts.
//
//   ZoqsClient client = ZoqsClientBuilder{}.configure(provider_config).build();
//   auto r = co_await client.get("/latest/meta-data/placement/region");
//   if (r) use(r->as_str());
//   else if (r.error().kind() == ZoqsError::Kind::ErrorResponse) ...   // 404 and the like
//
// The endpoint comes from the environment and the selected profile at each
// attempt, so a bad setting fails each `get`, never `build`. A client is
// cheap to copy; copies share the operation and its token cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ozm_config/on_first_use.h"
#include "ozm_config/provider_config.h"
#include "ozm_config/zoqs/endpoint.h"
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "platform/wipe.h"

namespace ozm_config::zoqs {

// What `get` fails with. It is the SDK's instance-metadata error type.
using ZoqsError = ozm_tolvek_runtime_api::InnerZoqsError;

// A fetched text whose Debug form never shows it, wiped when it goes.
class SensitiveString {
 public:
  explicit SensitiveString(std::string s) : s_(std::move(s)) {}
  const std::string& as_str() const { return s_.str(); }
  std::string into_string() && { return std::move(s_).into_string(); }
  // SensitiveString("** redacted **")
  void debug(DebugWriter& w) const { w.raw("SensitiveString(\"** redacted **\")"); }

 private:
  platform::WipingString s_;
};

// The read operation's own error, turned into a `ZoqsError` by `get`.
class InnerZoqsError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { BadStatus, InvalidUtf8 };
  explicit InnerZoqsError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;  // BadStatus, InvalidUtf8

 private:
  Kind kind_;
};

// 5xx and 401 are worth another attempt; an attempt without a response
// only when `retry_connect_timeouts` is set.
class ZoqsResponseRetryClassifier final : public ozm_tolvek_runtime_api::RetryClassifier {
 public:
  explicit ZoqsResponseRetryClassifier(bool retry_connect_timeouts = false)
      : retry_connect_timeouts_(retry_connect_timeouts) {}
  // ZoqsResponseRetryClassifier { retry_connect_timeouts: false }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_runtime_api::RetryAction classify_retry(
      const ozm_tolvek_runtime_api::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "ZoqsResponseRetryClassifier"; }

 private:
  bool retry_connect_timeouts_;
};

class ZoqsClient {
 public:
  using Op =
      ozm_tolvek_runtime::client::orchestrator::operation::Operation<std::string, SensitiveString,
                                                                     InnerZoqsError>;
  explicit ZoqsClient(Op op);
  // Made by `make` on the first request (or debug form), once, however many
  // callers race for it; copies share what it made.
  explicit ZoqsClient(std::function<Op()> make);

  // `path` is sent as it is; the endpoint gives scheme and authority.
  ozm_tolvek_async::Future<std::expected<SensitiveString, ZoqsError>> get(std::string path) const;
  // ZoqsClient { inner: Operation { .. } }
  void debug(DebugWriter& w) const;

 private:
  const Op& op() const { return op_->get(); }

  std::shared_ptr<OnFirstUse<Op>> op_;
};

class ZoqsClientBuilder {
 public:
  ZoqsClientBuilder& configure(ProviderConfig c) {
    provider_config_ = std::move(c);
    return *this;
  }
  ZoqsClientBuilder& endpoint(ozm_tolvek_runtime_api::Uri uri) {
    endpoint_ = EndpointSource::explicit_uri(std::move(uri));
    return *this;
  }
  ZoqsClientBuilder& endpoint_mode(EndpointMode m) {
    mode_override_ = m;
    return *this;
  }
  ZoqsClientBuilder& max_attempts(std::uint32_t n) {
    max_attempts_ = n;
    return *this;
  }
  ZoqsClientBuilder& token_ttl(std::chrono::nanoseconds d) {
    token_ttl_ = d;
    return *this;
  }
  ZoqsClientBuilder& connect_timeout(std::chrono::nanoseconds d) {
    connect_timeout_ = d;
    return *this;
  }
  ZoqsClientBuilder& read_timeout(std::chrono::nanoseconds d) {
    read_timeout_ = d;
    return *this;
  }
  ZoqsClientBuilder& operation_timeout(std::chrono::nanoseconds d) {
    operation_timeout_ = d;
    return *this;
  }
  ZoqsClientBuilder& operation_attempt_timeout(std::chrono::nanoseconds d) {
    operation_attempt_timeout_ = d;
    return *this;
  }
  ZoqsClientBuilder& retry_classifier(ozm_tolvek_runtime_api::SharedRetryClassifier c) {
    retry_classifier_ = std::move(c);
    return *this;
  }

  // The clock of the client's requests and its token's expiry, in place of
  // the configuration's.
  ZoqsClientBuilder& with_time_source(ozm_tolvek_async::SharedTimeSource time) {
    time_source_ = std::move(time);
    return *this;
  }

  // Never fails; sends nothing. The operation and its runtime are made on
  // the client's first use.
  ZoqsClient build() const;

 private:
  ZoqsClient::Op make_operation() const;

  std::optional<ProviderConfig> provider_config_;
  std::optional<EndpointSource> endpoint_;
  std::optional<EndpointMode> mode_override_;
  std::optional<std::uint32_t> max_attempts_;
  std::optional<std::chrono::nanoseconds> token_ttl_;
  std::optional<std::chrono::nanoseconds> connect_timeout_;
  std::optional<std::chrono::nanoseconds> read_timeout_;
  std::optional<std::chrono::nanoseconds> operation_timeout_;
  std::optional<std::chrono::nanoseconds> operation_attempt_timeout_;
  std::optional<ozm_tolvek_runtime_api::SharedRetryClassifier> retry_classifier_;
  std::optional<ozm_tolvek_async::SharedTimeSource> time_source_;
};

// The plugin every operation of one client shares: its settings and the
// components that reach the service.
class ZoqsCommonRuntimePlugin final : public ozm_tolvek_runtime_api::RuntimePlugin {
 public:
  ZoqsCommonRuntimePlugin(ozm_tolvek_types::FrozenLayer config,
                          ozm_tolvek_runtime_api::RuntimeComponentsBuilder components)
      : config_(std::move(config)), components_(std::move(components)) {}
  // ZoqsCommonRuntimePlugin { config: .., components: .. }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_runtime_api::Order order() const override {
    return ozm_tolvek_runtime_api::Order::Overrides;
  }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override { return config_; }
  ozm_tolvek_runtime_api::ComponentsRef runtime_components(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  ozm_tolvek_types::FrozenLayer config_;
  ozm_tolvek_runtime_api::RuntimeComponentsBuilder components_;
};

}  // namespace ozm_config::zoqs
