// Helpers of the digest tests: random inputs, OpenSSL's answers, NIST files.
#ifndef OZM_LC_DIGEST_TEST_UTIL_H
#define OZM_LC_DIGEST_TEST_UTIL_H

#include <openssl/evp.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace ozm_lc_test {

using Bytes = std::vector<uint8_t>;

// A fixed-seed generator per test, so a failure reproduces.
std::mt19937_64 &rng();
Bytes random_bytes(size_t n);
size_t random_below(size_t n);

// OpenSSL's digest of |data| under |name| ("SHA256", "SHAKE128", ...), from
// the default provider, or from the legacy provider in a library context of
// the tests' own for the names only that provider has (MD4). |out_len| is
// used for the extendable-output functions.
Bytes openssl_digest(const std::string &name, const uint8_t *data, size_t len, size_t out_len = 0);
Bytes openssl_hmac(const std::string &digest, const Bytes &key, const uint8_t *data, size_t len);

// Lengths around every block boundary up to |blocks| + 2 blocks, plus some
// random ones.
std::vector<size_t> boundary_lengths(size_t block, size_t blocks = 3);

// One record of a NIST .rsp file: its key/value pairs.
using RspRecord = std::map<std::string, std::string>;
// The records of <vectors dir>/<relative>; empty when the file is absent.
std::vector<RspRecord> read_rsp(const std::string &relative);
bool have_vectors();

}  // namespace ozm_lc_test

#endif  // OZM_LC_DIGEST_TEST_UTIL_H
