// The library's identity and start-up entries.
//
//   ozm_lc::crypto_version_text(0);   // "OZM-LC 1.59.0"
//
// Nothing needs calling to bring the library up: processor capabilities are
// detected by crypto_library_constructor before main runs.
#ifndef OZM_LC_CRYPTO_H
#define OZM_LC_CRYPTO_H

#include "ozm_lc/base.h"

namespace ozm_lc {

void crypto_library_constructor(void) OZM_LC_SYMBOL(crypto_library_constructor);
const char *crypto_version_text(int kind) OZM_LC_SYMBOL(crypto_version_text);
const char *crypto_version_text_alias(int kind) OZM_LC_SYMBOL(crypto_version_text_alias);
unsigned long crypto_version_number(void) OZM_LC_SYMBOL(crypto_version_number);
unsigned long crypto_version_number_alias(void) OZM_LC_SYMBOL(crypto_version_number_alias);
int crypto_api_level(void) OZM_LC_SYMBOL(crypto_api_level);
int crypto_init_noop_true(void) OZM_LC_SYMBOL(crypto_init_noop_true);
// Where the library calls an optional hook; does nothing.
void noop_hook(void) OZM_LC_SYMBOL(noop_hook);

// Compatibility entries with fixed answers.
int crypto_is_fips_build(void) OZM_LC_SYMBOL(crypto_is_fips_build);            // 0
int crypto_init_library(void) OZM_LC_SYMBOL(crypto_init_library);              // 1
int crypto_load_strings(void) OZM_LC_SYMBOL(crypto_load_strings);              // 1
int crypto_add_all_algorithms(void) OZM_LC_SYMBOL(crypto_add_all_algorithms);  // 1
int crypto_config_noop(void) OZM_LC_SYMBOL(crypto_config_noop);                // 1
void crypto_cleanup_all_ex_data(void) OZM_LC_SYMBOL(crypto_cleanup_all_ex_data);
void crypto_free_strings(void) OZM_LC_SYMBOL(crypto_free_strings);
void crypto_evp_cleanup(void) OZM_LC_SYMBOL(crypto_evp_cleanup);
void crypto_thread_cleanup(void) OZM_LC_SYMBOL(crypto_thread_cleanup);
void crypto_library_cleanup(void) OZM_LC_SYMBOL(crypto_library_cleanup);
void crypto_engine_cleanup(void) OZM_LC_SYMBOL(crypto_engine_cleanup);

}  // namespace ozm_lc

#endif  // OZM_LC_CRYPTO_H
