// The errors that several SDK layers share. Each is an `Error` (Display,
// Debug, source; ozm_tolvek_types/error.h): Display names the error alone
// and the cause is its source.
//
//   SdkError<ServiceFault> e = SdkError<ServiceFault>::dispatch_failure(
//       ConnectorError::timeout(BoxError(io_error)));
//   e.to_string();                      // "dispatch failure"
//   error_with_sources(e);              // "dispatch failure: timeout: <io text>"
//   if (auto* c = e.as_dispatch_failure(); c && c->is_timeout()) ...
//
//   RetryAction::retryable_error(ErrorKind::TransientError, 2s).to_string();
//                                       // "retry transient error error after 2s"
//   InterceptorError::modify_before_signing(BoxError(err)).with_name("Signer");
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_runtime_api/client/connection.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/error_metadata.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::Error;
using ozm_tolvek_types::ErrorKind;

// A failure below the HTTP layer, told by two independent facts: the kind, fixed by the factory
// that made the error, and what is known of the connection, which may be added afterwards. The
// constructor is private, so an error from the factories starts with a boxed cause.
class ConnectorError final : public Error {
 public:
  enum class Kind { Timeout, User, Io, Other };
  // Keeping the metadata with the error lets a handler reach `poison()` on the connection after
  // the request has failed.
  struct Connected {
    ConnectionMetadata metadata;
  };
  struct NeverConnected {};
  struct Unknown {};
  using ConnectionStatus = std::variant<Connected, NeverConnected, Unknown>;

  static ConnectorError timeout(BoxError source) {
    return {Kind::Timeout, std::nullopt, std::move(source)};
  }
  static ConnectorError user(BoxError source) {
    return {Kind::User, std::nullopt, std::move(source)};
  }
  static ConnectorError io(BoxError source) { return {Kind::Io, std::nullopt, std::move(source)}; }
  // `kind` may be nullopt when the cause has no known classification.
  static ConnectorError other(BoxError source, std::optional<ErrorKind> kind) {
    return {Kind::Other, kind, std::move(source)};
  }
  // Callable on an rvalue only, for chaining after a factory. It returns a reference to the same
  // object, so store the result by value: a reference bound to a chained temporary would dangle
  // after the statement.
  ConnectorError&& with_connection(ConnectionStatus status) && {
    connection_ = std::move(status);
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_user() const { return kind_ == Kind::User; }
  bool is_io() const { return kind_ == Kind::Io; }
  bool is_other() const { return kind_ == Kind::Other; }
  // The error kind an Other carries.
  std::optional<ErrorKind> as_other() const {
    // Nullopt has two meanings here: the error is not an Other, or it is an Other made without a
    // kind. Use `is_other()` to tell them apart.
    return kind_ == Kind::Other ? other_kind_ : std::nullopt;
  }
  const ConnectionStatus& connection() const { return connection_; }
  // Points into this error, so it is valid only while the error lives and its status is not
  // replaced. Both NeverConnected and Unknown give nullptr.
  const ConnectionMetadata* connection_metadata() const {
    auto* c = std::get_if<Connected>(&connection_);
    return c ? &c->metadata : nullptr;
  }

  void display(std::string& out) const override;  // "timeout", "user error", "io error", "other"
  void debug(DebugWriter& w) const override;
  // The box is itself an Error and is a direct member, so the pointer is not null and lives as
  // long as this object.
  const Error* source() const override { return &source_; }
  // Moves the cause out, which is why it needs an rvalue; read the kind and the connection before
  // giving the error up.
  BoxError into_source() && { return std::move(source_); }

 private:
  ConnectorError(Kind k, std::optional<ErrorKind> ok, BoxError s)
      : kind_(k), other_kind_(ok), source_(std::move(s)) {}
  Kind kind_;
  std::optional<ErrorKind> other_kind_;
  BoxError source_;
  // None of the factories takes a status, so an error says Unknown until `with_connection`
  // replaces it.
  ConnectionStatus connection_ = Unknown{};
};

namespace detail {
void debug_status(DebugWriter& w, const ConnectorError::ConnectionStatus& s);
}

// The failure of one operation. E is the operation's modeled error.
template <typename E, typename R = Response>
class SdkError final : public Error {
 public:
  // Every alternative calls its cause `source`, because `source()` and the debug overloads read
  // that name. Only ResponseError and ServiceError also hold the raw response.
  struct ConstructionFailure {
    BoxError source;
  };
  struct TimeoutError {
    BoxError source;
  };
  struct DispatchFailure {
    ConnectorError source;
  };
  struct ResponseError {
    BoxError source;
    R raw;
  };
  struct ServiceError {
    // The modeled error is stored by value and not boxed, so `as_service_error()` can return it
    // with its own type.
    E source;
    R raw;
  };
  using Variant =
      std::variant<ConstructionFailure, TimeoutError, DispatchFailure, ResponseError, ServiceError>;

