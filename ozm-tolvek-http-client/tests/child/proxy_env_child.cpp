// Builds a matcher from this process's environment and prints, for each
// destination given, "direct" or the proxy with its Basic value, one a line,
// then every event text it logged.
#include <cstdio>

#include "ozm_tolvek_http_client/client/proxy.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace proxy = ozm_tolvek_http_client::client::proxy;

int main(int argc, char** argv) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto m = proxy::proxy_config_into_matcher(proxy::ProxyConfig::from_environment());
  for (int i = 1; i < argc; ++i) {
    auto uri = proxy::Uri::parse(argv[i]);
    if (!uri) return 2;
    auto via = m.intercept(*uri);
    if (!via)
      std::printf("direct\n");
    else
      std::printf("%s%s%s\n", via->uri().c_str(), via->basic_auth() ? " " : "",
                  via->basic_auth().value_or("").c_str());
  }
  for (const auto& e : sink.events()) std::printf("event: %s\n", e.message.c_str());
  return 0;
}
