/*
 * Builds credentials around a shared constant record, prints them with the secret hidden, and
 * turns them into identities. Each creation path ends in one `make_shared` of the record, which
 * either takes over `Secret` objects or copies key text, keeping a short pair in a buffer of its
 * own. Views inside the record point at whichever place holds the keys, so readers need not know
 * which it is. Properties live outside the record: a copy clones them while the record stays
 * shared. The conversion to an identity reads what it needs before the credentials are moved in.
 */
#include "ozm_credential_types/credentials.h"

#include <cstring>

#include <fmt/format.h>

namespace ozm_credential_types {

namespace {
// Indexed by the numeric value of `CredentialFeature`, so the entries have to follow the order of
// its enumerators.
constexpr std::string_view kFeatureNames[] = {
    "CredentialsCode",
    "CredentialsEnvVars",
    "CredentialsEnvVarsStsWebIdToken",
    "CredentialsStsAssumeRole",
    "CredentialsStsAssumeRoleSaml",
    "CredentialsStsAssumeRoleWebId",
    "CredentialsStsFederationToken",
    "CredentialsStsSessionToken",
    "CredentialsProfile",
    "CredentialsProfileSourceProfile",
    "CredentialsProfileNamedProvider",
    "CredentialsProfileStsWebIdToken",
    "CredentialsProfileSso",
    "CredentialsSso",
    "CredentialsProfileProcess",
    "CredentialsProcess",
    "CredentialsHttp",
    "CredentialsZoqs",
    "BearerServiceEnvVars",
};
}  // namespace

std::string_view credential_feature_name(CredentialFeature f) {
  // The index is not checked, so the caller must pass a value that has an entry in the table.
  return kFeatureNames[static_cast<std::size_t>(f)];
}

void debug_fmt(ozm_tolvek_types::DebugWriter& w, CredentialFeature f) {
  w.raw(credential_feature_name(f));
}

// The default for providers that keep nothing to fall back on; one that can still answer after an
// interrupted load overrides it.
std::optional<Credentials> CredentialsProvider::fallback_on_interrupt() const {
  return std::nullopt;
}

// Appends to the current list and does not clear it, so the target must start without properties
// to end up equal to `other`.
void Credentials::copy_properties(const Credentials& other) {
  properties_.reserve(other.properties_.size());
  for (const auto& box : other.properties_) {
    auto copy = box.try_clone();
    // `invariant_if` ends the process when its condition is true. The dereference below relies on
    // that, since an uncloneable value would leave `copy` empty.
    ozm_tolvek_types::invariant_if(!copy,
                                   "values are guaranteed to implement `Clone` via `set_property`");
    properties_.push_back(std::move(*copy));
  }
}

Credentials& Credentials::operator=(const Credentials& other) {
  // The clones are made in a temporary and then moved in, so an exception while copying leaves the
  // target as it was. Self-assignment is skipped to spare the cloning.
  if (this != &other) *this = Credentials(other);
  return *this;
}

void Credentials::debug(ozm_tolvek_types::DebugWriter& w) const {
  // Goes through `debug_string` so that the hiding of the secret is decided in one place.
  w.raw(debug_string(*this));
}

ozm_tolvek_async::NowOrLater<CredentialsResult> Credentials::provide_credentials() const {
  // Credentials act as their own provider: the answer is a copy of this object, ready without
  // waiting.
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::ready(*this);
}

// The two text views are taken from the members after the moves, so they point into this record
// and not into the arguments. This needs the `Secret` members to be declared before the views,
// because members are initialized in declaration order. The views also tie the record to its
// address; it must not be copied or moved once built.
Credentials::Inner::Inner(Secret&& a, Secret&& s, std::optional<Secret>&& t,
                          std::optional<Instant> e, std::string_view p,
                          std::optional<std::string>&& acct)
    : access_key_id(std::move(a)),
      secret_access_key(std::move(s)),
      access_key_id_text(access_key_id.expose_secret()),
      secret_access_key_text(secret_access_key.expose_secret()),
      session_token(std::move(t)),
      expires_after(e),
      provider_name(p),
      account_id(std::move(acct)) {}

Credentials::Inner::Inner(std::string_view a, std::string_view s, std::optional<Secret>&& t,
                          std::optional<Instant> e, std::string_view p,
                          std::optional<std::string>&& acct)
    : session_token(std::move(t)), expires_after(e), provider_name(p), account_id(std::move(acct)) {
  copy_keys(a, s);
}

Credentials::Inner::Inner(std::string_view a, std::string_view s, std::optional<std::string_view> t,
                          std::optional<std::string_view> acct, std::string_view p)
    : provider_name(p) {
  // Token and account are copied from borrowed text, so the caller may release its buffers once
  // the record exists.
  if (t) session_token.emplace(*t);
  if (acct) account_id.emplace(*acct);
  copy_keys(a, s);
}

void Credentials::Inner::copy_keys(std::string_view a, std::string_view s) {
  // Both keys go into the one buffer back to back if their combined length fits. When keys of 20
  // and 40 bytes fit, bytes 0 to 19 hold the access key, bytes 20 to 59 the secret, and
  // `inline_size` becomes 60.
  if (a.size() + s.size() <= kInlineKeys) {
    std::memcpy(inline_keys, a.data(), a.size());
    std::memcpy(inline_keys + a.size(), s.data(), s.size());
    inline_size = a.size() + s.size();
    access_key_id_text = std::string_view(inline_keys, a.size());
    secret_access_key_text = std::string_view(inline_keys + a.size(), s.size());
  } else {
    // Too long for the buffer: each key gets a `Secret` that wipes itself. `inline_size` is not
    // touched here, and the views must be taken after the assignments, when the final buffers
    // exist.
    access_key_id = Secret(a);
    secret_access_key = Secret(s);
    access_key_id_text = access_key_id.expose_secret();
    secret_access_key_text = secret_access_key.expose_secret();
  }
}

Credentials::Inner::~Inner() {
  // Only the bytes that `copy_keys` wrote need wiping here; keys held as `Secret` are wiped by
  // their own destructors.
  if (inline_size) platform::wipe(inline_keys, inline_size);
}

Credentials Credentials::made(Secret&& access_key_id, Secret&& secret_access_key,
                              std::optional<Secret>&& session_token,
                              std::optional<Instant> expires_after, std::string_view provider_name,
                              std::optional<std::string>&& account_id) {
  return Credentials(std::make_shared<const Inner>(
      std::move(access_key_id), std::move(secret_access_key), std::move(session_token),
      expires_after, provider_name, std::move(account_id)));
}

Credentials Credentials::made(std::string_view access_key_id, std::string_view secret_access_key,
                              std::optional<Secret>&& session_token,
                              std::optional<Instant> expires_after, std::string_view provider_name,
                              std::optional<std::string>&& account_id) {
  return Credentials(std::make_shared<const Inner>(access_key_id, secret_access_key,
                                                   std::move(session_token), expires_after,
                                                   provider_name, std::move(account_id)));
}

Credentials credentials_new(Secret access_key_id, Secret secret_access_key,
                            std::optional<Secret> session_token,
                            std::optional<Instant> expires_after, std::string_view provider_name,
                            std::optional<std::string> account_id) {
  return Credentials::made(std::move(access_key_id), std::move(secret_access_key),
                           std::move(session_token), expires_after, provider_name,
                           std::move(account_id));
}

Credentials credentials_copied_from(std::string_view access_key_id,
                                    std::string_view secret_access_key,
                                    std::optional<std::string_view> session_token,
                                    std::optional<std::string_view> account_id,
                                    std::string_view provider_name) {
  return Credentials(std::make_shared<const Credentials::Inner>(
      access_key_id, secret_access_key, session_token, account_id, provider_name));
}

Credentials credentials_from_keys(std::string&& access_key_id, std::string&& secret_access_key,
                                  std::optional<std::string>&& session_token) {
  std::optional<Secret> token;
  if (session_token) {
    token.emplace(std::move(*session_token));
    // Building the `Secret` empties the caller's string but leaves the optional engaged. The reset
    // makes the caller see no token instead of an empty one.
    session_token.reset();
  }
  return credentials_new(Secret(std::move(access_key_id)), Secret(std::move(secret_access_key)),
                         std::move(token), std::nullopt, "Static");
}

// Moves the fields into the new record, so a builder is good for one call. Own keys and copied
// keys may be mixed, and own keys win.
Credentials CredentialsBuilder::build() {
  if (copied_keys_) {
    auto [akid, secret] = *copied_keys_;
    // With no key given on its own, the copied text goes straight to the record, which can hold it
    // inline without a `Secret` for each key.
    if (!access_key_id_ && !secret_access_key_) {
      ozm_tolvek_types::invariant_if(!provider_name_, "required field `provider_name` missing");
      return Credentials::made(akid, secret, std::move(session_token_), expires_after_,
                               *provider_name_, std::move(account_id_));
    }
    // Copied text fills only the gap. An own access key "OWN-AKID" set over a copied pair keeps
    // the copied secret and drops the copied access key.
    if (!access_key_id_) access_key_id_.emplace(akid);
    if (!secret_access_key_) secret_access_key_.emplace(secret);
  }
  // The order of the checks decides which message appears when several fields are missing: access
  // key, then secret, then provider name.
  ozm_tolvek_types::invariant_if(!access_key_id_, "required field `access_key_id` missing");
  ozm_tolvek_types::invariant_if(!secret_access_key_, "required field `secret_access_key` missing");
  ozm_tolvek_types::invariant_if(!provider_name_, "required field `provider_name` missing");
  return Credentials::made(std::move(*access_key_id_), std::move(*secret_access_key_),
                           std::move(session_token_), expires_after_, *provider_name_,
                           std::move(account_id_));
}

namespace {

// Whole seconds in UTC as RFC 3339; instants before 1970 in the clock's own form.
std::string expiry_text(Instant t) {
  using namespace std::chrono;
  if (t < Instant{}) return ozm_tolvek_runtime_api::debug_instant(t);
  auto secs = floor<seconds>(t);
  // `floor<days>` finds midnight, and the rest is the time of day. For 2024-01-02T03:04:06 the
  // rest is 11046 seconds, which splits into 3 hours, 4 minutes and 6 seconds.
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z\"", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

// The secret is replaced by a fixed marker that doesn't reveal its length, and the session token
// is not mentioned at all. The access key id is printed in full.
std::string debug_string(const Credentials& c) {
  std::string out = fmt::format(
      "Credentials {{ provider_name: \"{}\", access_key_id: \"{}\", secret_access_key: \"{}\", ",
      c.provider_name(), c.access_key_id(), kRedacted);
  out += "expires_after: ";
  // `expiry_text` brings its own quotes for dates, which is why "never" carries them here too.
  out += c.expiry() ? expiry_text(*c.expiry()) : "\"never\"";
  if (auto acct = c.account_id()) out += fmt::format(", account_id: \"{}\"", *acct);
  std::size_t i = 0;
  for (const auto& box : c.properties_)
    out += fmt::format(", property_{}: {}", i++, ozm_tolvek_types::to_debug(box));
  out += " }";
  return out;
}

ozm_tolvek_runtime_api::Identity identity_from_credentials(Credentials c) {
  ozm_tolvek_runtime_api::IdentityBuilder b;
  if (auto acct = c.account_id()) b.property(ozm_tolvek_runtime_api::AccountId{std::string(*acct)});
  b.expiration(c.expiry());
  // The pointer leads into `c`, so the list has to be read before `c` is moved below.
  if (const auto* features = c.property<CredentialFeatures>()) {
    ozm_tolvek_types::Layer layer{std::string(kFeatureLayerName)};
    // Appended in list order, so a bag that loads the layer newest first returns the features in
    // reverse.
    for (auto f : *features) layer.store_append(f);
    b.property(ozm_tolvek_types::freeze(std::move(layer)));
  }
  // This has to come after the account, expiry and features are read, since the move empties `c`.
  b.data(std::move(c));
  auto built = b.build();
  ozm_tolvek_types::invariant_if(!built, "set required fields");
  return std::move(*built);
}

}  // namespace ozm_credential_types
