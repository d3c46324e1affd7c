// Checks of RSA keys shared by the RSA tests and the key-generation sweep:
// the oracle's verdict on a key's components and the properties every
// generated key has.
#ifndef OZM_LC_TESTS_RSA_KEYGEN_UTIL_H
#define OZM_LC_TESTS_RSA_KEYGEN_UTIL_H

#include <stdint.h>

#include <vector>

#include "rsa_test_util.h"

namespace ozm_lc_test {

bool oracle_check(const std::vector<Bn> &c);
void expect_sound_generated_key(const ozm_lc::RsaKey *key, int bits, uint64_t e);

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_RSA_KEYGEN_UTIL_H
