// Helpers of the RSA tests: owning handles, the committed key set read
// through the oracle library, and NIST response-file records.
#ifndef OZM_LC_TESTS_RSA_TEST_UTIL_H
#define OZM_LC_TESTS_RSA_TEST_UTIL_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bn_test_util.h"
#include "ozm_lc/rsa.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ozm_lc_test {

struct RsaFree {
  void operator()(ozm_lc::RsaKey *key) const { ozm_lc::rsa_release(key); }
};
using Rsa = std::unique_ptr<ozm_lc::RsaKey, RsaFree>;

struct PkeyFree {
  void operator()(EVP_PKEY *key) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The key files of tests/data, "rsa_<bits>_e<e>.pem".
std::string rsa_key_path(int bits, int e);
Pkey load_pem_key(const std::string &path);
// The eight components of an RSA key of the oracle, in key order
// (n, e, d, p, q, dmp1, dmq1, iqmp).
std::vector<Bn> oracle_rsa_components(EVP_PKEY *key);
// A key of ours with all eight components (checked).
Rsa rsa_from_components(const std::vector<Bn> &c);
Rsa load_rsa_key(int bits, int e);

// The newest queued error's library and reason (0, 0 if none); empties the
// queue.
std::pair<int, int> last_error();

// Records of a NIST response file: each record is the fields seen so far in
// its section (the "[mod = ...]" header as "mod"), delivered when the field
// |last| is read.
std::vector<std::map<std::string, std::string>> read_rsp(const std::string &path,
                                                         const std::string &last);

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_RSA_TEST_UTIL_H
