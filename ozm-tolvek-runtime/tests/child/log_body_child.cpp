// Logs one response body the way deserialization does and prints the
// record's fields, one a line: the test runs it under each value of
// LOG_SENSITIVE_BODIES, so no test changes its own environment.
//
//   log_body_child sensitive|plain
#include <cstdio>
#include <string_view>

#include "ozm_tolvek_runtime/client/orchestrator/http.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ozm_tolvek_types::test_support::RecordingSink sink;
  ozm_tolvek_types::ConfigBag bag;
  if (std::string_view(argv[1]) == "sensitive") {
    ozm_tolvek_types::Layer layer("operation");
    layer.store_put(ozm_tolvek_runtime_api::SensitiveOutput{});
    bag.push_layer(std::move(layer));
  }
  ozm_tolvek_runtime_api::Response response;
  response.body = ozm_tolvek_types::SdkBody::from_string("{\"token\":\"t0k\xff\"}");
  ozm_tolvek_runtime::client::orchestrator::http::log_response_body(response, bag);
  auto e = sink.find("read HTTP response body");
  if (!e) return 3;
  for (const auto& f : e->fields) std::printf("%s=%s\n", f.name.c_str(), f.value.c_str());
  return 0;
}
