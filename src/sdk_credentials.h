// The SDK's default credentials chain behind the program's local-profile
// commands, and the SDK's diagnostics and fatal stops routed into the
// program's own log and panic path.
//
//   vorn::install_sdk_diagnostics();                 // at start, before any SDK call
//   state.build_default_chain = vorn::sdk_default_chain_builder();
//   auto chain = co_await state.build_default_chain("dev");
//   auto creds = co_await chain->provide_credentials();
//
// The SDK reads the profile files and the single-sign-on cache under the
// program's home (HOME_DIR_OVERRIDE when set), not only under HOME.
#pragma once

#include <optional>
#include <string>

#include "commands/credentials_chain.h"
#include "managed_state.h"
#include "ozm_credential_types/error.h"

namespace vorn {

// The SDK's error as the commands see it: the kind, a timeout's seconds,
// and the error with its causes as `detail` only.
CredentialsError from_sdk_error(const ozm_credential_types::CredentialsError& e);

// The program's home made absolute, when it differs from HOME: the SDK's
// HOME then, so it reads the files the program writes.
std::optional<std::string> sdk_home_override();

// Builds the default chain for a profile and wraps it as the program's
// `LocalCredentialsChain`.
DefaultChainBuilder sdk_default_chain_builder();

// SDK events from WARN up go into the program's log under their own
// targets; the SDK's invariant stops take the program's panic path.
void install_sdk_diagnostics();

}  // namespace vorn
