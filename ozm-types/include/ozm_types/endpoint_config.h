// Endpoint settings of a service client, as configuration-bag values.
//
//   layer.store_put(ozm_types::Region("eu-west-1"));
//   layer.store_or_unset(std::optional<UseFips>{});     // hides lower layers' flag
//   const EndpointUrl* url = bag.load<EndpointUrl>();
#pragma once

#include <string>

#include "ozm_tolvek_types/config_bag.h"
#include "ozm_types/values.h"

// Region gets its mode from this specialization, outside the type, while the types below carry
// theirs as a member. The language requires it to be declared before any use that would
// instantiate the general template.
template <>
struct ozm_tolvek_types::StoreModeOf<ozm_types::Region> {
  static constexpr StoreMode value = StoreMode::Replace;
};

namespace ozm_types::endpoint_config {

// A type of its own although it wraps a plain bool like UseDualStack: the bag is asked by type, so
// a shared type would mix up the two flags.
struct UseFips {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  bool value = false;
  void debug(DebugWriter& w) const { w.tuple("UseFips").field(value).finish(); }
};

struct UseDualStack {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  bool value = false;
  void debug(DebugWriter& w) const { w.tuple("UseDualStack").field(value).finish(); }
};

struct EndpointUrl {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string url;
  void debug(DebugWriter& w) const { w.tuple("EndpointUrl").field(url).finish(); }
};

}  // namespace ozm_types::endpoint_config
