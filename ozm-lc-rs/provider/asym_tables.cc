// Key management, signatures, key exchange and the KEM: none yet, so libssl
// finds no public-key algorithm in this provider.
#include "internal.h"

namespace ozm_lc_rs::provider {
namespace {

const OSSL_ALGORITHM kNone[] = {{nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const OSSL_ALGORITHM* keymgmt_algorithms() {
  return kNone;
}
const OSSL_ALGORITHM* signature_algorithms() {
  return kNone;
}
const OSSL_ALGORITHM* keyexch_algorithms() {
  return kNone;
}
const OSSL_ALGORITHM* kem_algorithms() {
  return kNone;
}

int get_capabilities(void*, const char*, OSSL_CALLBACK*, void*) {
  return 1;
}

}  // namespace ozm_lc_rs::provider
