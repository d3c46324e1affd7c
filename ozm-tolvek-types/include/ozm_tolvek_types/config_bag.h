// The configuration bag: a stack of layers, each holding at most one entry
// per type; a lookup takes the newest layer that has an entry of the type.
//
//   struct Region {                      // in a named namespace (type_key.h)
//     static constexpr StoreMode store_mode = StoreMode::Replace;
//     std::string name;
//   };                                   // plus a Debug form (debug.h)
//
//   Layer l("client config");
//   l.store_put(Region{"eu-west-1"});
//   bag.push_layer(std::move(l));        // frozen, shared by handle
//   bag.interceptor_state().store_put(RequestAttempts{1});
//   const Region* r = bag.load<Region>();         // a pointer into the layer, no copy
//   bag.interceptor_state().unset<Region>();      // hides every older entry
//   for (const Feature* f : bag.load_items<Feature>()) ...   // append mode, newest first
//   Params* p = bag.interceptor_state().load_mut<Params>();  // this layer's own entry
//   Params* q = bag.copy_on_write<Params>();  // the deciding entry, copied up into
//                                             // interceptor_state first when it is frozen
//
// A type says how it is stored: `store_mode` as above, or a specialisation
// of `StoreModeOf<T>` for a type we do not own. Replace mode keeps one value
// per layer, append mode a list per layer. Layers and bags belong to one task
// at a time; a `FrozenLayer` is immutable and shared between threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_tolvek_types/type_erased.h"
#include "ozm_tolvek_types/type_key.h"

namespace ozm_tolvek_types {

enum class StoreMode { Replace, Append };

template <typename T>
struct StoreModeOf {};
template <typename T>
requires requires {
  T::store_mode;
}
struct StoreModeOf<T> {
  static constexpr StoreMode value = T::store_mode;
};

template <typename T>
concept Storable = requires {
  StoreModeOf<T>::value;
};
template <typename T>
concept ReplaceStorable = Storable<T> && StoreModeOf<T>::value == StoreMode::Replace;
template <typename T>
concept AppendStorable = Storable<T> && StoreModeOf<T>::value == StoreMode::Append;

struct ExplicitlyUnset {
  std::string_view type_name;
};

// A layer's entry for one type: "Set(..)" or "ExplicitlyUnset(\"name\")".
template <typename T>
struct StoredValue {
  std::variant<T, ExplicitlyUnset> value;

  const T* get() const { return std::get_if<T>(&value); }
  T* get() { return std::get_if<T>(&value); }
  void debug(DebugWriter& w) const {
    if (const T* v = get())
      w.tuple("Set").field(*v).finish();
    else
      w.tuple("ExplicitlyUnset").field(std::get<ExplicitlyUnset>(value).type_name).finish();
  }
};

namespace detail {
template <typename T>
using StorageOf = std::conditional_t<StoreModeOf<T>::value == StoreMode::Append, std::vector<T>, T>;
template <typename T>
constexpr TypeKey storage_key() {
  return type_key<StoredValue<StorageOf<T>>>();
}
}  // namespace detail

class Layer {
 public:
  template <std::size_t N>
  Layer(const char (&name)[N]) : name_(std::string_view(name, N - 1)) {}
  explicit Layer(std::string name) : name_(std::move(name)) {}
  Layer(Layer&&) noexcept = default;
  Layer& operator=(Layer&&) noexcept = default;

  std::string_view name() const {
    return std::visit([](const auto& n) { return std::string_view(n); }, name_);
  }
  bool empty() const { return items_.empty(); }
  // One bit per key present (see `key_bit`): a clear bit proves a key absent.
  std::uint64_t key_bits() const { return bits_; }
  std::size_t size() const { return items_.size(); }
  Layer& set_name(std::string name) {
    name_ = std::move(name);
    return *this;
  }

  template <ReplaceStorable T>
  Layer& store_put(T value) {
    insert(TypeErasedBox::make(StoredValue<T>{std::move(value)}));
    return *this;
  }
  template <Storable T>
  Layer& unset() {
    insert(TypeErasedBox::make(StoredValue<detail::StorageOf<T>>{ExplicitlyUnset{type_name<T>()}}));
    return *this;
  }
  template <ReplaceStorable T>
  Layer& store_or_unset(std::optional<T> value) {
    return value ? store_put(std::move(*value)) : unset<T>();
  }
  template <AppendStorable T>
  Layer& store_append(T item) {
    append_box<T>(std::move(item), [](auto v) { return TypeErasedBox::make(std::move(v)); });
    return *this;
  }

  // This layer's own entry: the value when set, nullptr when unset or absent.
  template <ReplaceStorable T>
  const T* load() const {
    const auto* s = entry<T>();
    return s ? s->get() : nullptr;
  }
  template <ReplaceStorable T>
  T* load_mut() {
    TypeErasedBox* box = find(detail::storage_key<T>());
    if (!box) return nullptr;
    auto* s = box->template downcast_mut<StoredValue<T>>();
    invariant_if(!s, "typechecked");
    return s->get();
  }

