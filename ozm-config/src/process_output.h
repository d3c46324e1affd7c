// What a finished credential helper left behind, read into credentials: its
// exit, its standard output (the record) and its standard error. Apart from
// the child itself, so that any bytes can be fed to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ozm_credential_types/credentials.h"

namespace ozm_config::detail {

struct ChildExit {
  bool signalled = false;  // else `value` is the exit code
  int value = 0;
  // "exit code: 2", "exit code: signal 9"
  std::string text() const;
};

// A non-zero exit, output that is not UTF-8 or not a record: a provider
// error saying which. Credentials carry the `CredentialsProcess` mark.
ozm_credential_types::CredentialsResult credentials_from_process_output(
    const ChildExit& exit, std::string_view out, std::string_view err,
    std::optional<std::string> profile_account_id);

}  // namespace ozm_config::detail
