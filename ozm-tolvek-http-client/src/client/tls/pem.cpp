// The PEM reader apart from the TLS library: it needs only base64, so the
// fuzz target over outside PEM texts links nothing else.
#include <string>

#include "client/base64.h"
#include "ozm_tolvek_http_client/client/tls.h"

namespace ozm_tolvek_http_client::client::tls {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

Certificates parse_pem_certificates(std::string_view text, std::string_view source) {
  Certificates out;
  std::size_t block = 0;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    ++block;
    const std::size_t body = at + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    const std::string where = "certificate " + std::to_string(block) + " of " + std::string(source);
    if (end == std::string_view::npos) {
      out.errors.push_back(where + " has no end line");
      break;
    }
    auto der = detail::base64_decode(text.substr(body, end - body));
    if (!der || der->empty())
      out.errors.push_back(where + " is not valid base64");
    else
      out.der.push_back(std::move(*der));
    at = end + kEnd.size();
  }
  return out;
}

}  // namespace ozm_tolvek_http_client::client::tls