  // The layer's entry of the type, or nullptr; for the bag's lookups.
  template <Storable T>
  const StoredValue<detail::StorageOf<T>>* entry() const {
    constexpr TypeKey key = detail::storage_key<T>();
    if (!(bits_ & key_bit(key))) return nullptr;
    const TypeErasedBox* box = find(key);
    if (!box) return nullptr;
    const auto* s = box->template downcast_ref<StoredValue<detail::StorageOf<T>>>();
    invariant_if(!s, "typechecked");
    return s;
  }

  static constexpr std::uint64_t key_bit(TypeKey k) { return std::uint64_t{1} << (k.hi & 63); }

  // Layer { name: "..", items: [..] }
  void debug(DebugWriter& w) const;

 private:
  friend class CloneableLayer;

  // Layers hold a handful of entries: a scan beats hashing, and adding one
  // costs no node of its own.
  const TypeErasedBox* find(TypeKey key) const {
    if (!(bits_ & key_bit(key))) return nullptr;
    for (const auto& box : items_)
      if (box.key() == key) return &box;
    return nullptr;
  }
  TypeErasedBox* find(TypeKey key) {
    return const_cast<TypeErasedBox*>(std::as_const(*this).find(key));
  }
  void insert(TypeErasedBox box) {
    if (TypeErasedBox* old = find(box.key())) {
      *old = std::move(box);
      return;
    }
    bits_ |= key_bit(box.key());
    // An operation's own layer takes several entries: one allocation for them.
    if (items_.capacity() == 0) items_.reserve(8);
    items_.push_back(std::move(box));
  }
  template <typename T, typename Make>
  void append_box(T item, Make make) {
    using S = StoredValue<std::vector<T>>;
    auto key = detail::storage_key<T>();
    TypeErasedBox* box = find(key);
    if (!box) {
      insert(make(S{std::vector<T>{}}));
      box = &items_.back();
    }
    S* s = box->template downcast_mut<S>();
    invariant_if(!s, "typechecked");
    if (auto* list = s->get())
      list->push_back(std::move(item));
    else
      s->value = std::vector<T>{std::move(item)};
  }

  std::variant<std::string_view, std::string> name_;
  std::vector<TypeErasedBox> items_;
  std::uint64_t bits_ = 0;
};

class FrozenLayer {
 public:
  FrozenLayer(Layer layer) : layer_(std::make_shared<const Layer>(std::move(layer))) {}
  const Layer& layer() const { return *layer_; }
  const Layer* operator->() const { return layer_.get(); }
  // FrozenLayer(Layer { .. })
  void debug(DebugWriter& w) const;
  long use_count() const { return layer_.use_count(); }

 private:
  std::shared_ptr<const Layer> layer_;
};

inline FrozenLayer freeze(Layer layer) {
  return FrozenLayer(std::move(layer));
}

// A layer whose every entry can be copied; service client settings live in one.
class CloneableLayer {
 public:
  template <std::size_t N>
  CloneableLayer(const char (&name)[N]) : inner_(name) {}
  explicit CloneableLayer(std::string name) : inner_(std::move(name)) {}
  CloneableLayer(const CloneableLayer& o);
  CloneableLayer& operator=(const CloneableLayer& o) {
    if (this != &o) *this = CloneableLayer(o);
    return *this;
  }
  CloneableLayer(CloneableLayer&&) noexcept = default;
  CloneableLayer& operator=(CloneableLayer&&) noexcept = default;

  template <ReplaceStorable T>
  CloneableLayer& store_put(T value) {
    inner_.insert(TypeErasedBox::make_with_clone(StoredValue<T>{std::move(value)}));
    return *this;
  }
  template <Storable T>
  CloneableLayer& unset() {
    inner_.insert(TypeErasedBox::make_with_clone(
        StoredValue<detail::StorageOf<T>>{ExplicitlyUnset{type_name<T>()}}));
    return *this;
  }
  template <AppendStorable T>
  CloneableLayer& store_append(T item) {
    inner_.append_box<T>(std::move(item),
                         [](auto v) { return TypeErasedBox::make_with_clone(std::move(v)); });
    return *this;
  }
  template <ReplaceStorable T>
  const T* load() const {
    return inner_.load<T>();
  }
  template <ReplaceStorable T>
  T* load_mut() {
    return inner_.load_mut<T>();
  }
  const Layer& layer() const { return inner_; }
  CloneableLayer& set_name(std::string name) {
    inner_.set_name(std::move(name));
    return *this;
  }
  FrozenLayer freeze() && { return FrozenLayer(std::move(inner_)); }
  // CloneableLayer(Layer { .. })
  void debug(DebugWriter& w) const;

