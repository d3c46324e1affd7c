// PEM texts from outside (a user's SSL_CERT_FILE): reading never stops, and
// every block it keeps is the base64 of its text, decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/base64.h"
#include "ozm_tolvek_http_client/client/tls.h"

namespace tls = ozm_tolvek_http_client::client::tls;
namespace detail = ozm_tolvek_http_client::client::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto found = tls::parse_pem_certificates(in, "input");
  for (const auto& der : found.der) {
    if (der.empty()) std::abort();
    if (detail::base64_decode(detail::base64_encode(der)) != der) std::abort();
  }
  if (auto d = detail::base64_decode(in)) {
    if (detail::base64_decode(detail::base64_encode(*d)) != *d) std::abort();
  }
  return 0;
}
