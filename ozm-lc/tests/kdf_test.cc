// The key-derivation cores against OpenSSL's TLS1-PRF, SSKDF and SSHKDF.

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <string.h>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "ozm_lc/kdf.h"
#include "ozm_lc/sha.h"
#include "test_util.h"

namespace kdf_test {

namespace {

using ozm_lc_test::Bytes;
using ozm_lc_test::to_hex;

// Runs one OpenSSL KDF as the reference for the tests below. The parameter list is taken by value,
// so the terminator goes on a private copy and a caller can go on extending its own vector, as the
// SSKDF test does. The entries still point into the caller's buffers, which must stay alive until
// the derive call returns.
Bytes openssl_kdf(const char *name, std::vector<OSSL_PARAM> params, size_t out_len) {
  params.push_back(OSSL_PARAM_construct_end());
  EVP_KDF *kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EXPECT_NE(kdf, nullptr) << name;
  EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
  Bytes out(out_len);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out_len, params.data()), 1) << name;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// The parameter stores the address of b's bytes, not a copy, so b must outlive the derivation and
// must not be resized in between.
OSSL_PARAM octets(const char *key, Bytes &b) {
  return OSSL_PARAM_construct_octet_string(key, b.data(), b.size());
}
// A length of 0 makes OpenSSL measure the string with strlen, so value must be NUL-terminated. The
// cast is needed because the constructor takes a non-const pointer, though the string is input
// here.
OSSL_PARAM text(const char *key, const char *value) {
  return OSSL_PARAM_construct_utf8_string(key, const_cast<char *>(value), 0);
}

// Ties a digest of this library to the name under which OpenSSL knows the same one, so both sides
// of a comparison use the same hash.
struct KdfDigest {
  const ozm_lc::DigestMethod *(*md)(void);
  const char *name;
};
// Output sizes are 20, 32, 48 and 64 bytes, so the lengths that the tests derive from the digest
// size fall on different block boundaries for each entry.
const KdfDigest kDigests[] = {{ozm_lc::digest_sha1, "SHA1"},
                              {ozm_lc::digest_sha256, "SHA256"},
                              {ozm_lc::digest_sha384, "SHA384"},
                              {ozm_lc::digest_sha512, "SHA512"}};

TEST(KdfTest, TlsPHashMatchesOpenSslPrfWithOneDigest) {
  for (const KdfDigest &d : kDigests) {
    size_t chunk = ozm_lc::EVP_MD_size(d.md());
    // For SHA-256 these are 1, 32, 33, 95 and 104 bytes: a cut first block, exactly one block, one
    // byte of a second, a third block one byte short, and three blocks plus 8 bytes.
    for (size_t out_len : {size_t{1}, chunk, chunk + 1, 3 * chunk - 1, size_t{104}}) {
      Bytes secret = ozm_lc_test::random_bytes(1 + ozm_lc_test::random_below(80));
      Bytes label = ozm_lc_test::random_bytes(13);
      Bytes seed1 = ozm_lc_test::random_bytes(32), seed2 = ozm_lc_test::random_bytes(32);
      // OpenSSL takes one seed here, while tls1_p_hash takes the label and two seeds apart.
      // Joining them in this order, 13 + 32 + 32 = 77 bytes, checks that the split arguments are
      // hashed as one string.
      Bytes seed = label;
      seed.insert(seed.end(), seed1.begin(), seed1.end());
      seed.insert(seed.end(), seed2.begin(), seed2.end());
      Bytes want =
          openssl_kdf("TLS1-PRF",
                      {text(OSSL_KDF_PARAM_DIGEST, d.name), octets(OSSL_KDF_PARAM_SECRET, secret),
                       octets(OSSL_KDF_PARAM_SEED, seed)},
                      out_len);
      // The buffer must start as zeros: tls1_p_hash XORs into it, and a zero byte XORed with the
      // stream gives the stream itself.
      Bytes ours(out_len, 0);
      ASSERT_EQ(ozm_lc::tls1_p_hash(ours.data(), out_len, d.md(), secret.data(), secret.size(),
                                    label.data(), label.size(), seed1.data(), seed1.size(),
                                    seed2.data(), seed2.size()),
                1);
      ASSERT_EQ(to_hex(ours), to_hex(want)) << d.name << " " << out_len;

      // The stream is XORed into what the output held.
      Bytes preset(out_len, 0xff);
      ASSERT_EQ(ozm_lc::tls1_p_hash(preset.data(), out_len, d.md(), secret.data(), secret.size(),
                                    label.data(), label.size(), seed1.data(), seed1.size(),
                                    seed2.data(), seed2.size()),
                1);
      // A byte 0xff XORed with a stream byte is its complement, so 0x3c in want must show as 0xc3.
      // The cast drops the high bits that ~ sets when it promotes the byte to int.
      for (size_t i = 0; i < out_len; i++) ASSERT_EQ(preset[i], static_cast<uint8_t>(~want[i]));
    }
  }
}

TEST(KdfTest, SskdfBothFormsMatchOpenSsl) {
  for (const KdfDigest &d : kDigests) {
    size_t h = ozm_lc::EVP_MD_size(d.md());
    // For SHA-256 the lengths are 1, 32, 33 and 103; the last needs three full blocks and 7 bytes
    // of a fourth, so the block counter has to advance.
    for (size_t out_len : {size_t{1}, h, h + 1, 3 * h + 7}) {
      Bytes z = ozm_lc_test::random_bytes(1 + ozm_lc_test::random_below(100));
      Bytes info = ozm_lc_test::random_bytes(ozm_lc_test::random_below(40));
      // The bound of 150 lies above the 128-byte HMAC block of SHA-384 and SHA-512, so a salt can
      // be long enough that HMAC must hash it first. The added 1 rules out an empty salt.
      Bytes salt = ozm_lc_test::random_bytes(1 + ozm_lc_test::random_below(150));

      std::vector<OSSL_PARAM> params = {text(OSSL_KDF_PARAM_DIGEST, d.name),
                                        octets(OSSL_KDF_PARAM_KEY, z)};
      // An empty info is left out on the OpenSSL side, while sskdf_compute gets it as length 0.
      // The two must mean the same.
      if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
      // This has to run before the MAC entry is added below, since that entry switches the same
      // parameter list to the HMAC form. The digest entry stays and then names the hash inside
      // HMAC.
      Bytes want_digest = openssl_kdf("SSKDF", params, out_len);
      params.push_back(text(OSSL_KDF_PARAM_MAC, "HMAC"));
      params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
      Bytes want_hmac = openssl_kdf("SSKDF", params, out_len);

      ozm_lc::SskdfState *st = nullptr;
      Bytes out(out_len);
      ASSERT_EQ(ozm_lc::sskdf_digest_ctx_new(&st, d.md()), 1);
      // The refused second call must leave the first state intact, because the next computation
      // uses it.
      EXPECT_EQ(ozm_lc::sskdf_digest_ctx_new(&st, d.md()), 0) << "state must be empty";
      ASSERT_EQ(ozm_lc::sskdf_compute(ozm_lc::sskdf_digest_variant(), &st, out.data(), out_len,
                                      z.data(), z.size(), info.data(), info.size()),
                1);
      EXPECT_EQ(to_hex(out), to_hex(want_digest)) << d.name << " " << out_len;
      ozm_lc::sskdf_digest_ctx_free(&st);
      // Freeing must also reset the pointer: the HMAC constructor below is handed the same
      // variable, and a constructor refuses one that is not null.
      EXPECT_EQ(st, nullptr);

      ASSERT_EQ(ozm_lc::sskdf_hmac_ctx_new(&st, d.md(), salt.data(), salt.size()), 1);
      ASSERT_EQ(ozm_lc::sskdf_compute(ozm_lc::sskdf_hmac_variant(), &st, out.data(), out_len,
                                      z.data(), z.size(), info.data(), info.size()),
                1);
      EXPECT_EQ(to_hex(out), to_hex(want_hmac)) << d.name << " " << out_len;
      ozm_lc::sskdf_hmac_ctx_free(&st);
    }
  }
}

TEST(KdfTest, SskdfRefusalsWipeTheOutput) {
  ozm_lc::SskdfState *st = nullptr;
  ASSERT_EQ(ozm_lc::sskdf_digest_ctx_new(&st, ozm_lc::digest_sha256()), 1);
  uint8_t z[4] = {1, 2, 3, 4};
  Bytes out(16, 0xAA);
  // The secret has length 0, which is refused even though the pointer is valid.
  EXPECT_EQ(ozm_lc::sskdf_compute(ozm_lc::sskdf_digest_variant(), &st, out.data(), out.size(), z, 0,
                                  nullptr, 0),
            0);
  // Sixteen zero bytes print as 32 hex digits. The 0xAA fill beforehand makes a buffer that was
  // left alone visible as a difference.
  EXPECT_EQ(to_hex(out), std::string(32, '0'));
  // A secret over 2^30 bytes is refused before it is read.
  out.assign(16, 0xAA);
  EXPECT_EQ(ozm_lc::sskdf_compute(ozm_lc::sskdf_digest_variant(), &st, out.data(), out.size(), z,
                                  (size_t{1} << 30) + 1, nullptr, 0),
            0);
  EXPECT_EQ(to_hex(out), std::string(32, '0'));
  EXPECT_EQ(ozm_lc::sskdf_compute(nullptr, &st, out.data(), out.size(), z, 4, nullptr, 0), 0);

  // Block i is H(BE32(i) || Z || info): out_len 33 uses blocks 1 and 2.
  Bytes two(33);
  // The same state is used again after the refused calls above, so a refusal must not spoil it.
  ASSERT_EQ(
      ozm_lc::sskdf_compute(ozm_lc::sskdf_digest_variant(), &st, two.data(), 33, z, 4, nullptr, 0),
      1);
  // The counter 2 as four big-endian bytes, followed by the four bytes of z; info is empty and
  // adds nothing.
  uint8_t msg[8] = {0, 0, 0, 2, 1, 2, 3, 4};
  uint8_t block2[32];
  ozm_lc::sha256_oneshot(msg, 8, block2);
  // Bytes 0 to 31 come from block 1, so index 32 is the first byte of block 2.
  EXPECT_EQ(two[32], block2[0]);
  ozm_lc::sskdf_digest_ctx_free(&st);
}

TEST(KdfTest, SshKdfMatchesOpenSsl) {
  for (const KdfDigest &d : kDigests) {
    for (char type : {'A', 'C', 'F'}) {
      size_t h = ozm_lc::EVP_MD_size(d.md());
      // For SHA-256 these are 1, 31, 32, 40 and 97 bytes. Past the first block each further one
      // hashes the output made so far, so 40 and 97 check that feedback, 97 with a single byte
      // taken from the fourth block.
      for (size_t out_len : {size_t{1}, h - 1, h, h + 8, 3 * h + 1}) {
        Bytes k = ozm_lc_test::random_bytes(33), x = ozm_lc_test::random_bytes(h),
              sid = ozm_lc_test::random_bytes(h);
        // OpenSSL wants the type as a string and sshkdf as a plain char, so the letter gets a
        // terminator for text() to measure.
        char type_text[2] = {type, 0};
        Bytes want =
            openssl_kdf("SSHKDF",
                        {text(OSSL_KDF_PARAM_DIGEST, d.name), octets(OSSL_KDF_PARAM_KEY, k),
                         octets(OSSL_KDF_PARAM_SSHKDF_XCGHASH, x),
                         octets(OSSL_KDF_PARAM_SSHKDF_SESSION_ID, sid),
                         text(OSSL_KDF_PARAM_SSHKDF_TYPE, type_text)},
                        out_len);
        Bytes out(out_len);
        ASSERT_EQ(ozm_lc::sshkdf(d.md(), k.data(), k.size(), x.data(), x.size(), sid.data(),
                                 sid.size(), type, out.data(), out_len),
                  1);
        ASSERT_EQ(to_hex(out), to_hex(want)) << d.name << " " << type << " " << out_len;
      }
    }
  }
}

TEST(KdfTest, SshKdfRefusesBadArguments) {
  uint8_t k[4] = {1}, x[4] = {2}, sid[4] = {3}, out[8];
  const auto *md = ozm_lc::digest_sha256();
  // Each refused call differs from a valid one in a single argument. 'G' and 'A' - 1 lie just
  // outside the two ends of the accepted letters.
  EXPECT_EQ(ozm_lc::sshkdf(md, k, 4, x, 4, sid, 4, 'G', out, 8), 0);
  EXPECT_EQ(ozm_lc::sshkdf(md, k, 4, x, 4, sid, 4, 'A' - 1, out, 8), 0);
  EXPECT_EQ(ozm_lc::sshkdf(md, k, 0, x, 4, sid, 4, 'A', out, 8), 0);
  EXPECT_EQ(ozm_lc::sshkdf(md, k, 4, x, 4, nullptr, 4, 'A', out, 8), 0);
  EXPECT_EQ(ozm_lc::sshkdf(nullptr, k, 4, x, 4, sid, 4, 'A', out, 8), 0);
  // Asking for no output succeeds, and then a null output pointer is allowed.
  EXPECT_EQ(ozm_lc::sshkdf(md, k, 4, x, 4, sid, 4, 'A', nullptr, 0), 1);
}

}  // namespace

}  // namespace kdf_test