  static SdkError construction_failure(BoxError s) {
    return SdkError(ConstructionFailure{std::move(s)});
  }
  static SdkError timeout_error(BoxError s) { return SdkError(TimeoutError{std::move(s)}); }
  static SdkError dispatch_failure(ConnectorError s) {
    return SdkError(DispatchFailure{std::move(s)});
  }
  static SdkError response_error(BoxError s, R raw) {
    return SdkError(ResponseError{std::move(s), std::move(raw)});
  }
  static SdkError service_error(E s, R raw) {
    return SdkError(ServiceError{std::move(s), std::move(raw)});
  }

  const Variant& variant() const { return v_; }
  // The mutable form lets a caller move parts out, such as the raw response. Putting another
  // alternative in invalidates pointers obtained earlier from the accessors.
  Variant& variant() { return v_; }
  const ConnectorError* as_dispatch_failure() const {
    auto* d = std::get_if<DispatchFailure>(&v_);
    return d ? &d->source : nullptr;
  }
  const E* as_service_error() const {
    auto* s = std::get_if<ServiceError>(&v_);
    return s ? &s->source : nullptr;
  }
  // Two alternatives carry a response, so both are tried; nullptr means that the failure holds
  // none. The pointer refers into this error.
  const R* raw_response() const {
    if (auto* r = std::get_if<ResponseError>(&v_)) return &r->raw;
    if (auto* s = std::get_if<ServiceError>(&v_)) return &s->raw;
    return nullptr;
  }

  void display(std::string& out) const override {
    // Indexed by the variant's position, so the order must match the alternatives of `Variant`:
    // DispatchFailure is at index 2 and gets "dispatch failure". A new alternative needs a text at
    // the same place, or the lookup reads the wrong entry or runs past the end.
    static constexpr const char* texts[] = {"failed to construct request", "request has timed out",
                                            "dispatch failure", "response error", "service error"};
    out += texts[v_.index()];
  }
  const Error* source() const override {
    // The one lambda serves BoxError, ConnectorError and E alike by converting each address to
    // `const Error*`. E must therefore derive publicly from Error, or the template does not
    // compile.
    return std::visit([](const auto& r) -> const Error* { return &r.source; }, v_);
  }
  void debug(DebugWriter& w) const override {
    // Overload resolution picks the writer for the held alternative, so an alternative added to
    // `Variant` needs its own `debug_variant`.
    std::visit([&](const auto& r) { debug_variant(w, r); }, v_);
  }

 private:
  explicit SdkError(Variant v) : v_(std::move(v)) {}

  static void debug_variant(DebugWriter& w, const ConstructionFailure& r) {
    wrap(w, "ConstructionFailure", r.source);
  }
  static void debug_variant(DebugWriter& w, const TimeoutError& r) {
    wrap(w, "TimeoutError", r.source);
  }
  static void debug_variant(DebugWriter& w, const DispatchFailure& r) {
    wrap(w, "DispatchFailure", r.source);
  }
  static void debug_variant(DebugWriter& w, const ResponseError& r) {
    // The name is written twice on purpose of the format, once for the variant and once for the
    // record inside it: `ResponseError(ResponseError { source: .., raw: .. })`.
    w.raw("ResponseError(");
    w.record("ResponseError").field("source", r.source).field("raw", r.raw).finish();
    w.raw(")");
  }
  static void debug_variant(DebugWriter& w, const ServiceError& r) {
    w.raw("ServiceError(");
    w.record("ServiceError").field("source", r.source).field("raw", r.raw).finish();
    w.raw(")");
  }
  // Writes the same doubled form for the alternatives that have only a source; S is BoxError or
  // ConnectorError.
  template <typename S>
  static void wrap(DebugWriter& w, const char* name, const S& source) {
    w.raw(name).raw("(");
    w.record(name).field("source", source).finish();
    w.raw(")");
  }

