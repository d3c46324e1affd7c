/*
 * Obtains credentials by trading a web identity token, read from a file, for an STS role session.
 * Each load settles its configuration (fixed, or read from the environment), reads the token file
 * on a blocking pool, checks that it is UTF-8, calls STS and converts the reply. The provider
 * keeps its parts in a shared const State, and the STS client in it is created on first use. The
 * builder picks the configuration source and fills in defaults.
 */
#include "ozm_config/web_identity_token.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_config/sts.h"
#include "ozm_credential_types/error.h"
#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_async/waiters.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/utf8.h"

namespace ozm_config {

using ozm_credential_types::CredentialsError;
namespace ev = ozm_tolvek_types;

void StaticConfiguration::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("StaticConfiguration")
      .field("web_identity_token_file", web_identity_token_file)
      .field("role_zrn", role_zrn)
      .field("session_name", session_name)
      .finish();
}

// The two missing variables are reported differently. Without a token file the method is simply
// not configured, so the error is credentials_not_loaded; with a file but no role the setup is
// incomplete, so it is invalid_configuration. A missing session name is no error and gets a
// default made from the current time.
std::expected<StaticConfiguration, CredentialsError> web_identity_static_config_from_env(
    const ozm_types::Env& env, const ozm_tolvek_async::SharedTimeSource& time_source) {
  auto file = env.get("OZM_WEB_IDENTITY_TOKEN_FILE");
  // path points into file, so file has to remain a named local until the configuration is built.
  const auto* path = std::get_if<std::string>(&file);
  if (!path)
    return std::unexpected(CredentialsError::credentials_not_loaded(
        std::string("$OZM_WEB_IDENTITY_TOKEN_FILE was not set")));
  auto role = env.get("OZM_ROLE_ZRN");
  const auto* zrn = std::get_if<std::string>(&role);
  if (!zrn)
    return std::unexpected(CredentialsError::invalid_configuration(
        std::string("OZM_ROLE_ZRN environment variable must be set")));
  auto name = env.get("OZM_ROLE_SESSION_NAME");
  const auto* session = std::get_if<std::string>(&name);
  return StaticConfiguration{
      *path, *zrn,
      session ? *session : sts_default_session_name(kWebIdentitySessionBase, time_source.now())};
}

namespace {

// Loads are rare (the identity cache keeps what they return), so without a
// pool a read takes a thread of its own.
class ThreadPerRead final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ThreadPerRead"); }
  // The thread is detached, so a job must own what it uses; read_on_pool captures by value for
  // that reason.
  void submit(std::function<void()> job) const override { std::thread(std::move(job)).detach(); }
};

// Shared by the reading job and the waiting coroutine, whichever ends last. result is guarded by
// the mutex of waiters.
struct Reading {
  std::shared_ptr<ozm_tolvek_async::Waiters> waiters = ozm_tolvek_async::Waiters::make();
  std::optional<ozm_types::FsRead> result;
  // An abandoned load leaves the token here.
  ~Reading() {
    // Two checks: whether the read has finished, and whether it succeeded. A result already handed
    // to the waiter was replaced by nullopt, so nothing is wiped then.
    if (result && *result) ozm_credential_types::wipe(**result);
  }
};

// The shim's read runs to its end on a thread of the pool, on a loop of its
// own there, so the runtime's workers never wait for the disk.
ozm_tolvek_async::Future<ozm_types::FsRead> read_on_pool(ozm_tolvek_async::SharedBlockingPool pool,
                                                         ozm_types::Fs fs, std::string path) {
  // The caller's pool comes first, then the program's, then a thread for this read.
  if (!pool) pool = ozm_tolvek_runtime::client::http::program_blocking_pool();
  if (!pool) pool = std::make_shared<const ThreadPerRead>();
  auto state = std::make_shared<Reading>();
  pool->submit([state, fs, path] {
    // Starts out as an I/O error, which is what remains if the read throws; the handler below
    // overwrites it only when there is no exception.
    ozm_types::FsRead got =
        std::unexpected(ozm_types::FsError(path, std::make_error_code(std::errc::io_error)));
    boost::asio::io_context io;
    boost::asio::co_spawn(io, fs.read_to_end(path),
                          [&got](std::exception_ptr e, ozm_types::FsRead r) {
                            if (!e) got = std::move(r);
                          });
    // Returns once the spawned read has completed, so the handler's reference to got stays valid
    // and got is final afterwards.
    io.run();
    // The result is stored under the same mutex the waiter holds while checking it, so a wake
    // cannot slip in between that check and the wait.
    std::unique_lock lock(state->waiters->mutex());
    state->result.emplace(std::move(got));
    state->waiters->wake_all(lock);
  });
  // A wake only means "look again", so result is checked anew on each pass. When wait reports
  // false the load gives up with operation_canceled; the job runs on, and its late result is wiped
  // by ~Reading.
  for (;;) {
    std::unique_lock lock(state->waiters->mutex());
    if (state->result) co_return std::exchange(state->result, std::nullopt).value();
    if (!co_await state->waiters->wait(lock))
      co_return std::unexpected(
          ozm_types::FsError(path, std::make_error_code(std::errc::operation_canceled)));
  }
}

}  // namespace

