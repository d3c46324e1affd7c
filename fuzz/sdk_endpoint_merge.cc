// Endpoint texts and request URIs into both endpoint merges: neither stops,
// a failure leaves the request URI as it was, and a merged URI parses again
// to the same text.
//
// Input: the endpoint text, a newline, the request URI, and optionally a
// newline and a host prefix.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ozm_tolvek_http/endpoint.h"
#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/event.h"

namespace {

using ozm_tolvek_runtime_api::Uri;

// Every event is formatted, so the warning's field is exercised too.
class FormatAll final : public ozm_tolvek_types::EventSink {
 public:
  bool enabled(ozm_tolvek_types::Level, std::string_view) const override { return true; }
  void record(const ozm_tolvek_types::EventRecord& e) override { sink_ += e.message.size(); }

 private:
  std::size_t sink_ = 0;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void reparses(const Uri& u) {
  auto again = Uri::parse(u.as_string());
  check(again.has_value());
  check(again->as_string() == u.as_string());
  check(again->scheme() == u.scheme() && again->authority() == u.authority() &&
        again->path_and_query() == u.path_and_query());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FormatAll sink;
  static bool installed = (ozm_tolvek_types::install_event_sink(&sink), true);
  (void)installed;

  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view endpoint = in.substr(0, nl);
  std::string_view rest = in.substr(nl + 1);
  std::optional<ozm_tolvek_http::EndpointPrefix> prefix;
  if (auto nl2 = rest.find('\n'); nl2 != std::string_view::npos) {
    prefix = ozm_tolvek_http::EndpointPrefix{std::string(rest.substr(nl2 + 1))};
    rest = rest.substr(0, nl2);
  }

  auto request = Uri::parse(rest);
  if (!request) return 0;
  reparses(*request);

  Uri merged = *request;
  if (ozm_tolvek_runtime_api::uri_set_endpoint(merged, endpoint))
    reparses(merged);
  else
    check(merged.as_string() == request->as_string());

  auto ep = Uri::parse(endpoint);
  if (!ep) return 0;
  Uri applied = *request;
  if (ozm_tolvek_http::apply_endpoint_to_uri(applied, *ep, prefix))
    reparses(applied);
  else
    check(applied.as_string() == request->as_string());
  return 0;
}
