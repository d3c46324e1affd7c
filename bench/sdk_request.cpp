#include "sdk_request.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "ozm_tolvek_json/json.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace sdk_bench {

long allocations() {
  return g_allocations.load(std::memory_order_relaxed);
}

std::string token_body(std::string_view client_id, std::string_view device_code) {
  namespace json = ozm_tolvek_json;
  std::string body;
  auto o = json::json_value_writer_start_object({&body});
  json::json_value_writer_string(json::json_object_writer_key(o, "clientId"), client_id);
  json::json_value_writer_string(json::json_object_writer_key(o, "deviceCode"), device_code);
  json::json_object_writer_finish(o);
  return body;
}

ozm_tolvek_runtime_api::Request token_request(std::string_view target,
                                              ozm_tolvek_types::SdkBody body) {
  namespace api = ozm_tolvek_runtime_api;
  auto r = api::Request::make("POST", *api::Uri::parse(target), std::move(body));
  r.headers.append("content-type", "application/json");
  return r;
}

}  // namespace sdk_bench