  Variant v_;
};

// A verdict on retrying after a failure. The error kind and the delay are filled in only by
// `retryable_error`, so both are nullopt for the other two kinds.
class RetryAction {
 public:
  enum class Kind { NoActionIndicated, RetryIndicated, RetryForbidden };
  static RetryAction no_action_indicated() { return RetryAction(Kind::NoActionIndicated); }
  static RetryAction retry_forbidden() { return RetryAction(Kind::RetryForbidden); }
  // Leaving out `retry_after` means that no particular delay was asked for, which differs from a
  // delay of zero.
  static RetryAction retryable_error(
      ErrorKind k, std::optional<std::chrono::nanoseconds> retry_after = std::nullopt) {
    RetryAction a(Kind::RetryIndicated);
    a.error_kind_ = k;
    a.retry_after_ = retry_after;
    return a;
  }

  Kind kind() const { return kind_; }
  std::optional<ErrorKind> error_kind() const { return error_kind_; }
  std::optional<std::chrono::nanoseconds> retry_after() const { return retry_after_; }
  // Compares all three fields, so two retry verdicts with the same error kind but delays of 2s and
  // 3s are unequal.
  friend bool operator==(const RetryAction&, const RetryAction&) = default;

  // "no action indicated", "retry forbidden", "retry <kind> error[ after <d>]"
  std::string to_string() const;
  void debug(DebugWriter& w) const;

 private:
  explicit RetryAction(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<ErrorKind> error_kind_;
  std::optional<std::chrono::nanoseconds> retry_after_;
};

// An error tied to one interceptor stage or to a wrong access to the context. The kind is set at
// construction, while the interceptor's name and the cause are both optional.
class InterceptorError final : public Error {
 public:
  // The names down to ReadAfterExecution stand for stages around an execution and its attempts;
  // the Invalid...Access kinds say instead which piece of data was asked for.
  enum class Kind {
    ReadBeforeExecution,
    ModifyBeforeSerialization,
    ReadBeforeSerialization,
    ReadAfterSerialization,
    ModifyBeforeRetryLoop,
    ReadBeforeAttempt,
    ModifyBeforeSigning,
    ReadBeforeSigning,
    ReadAfterSigning,
    ModifyBeforeTransmit,
    ReadBeforeTransmit,
    ReadAfterTransmit,
    ModifyBeforeDeserialization,
    ReadBeforeDeserialization,
    ReadAfterDeserialization,
    ModifyBeforeAttemptCompletion,
    ReadAfterAttempt,
    ModifyBeforeCompletion,
    ReadAfterExecution,
    InvalidRequestAccess,
    InvalidResponseAccess,
    InvalidInputAccess,
    InvalidOutputAccess,
  };

