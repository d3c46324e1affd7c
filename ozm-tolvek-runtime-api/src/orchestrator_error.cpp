/*
 * Holds the payload of a failed operation as one of six alternatives and turns it into the error a
 * caller receives. The conversion weighs the kind of error, the phase it arose in and, for some
 * kinds, whether a response had arrived. The payload and any response that is used are moved into
 * the result. Two helpers build the errors for a retry strategy that refuses the first request, or
 * delays it with no sleep implementation set.
 */
#include "ozm_tolvek_runtime_api/orchestrator_error.h"

#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

namespace {

enum class Group { Request, Transmit, Response };

// Phases not listed, including one added later, fall into Response, where convert_to_sdk_error
// demands a response for interceptor and other errors.
Group group_of(Phase p) {
  switch (p) {
    case Phase::BeforeSerialization:
    case Phase::Serialization:
      return Group::Request;
    case Phase::BeforeTransmit:
    case Phase::Transmit:
      return Group::Transmit;
    default:
      return Group::Response;
  }
}

// Looked up by the variant's index, so the names must stay in the order of the alternatives of
// payload_.
constexpr std::string_view kKindNames[] = {"Interceptor", "Operation", "Timeout",
                                           "Connector",   "Response",  "Other"};

// A connector error of kind Other, status Unknown, around `e`.
ConnectorError new_connector_error(BoxError e) {
  return ConnectorError::other(std::move(e), std::nullopt);
}

// Moves the response out, so it can be used once per response; a missing one breaks the invariant
// instead of giving an error value.
Response needed(std::optional<Response>& r) {
  if (!r) ozm_tolvek_types::invariant("phase has a response");
  return std::move(*r);
}

}  // namespace

const ozm_tolvek_types::Error& OrchestratorError::payload() const {
  return std::visit([](const auto& p) -> const ozm_tolvek_types::Error& { return p; }, payload_);
}

void OrchestratorError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.raw("OrchestratorError { kind: ").raw(kKindNames[payload_.index()]);
  w.raw(kind() == Kind::Operation ? " { err: " : " { source: ");
  payload().debug(w);
  w.raw(" } }");
}

OperationSdkError convert_to_sdk_error(OrchestratorError error, Phase phase,
                                       std::optional<Response> response) {
  using E = OperationSdkError;
  const Group g = group_of(phase);
  switch (error.kind()) {
    case OrchestratorError::Kind::Interceptor: {
      BoxError boxed(std::get<0>(std::move(error.payload_)));
      if (g == Group::Request) return E::construction_failure(std::move(boxed));
      // A transmit phase may or may not have a response yet. With one, the failure is reported
      // along with it; without one, it counts as a failed dispatch.
      if (g == Group::Transmit) {
        if (response) return E::response_error(std::move(boxed), std::move(*response));
        return E::dispatch_failure(new_connector_error(std::move(boxed)));
      }
      return E::response_error(std::move(boxed), needed(response));
    }
    case OrchestratorError::Kind::Operation:
      return E::service_error(std::get<1>(std::move(error.payload_)), needed(response));
    case OrchestratorError::Kind::Timeout:
      return E::timeout_error(std::get<2>(std::move(error.payload_)));
    case OrchestratorError::Kind::Connector:
      return E::dispatch_failure(std::get<3>(std::move(error.payload_)));
    case OrchestratorError::Kind::Response:
      return E::response_error(std::get<4>(std::move(error.payload_)), needed(response));
    case OrchestratorError::Kind::Other: {
      BoxError source = std::get<5>(std::move(error.payload_));
      if (g == Group::Request) return E::construction_failure(std::move(source));
      if (g == Group::Response) return E::response_error(std::move(source), needed(response));
      // Tried before the response is looked at, so a boxed connector error is passed on unwrapped
      // as a dispatch failure even if a response exists.
      auto connector = std::move(source).downcast<ConnectorError>();
      if (connector) return E::dispatch_failure(std::move(*connector));
      // The downcast consumed the box; on a mismatch its error side hands the original back.
      source = std::move(connector).error();
      if (response) return E::response_error(std::move(source), std::move(*response));
      return E::dispatch_failure(new_connector_error(std::move(source)));
    }
  }
  ozm_tolvek_types::invariant("every kind is handled");
}

BoxError initial_request_refused_error() {
  return BoxError::text(
      "the retry strategy indicates that an initial request shouldn't be made, but it didn't "
      "specify why");
}

OrchestratorError initial_delay_without_sleep_error() {
  return OrchestratorError::other(
      BoxError::text("the retry strategy requested a delay before sending the initial request, "
                     "but no 'async sleep' implementation was set"));
}

}  // namespace ozm_tolvek_runtime_api
