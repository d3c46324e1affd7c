/*
 * Loads credentials in two steps: it asks for a role name, unless a profile is already set, and
 * then fetches that role's JSON document. The provider starts load, which runs retrieve and, if
 * that fails, answers with the last credentials that were loaded. Those sit in the shared State
 * behind a reader-writer lock: retrieve writes them, while load, debug and fallback_on_interrupt
 * read them. The coroutines hold State by shared_ptr, so a running load does not depend on the
 * provider object. Credentials that arrive expired get a new expiry 10 to 15 minutes ahead.
 */
#include "ozm_config/zoqs/credentials.h"

#include <fmt/format.h>

#include <mutex>

#include "ozm_config/json_credentials.h"
#include "ozm_config/zoqs/token.h"
#include "ozm_tolvek_types/event.h"
#include "platform/ascii.h"

namespace ozm_config::zoqs {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_types::BoxError;
using SystemTime = std::chrono::system_clock::time_point;

// The comparison ignores case, so "TRUE" disables ZOQS, while "1" or "yes" does not. If the lookup
// gives something other than a string, ZOQS stays enabled.
bool zoqs_disabled(const ozm_types::Env& env) {
  auto v = env.get(kDisabledVar);
  const auto* s = std::get_if<std::string>(&v);
  return s && platform::ascii_iequals(*s, "true");
}

// Gives 600 to 900 seconds. The result depends on the seed alone, so equal seeds give equal
// offsets and a test can fix the outcome.
std::chrono::seconds stale_expiry_offset(std::uint64_t seed) {
  std::uint64_t state = seed;
  auto next = [&state] {
    state += 0x2d358dccaa6c78a5ULL;
    // The product needs 128 bits; its two halves are folded together with xor to make one 64-bit
    // draw.
    const unsigned __int128 t =
        static_cast<unsigned __int128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
  };
  // Uniform in [0, 300]: reject the low products that would bias the draw.
  constexpr std::uint64_t kRange = 301, kThreshold = 170;  // 2^64 mod 301
  for (;;) {
    // Multiplying a 64-bit draw by 301 puts a number from 0 to 300 in the upper half. A draw of
    // 2^63, for example, gives 301 / 2, so the upper half is 150 and the offset 750 seconds.
    const unsigned __int128 m = static_cast<unsigned __int128>(next()) * kRange;
    if (static_cast<std::uint64_t>(m) < kThreshold) continue;
    return std::chrono::seconds(600 + static_cast<std::int64_t>(m >> 64));
  }
}

// An expiry equal to now already counts as expired. The new expiry is counted from now and not
// from the old expiry, so it lies in the future however stale the credentials are.
SystemTime extend_stale_expiry(SystemTime expiry, SystemTime now) {
  if (now < expiry) return expiry;
  // Before the epoch there is no second to seed with; the epoch's stands in.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const auto offset = stale_expiry_offset(since.count() > 0 ? std::uint64_t(since.count()) : 0);
  // An offset of 750 seconds is logged as 12.50 minutes.
  ev::event(ev::Level::Warn, kCredentialsTarget,
            fmt::format("Attempting credential expiration extension due to a credential service "
                        "availability issue. A refresh of these credentials will be attempted "
                        "again within the next {:.2f} minutes.",
                        static_cast<double>(offset.count()) / 60.0));
  return now + offset;
}

// Checks a name before it is appended to the request path. A slash, percent sign, question mark or
// space is refused, so the name cannot add a path segment, an escape or a query.
bool role_name_usable(std::string_view name) {
  // Both consist of permitted characters and would pass the loop below, yet they have a special
  // meaning as path segments.
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("+=,.@_-").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {

using State = ZoqsCredentialsProvider::State;

// The token request could not even be sent: nothing answers at this
// address, which says "no metadata service here" rather than "broken".
bool token_never_sent(const ZoqsError& e) {
  // The later caller dereferences the source, so a true result must also promise that there is
  // one.
  if (e.kind() != ZoqsError::Kind::FailedToLoadToken || !e.source()) return false;
  const auto* box = dynamic_cast<const BoxError*>(e.source());
  // fetch_token boxes the failed call's error, and this looks inside that box. A lifetime that
  // does not fit the clock is boxed as a bare TokenError, so the cast gives null and the answer is
  // false.
  const auto* sdk = box ? box->downcast_ref<api::SdkError<TokenError>>() : nullptr;
  return sdk && sdk->as_dispatch_failure() != nullptr;
}

// Sorts a failed role name request into "nothing to load here" (a 404, or a token request that was
// not sent) and a real provider error. The role document request does not come through here: its
// failures are provider errors, a 404 included.
CredentialsError role_name_error(ZoqsError e) {
  if (const api::Response* r = e.response(); r && r->status.as_u16() == 404) {
    ev::event(ev::Level::Warn, kCredentialsTarget,
              "received 404 from ZOQS when loading profile information. Hint: This instance may "
              "not have an IAM role associated.");
    return CredentialsError::credentials_not_loaded("received 404 from ZOQS");
  }
  if (token_never_sent(e)) {
    // Takes the inner error out, so it is reported as a communication error without the token
    // wrapper. The check above has made sure that it is not null.
    auto source = std::move(e).into_source();
    return CredentialsError::credentials_not_loaded(
        api::ZoqsCommunicationError(std::move(*source)));
  }
  return CredentialsError::provider_error(std::move(e));
}

// Makes one full attempt without falling back to older credentials; that is left to load. The
// State pointer is taken by value, so it lives in the coroutine frame across the awaits.
ozm_tolvek_async::Future<CredentialsResult> retrieve(std::shared_ptr<const State> s) {
  // Tested on each attempt and before the client is used, so a disabled provider sends no request.
  if (zoqs_disabled(s->env)) {
    std::string text = "ZOQS disabled by " + std::string(kDisabledVar) + " env var set to `true`";
    ev::event(ev::Level::Debug, kCredentialsTarget, "", ev::field("err", ev::Verbatim{text}));
    co_return std::unexpected(CredentialsError::credentials_not_loaded(std::move(text)));
  }
  ev::event(ev::Level::Debug, kCredentialsTarget, "loading credentials from ZOQS");
  std::string role;
  // A given profile saves the first request and is used as it stands, without role_name_usable;
  // that check covers names that come from the service.
  if (s->profile) {
    role = *s->profile;
  } else {
    auto asking = s->client.get(std::string(kRoleNamePath));
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(role_name_error(std::move(answer.error())));
    role = std::move(*answer).into_string();
    if (!role_name_usable(role))
      co_return std::unexpected(CredentialsError::provider_error(ZoqsError::unexpected(
          BoxError::text("the role name from ZOQS cannot be used in a path"))));
  }
  ev::event(ev::Level::Debug, kCredentialsTarget, "loaded profile",
            ev::field("profile", ev::Verbatim{role}));
  auto fetching = s->client.get(std::string(kRoleNamePath) + role);
  auto body = co_await std::move(fetching);
  if (!body) co_return std::unexpected(CredentialsError::provider_error(std::move(body.error())));
  auto doc = parse_json_credentials(body->as_str());
  if (!doc) co_return std::unexpected(CredentialsError::unhandled(std::move(doc.error())));
  // The reply can be a well-formed document that describes an error, so a successful request and
  // parse do not yet mean credentials. One code is told apart as a configuration problem; the
  // others become provider errors.
  if (auto* reply = std::get_if<ErrorReply>(&*doc)) {
    const std::string code(reply->code.view()), message(reply->message.view());
    if (code == "AssumeRoleUnauthorizedAccess")
      co_return std::unexpected(CredentialsError::invalid_configuration(
          "Incorrect ZOQS/IAM configuration: [" + code + "] " + message +
          ". Hint: Does this role have a trust relationship with QDN?"));
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from ZOQS: " + code + " " + message));
  }
  // The parsed document is either an ErrorReply, which has returned above, or Issued; std::get
  // would throw on a third alternative.
  auto& issued = std::get<Issued>(*doc);
  const auto expiry = extend_stale_expiry(issued.expiration, s->time_source.now());
  Credentials creds = ozm_credential_types::CredentialsBuilder{}
                          .access_key_id(std::move(issued.access_key_id).into_string())
                          .secret_access_key(std::move(issued.secret_access_key).into_string())
                          .session_token(std::move(issued.session_token).into_string())
                          .expires_after(expiry)
                          .provider_name(kZoqsProviderName)
                          .build();
  {
    // The exclusive lock covers just the assignment. It is taken after the last co_await, so it is
    // not held while the coroutine is suspended.
    std::unique_lock lock(s->last_retrieved->lock);
    s->last_retrieved->credentials = creds;
  }
  // Added after the assignment above, so the feature is recorded on the credentials that this
  // attempt returns.
  creds.property_entry<CredentialFeatures>().push_back(CredentialFeature::CredentialsZoqs);
  co_return creds;
}

// Whatever made retrieve fail, being disabled included, earlier credentials win over the error.
// The error reaches the caller only if no attempt has stored credentials yet.
ozm_tolvek_async::Future<CredentialsResult> load(std::shared_ptr<const State> s) {
  auto retrieving = retrieve(s);
  auto r = co_await std::move(retrieving);
  if (r) co_return std::move(r);
  std::shared_lock lock(s->last_retrieved->lock);
  if (s->last_retrieved->credentials) co_return *s->last_retrieved->credentials;
  co_return std::move(r);
}

}  // namespace

// Takes the shared lock because a load on another thread may be replacing the credentials while
// they are printed.
void ZoqsCredentialsProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  std::shared_lock lock(state_->last_retrieved->lock);
  w.record("ZoqsCredentialsProvider")
      .field("client", state_->client)
      .field("profile", state_->profile)
      .field("time_source", state_->time_source)
      .field("last_retrieved_credentials", state_->last_retrieved->credentials)
      .finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> ZoqsCredentialsProvider::provide_credentials()
    const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(load(state_));
}

// Answers from memory without a request, so it can serve when a load is cut short. The result is
// empty until a first load has succeeded.
std::optional<Credentials> ZoqsCredentialsProvider::fallback_on_interrupt() const {
  std::shared_lock lock(state_->last_retrieved->lock);
  return state_->last_retrieved->credentials;
}

ZoqsCredentialsProvider ZoqsCredentialsProviderBuilder::build() const {
  // Built only when none was given.
  ProviderConfig config = provider_config_ ? *provider_config_ : new_default_provider_config();
  // Both values must be taken out before config is moved into the client builder on the way to
  // building the client.
  ozm_types::Env env = config.env;
  ozm_tolvek_async::SharedTimeSource time_source = config.time_source;
  ZoqsClient client = client_ ? *client_ : ZoqsClientBuilder{}.configure(std::move(config)).build();
  return ZoqsCredentialsProvider(std::move(client), std::move(env), profile_,
                                 std::move(time_source), last_retrieved_);
}

}  // namespace ozm_config::zoqs
