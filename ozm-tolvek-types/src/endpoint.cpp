/*
 * Writes the debug text of document values, endpoints and resolver parameters, and hands out the
 * endpoint a builder has gathered. The debug methods pass their fields to a DebugWriter and change
 * nothing. EndpointBuilder::build moves the endpoint out, so a builder is good for one build.
 */
#include "ozm_tolvek_types/endpoint.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_types {

namespace endpoint_detail {
// The unit value of an empty parameter set.
struct Unit {
  void debug(DebugWriter& w) const { w.raw("()"); }
};
}  // namespace endpoint_detail

void DocumentValue::debug(DebugWriter& w) const {
  // An alternative with no branch of its own falls to the last one and prints as Object, so a new
  // one needs a branch before it.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>)
          w.raw("Null");
        else if constexpr (std::is_same_v<T, bool>)
          w.tuple("Bool").field(v).finish();
        else if constexpr (std::is_same_v<T, Number>)
          w.tuple("Number").field(v).finish();
        else if constexpr (std::is_same_v<T, std::string>)
          w.tuple("String").field(v).finish();
        else if constexpr (std::is_same_v<T, Array>)
          w.tuple("Array").field(v).finish();
        else
          w.tuple("Object").field(v).finish();
      },
      value);
}

void Endpoint::debug(DebugWriter& w) const {
  w.record("Endpoint")
      .field("url", url)
      .field("headers", headers)
      .field("properties", properties)
      .finish();
}

Endpoint EndpointBuilder::build() {
  // An empty url counts as unset, even if it was set to an empty string.
  invariant_if(e_.url.empty(), "URL was unset");
  return std::move(e_);
}

// The inner box holds a Unit, whose debug form is (), rather than no value.
EndpointResolverParams EndpointResolverParams::empty() {
  return EndpointResolverParams{TypeErasedBox::make(endpoint_detail::Unit{}), {}};
}

void EndpointResolverParams::debug(DebugWriter& w) const {
  w.record("EndpointResolverParams").field("inner", inner).field("property", property).finish();
}

}  // namespace ozm_tolvek_types
