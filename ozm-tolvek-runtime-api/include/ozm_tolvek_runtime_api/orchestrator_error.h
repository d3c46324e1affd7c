// The failure an operation records while it runs, and how the phase it had
// reached turns it into the caller's error.
//
//   ctx.fail(OrchestratorError::connector(std::move(connector_error)));
//   ...
//   SdkError e = convert_to_sdk_error(std::move(err), Phase::Transmit, std::nullopt);
//                                   // DispatchFailure with that connector error
//
// The kind says where the failure came from; the retry classifiers read it
// (`kind()`, `as_connector()`), and nothing else decides the caller's variant.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_tolvek_runtime_api {

enum class Phase : std::uint8_t;

// The caller's error inside the orchestrator: the modeled error stays erased
// until the operation hands it back.
using OperationSdkError = SdkError<ozm_tolvek_types::TypeErasedError>;

class OrchestratorError {
 public:
  enum class Kind : std::uint8_t { Interceptor, Operation, Timeout, Connector, Response, Other };

  static OrchestratorError interceptor(InterceptorError e) {
    return OrchestratorError(Payload(std::in_place_index<0>, std::move(e)));
  }
  static OrchestratorError operation(ozm_tolvek_types::TypeErasedError e) {
    return OrchestratorError(Payload(std::in_place_index<1>, std::move(e)));
  }
  static OrchestratorError timeout(ozm_tolvek_types::BoxError e) {
    return OrchestratorError(Payload(std::in_place_index<2>, std::move(e)));
  }
  static OrchestratorError connector(ConnectorError e) {
    return OrchestratorError(Payload(std::in_place_index<3>, std::move(e)));
  }
  static OrchestratorError response(ozm_tolvek_types::BoxError e) {
    return OrchestratorError(Payload(std::in_place_index<4>, std::move(e)));
  }
  static OrchestratorError other(ozm_tolvek_types::BoxError e) {
    return OrchestratorError(Payload(std::in_place_index<5>, std::move(e)));
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  bool is_timeout() const { return kind() == Kind::Timeout; }
  bool is_response() const { return kind() == Kind::Response; }
  const InterceptorError* as_interceptor() const { return std::get_if<0>(&payload_); }
  const ozm_tolvek_types::TypeErasedError* as_operation() const {
    return std::get_if<1>(&payload_);
  }
  const ConnectorError* as_connector() const { return std::get_if<3>(&payload_); }
  // The payload as an error, whatever the kind.
  const ozm_tolvek_types::Error& payload() const;

  // OrchestratorError { kind: Connector { source: .. } }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  friend OperationSdkError convert_to_sdk_error(OrchestratorError, Phase, std::optional<Response>);
  using Payload =
      std::variant<InterceptorError, ozm_tolvek_types::TypeErasedError, ozm_tolvek_types::BoxError,
                   ConnectorError, ozm_tolvek_types::BoxError, ozm_tolvek_types::BoxError>;
  explicit OrchestratorError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

// The variant follows the kind and the phase's group (request, transmit,
// response); `response` is what the context held, released where unused.
OperationSdkError convert_to_sdk_error(OrchestratorError error, Phase phase,
                                       std::optional<Response> response);

// The retry gate's refusal without a reason.
ozm_tolvek_types::BoxError initial_request_refused_error();
// The retry gate's delay when no sleep is configured.
OrchestratorError initial_delay_without_sleep_error();

}  // namespace ozm_tolvek_runtime_api
