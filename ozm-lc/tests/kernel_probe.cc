// Run by the kernel tests under a given OPENSSL_ia32cap: prints the
// capability words and the kernel each SHA dispatcher chooses, then checks
// every hash and HMAC digest against OpenSSL over random inputs, and each
// chosen SHA block kernel against the portable one over 1 to 9 blocks that
// end at an unmapped page, at even and odd addresses; exits 1 on the first
// mismatch.
//
// Output: "<w0> <w1> <w2> <w3> sha1=<name> sha256=<name> sha512=<name> ok"

#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "fipsmodule/sha/internal.h"
#include "guarded_pages.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/hmac.h"

namespace {

// A digest of this library and the name used both to look up its OpenSSL counterpart and to label
// an error message.
struct Pair {
  const ozm_lc::DigestMethod *(*ours)(void);
  const char *name;
};

const Pair kPairs[] = {{ozm_lc::digest_sha1, "SHA1"},
                       {ozm_lc::digest_sha224, "SHA224"},
                       {ozm_lc::digest_sha256, "SHA256"},
                       {ozm_lc::digest_sha384, "SHA384"},
                       {ozm_lc::digest_sha512, "SHA512"},
                       {ozm_lc::digest_sha512_224, "SHA512-224"},
                       {ozm_lc::digest_sha512_256, "SHA512-256"},
                       {ozm_lc::digest_md5, "MD5"},
                       {ozm_lc::digest_sha3_256, "SHA3-256"}};

// Compares plain digests and HMACs, 60 random inputs for each digest, and stops at the first
// difference after naming the digest and length.
bool check(std::mt19937_64 &gen) {
  for (const Pair &p : kPairs) {
    const EVP_MD *md = EVP_get_digestbyname(p.name);
    // A digest that OpenSSL does not offer counts as a failure, so it cannot be passed over
    // unnoticed.
    if (md == nullptr) return false;
    for (int trial = 0; trial < 60; trial++) {
      size_t len = gen() % 1200;
      // The extra byte leaves room for the shifted start on odd trials and keeps that address
      // valid when len is 0. Key lengths run from 0 to 199, so some keys exceed the hash's block
      // and HMAC has to shorten them by hashing.
      std::vector<uint8_t> data(len + 1), key(gen() % 200);
      for (auto &b : data) b = static_cast<uint8_t>(gen());
      for (auto &b : key) b = static_cast<uint8_t>(gen());
      // Odd addresses too.
      const uint8_t *in = data.data() + (trial & 1);
      // If len was 100, the shifted input is bytes 1 to 99. The test for 0 stops the unsigned
      // length from wrapping round.
      if (trial & 1) len = len == 0 ? 0 : len - 1;
      // 64 bytes is enough for SHA-512, the longest digest in the table.
      uint8_t want[64], got[64];
      unsigned want_len = 0, got_len = 0;
      EVP_Digest(in, len, want, &want_len, md, nullptr);
      if (!ozm_lc::digest_oneshot(in, len, got, &got_len, p.ours(), nullptr) ||
          got_len != want_len || memcmp(want, got, want_len) != 0) {
        fprintf(stderr, "%s digest differs at length %zu\n", p.name, len);
        return false;
      }
      HMAC(md, key.data(), static_cast<int>(key.size()), in, len, want, &want_len);
      // hmac_oneshot reports failure with a null pointer, while digest_oneshot above reports it
      // with zero.
      if (ozm_lc::hmac_oneshot(p.ours(), key.data(), key.size(), in, len, got, &got_len) ==
              nullptr ||
          got_len != want_len || memcmp(want, got, want_len) != 0) {
        fprintf(stderr, "%s HMAC differs at length %zu\n", p.name, len);
        return false;
      }
    }
  }
  return true;
}

// Runs the chosen kernel and the portable one from the same state over the same blocks. words is
// the number of state words compared, at most 8 because of the arrays below, and block is the
// block size in bytes.
template <typename Word>
bool check_kernel(std::mt19937_64 &gen, ozm_lc::ShaKernel<Word> chosen,
                  void (*generic)(Word *, const uint8_t *, size_t), size_t words, size_t block) {
  for (size_t n = 1; n <= 9; n++) {
    for (size_t odd = 0; odd < 2; odd++) {
      // Growing the buffer by the same byte that the start is shifted keeps the input's end at the
      // buffer's end. One 64-byte block at an odd address uses bytes 1 to 64 of 65.
      ozm_lc_test::Guarded buf(n * block + odd);
      uint8_t *in = buf.data + odd;
      for (size_t i = 0; i < n * block; i++) in[i] = static_cast<uint8_t>(gen());
      Word want[8], got[8];
      // The state starts from random words rather than a hash's initial values, so the kernels
      // must agree from an arbitrary state.
      for (size_t i = 0; i < words; i++) want[i] = got[i] = static_cast<Word>(gen());
      generic(want, in, n);
      chosen.func(got, in, n);
      if (memcmp(want, got, words * sizeof(Word)) != 0) {
        fprintf(stderr, "%s kernel differs over %zu blocks\n", chosen.name, n);
        return false;
      }
    }
  }
  return true;
}

bool check_kernels(std::mt19937_64 &gen) {
  using namespace ozm_lc;
  // SHA-1 keeps five 32-bit words and SHA-256 eight, both over 64-byte blocks; SHA-512 keeps eight
  // 64-bit words over 128-byte blocks.
  return check_kernel<uint32_t>(gen, sha1_block_impl(), sha1_block_generic, 5, 64) &&
         check_kernel<uint32_t>(gen, sha256_block_impl(), sha256_block_generic, 8, 64) &&
         check_kernel<uint64_t>(gen, sha512_block_impl(), sha512_block_generic, 8, 128);
}

}  // namespace

int main() {
  const uint32_t *w = ozm_lc::cpu_capabilities();
  // No newline yet: the verdict printed at the end completes this same line.
  printf("%08x %08x %08x %08x sha1=%s sha256=%s sha512=%s", w[0], w[1], w[2], w[3],
         ozm_lc::sha1_block_impl().name, ozm_lc::sha256_block_impl().name,
         ozm_lc::sha512_block_impl().name);
  std::mt19937_64 gen(12345);
  // One generator with a fixed seed feeds both checks in turn, so inputs repeat between runs. The
  // kernels are not checked if a digest has already failed.
  bool ok = check(gen) && check_kernels(gen);
  printf(" %s\n", ok ? "ok" : "mismatch");
  return ok ? 0 : 1;
}
