// Any bytes as a token-service answer: both output readers and both error
// readers never stop, and an output's debug form never shows its secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozm_sdk_sts/assume_role_with_web_identity.h"
#include "ozm_tolvek_types/debug.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Looks for the redaction marker in the debug text, not for the secret's own value, so one
// template serves both output types.
template <typename Out>
void check_redacted(const Out& out) {
  // An accepted answer may carry no credentials; the marker is then not demanded.
  if (!out.credentials) return;
  std::string debug = ozm_tolvek_types::to_debug(out);
  check(debug.find("*** Sensitive Data Redacted ***") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  ozm_tolvek_runtime_api::Headers headers;
  // The same headers go to all four readers, and the check on _request_id below expects this exact
  // value.
  headers.insert("x-ztrn-requestid", "req-1");
  if (auto out = ozm_sdk_sts::parse_assume_role_output(200, headers, body)) {
    check(out->_request_id == "req-1");
    check_redacted(*out);
  }
  if (auto out = ozm_sdk_sts::parse_assume_role_with_web_identity_output(200, headers, body))
    check_redacted(*out);
  // The error texts are built and dropped just to run the formatting code on arbitrary input.
  auto e = ozm_sdk_sts::parse_assume_role_error(400, headers, body);
  (void)e.to_string();
  (void)ozm_tolvek_types::to_debug(e);
  auto w = ozm_sdk_sts::parse_assume_role_with_web_identity_error(400, headers, body);
  (void)w.to_string();
  // One-way rule: a retryable error must have this code, but the code alone need not mean
  // retryable.
  if (w.modeled_as_retryable()) check(w.code() == "IDPCommunicationError");
  return 0;
}
