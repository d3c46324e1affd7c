#include "ozm_credential_types/credentials.h"

#include <fmt/format.h>

namespace ozm_credential_types {

Credentials credentials_new(Secret access_key_id, Secret secret_access_key,
                            std::optional<Secret> session_token,
                            std::optional<Instant> expires_after, std::string_view provider_name,
                            std::optional<std::string> account_id) {
  auto inner = std::make_shared<Credentials::Inner>(Credentials::Inner{
      std::move(access_key_id), std::move(secret_access_key), std::move(session_token),
      expires_after, provider_name, std::move(account_id)});
  return Credentials(std::move(inner));
}

Credentials credentials_from_keys(std::string&& access_key_id, std::string&& secret_access_key,
                                  std::optional<std::string>&& session_token) {
  std::optional<Secret> token;
  if (session_token) {
    token.emplace(std::move(*session_token));
    session_token.reset();
  }
  return credentials_new(Secret(std::move(access_key_id)), Secret(std::move(secret_access_key)),
                         std::move(token), std::nullopt, "Static");
}

namespace {

// Whole seconds in UTC as RFC 3339; instants before 1970 in the clock's own form.
std::string expiry_text(Instant t) {
  using namespace std::chrono;
  if (t < Instant{}) return ozm_tolvek_runtime_api::debug_instant(t);
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z\"", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string debug_string(const Credentials& c) {
  std::string out = fmt::format(
      "Credentials {{ provider_name: \"{}\", access_key_id: \"{}\", secret_access_key: \"{}\", ",
      c.provider_name(), c.access_key_id(), kRedacted);
  out += "expires_after: ";
  out += c.expiry() ? expiry_text(*c.expiry()) : "\"never\"";
  if (auto acct = c.account_id()) out += fmt::format(", account_id: \"{}\"", *acct);
  out += " }";
  return out;
}

ozm_tolvek_runtime_api::Identity identity_from_credentials(Credentials c) {
  ozm_tolvek_runtime_api::IdentityBuilder b;
  if (auto acct = c.account_id()) b.property(ozm_tolvek_runtime_api::AccountId{std::string(*acct)});
  b.expiration(c.expiry());
  b.data(std::move(c));
  return *b.build();
}

}  // namespace ozm_credential_types