 private:
  explicit CloneableLayer(Layer inner) : inner_(std::move(inner)) {}
  Layer inner_;
};

// One of connect, read, operation and attempt timeouts.
class TimeoutSetting {
 public:
  using Duration = std::chrono::nanoseconds;
  static TimeoutSetting unset() { return TimeoutSetting(State::Unset, {}); }
  static TimeoutSetting disabled() { return TimeoutSetting(State::Disabled, {}); }
  static TimeoutSetting set(Duration d) { return TimeoutSetting(State::Set, d); }
  TimeoutSetting() = default;

  bool is_set() const { return state_ == State::Set; }
  bool is_unset() const { return state_ == State::Unset; }
  bool is_disabled() const { return state_ == State::Disabled; }
  std::optional<Duration> duration() const {
    return is_set() ? std::optional<Duration>(d_) : std::nullopt;
  }
  friend bool operator==(const TimeoutSetting&, const TimeoutSetting&) = default;
  void debug(DebugWriter& w) const;  // Set(1s), Unset, Disabled

 private:
  enum class State { Disabled, Unset, Set };
  TimeoutSetting(State s, Duration d) : state_(s), d_(d) {}
  State state_ = State::Unset;
  Duration d_{};
};

struct TimeoutConfig {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  TimeoutSetting connect_timeout;
  TimeoutSetting read_timeout;
  TimeoutSetting operation_timeout;
  TimeoutSetting operation_attempt_timeout;

  static TimeoutConfig all_disabled() {
    auto d = TimeoutSetting::disabled();
    return TimeoutConfig{d, d, d, d};
  }
  bool has_any_set() const {
    return connect_timeout.is_set() || read_timeout.is_set() || operation_timeout.is_set() ||
           operation_attempt_timeout.is_set();
  }
  friend bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
  void debug(DebugWriter& w) const;
};

class ConfigBag {
 public:
  ConfigBag() = default;
  ConfigBag(ConfigBag&&) noexcept = default;
  ConfigBag& operator=(ConfigBag&&) noexcept = default;

  Layer& interceptor_state() { return interceptor_state_; }
  const Layer& interceptor_state() const { return interceptor_state_; }
  ConfigBag& push_shared_layer(FrozenLayer layer) {
    // An operation pushes about a dozen layers: one allocation for them all.
    if (frozen_.capacity() == 0) frozen_.reserve(16);
    frozen_bits_ |= layer->key_bits();
    frozen_.push_back(std::move(layer));
    return *this;
  }
  ConfigBag& push_layer(Layer layer) { return push_shared_layer(FrozenLayer(std::move(layer))); }

  // Calls `f` with each layer's entry of the type, newest first, until it
  // returns false. Layers without items are skipped unprobed.
  template <Storable T, typename F>
  void layer_walk(F&& f) const {
    constexpr std::uint64_t bit = Layer::key_bit(detail::storage_key<T>());
    if (!((frozen_bits_ | interceptor_state_.key_bits()) & bit)) return;
    if (const auto* e = interceptor_state_.entry<T>())
      if (!f(*e)) return;
    if (!(frozen_bits_ & bit)) return;
    for (auto it = frozen_.rbegin(); it != frozen_.rend(); ++it) {
      if ((*it)->empty()) continue;
      if (const auto* e = (*it)->template entry<T>())
        if (!f(*e)) return;
    }
  }

  template <ReplaceStorable T>
  const T* load() const {
    const T* out = nullptr;
    layer_walk<T>([&](const StoredValue<T>& e) {
      out = e.get();
      return false;
    });
    return out;
  }

  // Every item of every layer, newest first; an explicit unset ends the walk.
  template <AppendStorable T>
  std::vector<const T*> load_items() const {
    std::vector<const T*> out;
    layer_walk<T>([&](const StoredValue<std::vector<T>>& e) {
      const auto* list = e.get();
      if (!list) return false;
      for (auto i = list->rbegin(); i != list->rend(); ++i) out.push_back(&*i);
      return true;
    });
    return out;
  }

  // The deciding entry made changeable: interceptor_state's own value, or a
  // copy of a frozen layer's value stored into interceptor_state first.
  template <ReplaceStorable T>
  requires std::copy_constructible<T> T* copy_on_write() {
    if (interceptor_state_.entry<T>()) return interceptor_state_.load_mut<T>();
    const T* found = load<T>();
    if (!found) return nullptr;
    interceptor_state_.store_put(T(*found));
    return interceptor_state_.load_mut<T>();
  }

  TimeoutConfig load_merged_timeouts() const;

  using FrozenLayers = std::vector<FrozenLayer>;
  const FrozenLayers& frozen_layers() const { return frozen_; }

 private:
  Layer interceptor_state_{"interceptor_state"};
  FrozenLayers frozen_;
  std::uint64_t frozen_bits_ = 0;
};

}  // namespace ozm_tolvek_types
