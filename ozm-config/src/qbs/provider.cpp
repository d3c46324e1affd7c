/*
 * Fetches credentials over HTTP from an endpoint that the environment names. Each load reads the
 * auth token afresh, then takes the endpoint state from a cell shared through `Shared`, which
 * build_state fills, and last asks the HTTP provider held in that state. A wrong URI or a missing
 * configuration is stored in the cell as an ordinary state, so later loads meet the same answer,
 * while a token failure stays outside the cell and can clear on the next load. A relative URI goes
 * before a full one, and a token file before a token variable.
 */
#include "ozm_config/qbs/provider.h"

#include <thread>

#include "ozm_tolvek_runtime/client/dns.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::qbs {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_types::BoxError;

// The three kinds that wrap a cause dereference `err_`, so it must be set for them; NotConfigured
// has none and never touches it. The token's text is left out of the message on purpose.
void ContainerEndpointConfigError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      out += "invalid relative URI for QBS provider (" + uri_ + "): " + err_->to_string();
      break;
    case Kind::InvalidFullUri:
      out += "invalid full URI for QBS provider (" + uri_ + "): " + err_->to_string();
      break;
    case Kind::InvalidAuthToken:
      out += "`** redacted **` could not be used as a header value for the auth token. " +
             err_->to_string();
      break;
    case Kind::NotConfigured:
      out += "No environment variables were set to configure QBS provider";
      break;
  }
}

void ContainerEndpointConfigError::debug(ozm_tolvek_types::DebugWriter& w) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      w.record("InvalidRelativeUri").field("err", *err_).field("uri", uri_).finish();
      break;
    case Kind::InvalidFullUri:
      w.record("InvalidFullUri").field("err", *err_).field("uri", uri_).finish();
      break;
    case Kind::InvalidAuthToken:
      w.record("InvalidAuthToken").field("err", *err_).finish();
      break;
    case Kind::NotConfigured:
      w.raw("NotConfigured");
      break;
  }
}

std::expected<api::Uri, ContainerEndpointConfigError> resolve_relative_container_uri(
    std::string_view value) {
  auto uri = api::Uri::parse(value);
  if (!uri) {
    ev::event(ev::Level::Warn, kQbsTarget, "invalid URI loaded from environment",
              ev::field("uri", ev::Verbatim{uri.error().to_string()}));
    return std::unexpected(ContainerEndpointConfigError::invalid_relative_uri(
        BoxError(std::move(uri.error())), std::string(value)));
  }
  std::string_view pq = uri->path_and_query().value_or("");
  // The joined text brings its own slash, so one is taken off here to avoid a double one; a path
  // without a slash works the same way.
  if (pq.starts_with('/')) pq.remove_prefix(1);
  auto joined =
      api::Uri::parse("http://" + std::string(kContainerCredentialsHost) + "/" + std::string(pq));
  if (!joined)
    return std::unexpected(ContainerEndpointConfigError::invalid_relative_uri(
        BoxError(std::move(joined.error())), std::string(value)));
  return std::move(*joined);
}

namespace {

// Error type for the once-cell. build_state reports its own failures as states and never returns
// this, so it can only come from the value handed to get_or_try_init.
struct Cancelled {};

// A lookup is rare here (once per provider), so a thread of its own will do.
class ThreadPerJob final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ThreadPerJob"); }
  // Nobody joins the thread, so a job has to own whatever it uses and may still be running after
  // its submitter has gone.
  void submit(std::function<void()> job) const override { std::thread(std::move(job)).detach(); }
};

api::SharedDnsResolver system_resolver() {
  return api::SharedDnsResolver::make<ozm_tolvek_runtime::client::dns::BlockingDnsResolver>(
      std::make_shared<const ThreadPerJob>());
}

using Token = std::optional<api::HeaderValue>;

// Token bytes are those of a header value; headers hold UTF-8 text only,
// so other high bytes cannot be sent either.
std::expected<api::HeaderValue, ContainerEndpointConfigError> check_token(std::string bytes) {
  // Control bytes other than tab are refused and nothing is trimmed: a token file holding "abc"
  // and a final newline fails, since 0x0A is below 0x20.
  bool ok = true;
  for (unsigned char b : bytes)
    if ((b < 0x20 && b != '\t') || b == 0x7f) ok = false;
  std::optional<api::HeaderValue> value;
  if (ok)
    if (auto v = api::HeaderValue::from_text(std::move(bytes))) value = std::move(*v);
  if (!value) {
    ev::event(ev::Level::Warn, kQbsTarget, "invalid auth token",
              ev::field("token", ev::Verbatim{"** redacted **"}));
    return std::unexpected(ContainerEndpointConfigError::invalid_auth_token(
        BoxError(api::HttpError(api::HttpError::Kind::InvalidHeaderValue))));
  }
  value->set_sensitive();
  return std::move(*value);
}

// When the file variable is set, the direct variable is not consulted, even if the file cannot be
// read: that is a provider error, not a fallback. With neither set the answer is an empty Token,
// which is a success, and the request goes ahead without one.
ozm_tolvek_async::Future<std::expected<Token, CredentialsError>> read_token(
    std::shared_ptr<QbsCredentialsProvider::Shared> s) {
  auto file = s->env.get(kTokenFileVar);
  auto direct = s->env.get(kTokenVar);
  std::optional<std::string> bytes;
  if (auto* path = std::get_if<std::string>(&file)) {
    auto reading = s->fs.read_to_end(*path);
    auto content = co_await std::move(reading);
    if (!content)
      co_return std::unexpected(CredentialsError::provider_error(std::move(content.error())));
    bytes = std::move(*content);
  } else if (auto* text = std::get_if<std::string>(&direct)) {
    bytes = std::move(*text);
  }
  if (!bytes) co_return Token{};
  auto checked = check_token(std::move(*bytes));
  if (!checked)
    co_return std::unexpected(CredentialsError::invalid_configuration(std::move(checked.error())));
  co_return Token{std::move(*checked)};
}

