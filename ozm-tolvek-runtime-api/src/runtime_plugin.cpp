/*
 * Applies ordered lists of plugins to a config bag and a components builder, one list for the
 * client and one for the operation. Plugins run in order, each pushing its layer, if it has one,
 * and having its components merged over those before it, so later plugins win. When all plugins
 * say they are fixed, prepared() does this work once and keeps the layers, the two builders and
 * the merged components; the _ref methods then replay them instead of asking the plugins again.
 */
#include "ozm_tolvek_runtime_api/runtime_plugin.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime_api {

namespace ev = ozm_tolvek_types;

namespace {
constexpr std::string_view kTarget = "ozm_tolvek_runtime_api::client::runtime_plugin";
constexpr std::string_view kClientMessage = "applying client runtime plugins";
constexpr std::string_view kOperationMessage = "applying operation runtime plugins";
constexpr std::string_view kClientBuilder = "apply_client_configuration";
constexpr std::string_view kOperationBuilder = "apply_operation_configuration";

// Each plugin is handed what the earlier ones contributed, so its components can depend on them. A
// plugin without config pushes no layer.
RuntimeComponentsBuilder fold(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& bag,
                              std::string_view builder_name) {
  RuntimeComponentsBuilder acc(builder_name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin.config()) bag.push_shared_layer(std::move(*layer));
    ComponentsRef contributed = plugin.runtime_components(acc);
    acc.merge_from(contributed.get());
  }
  return acc;
}

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& bag,
                               std::string_view message, std::string_view builder_name) {
  ev::event(ev::Level::Trace, kTarget, message);
  return fold(plugins, bag, builder_name);
}

// An empty list counts as fixed.
bool all_fixed(const std::vector<SharedRuntimePlugin>& plugins) {
  for (const auto& p : plugins)
    if (!p.fixed()) return false;
  return true;
}
}  // namespace

// One list applied once: the layers it pushes, in order, and its builder.
struct RuntimePlugins::Prepared {
  struct List {
    std::vector<ozm_tolvek_types::FrozenLayer> layers;
    RuntimeComponentsBuilder components;
    // Does to the bag what applying the plugins would do, trace event included, but without
    // calling them.
    ComponentsRef apply(ConfigBag& bag, std::string_view message) const {
      ev::event(ev::Level::Trace, kTarget, message);
      for (const auto& layer : layers) bag.push_shared_layer(layer);
      return components;
    }
  };
  List client, operation;
  RuntimeComponents merged;
};

// Leaves the object unprepared, without reporting an error, when a plugin is not fixed or the
// merged components do not build; the _ref methods then apply the plugins on each call.
RuntimePlugins&& RuntimePlugins::prepared() && {
  // Cleared first so that an early return below cannot leave earlier results behind.
  prepared_.reset();
  if (!all_fixed(client_plugins_) || !all_fixed(operation_plugins_)) return std::move(*this);
  auto list = [](const std::vector<SharedRuntimePlugin>& plugins, std::string_view name) {
    // A scratch bag catches the layers for later replay. fold is called rather than apply, which
    // would emit the trace event while preparing.
    ConfigBag bag;
    auto components = fold(plugins, bag, name);
    const auto& layers = bag.frozen_layers();
    return Prepared::List{{layers.begin(), layers.end()}, std::move(components)};
  };
  auto client = list(client_plugins_, kClientBuilder);
  auto operation = list(operation_plugins_, kOperationBuilder);
  RuntimeComponentsBuilder merged("merged orchestrator components");
  // The operation goes second so that its parts win over those of the client.
  merged.merge_from(client.components).merge_from(operation.components);
  auto built = std::move(merged).build();
  if (!built) return std::move(*this);
  prepared_ = std::make_shared<const Prepared>(
      Prepared{std::move(client), std::move(operation), std::move(*built)});
  return std::move(*this);
}

void debug_fmt(DebugWriter& w, Order o) {
  switch (o) {
    case Order::Defaults:
      w.raw("Defaults");
      return;
    case Order::Overrides:
      w.raw("Overrides");
      return;
    case Order::NestedComponents:
      w.raw("NestedComponents");
      return;
  }
}

// One shared object, made on first use and kept until the program ends, so it can be returned by
// reference.
const RuntimeComponentsBuilder& empty_runtime_components() {
  static const RuntimeComponentsBuilder empty("empty");
  return empty;
}

void SharedRuntimePlugin::debug(DebugWriter& w) const {
  w.raw("SharedRuntimePlugin(");
  inner_->debug(w);
  w.raw(")");
}

void StaticRuntimePlugin::debug(DebugWriter& w) const {
  w.record("StaticRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .field("order", order_)
      .finish();
}

// Skips entries of lower or equal order, so the list stays sorted and plugins of equal order keep
// the order in which they were added. The order is read before `p` is moved.
void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin p) {
  const Order order = p.order();
  auto it = list.begin();
  while (it != list.end() && it->order() <= order) ++it;
  list.insert(it, std::move(p));
}

RuntimeComponentsBuilder RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  return apply(client_plugins_, bag, kClientMessage, kClientBuilder);
}

RuntimeComponentsBuilder RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(operation_plugins_, bag, kOperationMessage, kOperationBuilder);
}

ComponentsRef RuntimePlugins::apply_client_configuration_ref(ConfigBag& bag) const {
  if (prepared_) return prepared_->client.apply(bag, kClientMessage);
  return apply_client_configuration(bag);
}

ComponentsRef RuntimePlugins::apply_operation_configuration_ref(ConfigBag& bag) const {
  if (prepared_) return prepared_->operation.apply(bag, kOperationMessage);
  return apply_operation_configuration(bag);
}

// The aliasing constructor points at `merged` but shares ownership of the whole Prepared, so the
// components stay valid after this object is gone. Null when nothing is prepared.
std::shared_ptr<const RuntimeComponents> RuntimePlugins::prepared_components() const {
  if (!prepared_) return nullptr;
  return std::shared_ptr<const RuntimeComponents>(prepared_, &prepared_->merged);
}

void RuntimePlugins::debug(DebugWriter& w) const {
  w.record("RuntimePlugins")
      .field("client_plugins", client_plugins_)
      .field("operation_plugins", operation_plugins_)
      .finish();
}

}  // namespace ozm_tolvek_runtime_api
