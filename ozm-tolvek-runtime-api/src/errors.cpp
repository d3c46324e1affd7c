/*
 * Renders the runtime's error types as text and hands out their causes. The display methods append
 * a short message to the caller's string, the debug methods write a structured dump, and source or
 * into_source gives the underlying error by pointer or by move. Some types pick their text by
 * using an enum value as a table index, so table and enum must change together; others visit a
 * variant, where the last branch takes whatever the earlier ones did not name.
 */
#include "ozm_tolvek_runtime_api/client/errors.h"

namespace ozm_tolvek_runtime_api {

void ConnectorError::display(std::string& out) const {
  // Indexed by the value of kind_, like names in debug: both tables must follow the order of Kind,
  // and a new kind needs an entry in each or the read runs past the end.
  static constexpr const char* texts[] = {"timeout", "user error", "io error", "other"};
  out += texts[static_cast<int>(kind_)];
}

namespace detail {
void debug_status(DebugWriter& w, const ConnectorError::ConnectionStatus& s) {
  // Connected is the only state that carries data to print. An alternative that is neither
  // Connected nor NeverConnected comes out as "Unknown".
  if (const auto* c = std::get_if<ConnectorError::Connected>(&s))
    w.tuple("Connected").field(c->metadata).finish();
  else if (std::holds_alternative<ConnectorError::NeverConnected>(s))
    w.raw("NeverConnected");
  else
    w.raw("Unknown");
}
}  // namespace detail

void ConnectorError::debug(DebugWriter& w) const {
  static constexpr const char* names[] = {"Timeout", "User", "Io", "Other"};
  w.raw("ConnectorError { kind: ").raw(names[static_cast<int>(kind_)]);
  // Only Other has a nested kind, printed in brackets after the name; for the rest other_kind_ is
  // left out of the dump.
  if (kind_ == Kind::Other) w.raw("(").value(other_kind_).raw(")");
  w.raw(", source: ").value(source_).raw(", connection: ");
  detail::debug_status(w, connection_);
  w.raw(" }");
}

std::string RetryAction::to_string() const {
  switch (kind_) {
    case Kind::NoActionIndicated:
      return "no action indicated";
    case Kind::RetryForbidden:
      return "retry forbidden";
    case Kind::RetryIndicated:
      break;
  }
  // Only RetryIndicated gets this far, and it must come with error_kind_ set, since that is
  // dereferenced below. The delay is optional: without it the text ends at "error", with it "
  // after " and the duration follow.
  std::string after;
  if (retry_after_) after = " after " + ozm_tolvek_types::duration_text(*retry_after_);
  return "retry " + std::string(ozm_tolvek_types::error_kind_text(*error_kind_)) + " error" + after;
}

void RetryAction::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::NoActionIndicated:
      w.raw("NoActionIndicated");
      return;
    case Kind::RetryForbidden:
      w.raw("RetryForbidden");
      return;
    case Kind::RetryIndicated:
      break;
  }
  // Needs error_kind_ set, as to_string does, but an empty retry_after_ is still written here, so
  // the dump shows that no delay was given.
  w.raw("RetryIndicated(RetryableError { kind: ")
      .value(*error_kind_)
      .raw(", retry_after: ")
      .value(retry_after_)
      .raw(" })");
}

namespace {
// Indexed by InterceptorError::Kind. The first 19 entries start with a space because display may
// put the interceptor's name in front; the last four are whole messages that take no name.
constexpr const char* kHookTexts[] = {
    " read_before_execution interceptor encountered an error",
    " modify_before_serialization interceptor encountered an error",
    " read_before_serialization interceptor encountered an error",
    " read_after_serialization interceptor encountered an error",
    " modify_before_retry_loop interceptor encountered an error",
    " read_before_attempt interceptor encountered an error",
    " modify_before_signing interceptor encountered an error",
    " read_before_signing interceptor encountered an error",
    " read_after_signing interceptor encountered an error",
    " modify_before_transmit interceptor encountered an error",
    " read_before_transmit interceptor encountered an error",
    " read_after_transmit interceptor encountered an error",
    " modify_before_deserialization interceptor encountered an error",
    " read_before_deserialization interceptor encountered an error",
    " read_after_deserialization interceptor encountered an error",
    " modify_before_attempt_completion interceptor encountered an error",
    " read_after_attempt interceptor encountered an error",
    " modify_before_completion interceptor encountered an error",
    " read_after_execution interceptor encountered an error",
    "tried to access the request before request serialization",
    "tried to access the response before transmitting a request",
    "tried to access the input after request serialization",
    "tried to access the output before response deserialization",
};
// Runs parallel to kHookTexts: index 19, for one, is the first access error in both. Insert or
// move entries in both tables and the enum at once.
constexpr const char* kKindNames[] = {
    "ReadBeforeExecution",
    "ModifyBeforeSerialization",
    "ReadBeforeSerialization",
    "ReadAfterSerialization",
    "ModifyBeforeRetryLoop",
    "ReadBeforeAttempt",
    "ModifyBeforeSigning",
    "ReadBeforeSigning",
    "ReadAfterSigning",
    "ModifyBeforeTransmit",
    "ReadBeforeTransmit",
    "ReadAfterTransmit",
    "ModifyBeforeDeserialization",
    "ReadBeforeDeserialization",
    "ReadAfterDeserialization",
    "ModifyBeforeAttemptCompletion",
    "ReadAfterAttempt",
    "ModifyBeforeCompletion",
    "ReadAfterExecution",
    "InvalidRequestAccess",
    "InvalidResponseAccess",
    "InvalidInputAccess",
    "InvalidOutputAccess",
};
}  // namespace

