#include "ozm_config/zoqs/token.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_config::zoqs {

void Token::debug(DebugWriter& w) const {
  w.raw("Token { value: \"** redacted **\", expiry: ");
  w.raw(ozm_tolvek_runtime_api::debug_instant(expiry));
  w.raw(" }");
}

std::string debug_string(const Token& t) {
  return ozm_tolvek_types::to_debug(t);
}

void CachedToken::debug(DebugWriter& w) const {
  w.raw("(").value(token).raw(", ").raw(ozm_tolvek_runtime_api::debug_instant(expires)).raw(")");
}

ozm_tolvek_runtime_api::VoidResult TokenSigner::sign_http_request(
    ozm_tolvek_runtime_api::Request& request, const ozm_tolvek_runtime_api::Identity& identity,
    ozm_tolvek_runtime_api::EndpointAuthConfig, const ozm_tolvek_runtime_api::RuntimeComponents&,
    const ozm_tolvek_types::ConfigBag&) const {
  const Token* token = identity.data<Token>();
  if (!token) ozm_tolvek_types::invariant("correct type");
  auto value = token->value;
  value.set_sensitive();
  request.headers.insert(kTokenHeader, std::move(value));
  return {};
}

}  // namespace ozm_config::zoqs
