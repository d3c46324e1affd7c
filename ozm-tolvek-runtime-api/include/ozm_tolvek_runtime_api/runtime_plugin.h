// Runtime plugins: how defaults, service clients, operations and callers each
// add a frozen configuration layer and a set of components to an operation.
//
//   auto plugins = RuntimePlugins{}
//                      .with_client_plugin(SharedRuntimePlugin::make<Defaults>())
//                      .with_operation_plugin(SharedRuntimePlugin(
//                          StaticRuntimePlugin{}.with_config(layer).with_runtime_components(b)));
//   RuntimeComponentsBuilder client = plugins.apply_client_configuration(bag);
//
// Each list stays sorted by `order` (Defaults, Overrides, NestedComponents),
// plugins of one order in the order they were added. A later plugin's layer
// lies above an earlier one's, and its components replace or follow theirs.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime_api {

enum class Order : std::uint8_t { Defaults = 0, Overrides = 1, NestedComponents = 2 };
void debug_fmt(DebugWriter& w, Order o);

// A plugin's components: lent from the plugin, or handed over.
class ComponentsRef {
 public:
  ComponentsRef(const RuntimeComponentsBuilder& lent) : lent_(&lent) {}
  ComponentsRef(RuntimeComponentsBuilder&& owned) : owned_(std::move(owned)) {}
  const RuntimeComponentsBuilder& get() const { return owned_ ? *owned_ : *lent_; }

 private:
  const RuntimeComponentsBuilder* lent_ = nullptr;
  std::optional<RuntimeComponentsBuilder> owned_;
};

// The process-wide builder named "empty".
const RuntimeComponentsBuilder& empty_runtime_components();

class RuntimePlugin {
 public:
  virtual ~RuntimePlugin() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual Order order() const { return Order::Overrides; }
  virtual std::optional<ozm_tolvek_types::FrozenLayer> config() const { return std::nullopt; }
  // `so_far` is what the earlier plugins of the same list contributed.
  virtual ComponentsRef runtime_components(const RuntimeComponentsBuilder& so_far) const {
    (void)so_far;
    return empty_runtime_components();
  }
  // True when `config` and `runtime_components` answer the same on every
  // call, whatever `so_far` holds, so that their answers may be kept.
  virtual bool fixed() const { return false; }
};

class SharedRuntimePlugin final : public RuntimePlugin, public detail::SharedBase<RuntimePlugin> {
 public:
  using SharedBase::SharedBase;
  template <typename T>
  requires(std::derived_from<T, RuntimePlugin> &&
           !std::same_as<T, SharedRuntimePlugin>) explicit SharedRuntimePlugin(T plugin)
      : SharedBase(std::make_shared<const T>(std::move(plugin))) {}
  template <typename T, typename... A>
  static SharedRuntimePlugin make(A&&... a) {
    return SharedRuntimePlugin(
        std::shared_ptr<const RuntimePlugin>(std::make_shared<const T>(std::forward<A>(a)...)));
  }
  // SharedRuntimePlugin(..)
  void debug(DebugWriter& w) const override;
  Order order() const override { return inner_->order(); }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override { return inner_->config(); }
  ComponentsRef runtime_components(const RuntimeComponentsBuilder& so_far) const override {
    return inner_->runtime_components(so_far);
  }
  bool fixed() const override { return inner_->fixed(); }
};

class StaticRuntimePlugin final : public RuntimePlugin {
 public:
  StaticRuntimePlugin() = default;
  StaticRuntimePlugin&& with_config(ozm_tolvek_types::FrozenLayer layer) && {
    config_ = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin&& with_runtime_components(RuntimeComponentsBuilder b) && {
    runtime_components_ = std::move(b);
    return std::move(*this);
  }
  StaticRuntimePlugin&& with_order(Order o) && {
    order_ = o;
    return std::move(*this);
  }
  // StaticRuntimePlugin { config: .., runtime_components: .., order: .. }
  void debug(DebugWriter& w) const override;
  Order order() const override { return order_.value_or(Order::Overrides); }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override { return config_; }
  ComponentsRef runtime_components(const RuntimeComponentsBuilder&) const override {
    if (runtime_components_) return *runtime_components_;
    return empty_runtime_components();
  }
  bool fixed() const override { return true; }

 private:
  std::optional<ozm_tolvek_types::FrozenLayer> config_;
  std::optional<RuntimeComponentsBuilder> runtime_components_;
  std::optional<Order> order_;
};

class RuntimePlugins {
 public:
  RuntimePlugins() = default;
  RuntimePlugins&& with_client_plugin(SharedRuntimePlugin p) && {
    insert(client_plugins_, std::move(p));
    prepared_.reset();
    return std::move(*this);
  }
  RuntimePlugins&& with_operation_plugin(SharedRuntimePlugin p) && {
    insert(operation_plugins_, std::move(p));
    prepared_.reset();
    return std::move(*this);
  }
  // When every plugin is fixed and their components build, applies both
  // lists now and keeps the result for every operation to take, instead of
  // merging them again each time. A plugin added later drops it.
  RuntimePlugins&& prepared() &&;
  bool is_prepared() const { return prepared_ != nullptr; }
  const std::vector<SharedRuntimePlugin>& client_plugins() const { return client_plugins_; }
  const std::vector<SharedRuntimePlugin>& operation_plugins() const { return operation_plugins_; }

  RuntimeComponentsBuilder apply_client_configuration(ConfigBag& bag) const;
  RuntimeComponentsBuilder apply_operation_configuration(ConfigBag& bag) const;
  // The same, lending the kept builders of prepared plugins.
  ComponentsRef apply_client_configuration_ref(ConfigBag& bag) const;
  ComponentsRef apply_operation_configuration_ref(ConfigBag& bag) const;
  // What merging the two builders and building gives, kept by `prepared`;
  // nullptr otherwise.
  std::shared_ptr<const RuntimeComponents> prepared_components() const;
  // RuntimePlugins { client_plugins: [..], operation_plugins: [..] }
  void debug(DebugWriter& w) const;

 private:
  struct Prepared;
  static void insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin p);
  std::vector<SharedRuntimePlugin> client_plugins_;
  std::vector<SharedRuntimePlugin> operation_plugins_;
  std::shared_ptr<const Prepared> prepared_;
};

}  // namespace ozm_tolvek_runtime_api
