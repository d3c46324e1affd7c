#include "ozm_tolvek_runtime_api/runtime_plugin.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime_api {

namespace ev = ozm_tolvek_types;

namespace {
constexpr std::string_view kTarget = "ozm_tolvek_runtime_api::client::runtime_plugin";

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& bag,
                               std::string_view message, std::string_view builder_name) {
  ev::event(ev::Level::Trace, kTarget, message);
  RuntimeComponentsBuilder acc(builder_name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin.config()) bag.push_shared_layer(std::move(*layer));
    ComponentsRef contributed = plugin.runtime_components(acc);
    acc.merge_from(contributed.get());
  }
  return acc;
}
}  // namespace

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

void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin p) {
  const Order order = p.order();
  auto it = list.begin();
  while (it != list.end() && it->order() <= order) ++it;
  list.insert(it, std::move(p));
}

RuntimeComponentsBuilder RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  return apply(client_plugins_, bag, "applying client runtime plugins",
               "apply_client_configuration");
}

RuntimeComponentsBuilder RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(operation_plugins_, bag, "applying operation runtime plugins",
               "apply_operation_configuration");
}

void RuntimePlugins::debug(DebugWriter& w) const {
  w.record("RuntimePlugins")
      .field("client_plugins", client_plugins_)
      .field("operation_plugins", operation_plugins_)
      .finish();
}

}  // namespace ozm_tolvek_runtime_api
