// Owners of one value, or one error, of any type, with what it takes to
// print it, copy it and get the type back.
//
//   TypeErasedBox b = TypeErasedBox::make(Output{...});           // TypeErasedBox[!Clone]:Output {..}
//   TypeErasedBox c = TypeErasedBox::make_with_clone(Params{...}); // try_clone() works
//   if (const Output* o = b.downcast_ref<Output>()) ...
//   std::expected<Output, TypeErasedBox> out = std::move(b).downcast<Output>();
//                                      // a box of another type comes back unchanged
//
//   TypeErasedError e = TypeErasedError::make(ServiceFault{...});
//   e.as_error().to_string();          // the held error's Display
//
// A value needs a Debug form (debug.h) and a type with a unique name
// (type_key.h). The print and copy functions are per-type tables, so copying
// a box never copies them.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_tolvek_types/type_key.h"

namespace ozm_tolvek_types {

class TypeErasedBox {
  struct VTable {
    void (*destroy)(void*);
    void (*debug)(DebugWriter&, const void*);
    void* (*clone)(const void*);  // nullptr for a box made by `make`
  };

  template <typename T, bool Clone>
  static constexpr auto clone_fn() -> void* (*)(const void*) {
    if constexpr (Clone)
      return [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); };
    else
      return nullptr;
  }
  template <typename T, bool Clone>
  static constexpr VTable vtable_for{
      [](void* p) { delete static_cast<T*>(p); },
      [](DebugWriter& w, const void* p) { w.value(*static_cast<const T*>(p)); },
      clone_fn<T, Clone>(),
  };

 public:
  template <typename T>
  static TypeErasedBox make(T value) {
    return TypeErasedBox(type_key<T>(), new T(std::move(value)), &vtable_for<T, false>);
  }
  template <typename T>
  requires std::copy_constructible<T>
  static TypeErasedBox make_with_clone(T value) {
    return TypeErasedBox(type_key<T>(), new T(std::move(value)), &vtable_for<T, true>);
  }
  // The same with the value made in its box, not moved there.
  template <typename T, typename... A>
  requires std::copy_constructible<T>
  static TypeErasedBox emplace_with_clone(A&&... args) {
    return TypeErasedBox(type_key<T>(), new T(std::forward<A>(args)...), &vtable_for<T, true>);
  }

  TypeErasedBox(TypeErasedBox&& o) noexcept
      : key_(o.key_), value_(std::exchange(o.value_, nullptr)), vt_(o.vt_) {}
  TypeErasedBox& operator=(TypeErasedBox&& o) noexcept {
    if (this != &o) {
      reset();
      key_ = o.key_;
      value_ = std::exchange(o.value_, nullptr);
      vt_ = o.vt_;
    }
    return *this;
  }
  ~TypeErasedBox() { reset(); }

  TypeKey key() const { return key_; }
  bool cloneable() const { return vt_->clone != nullptr; }

  template <typename T>
  const T* downcast_ref() const {
    return key_ == type_key<T>() ? static_cast<const T*>(value_) : nullptr;
  }
  template <typename T>
  T* downcast_mut() {
    return key_ == type_key<T>() ? static_cast<T*>(value_) : nullptr;
  }
  template <typename T>
  std::expected<T, TypeErasedBox> downcast() && {
    if (T* v = downcast_mut<T>()) {
      T out = std::move(*v);
      reset();
      return out;
    }
    return std::unexpected(std::move(*this));
  }
  std::optional<TypeErasedBox> try_clone() const {
    if (!vt_->clone) return std::nullopt;
    return TypeErasedBox(key_, vt_->clone(value_), vt_);
  }

  // "TypeErasedBox[Clone]:" or "TypeErasedBox[!Clone]:", then the value.
  void debug(DebugWriter& w) const {
    w.raw(vt_->clone ? "TypeErasedBox[Clone]:" : "TypeErasedBox[!Clone]:");
    invariant_if(!value_, "type-checked");
    vt_->debug(w, value_);
  }

 private:
  TypeErasedBox(TypeKey k, void* v, const VTable* vt) : key_(k), value_(v), vt_(vt) {}
  void reset() {
    if (value_) vt_->destroy(std::exchange(value_, nullptr));
  }

  TypeKey key_;
  void* value_;
  const VTable* vt_;
};

class TypeErasedError final : public Error {
 public:
  template <typename E>
  requires std::derived_from<E, Error>
  static TypeErasedError make(E error) {
    return TypeErasedError(type_key<E>(), BoxError(std::move(error)));
  }

  const Error& as_error() const { return inner_; }
  template <typename E>
  const E* downcast_ref() const {
    return key_ == type_key<E>() ? checked<E>() : nullptr;
  }
  template <typename E>
  std::expected<E, TypeErasedError> downcast() && {
    if (key_ != type_key<E>()) return std::unexpected(std::move(*this));
    checked<E>();
    return *std::move(inner_).downcast<E>();
  }

  void display(std::string& out) const override { inner_.display(out); }
  // "TypeErasedError:" then the held error's Debug.
  void debug(DebugWriter& w) const override {
    w.raw("TypeErasedError:");
    inner_.debug(w);
  }
  const Error* source() const override { return inner_.source(); }

 private:
  TypeErasedError(TypeKey k, BoxError e) : key_(k), inner_(std::move(e)) {}
  template <typename E>
  const E* checked() const {
    const E* e = inner_.downcast_ref<E>();
    invariant_if(!e, "typechecked");
    return e;
  }
  TypeKey key_;
  BoxError inner_;
};

}  // namespace ozm_tolvek_types
