// A resolved identity: the credentials or token a signer works with, when it
// stops being valid, and typed extra values.
//
//   auto id = ozm_tolvek_runtime_api::identity_new(my_token, expiry);
//   if (const MyToken* t = id.data<MyToken>()) use(*t);   // nullptr for another type
//
//   auto built = ozm_tolvek_runtime_api::IdentityBuilder{}
//                    .data(creds).expiration(exp).property(AccountId{"123"}).build();
//
// Identities are immutable and cheap to copy: every part is shared. The data's
// debug text comes from an ADL `debug_string(const T&)`, so a type that holds
// secrets decides what is shown. Properties are type-keyed boxes (a type in a
// named namespace with a Debug form), shared between copies.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "ozm_tolvek_types/type_erased.h"
#include "ozm_tolvek_types/type_key.h"

namespace ozm_tolvek_runtime_api {

using Instant = std::chrono::system_clock::time_point;

namespace detail {

template <typename T>
concept HasDebugString = requires(const T& v) {
  { debug_string(v) } -> std::convertible_to<std::string>;
};

template <typename T>
std::string debug_of(const void* p) {
  if constexpr (HasDebugString<T>)
    return debug_string(*static_cast<const T*>(p));
  else
    return "..";
}

struct Erased {
  std::shared_ptr<const void> value;
  std::type_index type = typeid(void);
  std::string (*debug)(const void*) = nullptr;

  template <typename T>
  static Erased of(T v) {
    return Erased{std::make_shared<const T>(std::move(v)), typeid(T), &debug_of<T>};
  }
  template <typename T>
  const T* get() const {
    return type == typeid(T) ? static_cast<const T*>(value.get()) : nullptr;
  }
};

}  // namespace detail

// The account id of an identity, kept as one of its properties.
struct AccountId {
  std::string inner;
};
std::string debug_string(const AccountId& a);

namespace detail {
using Property = std::shared_ptr<const ozm_tolvek_types::TypeErasedBox>;
struct TypeKeyLess {
  bool operator()(const ozm_tolvek_types::TypeKey& a, const ozm_tolvek_types::TypeKey& b) const {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
  }
};
}  // namespace detail
using PropertyMap = std::map<ozm_tolvek_types::TypeKey, detail::Property, detail::TypeKeyLess>;

class Identity {
 public:
  template <typename T>
  const T* data() const {
    return data_.get<T>();
  }
  std::optional<Instant> expiration() const { return expiration_; }
  template <typename T>
  const T* property() const {
    if (!properties_) return nullptr;
    auto it = properties_->find(ozm_tolvek_types::type_key<T>());
    return it == properties_->end() ? nullptr : it->second->template downcast_ref<T>();
  }
  std::size_t property_count() const { return properties_ ? properties_->size() : 0; }

 private:
  friend class IdentityBuilder;
  friend std::string debug_string(const Identity& id);
  detail::Erased data_;
  std::optional<Instant> expiration_;
  std::shared_ptr<const PropertyMap> properties_;
};

// "Identity { data: ..., expiration: None|Some(...), property_0: ... }"
std::string debug_string(const Identity& id);

// The identity builder's error (the SDK has other errors of this name).
namespace identity {
struct BuildError {
  enum class Kind { MissingRequiredField };
  Kind kind = Kind::MissingRequiredField;
  std::string_view field;
  std::string message() const;
};
}  // namespace identity

class IdentityBuilder {
 public:
  template <typename T>
  IdentityBuilder& data(T value) {
    data_ = detail::Erased::of(std::move(value));
    return *this;
  }
  IdentityBuilder& expiration(std::optional<Instant> when) {
    expiration_ = when;
    return *this;
  }
  // Replaces an earlier value of the same type.
  template <typename T>
  IdentityBuilder& property(T value) {
    properties_.insert_or_assign(ozm_tolvek_types::type_key<T>(),
                                 std::make_shared<const ozm_tolvek_types::TypeErasedBox>(
                                     ozm_tolvek_types::TypeErasedBox::make(std::move(value))));
    return *this;
  }
  std::expected<Identity, identity::BuildError> build();

 private:
  detail::Erased data_;
  std::optional<Instant> expiration_;
  PropertyMap properties_;
};

template <typename T>
Identity identity_new(T data, std::optional<Instant> expiration) {
  return *IdentityBuilder{}.data(std::move(data)).expiration(expiration).build();
}

// The debug form of an instant, as the system clock shows it.
std::string debug_instant(Instant t);

}  // namespace ozm_tolvek_runtime_api
