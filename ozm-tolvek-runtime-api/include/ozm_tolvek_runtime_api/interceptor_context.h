// The state one operation carries from its invocation to its result: the
// input until it is serialized, the request, the response, the output or the
// recorded failure, the phase reached, and the request checkpoint every retry
// starts from.
//
//   InterceptorContext ctx(TypeErasedBox::make(input));
//   ctx.enter_serialization_phase();
//   ctx.set_request(serialize(*ctx.take_input()));
//   ctx.enter_before_transmit_phase();          // also saves a checkpoint
//   ...
//   ctx.fail(OrchestratorError::other(BoxError::text("no route")));
//   std::expected<Output, SdkError> r = std::move(ctx).finalize();
//
// Interceptors never see the context itself: each hook gets a view that
// offers what its phase has (interceptors.h), so reaching for the response
// before one arrived does not compile. The context belongs to one task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_runtime_api/orchestrator_error.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_tolvek_runtime_api {

using Input = ozm_tolvek_types::TypeErasedBox;
using Output = ozm_tolvek_types::TypeErasedBox;
using OutputOrError = std::expected<Output, OrchestratorError>;
// Ok(..) or Err(..)
void debug_fmt(ozm_tolvek_types::DebugWriter& w, const OutputOrError& v);

inline constexpr std::string_view kContextTarget =
    "ozm_tolvek_runtime_api::client::interceptors::context";

enum class Phase : std::uint8_t {
  BeforeSerialization,
  Serialization,
  BeforeTransmit,
  Transmit,
  BeforeDeserialization,
  Deserialization,
  AfterDeserialization,
};
std::string_view phase_name(Phase p);
inline void debug_fmt(ozm_tolvek_types::DebugWriter& w, Phase p) {
  w.raw(phase_name(p));
}

enum class RewindOutcome : std::uint8_t { NotPossible, FirstAttempt, Rewound };

class InterceptorContext {
 public:
  explicit InterceptorContext(Input input) : input_(std::move(input)) {}
  InterceptorContext(InterceptorContext&&) noexcept = default;
  InterceptorContext& operator=(InterceptorContext&&) noexcept = default;

  const Input* input() const { return input_ ? &*input_ : nullptr; }
  Input* input_mut() { return input_ ? &*input_ : nullptr; }
  std::optional<Input> take_input() { return std::exchange(input_, std::nullopt); }

  void set_request(Request&& r) { request_.emplace(std::move(r)); }
  const Request* request() const { return request_ ? &*request_ : nullptr; }
  Request* request_mut() { return request_ ? &*request_ : nullptr; }
  std::optional<Request> take_request() { return std::exchange(request_, std::nullopt); }

  void set_response(Response&& r) { response_.emplace(std::move(r)); }
  const Response* response() const { return response_ ? &*response_ : nullptr; }
  Response* response_mut() { return response_ ? &*response_ : nullptr; }
  std::optional<Response> take_response() { return std::exchange(response_, std::nullopt); }

  // Replaces what was there, output or error, without a word.
  void set_output_or_error(OutputOrError&& v) { output_or_error_.emplace(std::move(v)); }
  const OutputOrError* output_or_error() const {
    return output_or_error_ ? &*output_or_error_ : nullptr;
  }
  OutputOrError* output_or_error_mut() { return output_or_error_ ? &*output_or_error_ : nullptr; }
  bool is_failed() const { return output_or_error_ && !output_or_error_->has_value(); }

  Phase phase() const { return phase_; }
  const Request* request_checkpoint() const {
    return request_checkpoint_ ? &*request_checkpoint_ : nullptr;
  }

  void enter_serialization_phase();
  // `Save` keeps a checkpoint of the request, which must be there. `Later`
  // drops the old one and leaves the clone to `save_checkpoint`, for a caller
  // that saves it before anything can read it.
  enum class Checkpoint : std::uint8_t { Save, Later };
  void enter_before_transmit_phase(Checkpoint checkpoint = Checkpoint::Save);
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();

  // The checkpoint becomes a clone of the request, or none when its body
  // cannot be cloned (or there is no request).
  void save_checkpoint();
  // The first call only notes that it happened; later ones restore the
  // checkpoint and clear response and outcome. The bag is unused.
  RewindOutcome rewind(ozm_tolvek_types::ConfigBag& bag);
  // Records a failure; a second one replaces the first.
  void fail(OrchestratorError error);

  // The output, or the caller's error made from the recorded failure.
  std::expected<Output, OperationSdkError> finalize() &&;

 private:
  void enter(Phase p, std::string_view text);

  std::optional<Input> input_;
  std::optional<Request> request_;
  std::optional<Request> request_checkpoint_;
  std::optional<Response> response_;
  std::optional<OutputOrError> output_or_error_;
  Phase phase_ = Phase::BeforeSerialization;
  bool first_rewind_done_ = false;
};

}  // namespace ozm_tolvek_runtime_api
