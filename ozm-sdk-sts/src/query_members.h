// The members both operations write the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ozm_sdk_sts/types.h"
#include "ozm_tolvek_query/query.h"

namespace ozm_sdk_sts::detail {

// The name is written only when there is a value. A string that is set but empty is still written,
// so "unset" and "empty" reach the service as different things.
inline void write_text(const ozm_tolvek_query::QueryWriter& w, std::string_view name,
                       const std::optional<std::string>& v) {
  if (v) ozm_tolvek_query::query_value_write_string(w.prefix(name), *v);
}

// The signed form of `Number` is used for every value, so a positive one such as 3600 takes the
// same path as a negative one.
inline void write_number(const ozm_tolvek_query::QueryWriter& w, std::string_view name,
                         const std::optional<std::int32_t>& v) {
  if (v)
    ozm_tolvek_query::query_value_writer_number(w.prefix(name),
                                                ozm_tolvek_types::Number::neg_int(*v));
}

// Numbered entries; an entry that writes nothing still takes its number.
template <typename T, typename WriteEntry>
void write_list(const ozm_tolvek_query::QueryWriter& w, std::string_view name,
                const std::optional<std::vector<T>>& list, WriteEntry&& entry) {
  // An unset list writes nothing at all, while a list that is set but empty is still started and
  // finished.
  if (!list) return;
  auto l = w.prefix(name).start_list(false, std::nullopt);
  for (const T& item : *list) entry(ozm_tolvek_query::query_list_writer_entry(l), item);
  // Ends the list and takes the writer, so no entry may be added afterwards.
  ozm_tolvek_query::query_list_writer_finish(std::move(l));
}

// An entry without a `zrn` writes no member. The member name here is lower case, unlike "Key" or
// "ProviderZrn" in the other lists.
inline void write_policy_zrns(const ozm_tolvek_query::QueryWriter& w,
                              const std::optional<std::vector<PolicyDescriptorType>>& list) {
  write_list(w, "PolicyZrns", list,
             [](ozm_tolvek_query::QueryValueWriter e, const PolicyDescriptorType& p) {
               if (p.zrn)
                 ozm_tolvek_query::query_value_write_string(
                     ozm_tolvek_query::query_value_writer_prefix(std::move(e), "zrn"), *p.zrn);
             });
}

}  // namespace ozm_sdk_sts::detail