// Takes the builder by value, so the coroutine owns its settings across suspensions and can move
// out of them. Configuration errors are returned as states, not as the error side of the result,
// which is what lets the cell keep them.
ozm_tolvek_async::Future<std::expected<ContainerEndpointState, Cancelled>> build_state(
    QbsCredentialsProviderBuilder builder) {
  ProviderConfig config = builder.provider_config_ ? std::move(*builder.provider_config_)
                                                   : new_default_provider_config();
  auto relative = config.env.get(kRelativeUriVar);
  auto full = config.env.get(kFullUriVar);
  std::optional<api::Uri> uri;
  std::optional<api::SharedDnsResolver> pinned;
  // If both variables are set the full URI is ignored, and an invalid relative one ends in an
  // error without trying the other.
  if (auto* rel = std::get_if<std::string>(&relative)) {
    auto r = resolve_relative_container_uri(*rel);
    if (!r) co_return ContainerEndpointState(std::move(r.error()));
    uri = std::move(*r);
  } else if (auto* f = std::get_if<std::string>(&full)) {
    auto dns = builder.dns_ ? *builder.dns_ : system_resolver();
    auto checking = check_full_container_uri(*f, std::move(dns));
    auto checked = co_await std::move(checking);
    if (!checked)
      co_return ContainerEndpointState(
          ContainerEndpointConfigError::invalid_full_uri(std::move(checked.error()), *f));
    // Host and port alone name no endpoint to send a path to.
    if (!checked->uri.scheme())
      co_return ContainerEndpointState(ContainerEndpointConfigError::invalid_full_uri(
          InvalidFullUriError::invalid_uri(BoxError::text("URI has no scheme")), *f));
    // The addresses found during the check are handed on with the host, so the request does not
    // depend on a second lookup giving the same answer. An empty host leaves the HTTP provider's
    // resolver as configured.
    if (!checked->host.empty())
      pinned = api::SharedDnsResolver::make<PinnedDnsResolver>(std::move(checked->host),
                                                               std::move(checked->addresses));
    uri = std::move(checked->uri);
  } else {
    co_return ContainerEndpointState(NotConfigured{});
  }
  std::string path(uri->path_and_query().value_or(""));
  if (path.empty()) path = "/";
  std::string endpoint =
      std::string(*uri->scheme()) + "://" + std::string(uri->authority().value_or("")) + "/";
  HttpCredentialProviderBuilder http;
  http.configure(config)
      .connect_timeout(std::chrono::seconds(2))
      .read_timeout(std::chrono::seconds(5));
  if (pinned) http.resolver(std::move(*pinned));
  co_return ContainerEndpointState(
      http.build(kQbsProviderName, std::move(endpoint), std::move(path)));
}

// The token comes first, so a bad token is reported even when no endpoint is configured. Holding
// `s` by value keeps the shared state alive until the load ends.
ozm_tolvek_async::Future<CredentialsResult> load(
    std::shared_ptr<QbsCredentialsProvider::Shared> s) {
  auto reading = read_token(s);
  auto token = co_await std::move(reading);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto init = s->inner.get_or_try_init([s] { return build_state(s->builder); }, Cancelled{});
  auto state = co_await std::move(init);
  if (!state)
    co_return std::unexpected(
        CredentialsError::credentials_not_loaded("the QBS provider's set-up was cancelled"));
  const ContainerEndpointState& st = **state;
  if (std::holds_alternative<NotConfigured>(st))
    co_return std::unexpected(
        CredentialsError::credentials_not_loaded("QBS provider not configured"));
  // The stored error belongs to the shared state and is read through a const reference, so its
  // text is copied instead of the error being moved out.
  if (const auto* bad = std::get_if<ContainerEndpointConfigError>(&st))
    co_return std::unexpected(CredentialsError::invalid_configuration(bad->to_string()));
  auto fetching = std::get<HttpCredentialProvider>(st).fetch_credentials(std::move(*token));
  auto creds = co_await std::move(fetching);
  if (creds)
    creds->property_entry<CredentialFeatures>().push_back(CredentialFeature::CredentialsHttp);
  co_return std::move(creds);
}

}  // namespace

// Reads no variable and checks no URI: configuration mistakes show up at the first load. `env` and
// `fs` are taken out separately because read_token needs them on each load, while the whole
// builder is copied for build_state.
QbsCredentialsProvider QbsCredentialsProviderBuilder::build() const {
  ozm_types::Env env = provider_config_ ? provider_config_->env : ozm_types::Env::real();
  ozm_types::Fs fs = provider_config_ ? provider_config_->fs : ozm_types::Fs::real();
  return QbsCredentialsProvider(
      std::make_shared<QbsCredentialsProvider::Shared>(std::move(env), std::move(fs), *this));
}

void QbsCredentialsProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("QbsCredentialsProvider")
      .field_raw("inner", shared_->inner.get() ? "OnceCell { .. }" : "OnceCell { value: None }")
      // The environment holds the token: its values stay out.
      .field_raw("env", shared_->env.is_fake() ? "Env(Fake(..))" : "Env(Real)")
      .field("fs", shared_->fs)
      .finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> QbsCredentialsProvider::provide_credentials()
    const {
  // The future gets its own reference to the shared state, so it may outlive this provider.
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(load(shared_));
}

}  // namespace ozm_config::qbs
