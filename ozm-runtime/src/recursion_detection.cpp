/*
 * Copies a percent-encoded trace id from the environment into a request header when the
 * environment also names a function and the request has no such header yet.
 */
#include "ozm_runtime/recursion_detection.h"

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_runtime::recursion_detection {

namespace rt = ozm_tolvek_runtime_api;

// Bytes 0x20 to 0x7E pass unchanged, '%' included; the others become %XX, so a newline turns into
// "%0A".
std::string encode_trace_id(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

void RecursionDetectionInterceptor::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("RecursionDetectionInterceptor").field("env", env_).finish();
}

rt::HookResult RecursionDetectionInterceptor::modify_before_signing(
    rt::BeforeTransmitMut ctx, const RC&, ozm_tolvek_types::ConfigBag&) const {
  auto& request = ctx.request();
  if (request.headers.get("x-ztrn-trace-id")) return {};
  auto function = env_.get("OZM_VEXA_FUNCTION_NAME");
  auto trace = env_.get("_X_ZTRN_TRACE_ID");
  auto* id = std::get_if<std::string>(&trace);
  // An empty string counts as present; only a variable that yields no string stops the header.
  if (!std::holds_alternative<std::string>(function) || !id) return {};
  auto value = rt::HeaderValue::from_text(encode_trace_id(*id));
  // Encoding leaves printable ASCII only, so the conversion must succeed.
  ozm_tolvek_types::invariant_if(!value, "header is encoded, header must be valid");
  request.headers.insert("x-ztrn-trace-id", std::move(*value));
  return {};
}

}  // namespace ozm_runtime::recursion_detection
