// The values an operation's auth choice travels in: scheme ids, the options a
// service offers, the user's preference over them, and the cache partition
// an identity resolver's identities live under.
//
//   AuthSchemeId sigv4("sigv4");                       // static text, no copy
//   auto opt = auth_scheme_option_builder_build(sigv4);  // no properties
//   auto opts = reorder_by_preference(std::move(options), pref.preference_list);
//
//   IdentityCachePartition p = IdentityCachePartition::make();   // 0, 1, 2 ... per process
//
// Ids compare by their text. Options carry an optional frozen layer of
// settings that the attempt pushes onto the bag when it picks the option.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_types::DebugWriter;

class AuthSchemeId {
 public:
  // A literal or other static text: kept by view.
  template <std::size_t N>
  constexpr AuthSchemeId(const char (&id)[N]) : id_(std::string_view(id, N - 1)) {}
  static AuthSchemeId owned(std::string id) { return AuthSchemeId(std::move(id)); }
  static constexpr AuthSchemeId from_static(std::string_view id) { return AuthSchemeId(id); }

  std::string_view as_str() const {
    return std::visit([](const auto& s) { return std::string_view(s); }, id_);
  }
  friend bool operator==(const AuthSchemeId& a, const AuthSchemeId& b) {
    return a.as_str() == b.as_str();
  }
  friend bool operator<(const AuthSchemeId& a, const AuthSchemeId& b) {
    return a.as_str() < b.as_str();
  }
  // AuthSchemeId { scheme_id: "sigv4" }
  void debug(DebugWriter& w) const {
    w.record("AuthSchemeId").field("scheme_id", as_str()).finish();
  }

 private:
  explicit constexpr AuthSchemeId(std::string_view id) : id_(id) {}
  explicit AuthSchemeId(std::string id) : id_(std::move(id)) {}
  std::variant<std::string_view, std::string> id_;
};

struct AuthSchemeOption {
  AuthSchemeId scheme_id;
  std::optional<ozm_tolvek_types::FrozenLayer> properties;

  // AuthSchemeOption { scheme_id: .., properties: None|Some(..) }
  void debug(DebugWriter& w) const {
    w.record("AuthSchemeOption")
        .field("scheme_id", scheme_id)
        .field("properties", properties)
        .finish();
  }
};

class AuthSchemeOptionBuilderError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { MissingRequiredField };
  explicit AuthSchemeOptionBuilderError(std::string_view field) : field_(field) {}
  Kind kind() const { return Kind::MissingRequiredField; }
  std::string_view field() const { return field_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::string_view field_;
};

class AuthSchemeOptionBuilder {
 public:
  AuthSchemeOptionBuilder& scheme_id(AuthSchemeId id) {
    scheme_id_ = std::move(id);
    return *this;
  }
  AuthSchemeOptionBuilder& properties(ozm_tolvek_types::FrozenLayer layer) {
    properties_ = std::move(layer);
    return *this;
  }
  // Moves the parts out.
  std::expected<AuthSchemeOption, AuthSchemeOptionBuilderError> try_build();

 private:
  std::optional<AuthSchemeId> scheme_id_;
  std::optional<ozm_tolvek_types::FrozenLayer> properties_;
};

// An option of the id alone; cannot fail.
AuthSchemeOption auth_scheme_option_builder_build(AuthSchemeId id);

// The operation's own parameters record, handed to the option resolver as it is.
class AuthSchemeOptionResolverParams {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  template <typename T>
  static AuthSchemeOptionResolverParams make(T params) {
    return AuthSchemeOptionResolverParams(ozm_tolvek_types::TypeErasedBox::make(std::move(params)));
  }
  template <typename T>
  const T* get() const {
    return inner_.downcast_ref<T>();
  }
  // AuthSchemeOptionResolverParams(..)
  void debug(DebugWriter& w) const {
    w.tuple("AuthSchemeOptionResolverParams").field(inner_).finish();
  }

 private:
  explicit AuthSchemeOptionResolverParams(ozm_tolvek_types::TypeErasedBox b)
      : inner_(std::move(b)) {}
  ozm_tolvek_types::TypeErasedBox inner_;
};

struct AuthSchemePreference {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::vector<AuthSchemeId> preference_list;
  void debug(DebugWriter& w) const {
    w.record("AuthSchemePreference").field("preference_list", preference_list).finish();
  }
};

// Preferred schemes first, in preference order (an id named twice ranks by
// its last position), then the rest in their given order. Never drops one.
std::vector<AuthSchemeOption> reorder_by_preference(std::vector<AuthSchemeOption> options,
                                                    std::span<const AuthSchemeId> preference);

// The key of one identity cache partition: unique within the process.
class IdentityCachePartition {
 public:
  static IdentityCachePartition make();
  std::uint64_t value() const { return id_; }
  friend bool operator==(const IdentityCachePartition&, const IdentityCachePartition&) = default;
  // IdentityCachePartition(3)
  void debug(DebugWriter& w) const { w.tuple("IdentityCachePartition").field(id_).finish(); }

 private:
  explicit IdentityCachePartition(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

}  // namespace ozm_tolvek_runtime_api