  // Not explicit, so a bare Kind converts to an error without a cause.
  InterceptorError(Kind k, std::optional<BoxError> source = std::nullopt)
      : kind_(k), source_(std::move(source)) {}
  // Names the interceptor afterwards, so the code that raises the error need not know it. Like
  // other rvalue chains it returns the same object, to be stored by value.
  InterceptorError&& with_name(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& interceptor_name() const { return name_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  Kind kind_;
  std::optional<std::string> name_;
  std::optional<BoxError> source_;
};

// Takes one of two forms, depending on the factory: an unknown union variant, which records the
// union's name and has no cause, or a date-time failure, which has only a cause.
class SerializationError final : public Error {
 public:
  // The name is kept as a view and not copied, so it must outlive the error; a string literal
  // does.
  static SerializationError cannot_serialize_unknown_variant(std::string_view union_name) {
    SerializationError e;
    e.union_ = union_name;
    return e;
  }
  static SerializationError date_time_format_error(BoxError cause) {
    SerializationError e;
    e.cause_.emplace(std::move(cause));
    return e;
  }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  // Null for an unknown variant, since nothing beneath it failed.
  const Error* source() const override { return cause_ ? &*cause_ : nullptr; }

 private:
  SerializationError() = default;
  std::string_view union_;
  std::optional<BoxError> cause_;
};

// A failure to build a request or one of its inputs, held as exactly one of four alternatives.
// Field names are views, so callers must pass text that outlives the error.
class BuildError final : public Error {
 public:
  // `details` is owned here, so it may be composed at run time, for instance with the rejected
  // value in it.
  static BuildError invalid_field(std::string_view field, std::string details) {
    return BuildError(InvalidField{field, std::move(details)});
  }
  // Unlike `invalid_field`, this keeps `details` as a view too; a temporary string passed here
  // would leave it dangling.
  static BuildError missing_field(std::string_view field, std::string_view details) {
    return BuildError(MissingField{field, details});
  }
  // Stored with its own type and not boxed, so the alternative itself tells a serialization
  // failure from any other cause.
  static BuildError serialization(SerializationError e) { return BuildError(std::move(e)); }
  static BuildError other(BoxError e) { return BuildError(std::move(e)); }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;  // BuildError { kind: .. }
  const Error* source() const override;

 private:
  struct InvalidField {
    std::string_view field;
    std::string details;
  };
  struct MissingField {
    std::string_view field;
    std::string_view details;
  };
  using Kind = std::variant<InvalidField, MissingField, SerializationError, BoxError>;
  explicit BuildError(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};

// A context text in front of an optional cause.
class ContextAttachedError final : public Error {
 public:
  explicit ContextAttachedError(std::string context, std::optional<BoxError> source = std::nullopt)
      : context_(std::move(context)), source_(std::move(source)) {}
  // Appends the context alone; a reader who also wants the cause must follow `source()`.
  void display(std::string& out) const override { out += context_; }
  void debug(DebugWriter& w) const override;
  const Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  std::string context_;
  std::optional<BoxError> source_;
};

// The cause is mandatory, so `source()` is not null; the display text is fixed and does not
// include it.
class ZoqsCommunicationError final : public Error {
 public:
  explicit ZoqsCommunicationError(BoxError source) : source_(std::move(source)) {}
  void display(std::string& out) const override { out += "could not communicate with ZOQS"; }
  void debug(DebugWriter& w) const override;
  const Error* source() const override { return &source_; }

 private:
  BoxError source_;
};

// The inner error of the instance-metadata client.
class InnerZoqsError final : public Error {
 public:
  // `source` is the SdkError of the session-token request.
  static InnerZoqsError failed_to_load_token(BoxError source) {
    return InnerZoqsError(FailedToLoadToken{std::move(source)});
  }
  // Takes over the whole response, which stays readable through `response()`; no error object goes
  // with it.
  static InnerZoqsError error_response(Response raw) {
    return InnerZoqsError(ErrorResponse{std::move(raw)});
  }
  static InnerZoqsError io_error(BoxError source) {
    return InnerZoqsError(IoError{std::move(source)});
  }
  static InnerZoqsError unexpected(BoxError source) {
    return InnerZoqsError(Unexpected{std::move(source)});
  }

  enum class Kind { FailedToLoadToken, ErrorResponse, IoError, Unexpected };
  // Casts the variant's index, so Kind and Payload must list their entries in the same order: an
  // ErrorResponse sits at index 1 and Kind::ErrorResponse is 1. Reordering only one of them still
  // compiles but reports wrong kinds.
  Kind kind() const { return static_cast<Kind>(kind_.index()); }
  // The raw response of `ErrorResponse`, else nullptr.
  const Response* response() const {
    auto* r = std::get_if<ErrorResponse>(&kind_);
    return r ? &r->raw : nullptr;
  }
  // The held error of every kind but `ErrorResponse`.
  std::optional<BoxError> into_source() &&;

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const override;

 private:
  // This struct, IoError and Unexpected have the same shape but stay separate types, so that the
  // variant can tell which kind it holds.
  struct FailedToLoadToken {
    BoxError source;
  };
  struct ErrorResponse {
    Response raw;
  };
  struct IoError {
    BoxError source;
  };
  struct Unexpected {
    BoxError source;
  };
  using Payload = std::variant<FailedToLoadToken, ErrorResponse, IoError, Unexpected>;
  explicit InnerZoqsError(Payload k) : kind_(std::move(k)) {}
  Payload kind_;
};

}  // namespace ozm_tolvek_runtime_api
