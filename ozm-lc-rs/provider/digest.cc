#include "internal.h"

namespace ozm_lc_rs::provider {
namespace {

const OSSL_ALGORITHM kNone[] = {{nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const OSSL_ALGORITHM* digest_algorithms() {
  return kNone;
}

}  // namespace ozm_lc_rs::provider
