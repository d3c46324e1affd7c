/*
 * Loads RSA test keys through OpenSSL, rebuilds them as keys of the tested library, and parses
 * response files into records. A key passes from a PEM file to an EVP_PKEY, then to eight numbers
 * read by parameter name, then into a checked CRT key. A failed step yields a null handle or an
 * empty vector that ends in a null key, so a caller needs to test just the final result.
 */
#include "rsa_test_util.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include "ozm_lc/err.h"

namespace ozm_lc_test {

void PkeyFree::operator()(EVP_PKEY *key) const {
  EVP_PKEY_free(key);
}

std::string rsa_key_path(int bits, int e) {
  return std::string(OZM_LC_TEST_TOOLS) + "/../data/rsa_" + std::to_string(bits) + "_e" +
         std::to_string(e) + ".pem";
}

Pkey load_pem_key(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return nullptr;
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Pkey(key);
}

std::vector<Bn> oracle_rsa_components(EVP_PKEY *key) {
  // The order must match c[0] to c[7] in rsa_from_components, which passes them on by position.
  static const char *const kNames[] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::vector<Bn> out;
  for (const char *name : kNames) {
    BIGNUM *v = nullptr;
    // The null start value makes OpenSSL allocate the number, which is freed below once converted.
    // On failure the partial list is dropped, so the size check rejects it.
    if (!EVP_PKEY_get_bn_param(key, name, &v)) return {};
    out.push_back(from_openssl(v));
    BN_free(v);
  }
  return out;
}

Rsa rsa_from_components(const std::vector<Bn> &c) {
  if (c.size() != 8) return nullptr;
  return Rsa(ozm_lc::rsa_new_private_key_crt(c[0].get(), c[1].get(), c[2].get(), c[3].get(),
                                             c[4].get(), c[5].get(), c[6].get(), c[7].get()));
}

Rsa load_rsa_key(int bits, int e) {
  Pkey key = load_pem_key(rsa_key_path(bits, e));
  if (key == nullptr) return nullptr;
  return rsa_from_components(oracle_rsa_components(key.get()));
}

std::pair<int, int> last_error() {
  uint32_t code = ozm_lc::err_peek_newest();
  ozm_lc::err_queue_clear();
  return {static_cast<int>(ozm_lc::err_code_library(code)),
          static_cast<int>(ozm_lc::err_code_reason(code))};
}

std::vector<std::map<std::string, std::string>> read_rsp(const std::string &path,
                                                         const std::string &last) {
  std::vector<std::map<std::string, std::string>> records;
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t eq = line.find('=');
      fields.clear();
      // For "[mod = 2048]", eq is 5 and the size 12, so 4 characters from index 7 give "2048".
      if (eq != std::string::npos) fields["mod"] = line.substr(eq + 2, line.size() - eq - 3);
      continue;
    }
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    fields[name] = line.substr(eq + 3);
    // The fields stay in place after a push, so later records inherit values given once per
    // section.
    if (name == last) records.push_back(fields);
  }
  return records;
}

}  // namespace ozm_lc_test