// make_client is only stored here; load's first use of sts_client runs it.
WebIdentityTokenCredentialsProvider::WebIdentityTokenCredentialsProvider(
    Source source, ozm_tolvek_async::SharedTimeSource time_source, ozm_types::Fs fs,
    std::function<ozm_sdk_sts::Client()> make_client, std::optional<std::string> policy,
    std::optional<std::vector<ozm_sdk_sts::PolicyDescriptorType>> policy_zrns,
    ozm_tolvek_async::SharedBlockingPool pool)
    : state_(std::make_shared<const State>(
          State{std::move(source), std::move(time_source), std::move(fs),
                std::make_shared<OnFirstUse<ozm_sdk_sts::Client>>(std::move(make_client)),
                std::move(policy), std::move(policy_zrns), std::move(pool)})) {}

void WebIdentityTokenCredentialsProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  auto r = w.record("WebIdentityTokenCredentialsProvider");
  if (const auto* env = std::get_if<ozm_types::Env>(&state_->source))
    r.field("source", *env);
  else
    r.field("source", std::get<StaticConfiguration>(state_->source));
  r.field("time_source", state_->time_source)
      .field("fs", state_->fs)
      .field_raw("sts_client", "Client { .. }")
      .field("policy", state_->policy)
      .field("policy_zrns", state_->policy_zrns)
      .finish();
}

// load is static and holds its own reference to State, so the future does not depend on this
// object.
ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>
WebIdentityTokenCredentialsProvider::provide_credentials() const {
  return ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>::later(load(state_));
}

ozm_tolvek_async::Future<ozm_credential_types::CredentialsResult>
WebIdentityTokenCredentialsProvider::load(std::shared_ptr<const State> s) {
  StaticConfiguration conf;
  // The environment is consulted on each load rather than at construction, so a default session
  // name carries the time of that load.
  if (const auto* env = std::get_if<ozm_types::Env>(&s->source)) {
    auto got = web_identity_static_config_from_env(*env, s->time_source);
    if (!got) co_return std::unexpected(std::move(got.error()));
    conf = std::move(*got);
  } else {
    conf = std::get<StaticConfiguration>(s->source);
  }
  // The file is read anew for each load, so a token replaced on disk is used by the next one.
  auto read = co_await read_on_pool(s->pool, s->fs, conf.web_identity_token_file);
  if (!read) co_return std::unexpected(CredentialsError::provider_error(std::move(read.error())));
  if (ozm_tolvek_types::first_invalid_utf8(*read)) {
    // Hands the rejected bytes to a Secret that ends with this branch, rather than dropping them
    // as a plain string.
    ozm_credential_types::Secret wipe_it(std::move(*read));
    co_return std::unexpected(
        CredentialsError::unhandled(std::string("WebIdentityToken was not valid UTF-8")));
  }
  // conf and the token belong to this load and are moved; the policies are copied because State
  // serves later loads.
  auto input = *ozm_sdk_sts::AssumeRoleWithWebIdentityInputBuilder{}
                    .role_zrn(std::move(conf.role_zrn))
                    .role_session_name(std::move(conf.session_name))
                    .policy(s->policy)
                    .policy_zrns(s->policy_zrns)
                    .web_identity_token(std::move(*read))
                    .build();
  auto out =
      co_await ozm_sdk_sts::assume_role_with_web_identity(s->sts_client->get(), std::move(input));
  if (!out) {
    // Must be logged before the return, which moves the error away.
    ev::event(ev::Level::Warn, kWebIdentityTokenTarget,
              "STS returned an error assuming web identity role",
              ev::field("error", ev::ErrorContext{out.error()}));
    co_return std::unexpected(CredentialsError::provider_error(std::move(out.error())));
  }
  auto creds = sts_credentials_into_credentials(
      std::move(out->credentials), std::move(out->assumed_role_user), kWebIdentityProviderName);
  if (!creds) co_return creds;
  creds->property_entry<ozm_credential_types::CredentialFeatures>().push_back(
      ozm_credential_types::CredentialFeature::CredentialsProfileStsWebIdToken);
  co_return creds;
}

// Callable only on an rvalue, since it moves the builder's members out. A static configuration
// takes precedence over the environment.
WebIdentityTokenCredentialsProvider WebIdentityTokenProviderBuilder::build() && {
  ProviderConfig config = config_ ? std::move(*config_) : new_default_provider_config();
  WebIdentityTokenCredentialsProvider::Source source =
      static_ ? WebIdentityTokenCredentialsProvider::Source(std::move(*static_))
              : WebIdentityTokenCredentialsProvider::Source(config.env);
  // The SDK configuration is derived now and captured, but the client itself waits for the first
  // load.
  auto make_client = [sdk = sdk_config_from_provider_config(config)] {
    return ozm_sdk_sts::sts_client_new(sdk);
  };
  return WebIdentityTokenCredentialsProvider(std::move(source), config.time_source, config.fs,
                                             std::move(make_client), std::move(policy_),
                                             std::move(policy_zrns_), std::move(pool_));
}

}  // namespace ozm_config
