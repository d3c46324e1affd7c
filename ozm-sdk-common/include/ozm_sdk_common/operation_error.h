// The shape every client's operation errors share: a variant of the modeled
// exception records and, last, `Unhandled`; the records themselves; and the
// mapping of an error response onto them. A client package names its
// records and lists them per operation:
//
//   OZM_SDK_MODELED_EXCEPTION(UnauthorizedException)
//   class GetRoleCredentialsError final
//       : public OperationError<GetRoleCredentialsError, ..., UnauthorizedException> {
//    public:
//     using OperationError::OperationError;
//   };
//   return map_error_response<GetRoleCredentialsError>(
//       start_error_mapping(body, headers), body, read_record);   // read_record(body, record)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ozm_sdk_common/json_errors.h"

namespace ozm_sdk_common {

// A record's tag may give the code that selects it and the name its display
// starts with; both default to its name.
template <typename Tag>
constexpr std::string_view exception_code() {
  if constexpr (requires { Tag::kCode; })
    return Tag::kCode;
  else
    return Tag::kName;
}
template <typename Tag>
constexpr std::string_view exception_display() {
  if constexpr (requires { Tag::kDisplay; })
    return Tag::kDisplay;
  else
    return Tag::kName;
}

// The fields a record holds before `message`; none by default.
struct NoExceptionFields {
  void debug_fields(DebugWriter::Record&) const {}
};
// The OAuth error identifier and description a token service sends.
struct OauthExceptionFields {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  void debug_fields(DebugWriter::Record& r) const {
    r.field("error", error).field("error_description", error_description);
  }
};

// One modeled exception: its name, then ": " and the message when there is one.
template <typename Tag, typename Fields = NoExceptionFields>
class ModeledException final : public ozm_tolvek_types::Error, public Fields {
 public:
  static constexpr std::string_view kName = Tag::kName;
  static constexpr std::string_view kCode = exception_code<Tag>();
  static constexpr std::string_view kDisplay = exception_display<Tag>();
  std::optional<std::string> message;
  ErrorMetadata meta;

  void display(std::string& out) const override {
    out += kDisplay;
    if (message) {
      out += ": ";
      out += *message;
    }
  }
  // UnauthorizedException { message: None, meta: ErrorMetadata { .. } }
  void debug(DebugWriter& w) const override {
    auto r = w.record(kName);
    Fields::debug_fields(r);
    r.field("message", message).field("meta", meta).finish();
  }
};

// Declares the record `Name` in the enclosing namespace, so that each client
// has its own type of a name two clients share; a second argument gives the
// fields before `message`.
#define OZM_SDK_MODELED_EXCEPTION(Name, ...)         \
  struct Name##Tag {                                 \
    static constexpr std::string_view kName = #Name; \
  };                                                 \
  using Name = ::ozm_sdk_common::ModeledException<Name##Tag __VA_OPT__(, ) __VA_ARGS__>;
// A record selected by another code than its name, and displayed by a third.
#define OZM_SDK_MODELED_EXCEPTION_AS(Name, Code, Display) \
  struct Name##Tag {                                      \
    static constexpr std::string_view kName = #Name;      \
    static constexpr std::string_view kCode = Code;       \
    static constexpr std::string_view kDisplay = Display; \
  };                                                      \
  using Name = ::ozm_sdk_common::ModeledException<Name##Tag>;

// An operation's error: `Kind` lists its exceptions, then `Unhandled`.
template <typename Self, typename... Exceptions>
class OperationError : public ozm_tolvek_types::Error {
 public:
  using Kind = std::variant<Exceptions..., Unhandled>;

  explicit OperationError(Kind k) : kind_(std::move(k)) {}
  static Self unhandled_from_error(ozm_tolvek_types::BoxError e) {
    return Self(Unhandled::from_error(std::move(e)));
  }
  static Self unhandled_from_metadata(ErrorMetadata m) {
    return Self(Unhandled::from_metadata(std::move(m)));
  }

  const Kind& kind() const { return kind_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  const ErrorMetadata& meta() const {
    return std::visit([](const auto& v) -> const ErrorMetadata& { return v.meta; }, kind_);
  }
  std::optional<std::string_view> code() const {
    const auto& m = meta();
    if (!m.code) return std::nullopt;
    return std::string_view(*m.code);
  }

  // An exception as its record; the catch-all "unhandled error (Code)".
  void display(std::string& out) const override {
    std::visit([&](const auto& v) { v.display(out); }, kind_);
  }
  // The variant's name, then the record in parentheses:
  // ExpiredTokenException(ExpiredTokenException { .. }), Unhandled(Unhandled { .. })
  void debug(DebugWriter& w) const override {
    std::visit(
        [&](const auto& v) {
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Unhandled>)
            w.raw("Unhandled(");
          else
            w.raw(T::kName).raw("(");
          v.debug(w);
          w.raw(")");
        },
        kind_);
  }
  // A modeled record is its own source; `Unhandled` gives what it wraps.
  const ozm_tolvek_types::Error* source() const override {
    return std::visit(
        [](const auto& v) -> const ozm_tolvek_types::Error* {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>)
            return &v.source;
          else
            return &v;
        },
        kind_);
  }

 private:
  Kind kind_;
};

// Maps an error response: the record whose code equals the metadata's
// exactly, read by `read(body, record)` and given the metadata (and its
// message when the body had none), else `Unhandled`.
template <typename E, typename Read, std::size_t I = 0>
E modeled_error(const ModeledErrorStart& start, std::string_view body, const Read& read) {
  using Kind = typename E::Kind;
  if constexpr (I + 1 == std::variant_size_v<Kind>) {
    return E(Unhandled::from_metadata(start.meta));
  } else {
    using R = std::variant_alternative_t<I, Kind>;
    if (start.code != R::kCode) return modeled_error<E, Read, I + 1>(start, body, read);
    R r;
    if (auto ok = read(body, r); !ok) return E(Unhandled::from_error(std::move(ok.error())));
    r.meta = start.meta;
    if (!r.message) r.message = start.meta.message;
    return E(std::move(r));
  }
}

// The whole mapping from the first step: the catch-all when the metadata
// could not be read or names no code.
template <typename E, typename Read>
E map_error_response(std::expected<ModeledErrorStart, Unhandled> start, std::string_view body,
                     const Read& read) {
  if (!start) return E(std::move(start.error()));
  return modeled_error<E>(*start, body, read);
}

}  // namespace ozm_sdk_common
