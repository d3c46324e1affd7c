// The shape both clients' operation errors share: a variant of the modeled
// exception records, each an `Error` with `kName` and `meta`, and last
// `Unhandled`. These helpers give every such variant its accessors, forms
// and the mapping from an error response.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ozm_sdk_common/json_errors.h"

namespace ozm_sdk_common {

template <typename Kind>
const ErrorMetadata& error_kind_meta(const Kind& k) {
  return std::visit([](const auto& v) -> const ErrorMetadata& { return v.meta; }, k);
}

template <typename Kind>
void error_kind_display(const Kind& k, std::string& out) {
  std::visit([&](const auto& v) { v.display(out); }, k);
}

// The variant's name, then the record in parentheses.
template <typename Kind>
void error_kind_debug(const Kind& k, DebugWriter& w) {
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
      k);
}

// A modeled record is its own source; `Unhandled` gives what it wraps.
template <typename Kind>
const ozm_tolvek_types::Error* error_kind_source(const Kind& k) {
  return std::visit(
      [](const auto& v) -> const ozm_tolvek_types::Error* {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>)
          return &v.source;
        else
          return &v;
      },
      k);
}

// Maps an error response: the record whose name equals the code exactly,
// read by `read(body, record)` and given the metadata (and its message when
// the body had none), else `Unhandled`.
template <typename E, typename Read, std::size_t I = 0>
E modeled_error(const ModeledErrorStart& start, std::string_view body, const Read& read) {
  using Kind = typename E::Kind;
  if constexpr (I + 1 == std::variant_size_v<Kind>) {
    return E(Unhandled::from_metadata(start.meta));
  } else {
    using R = std::variant_alternative_t<I, Kind>;
    if (start.code != R::kName) return modeled_error<E, Read, I + 1>(start, body, read);
    R r;
    if (auto ok = read(body, r); !ok) return E(Unhandled::from_error(std::move(ok.error())));
    r.meta = start.meta;
    if (!r.message) r.message = start.meta.message;
    return E(std::move(r));
  }
}

}  // namespace ozm_sdk_common
