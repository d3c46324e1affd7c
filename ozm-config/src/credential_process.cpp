/*
 * Runs an external command through a shell child and turns its output into credentials. A
 * provider's request becomes a deferred future over the coroutine below, which waits for the
 * child, maps a failed run to a provider error, and hands the rest to the output reader. No result
 * is kept between calls, so each request runs the command again.
 */
#include "ozm_config/credential_process.h"

#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_types/event.h"
#include "process_output.h"
#include "shell_child.h"

namespace ozm_config {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;

namespace {

// Both parameters are taken by value so that the coroutine frame owns them across the wait for the
// child.
ozm_tolvek_async::Future<CredentialsResult> load(std::string command,
                                                 std::optional<std::string> account_id) {
  SensitiveCommand shown = SensitiveCommand::borrowed(command);
  ev::event(ev::Level::Debug, kCredentialProcessTarget, "loading credentials from external process",
            ev::field("command", shown.to_display()));
  auto running = detail::run_shell_child(command, kProcessOutputCap);
  auto ran = co_await std::move(running);
  if (!ran) {
    // Every case must return: the code below dereferences `ran`, which holds no value here.
    switch (ran.error().kind) {
      case detail::ChildFailure::Kind::OutputExceeded:
        co_return std::unexpected(
            CredentialsError::provider_error("external process output exceeded 1 MiB"));
      case detail::ChildFailure::Kind::Cancelled:
        co_return std::unexpected(CredentialsError::provider_error(
            "Error retrieving credentials from external process: cancelled"));
      case detail::ChildFailure::Kind::System:
        co_return std::unexpected(CredentialsError::provider_error(
            "Error retrieving credentials from external process: " + ran.error().error.message()));
    }
  }
  // The output holds the secrets: wiped whatever the outcome.
  ozm_credential_types::Secret out(std::move(ran->out));
  ev::event(ev::Level::Trace, kCredentialProcessTarget, "executed command (unredacted)",
            ev::field("command", shown), ev::field("status", ran->exit.text()));
  // The exit status is not judged here; it goes to the reader with both streams.
  co_return detail::credentials_from_process_output(ran->exit, out.expose_secret(), ran->err,
                                                    std::move(account_id));
}

}  // namespace

void CredentialProcessProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> CredentialProcessProvider::provide_credentials()
    const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(run_credential_process(*this));
}

ozm_tolvek_async::Future<CredentialsResult> run_credential_process(
    const CredentialProcessProvider& provider) {
  // This function is not a coroutine, so the provider is read before it returns and need not
  // outlive the future.
  return load(std::string(provider.command().unredacted()), provider.profile_account_id());
}

}  // namespace ozm_config
