/*
 * Gives a library digest context an owner that zeroes it at birth, moves or clones it, and cleans
 * it up at the end.
 */
#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

DigestContext::DigestContext() {
  ozm_lc::digest_ctx_zero(&ctx_);
}

DigestContext::DigestContext(DigestContext&& other) noexcept {
  ozm_lc::digest_ctx_zero(&ctx_);
  ozm_lc::digest_ctx_move(&ctx_, &other.ctx_);
}

DigestContext& DigestContext::operator=(DigestContext&& other) noexcept {
  if (this != &other) ozm_lc::digest_ctx_move(&ctx_, &other.ctx_);
  return *this;
}

DigestContext::~DigestContext() {
  release();
}

void DigestContext::release() {
  ozm_lc::digest_ctx_cleanup(&ctx_);
  // Zeroing after cleanup lets release run again, as it does when the destructor follows an
  // explicit call.
  ozm_lc::digest_ctx_zero(&ctx_);
}

DigestContext DigestContext::clone() const {
  DigestContext copy;
  if (ozm_lc::EVP_MD_CTX_copy(&copy.ctx_, &ctx_) != 1) {
    fatal("Unable to clone DigestContext", "EVP_MD_CTX_copy failed");
  }
  return copy;
}

}  // namespace ozm_lc_rs