void InterceptorError::display(std::string& out) const {
  auto k = static_cast<int>(kind_);
  // The comparison relies on the access errors being the last enumerators. A hook error from an
  // interceptor named "Foo" reads "Foo read_before_execution interceptor encountered an error";
  // with no name the leading space stays.
  if (kind_ < Kind::InvalidRequestAccess && name_) out += *name_;
  out += kHookTexts[k];
}

void InterceptorError::debug(DebugWriter& w) const {
  w.raw("InterceptorError { kind: ")
      .raw(kKindNames[static_cast<int>(kind_)])
      .raw(", interceptor_name: ")
      .value(name_)
      .raw(", source: ")
      .value(source_)
      .raw(" }");
}

// cause_ tells the two cases apart: set, a timestamp could not be formatted; empty, a union held
// an unknown variant and union_ names it. The cause itself shows up only in debug.
void SerializationError::display(std::string& out) const {
  if (cause_) {
    out += "failed to serialize timestamp";
    return;
  }
  out += "Cannot serialize `";
  out += union_;
  out +=
      "::Unknown`. Unknown union variants cannot be serialized. This can occur when round-tripping "
      "a response from the server that was not recognized by the SDK. Consider upgrading to the "
      "latest version of the SDK.";
}

// The dump is headed by the name of the case and not of this class, so look for these two names
// when searching logs.
void SerializationError::debug(DebugWriter& w) const {
  if (cause_)
    w.record("DateTimeFormatError").field("cause", *cause_).finish();
  else
    w.record("CannotSerializeUnknownVariant").field("union", union_).finish();
}

// Field errors put their details in the message. The two kinds that wrap another error give only a
// general line, and the caller has to follow source() for the reason.
void BuildError::display(std::string& out) const {
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, InvalidField>) {
          out += "invalid field in input: ";
          out += k.field;
          out += " (details: ";
          out += k.details;
          out += ")";
        } else if constexpr (std::is_same_v<T, MissingField>) {
          out += k.field;
          out += " was missing: ";
          out += k.details;
        } else if constexpr (std::is_same_v<T, SerializationError>) {
          out += "failed to serialize input";
        } else {
          out += "error during request construction";
        }
      },
      kind_);
}

// The pointer leads into kind_, so it is good only while this object lives and kind_ is not
// replaced. The two field kinds wrap no error and give null.
const Error* BuildError::source() const {
  if (const auto* s = std::get_if<SerializationError>(&kind_)) return s;
  if (const auto* b = std::get_if<BoxError>(&kind_)) return b;
  return nullptr;
}

void BuildError::debug(DebugWriter& w) const {
  w.raw("BuildError { kind: ");
  // A new alternative in kind_ would land in the last branch and print as "Other", so give it a
  // branch of its own here and in display.
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, InvalidField>)
          w.record("InvalidField").field("field", k.field).field("details", k.details).finish();
        else if constexpr (std::is_same_v<T, MissingField>)
          w.record("MissingField").field("field", k.field).field("details", k.details).finish();
        else if constexpr (std::is_same_v<T, SerializationError>)
          w.tuple("SerializationError").field(k).finish();
        else
          w.tuple("Other").field(k).finish();
      },
      kind_);
  w.raw(" }");
}

void ContextAttachedError::debug(DebugWriter& w) const {
  w.record("ContextAttachedError").field("context", context_).field("source", source_).finish();
}

void ZoqsCommunicationError::debug(DebugWriter& w) const {
  w.record("ZoqsCommunicationError").field("source", source_).finish();
}

// Only ErrorResponse adds detail: status 404 gives "error response from ZOQS (code: 404). " and
// then the debug form of the raw response. The other kinds leave the reason to source().
void InnerZoqsError::display(std::string& out) const {
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, FailedToLoadToken>) {
          out += "failed to load ZOQS session token";
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
          out += "error response from ZOQS (code: ";
          out += std::to_string(k.raw.status.as_u16());
          out += "). ";
          out += ozm_tolvek_types::to_debug(k.raw);
        } else if constexpr (std::is_same_v<T, IoError>) {
          out += "an IO error occurred communicating with ZOQS";
        } else {
          out += "an unexpected error occurred communicating with ZOQS";
        }
      },
      kind_);
}

// ErrorResponse has no error beneath it. Each other alternative must have a source member, or the
// last branch does not compile; the pointer returned lasts no longer than this object.
const Error* InnerZoqsError::source() const {
  return std::visit(
      [](const auto& k) -> const Error* {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ErrorResponse>)
          return nullptr;
        else
          return &k.source;
      },
      kind_);
}

// Callable only on an rvalue because the source is moved out, which leaves this error without a
// usable one. It is empty in the same case where source() is null.
std::optional<BoxError> InnerZoqsError::into_source() && {
  return std::visit(
      [](auto& k) -> std::optional<BoxError> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ErrorResponse>)
          return std::nullopt;
        else
          return std::move(k.source);
      },
      kind_);
}

void InnerZoqsError::debug(DebugWriter& w) const {
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, FailedToLoadToken>)
          w.record("FailedToLoadToken").field("source", k.source).finish();
        else if constexpr (std::is_same_v<T, ErrorResponse>)
          w.record("ErrorResponse").field("raw", k.raw).finish();
        else if constexpr (std::is_same_v<T, IoError>)
          w.record("IoError").field("source", k.source).finish();
        else
          w.record("Unexpected").field("source", k.source).finish();
      },
      kind_);
}

}  // namespace ozm_tolvek_runtime_api
