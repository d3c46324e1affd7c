/*
 * Builds auth scheme options, ranks them by preference and numbers identity cache partitions. A
 * missing scheme id is an error value from `try_build`, but a broken invariant in the helper that
 * takes the id up front. Ranking drops no option.
 */
#include "ozm_tolvek_runtime_api/auth.h"

#include <algorithm>
#include <unordered_map>

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

void AuthSchemeOptionBuilderError::display(std::string& out) const {
  out += "missing required field: `";
  out += field_;
  out += "`";
}

void AuthSchemeOptionBuilderError::debug(DebugWriter& w) const {
  w.record("AuthSchemeOptionBuilderError")
      .field_raw("kind", "MissingRequiredField(\"" + std::string(field_) + "\")")
      .finish();
}

// Success moves the fields out, so the builder is spent; a failed call leaves it unchanged.
std::expected<AuthSchemeOption, AuthSchemeOptionBuilderError> AuthSchemeOptionBuilder::try_build() {
  if (!scheme_id_) return std::unexpected(AuthSchemeOptionBuilderError("auth_scheme_id"));
  return AuthSchemeOption{std::move(*scheme_id_), std::move(properties_)};
}

AuthSchemeOption auth_scheme_option_builder_build(AuthSchemeId id) {
  auto built = AuthSchemeOptionBuilder{}.scheme_id(std::move(id)).try_build();
  if (!built) ozm_tolvek_types::invariant("required fields set");
  return std::move(*built);
}

// With preference [a, b], options [x, b, a] become [b, a, x] after the partition and [a, b, x]
// after the sort.
std::vector<AuthSchemeOption> reorder_by_preference(std::vector<AuthSchemeOption> options,
                                                    std::span<const AuthSchemeId> preference) {
  if (preference.empty()) return options;
  std::unordered_map<std::string_view, std::size_t> rank;
  for (std::size_t i = 0; i < preference.size(); ++i) rank[preference[i].as_str()] = i;
  auto rest = std::stable_partition(options.begin(), options.end(), [&](const AuthSchemeOption& o) {
    return rank.contains(o.scheme_id.as_str());
  });
  auto position = [&](const AuthSchemeOption& o) {
    auto it = rank.find(o.scheme_id.as_str());
    if (it == rank.end()) ozm_tolvek_types::invariant("guaranteed by `partition`");
    return it->second;
  };
  // Stops at `rest`: beyond it no id has a rank, and `position` would hit its invariant.
  std::stable_sort(options.begin(), rest,
                   [&](const AuthSchemeOption& a, const AuthSchemeOption& b) {
                     return position(a) < position(b);
                   });
  return options;
}

IdentityCachePartition IdentityCachePartition::make() {
  // Relaxed order is enough, as the atomic add alone gives concurrent callers different numbers.
  static std::atomic<std::uint64_t> next{0};
  return IdentityCachePartition(next.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace ozm_tolvek_runtime_api
