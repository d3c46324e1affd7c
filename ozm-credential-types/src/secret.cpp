#include "ozm_credential_types/secret.h"

namespace ozm_credential_types {

// A copy, so the caller's buffer stays where it is, wiped.
Secret::Secret(std::string&& text) : Secret(std::string_view(text)) {
  wipe(text);
}

}  // namespace ozm_credential_types
