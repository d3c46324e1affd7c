// The default HTTP client plugin's client, and what the program hands the
// SDK at start-up for it: the pool for blocking work (name lookups) and, in
// test builds only, the connect filter.
//
//   set_program_blocking_pool(pool);                    // once, in main
//   set_program_connect_filter(filter_from_test_hooks); // test builds only
//   SharedHttpClient c = default_http_client(BehaviorVersion::latest());
#pragma once

#include <optional>

#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime_api/dns.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::http {

inline constexpr std::string_view kHttpTarget = "ozm_tolvek_runtime::client::http";

void set_program_blocking_pool(ozm_tolvek_async::SharedBlockingPool pool);
void set_program_connect_filter(std::optional<ozm_tolvek_runtime_api::ConnectFilter> filter);
// The pool handed in, or null when none was.
ozm_tolvek_async::SharedBlockingPool program_blocking_pool();

// The program's resolver: the system's, on the blocking pool, following the
// connect filter when one was given. Without a pool every lookup fails.
ozm_tolvek_runtime_api::SharedDnsResolver program_dns_resolver();

// A new pooled HTTPS client with the program's resolver and filter.
ozm_tolvek_runtime_api::SharedHttpClient default_http_client(ozm_types::BehaviorVersion version);

}  // namespace ozm_tolvek_runtime::client::http
