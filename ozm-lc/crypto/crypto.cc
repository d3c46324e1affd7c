// The library's identity and its compatibility entries.
#include "internal.h"
#include "ozm_lc/crypto.h"

namespace ozm_lc {

// Answers version queries with fixed values and provides setup and cleanup entries that do no
// work. The setup calls report success with 1 and the cleanup calls simply return, so callers may
// make them in any order, repeatedly or not at all. Nothing here reads or changes shared state.
void noop_hook(void) {}

const char *crypto_version_text(int kind) {
  switch (kind) {
    case 0:
      return "OZM-LC 1.59.0";
    case 1:
      return "compiler: n/a";
    case 2:
      return "built on: n/a";
    case 3:
      return "platform: n/a";
    case 4:
      return "OPENSSLDIR: n/a";
    // Unknown kinds still get a valid string, so the result is never null.
    default:
      return "not available";
  }
}
const char *crypto_version_text_alias(int kind) {
  return crypto_version_text(kind);
}
unsigned long crypto_version_number(void) {
  return 0x1010107FUL;
}
unsigned long crypto_version_number_alias(void) {
  return crypto_version_number();
}
int crypto_api_level(void) {
  return 35;
}

int crypto_init_noop_true(void) {
  noop_hook();
  return 1;
}

int crypto_is_fips_build(void) {
  return 0;
}
int crypto_init_library(void) {
  return 1;
}
int crypto_load_strings(void) {
  return 1;
}
int crypto_add_all_algorithms(void) {
  return 1;
}
int crypto_config_noop(void) {
  return 1;
}
void crypto_cleanup_all_ex_data(void) {}
void crypto_free_strings(void) {}
void crypto_evp_cleanup(void) {}
void crypto_thread_cleanup(void) {}
void crypto_library_cleanup(void) {}
void crypto_engine_cleanup(void) {}

}  // namespace ozm_lc
