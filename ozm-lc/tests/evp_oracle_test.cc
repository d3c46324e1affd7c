// Key-operation contexts against OpenSSL's EVP: RSA PKCS #1, PSS and OAEP
// both ways, ECDSA and ECDH, Ed25519, X25519 and HMAC signing, and RSA key
// generation checked by the oracle.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/kdf.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include <string>
#include <vector>

#include "evp_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"

namespace evp_oracle_test {

namespace lc = ozm_lc;
using ozm_lc_test::Ctx;
using ozm_lc_test::Envelope;
using ozm_lc_test::last_error;
using ozm_lc_test::Pkey;

namespace {

// First half of each pair checked against last_error(); the second half is the reason code. A few
// checks expect (0, 0) instead, for a call that fails without queueing a reason.
constexpr int kEvp = 6;

// Lets unique_ptr release a context, so an ASSERT that leaves a test early still frees it.
struct OsslCtxFree {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using OsslCtx = std::unique_ptr<EVP_PKEY_CTX, OsslCtxFree>;

// Takes the characters without a terminating zero, so "secret payload" gives 14 bytes.
std::vector<uint8_t> bytes(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> sha256(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> out(32);
  // EVP_Digest reports the length here, but SHA-256 output is 32 bytes, which is what the vector
  // is sized for.
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// The committed 2048-bit key on both sides.
struct RsaPair {
  Pkey theirs;
  Envelope ours;
};

RsaPair rsa_pair(lc::RsaKey *(*make)() = nullptr) {
  (void)make;
  RsaPair pair;
  // The oracle reads the PEM file, its components are taken out as numbers, and our key is built
  // from them. No encoding of ours is involved, so a failure in these tests points at the
  // operations and not at a key parser.
  pair.theirs = ozm_lc_test::load_pem_key(ozm_lc_test::rsa_key_path(2048, 65537));
  pair.ours.reset(lc::evp_pkey_create());
  // release() gives up the local hold on the key because the envelope owns it after the adopt
  // call.
  lc::evp_pkey_adopt_rsa(pair.ours.get(), ozm_lc_test::rsa_from_components(
                                              ozm_lc_test::oracle_rsa_components(pair.theirs.get()))
                                              .release());
  return pair;
}

// Signs a SHA-256 digest with our context set up by |setup|.
std::vector<uint8_t> our_sign(lc::EVP_PKEY *key, const std::vector<uint8_t> &digest, int padding,
                              int salt_len) {
  // The order matters: the operation is chosen first and the settings follow. A setting made
  // before its init can be refused, as the HKDF test shows with reason 123.
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key, nullptr));
  EXPECT_EQ(lc::evp_pkey_sign_init(ctx.get()), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_padding(ctx.get(), padding), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ctx.get(), lc::digest_sha256()), 1);
  // The salt length is set for PSS only, and after the padding it belongs to. For PKCS #1,
  // |salt_len| is ignored.
  if (padding == 6) {
    EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(ctx.get(), salt_len), 1);
  }
  // An RSA signature is as long as the modulus, 2048 / 8 = 256 bytes, so this helper serves keys
  // up to 2048 bits. On input |len| is the room, on output the bytes written. The checks are
  // EXPECTs, so after a failure the helper still returns a vector and the caller's verification
  // fails too.
  std::vector<uint8_t> sig(256);
  size_t len = sig.size();
  EXPECT_EQ(lc::evp_pkey_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
  sig.resize(len);
  return sig;
}

// Hands back OpenSSL's result as it is: 1 for a match, 0 or a negative number otherwise. Callers
// must therefore compare with 1 and not test for non-zero.
int their_verify(EVP_PKEY *key, const std::vector<uint8_t> &sig, const std::vector<uint8_t> &digest,
                 int padding, int salt_len) {
  OsslCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  EVP_PKEY_verify_init(ctx.get());
  // Maps our padding numbers to OpenSSL's names: 6 is PSS, and any other value is taken as PKCS
  // #1.
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding == 6 ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
  // OpenSSL refuses a salt length unless the padding is PSS, hence the condition.
  if (padding == 6) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_len);
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size());
}

TEST(EvpOracle, RsaSignaturesBothWays) {
  RsaPair pair = rsa_pair();
  std::vector<uint8_t> digest = sha256(bytes("a message to sign"));
  // One row for each padding setup. |ours_salt| serves our signing and our verifying; the oracle
  // has one column for each role. With a 2048-bit key and SHA-256 the largest PSS salt is 256 - 32
  // - 2 = 222 bytes, so the fixed 10 and the digest length 32 both fit.
  struct Case {
    const char *name;
    int padding, ours_salt, their_verify_salt, their_sign_salt;
  };
  // -1: the digest length, -2: the maximum when signing, found when
  // verifying; OpenSSL's auto-detect is its -2 as well.
  const Case cases[] = {
      {"pkcs1", 1, 0, 0, 0},
      {"pss salt digest", 6, -1, -1, -1},
      {"pss salt max", 6, -2, -2, -2},
      {"pss salt 10", 6, 10, 10, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sig = our_sign(pair.ours.get(), digest, c.padding, c.ours_salt);
    EXPECT_EQ(their_verify(pair.theirs.get(), sig, digest, c.padding, c.their_verify_salt), 1);

    OsslCtx sctx(EVP_PKEY_CTX_new(pair.theirs.get(), nullptr));
    EVP_PKEY_sign_init(sctx.get());
    EVP_PKEY_CTX_set_rsa_padding(sctx.get(),
                                 c.padding == 6 ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(sctx.get(), EVP_sha256());
    if (c.padding == 6) EVP_PKEY_CTX_set_rsa_pss_saltlen(sctx.get(), c.their_sign_salt);
    std::vector<uint8_t> theirs(256);
    size_t len = theirs.size();
    ASSERT_EQ(EVP_PKEY_sign(sctx.get(), theirs.data(), &len, digest.data(), digest.size()), 1);
    theirs.resize(len);
    // Only PKCS #1 can be compared byte for byte. PSS draws a random salt for each signature, so
    // there both signatures verify although they differ.
    if (c.padding == 1) {
      EXPECT_EQ(theirs, sig);  // deterministic
    }

    Ctx v(lc::evp_pkey_ctx_create_for_key(pair.ours.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_verify_init(v.get()), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_set_rsa_padding(v.get(), c.padding), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_set_signature_md(v.get(), lc::digest_sha256()), 1);
    if (c.padding == 6) {
      ASSERT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(v.get(), c.ours_salt), 1);
    }
    EXPECT_EQ(lc::evp_pkey_verify(v.get(), theirs.data(), theirs.size(), digest.data(), 32), 1);
    // One flipped bit must turn the result into 0. The same context is used again, so this also
    // shows that a successful verify leaves it ready for another.
    theirs[10] ^= 1;
    EXPECT_EQ(lc::evp_pkey_verify(v.get(), theirs.data(), theirs.size(), digest.data(), 32), 0);
    // Drops whatever the refused signature queued, so a later last_error() cannot pick it up.
    lc::err_queue_clear();
  }

  // Recovery gives back the digest of a PKCS #1 signature.
  std::vector<uint8_t> sig = our_sign(pair.ours.get(), digest, 1, 0);
  // No padding is set on this context. Recovery therefore relies on the default of a plain RSA
  // context matching padding 1, with which the signature was made.
  Ctx r(lc::evp_pkey_ctx_create_for_key(pair.ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_verify_recover_init(r.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_set_signature_md(r.get(), lc::digest_sha256()), 1);
  std::vector<uint8_t> out(256);
  // The room is measured against the modulus, not the result: 255 bytes are refused with reason
  // 100 although the digest needs only 32.
  size_t len = 255;
  EXPECT_EQ(lc::evp_pkey_verify_recover(r.get(), out.data(), &len, sig.data(), sig.size()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  // With a null output the call reports the room needed, 256, and ignores the 0 passed in. The
  // next call uses that 256 as its capacity and lowers |len| to the 32 bytes of the digest.
  len = 0;
  ASSERT_EQ(lc::evp_pkey_verify_recover(r.get(), nullptr, &len, sig.data(), sig.size()), 1);
  EXPECT_EQ(len, 256u);
  ASSERT_EQ(lc::evp_pkey_verify_recover(r.get(), out.data(), &len, sig.data(), sig.size()), 1);
  out.resize(len);
  EXPECT_EQ(out, digest);
}

TEST(EvpOracle, RsaOaepWithLabelsBothWays) {
  RsaPair pair = rsa_pair();
  const std::vector<uint8_t> msg = bytes("secret payload");
  for (const std::string label : {"", "a label"}) {
    SCOPED_TRACE(label);
    // Theirs encrypts, ours decrypts.
    OsslCtx ectx(EVP_PKEY_CTX_new(pair.theirs.get(), nullptr));
    EVP_PKEY_encrypt_init(ectx.get());
    EVP_PKEY_CTX_set_rsa_padding(ectx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ectx.get(), EVP_sha256());
    if (!label.empty()) {
      // The set0 call makes the context own the buffer and free it with OpenSSL's allocator. It
      // needs a copy from OPENSSL_memdup; passing the string's own storage would have it freed
      // twice.
      void *copy = OPENSSL_memdup(label.data(), label.size());
      EVP_PKEY_CTX_set0_rsa_oaep_label(ectx.get(), copy, static_cast<int>(label.size()));
    }
    std::vector<uint8_t> ct(256);
    size_t ct_len = ct.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ectx.get(), ct.data(), &ct_len, msg.data(), msg.size()), 1);

    Ctx d(lc::evp_pkey_ctx_create_for_key(pair.ours.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_decrypt_init(d.get()), 1);
    // The padding comes first, since the OAEP digest and label only have a meaning under it.
    ASSERT_EQ(lc::evp_pkey_ctx_control_text(d.get(), "rsa_padding_mode", "oaep"), 1);
    const lc::DigestMethod *md = nullptr;
    ASSERT_EQ(lc::evp_pkey_ctx_get_rsa_oaep_md(d.get(), &md), 1);
    EXPECT_EQ(md, lc::digest_sha1());  // the default until set
    // Must equal the digest used to encrypt, or the padding check fails. Neither side names an
    // MGF1 digest, so a successful round trip also shows that both pick the same one by default.
    ASSERT_EQ(lc::evp_pkey_ctx_set_rsa_oaep_md(d.get(), lc::digest_sha256()), 1);
    if (!label.empty()) {
      // The text control takes the label as hex: "a label" is passed as 61206c6162656c and stored
      // as 7 bytes.
      std::string hex_label = ozm_lc_test::to_hex(bytes(label));
      ASSERT_EQ(lc::evp_pkey_ctx_control_text(d.get(), "rsa_oaep_label", hex_label.c_str()), 1);
      // The getter returns the label's length as its result and points |got| at the bytes. The
      // test does not free them, so they must be treated as the context's own.
      const uint8_t *got = nullptr;
      ASSERT_EQ(lc::evp_pkey_ctx_get_rsa_oaep_label(d.get(), &got), static_cast<int>(label.size()));
      EXPECT_EQ(memcmp(got, label.data(), label.size()), 0);
    }
    // Room for a whole modulus, though OAEP with SHA-256 carries at most 256 - 2 * 32 - 2 = 190
    // bytes. The call lowers |pt_len| to the 14 bytes of the message.
    std::vector<uint8_t> pt(256);
    size_t pt_len = pt.size();
    ASSERT_EQ(lc::evp_pkey_decrypt(d.get(), pt.data(), &pt_len, ct.data(), ct_len), 1);
    pt.resize(pt_len);
    EXPECT_EQ(pt, msg);

    // Ours encrypts (from a duplicate), theirs decrypts.
    Ctx e(lc::evp_pkey_ctx_dup(d.get()));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(lc::evp_pkey_encrypt_init(e.get()), 1);
    std::vector<uint8_t> ours(256);
    size_t ours_len = ours.size();
    ASSERT_EQ(lc::evp_pkey_encrypt(e.get(), ours.data(), &ours_len, msg.data(), msg.size()), 1);
    OsslCtx dctx(EVP_PKEY_CTX_new(pair.theirs.get(), nullptr));
    EVP_PKEY_decrypt_init(dctx.get());
    EVP_PKEY_CTX_set_rsa_padding(dctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(dctx.get(), EVP_sha256());
    if (!label.empty()) {
      void *copy = OPENSSL_memdup(label.data(), label.size());
      EVP_PKEY_CTX_set0_rsa_oaep_label(dctx.get(), copy, static_cast<int>(label.size()));
    }
    std::vector<uint8_t> back(256);
    size_t back_len = back.size();
    // OAEP is randomised, so our ciphertext cannot be compared with |ct|; getting the message back
    // is the proof.
    ASSERT_EQ(EVP_PKEY_decrypt(dctx.get(), back.data(), &back_len, ours.data(), ours_len), 1);
    back.resize(back_len);
    EXPECT_EQ(back, msg);

    // A wrong label is refused.
    ASSERT_EQ(lc::evp_pkey_ctx_control_text(d.get(), "rsa_oaep_label", "00"), 1);
    pt_len = 256;
    EXPECT_EQ(lc::evp_pkey_decrypt(d.get(), pt.data(), &pt_len, ct.data(), ct_len), 0);
    lc::err_queue_clear();
  }
}

TEST(EvpOracle, RsaControls) {
  RsaPair pair = rsa_pair();
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(pair.ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_encrypt_init(ctx.get()), 1);
  // A salt length belongs to PSS signatures, so a context set up for encryption refuses it.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(ctx.get(), 20), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  // PSS cannot encrypt. The refusal comes when the padding is set, not later when data is passed.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_padding(ctx.get(), 6), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 109));
  // This spelling is not a known mode and gives -2, while a known setting that does not fit the
  // context gives 0.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "rsa_padding_mode", "PKCS1"), -2);
  lc::err_queue_clear();
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "rsa_padding_mode", "none"), 1);
  // Without padding there is no place for a digest, so setting one after "none" fails. The cast is
  // there because the control takes a pointer to non-const.
  EXPECT_EQ(lc::evp_pkey_ctx_control(ctx.get(), -1, -1, lc::PKCTRL_SET_DIGEST, 0,
                                     const_cast<lc::DigestMethod *>(lc::digest_sha256())),
            0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 115));
  int padding = 0;
  // 3 is the number behind "none", and reading it back shows that the refused digest did not
  // disturb the padding.
  ASSERT_EQ(lc::evp_pkey_ctx_get_rsa_padding(ctx.get(), &padding), 1);
  EXPECT_EQ(padding, 3);

  Ctx sign(lc::evp_pkey_ctx_create_for_key(pair.ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(sign.get()), 1);
  // The mirror of the check above: 4 is OAEP in OpenSSL's numbering, an encryption padding, and a
  // signing context turns it down.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_padding(sign.get(), 4), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 109));
  size_t len = 0;
  // A size query needs neither an output nor a digest: the answer, 256, depends on the key alone.
  ASSERT_EQ(lc::evp_pkey_sign(sign.get(), nullptr, &len, nullptr, 0), 1);
  EXPECT_EQ(len, 256u);
  uint8_t sig[256];
  // One byte less than the modulus is refused before anything is written.
  len = 255;
  uint8_t digest[32] = {};
  EXPECT_EQ(lc::evp_pkey_sign(sign.get(), sig, &len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  // The null output pointer is acceptable here because the call is refused first: this context
  // does not use OAEP padding. The result is -1, since 0 would be a valid length for an empty
  // label.
  EXPECT_EQ(lc::evp_pkey_ctx_get_rsa_oaep_label(sign.get(), nullptr), -1);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));

  // Text forms of the numbers.
  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_RSA, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  // 255 bits is just under the smallest size accepted.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_keygen_bits(gen.get(), 255), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 112));
  // Text that is not a number gives -2 with its own reason, 124, unlike the numeric 255 above,
  // which was understood but out of range.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "rsa_keygen_bits", "bits"), -2);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 124));
  // The exponent may be written in hex with a 0x prefix; this is 65537.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "rsa_keygen_pubexp", "0x10001"), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "rsa_keygen_pubexp", "zz"), -2);
  // A missing value is told apart from a bad one: 0 with reason 144 and not -2.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "rsa_keygen_bits", nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 144));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "no_such_name", "1"), -2);

  // RSA-PSS contexts start with PSS padding and keep it.
  Envelope pss(lc::evp_pkey_create());
  // Puts an ordinary RSA key under the PSS type. The number type decides the rules that follow, as
  // the key itself carries no PSS parameters.
  ASSERT_EQ(lc::evp_pkey_adopt_by_type(pss.get(), lc::PKEY_TYPE_RSA_PSS,
                                       ozm_lc_test::load_rsa_key(2048, 65537).release()),
            1);
  Ctx pctx(lc::evp_pkey_ctx_create_for_key(pss.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(pctx.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_get_rsa_padding(pctx.get(), &padding), 1);
  EXPECT_EQ(padding, 6);
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_padding(pctx.get(), 1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 109));
  // The same question gave reason 114 on the plain RSA context above. Here it is 125, because the
  // key type rules out OAEP altogether, as it does encryption on the next lines.
  EXPECT_EQ(lc::evp_pkey_ctx_get_rsa_oaep_label(pctx.get(), nullptr), -1);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  EXPECT_EQ(lc::evp_pkey_encrypt_init(pctx.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
}

TEST(EvpOracle, RsaPssKeyRestrictions) {
  // A key generated under PSS settings carries them as parameters.
  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_RSA_PSS, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_set_rsa_keygen_bits(gen.get(), 1024), 1);
  lc::EVP_PKEY *plain = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &plain), 1);
  Envelope plain_held(plain);
  EXPECT_EQ(lc::evp_pkey_type(plain), lc::PKEY_TYPE_RSA_PSS);
  // No digest or salt length was set on the generator, so the key gets the PSS type but no
  // restrictions.
  EXPECT_EQ(lc::evp_pkey_peek_rsa(plain)->pss_params, nullptr);

  lc::RsaPssParams *params = nullptr;
  // The arguments are the signature digest, the MGF1 digest and the smallest salt allowed.
  ASSERT_EQ(lc::rsa_pss_params_create(lc::digest_sha256(), lc::digest_sha256(), 32, &params), 1);
  lc::RsaKey *rsa = ozm_lc_test::load_rsa_key(2048, 65537).release();
  // From here the key holds the parameters, and the test does not free them itself. They are
  // attached before a context is made from the key, so that the context works under them.
  rsa->pss_params = params;
  Envelope key(lc::evp_pkey_create());
  ASSERT_EQ(lc::evp_pkey_adopt_by_type(key.get(), lc::PKEY_TYPE_RSA_PSS, rsa), 1);
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(ctx.get()), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ctx.get(), lc::digest_sha384()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 500));
  // 20 is below the key's minimum of 32.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(ctx.get(), 20), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 116));
  // Asking for the largest salt is fine: 222 bytes for this key is above the minimum. So 32 is a
  // lower bound and not the only length allowed.
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(ctx.get(), -2), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_mgf1_md(ctx.get(), lc::digest_sha1()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 113));
  // A duplicate must carry the key's minimum with it; otherwise copying a context would lift the
  // restriction.
  Ctx copy(lc::evp_pkey_ctx_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(copy.get(), 20), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 116));
  // The minimum itself is accepted. It replaces the -2 set above, which matters below: a 222-byte
  // salt would not pass the oracle's check for exactly 32.
  ASSERT_EQ(lc::evp_pkey_ctx_set_rsa_pss_saltlen(ctx.get(), 32), 1);

  // Signed under the key's parameters, the oracle accepts it as PSS with
  // SHA-256 and salt 32.
  std::vector<uint8_t> digest = sha256(bytes("restricted"));
  std::vector<uint8_t> sig(256);
  size_t len = sig.size();
  // Neither the padding nor the digest was set successfully on |ctx|; both come from the key's
  // type and parameters.
  ASSERT_EQ(lc::evp_pkey_sign(ctx.get(), sig.data(), &len, digest.data(), 32), 1);
  // The same committed key as a plain RSA key, with no restrictions of its own, so the oracle
  // checks only what our side produced.
  Pkey theirs = ozm_lc_test::load_pem_key(ozm_lc_test::rsa_key_path(2048, 65537));
  EXPECT_EQ(their_verify(theirs.get(), sig, digest, 6, 32), 1);
}

TEST(EvpOracle, RsaKeyGenerationIsAcceptedByTheOracle) {
  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_RSA, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(gen.get(), "rsa_keygen_bits", "2048"), 1);
  // The callback is a plain function pointer, so the lambda cannot capture; a static local is
  // reachable without that. It is reset on the next line because it keeps its value when the test
  // is run again in the same process.
  static int calls = 0;
  calls = 0;
  // Asks for progress information from inside the callback, the moment it is meant for. A negative
  // answer makes the callback return 0 in place of 1.
  lc::evp_pkey_ctx_set_gen_callback(gen.get(), [](lc::EvpPkeyCtx *c) {
    calls++;
    return lc::evp_pkey_ctx_get_keygen_info(c, 0) >= 0 ? 1 : 0;
  });
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &made), 1);
  Envelope held(made);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(lc::evp_pkey_key_bits(made), 2048);

  uint8_t *der = nullptr;
  int der_len = lc::rsa_private_key_to_der_ptr(lc::evp_pkey_peek_rsa(made), &der);
  ASSERT_GT(der_len, 0);
  // d2i_PrivateKey moves the pointer it is given past the data, so a second one is used and |der|
  // keeps the start of the block for mem_free.
  const uint8_t *p = der;
  Pkey theirs(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, der_len));
  lc::mem_free(der);
  ASSERT_NE(theirs, nullptr);
  OsslCtx check(EVP_PKEY_CTX_new(theirs.get(), nullptr));
  // Checks that the numbers fit each other as an RSA key, which a successful parse alone does not
  // show.
  EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
  std::vector<uint8_t> digest = sha256(bytes("generated"));
  // Uses the key as well as inspecting it: our private operation against the public half the
  // oracle read from the DER.
  EXPECT_EQ(their_verify(theirs.get(), our_sign(made, digest, 1, 0), digest, 1, 0), 1);
}

// EC keys of the oracle, moved to ours through the ECPrivateKey DER.
Envelope ec_from_oracle(EVP_PKEY *theirs) {
  // A null pointer makes i2d_PrivateKey allocate the buffer, so it goes back through OPENSSL_free
  // and not through our mem_free. The parser advances |p|, never |der|.
  unsigned char *der = nullptr;
  int len = i2d_PrivateKey(theirs, &der);
  const uint8_t *p = der;
  lc::EcKey *ec = lc::ec_key_private_key_from_der_ptr(nullptr, &p, len);
  OPENSSL_free(der);
  Envelope ours(lc::evp_pkey_create());
  // The parse result is not checked here; the ECDSA test asserts that the envelope holds an EC key
  // before it goes on.
  lc::evp_pkey_adopt_ec_key(ours.get(), ec);
  return ours;
}

// Each call makes a new random key, so two calls for one curve give two different parties.
Pkey oracle_ec_key(const char *curve) {
  return Pkey(EVP_EC_gen(curve));
}

TEST(EvpOracle, EcdsaAndEcdh) {
  for (const char *curve : {"P-256", "P-384", "P-521"}) {
    SCOPED_TRACE(curve);
    Pkey theirs = oracle_ec_key(curve);
    Envelope ours = ec_from_oracle(theirs.get());
    ASSERT_NE(lc::evp_pkey_peek_ec_key(ours.get()), nullptr);
    std::vector<uint8_t> digest = sha256(bytes("ecdsa"));

    Ctx s(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_sign_init(s.get()), 1);
    // The key's size is the most a DER signature can take. The real length varies with the leading
    // bytes of r and s, so the vector is cut to |len| afterwards.
    std::vector<uint8_t> sig(lc::evp_pkey_size(ours.get()));
    size_t len = sig.size();
    ASSERT_EQ(lc::evp_pkey_sign(s.get(), sig.data(), &len, digest.data(), 32), 1);
    sig.resize(len);
    OsslCtx v(EVP_PKEY_CTX_new(theirs.get(), nullptr));
    EVP_PKEY_verify_init(v.get());
    // ECDSA signatures normally contain a random nonce, so the two libraries' outputs are not
    // compared; each has to verify the other's.
    EXPECT_EQ(EVP_PKEY_verify(v.get(), sig.data(), sig.size(), digest.data(), 32), 1);

    OsslCtx ts(EVP_PKEY_CTX_new(theirs.get(), nullptr));
    EVP_PKEY_sign_init(ts.get());
    // Enough for all three curves: with P-521 each integer takes up to 68 bytes with its header,
    // so a signature is at most 3 + 2 * 68 = 139 bytes.
    std::vector<uint8_t> tsig(200);
    len = tsig.size();
    ASSERT_EQ(EVP_PKEY_sign(ts.get(), tsig.data(), &len, digest.data(), 32), 1);
    tsig.resize(len);
    Ctx ov(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_verify_init(ov.get()), 1);
    EXPECT_EQ(lc::evp_pkey_verify(ov.get(), tsig.data(), tsig.size(), digest.data(), 32), 1);

    // ECDH: our key with their peer equals their key with our peer.
    Pkey their_peer = oracle_ec_key(curve);
    // The same peer key in our form, so both libraries compute one and the same product of private
    // key and peer point.
    Envelope our_peer = ec_from_oracle(their_peer.get());
    Ctx d(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_derive_init(d.get()), 1);
    ASSERT_EQ(lc::evp_pkey_derive_set_peer(d.get(), our_peer.get()), 1);
    // The shared secret is the x coordinate, as long as the field: 32 bytes for P-256, 48 for
    // P-384 and 66 for P-521 (521 bits rounded up). Both vectors are cut to the reported lengths
    // before they are compared, so a difference in length fails as well.
    std::vector<uint8_t> secret(66), expected(66);
    size_t n = secret.size(), m = expected.size();
    ASSERT_EQ(lc::evp_pkey_derive(d.get(), secret.data(), &n), 1);
    OsslCtx td(EVP_PKEY_CTX_new(theirs.get(), nullptr));
    EVP_PKEY_derive_init(td.get());
    EVP_PKEY_derive_set_peer(td.get(), their_peer.get());
    ASSERT_EQ(EVP_PKEY_derive(td.get(), expected.data(), &m), 1);
    secret.resize(n);
    expected.resize(m);
    EXPECT_EQ(secret, expected);
  }
}

TEST(EvpOracle, Ed25519AndX25519) {
  // The bytes not listed are zero.
  static const uint8_t kSeed[32] = {7, 6, 5, 4, 3, 2, 1};
  Pkey ted(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, 32));
  Envelope oed(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr, kSeed, 32));
  const std::vector<uint8_t> msg = bytes("whole message");
  lc::DigestCtx md;
  // The context lives on the stack, so it must be put into its empty state before the init call
  // and cleaned up after use.
  lc::digest_ctx_zero(&md);
  // No digest is named because Ed25519 does its own hashing. The message is passed whole in one
  // call.
  ASSERT_EQ(lc::evp_digest_sign_init(&md, nullptr, nullptr, nullptr, oed.get()), 1);
  uint8_t sig[64], tsig[64];
  size_t len = 64;
  ASSERT_EQ(lc::evp_digest_sign(&md, sig, &len, msg.data(), msg.size()), 1);
  lc::digest_ctx_cleanup(&md);
  EVP_MD_CTX *tmd = EVP_MD_CTX_new();
  EVP_DigestSignInit(tmd, nullptr, nullptr, nullptr, ted.get());
  size_t tlen = 64;
  ASSERT_EQ(EVP_DigestSign(tmd, tsig, &tlen, msg.data(), msg.size()), 1);
  EVP_MD_CTX_free(tmd);
  // Ed25519 has no random input, so the same seed and message must give the same 64 bytes on both
  // sides.
  EXPECT_EQ(memcmp(sig, tsig, 64), 0);

  // Any 32 bytes will do as an X25519 private key, as the function itself fixes the bits that need
  // a set value.
  static const uint8_t kA[32] = {1, 2, 3}, kB[32] = {9, 9, 9};
  Pkey ta(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, kA, 32));
  Pkey tb(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, kB, 32));
  uint8_t bpub[32];
  size_t n = 32;
  EVP_PKEY_get_raw_public_key(tb.get(), bpub, &n);
  Envelope oa(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_X25519, nullptr, kA, 32));
  // Our side gets the peer as a bare public key exported by the oracle, which shows that deriving
  // needs no private half of the peer.
  Envelope ob(lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_X25519, nullptr, bpub, 32));
  Ctx d(lc::evp_pkey_ctx_create_for_key(oa.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_derive_init(d.get()), 1);
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(d.get(), ob.get()), 1);
  uint8_t ours[32], theirs[32];
  n = 32;
  ASSERT_EQ(lc::evp_pkey_derive(d.get(), ours, &n), 1);
  OsslCtx td(EVP_PKEY_CTX_new(ta.get(), nullptr));
  EVP_PKEY_derive_init(td.get());
  EVP_PKEY_derive_set_peer(td.get(), tb.get());
  size_t m = 32;
  ASSERT_EQ(EVP_PKEY_derive(td.get(), theirs, &m), 1);
  EXPECT_EQ(memcmp(ours, theirs, 32), 0);
}

TEST(EvpOracle, HmacSigningAgainstEvpMac) {
  const std::vector<uint8_t> key = bytes("hmac key bytes"), msg = bytes("hmac message");
  // The names are looked up by both libraries, so each must be spelled in a way both know.
  for (const char *name : {"SHA256", "SHA512", "SHA3-256"}) {
    SCOPED_TRACE(name);
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *mctx = EVP_MAC_CTX_new(mac);
    // A size of 0 makes OpenSSL measure the string itself. The end marker is needed, as the array
    // is passed without a count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(name), 0),
        OSSL_PARAM_construct_end()};
    ASSERT_EQ(EVP_MAC_init(mctx, key.data(), key.size(), params), 1);
    EVP_MAC_update(mctx, msg.data(), msg.size());
    // 64 bytes is the longest result here, that of SHA-512; the other two give 32.
    uint8_t expected[64];
    size_t expected_len = 0;
    EVP_MAC_final(mctx, expected, &expected_len, sizeof(expected));
    EVP_MAC_CTX_free(mctx);
    EVP_MAC_free(mac);

    // The envelope carries only the raw key bytes. The digest is chosen later, when signing
    // starts.
    Envelope ours(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, key.data(), key.size()));
    lc::DigestCtx md;
    lc::digest_ctx_zero(&md);
    ASSERT_EQ(
        lc::evp_digest_sign_init(&md, nullptr, lc::digest_find_by_name(name), nullptr, ours.get()),
        1);
    uint8_t out[64];
    size_t len = sizeof(out);
    ASSERT_EQ(lc::evp_digest_sign(&md, out, &len, msg.data(), msg.size()), 1);
    lc::digest_ctx_cleanup(&md);
    // Comparing hex strings checks the lengths as well as the bytes.
    EXPECT_EQ(ozm_lc_test::to_hex(out, len), ozm_lc_test::to_hex(expected, expected_len));
  }
}

// RFC 5869, test case 1.
const char kIkm[] = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
// The info of this test case, the bytes f0 to f9, has no constant: the test passes it in two
// parts.
const char kSalt[] = "000102030405060708090a0b0c";
const char kPrk[] = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
const char kOkm[] =
    "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";

// Derives |len| bytes with OpenSSL's HKDF over SHA-256. |key| is the input keying material, or the
// pseudorandom key itself when |mode| only expands. For extraction alone |len| must be 32, since
// OpenSSL accepts just the digest's size there.
std::vector<uint8_t> their_hkdf(int mode, const std::vector<uint8_t> &key,
                                const std::vector<uint8_t> &salt, const std::vector<uint8_t> &info,
                                size_t len) {
  EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX *kctx = EVP_KDF_CTX_new(kdf);
  // Exactly enough for the longest list: digest, mode, key, salt, info and the end marker. A
  // further parameter needs a larger array.
  OSSL_PARAM params[6];
  int i = 0;
  params[i++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0);
  // The entry stores the address of |mode| and not its value, so the variable has to live until
  // the derive call; as a parameter of this function it does.
  params[i++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  const_cast<uint8_t *>(key.data()), key.size());
  // An empty salt is left out, which HKDF defines as a salt of zeros as long as the digest.
  if (!salt.empty()) {
    params[i++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<uint8_t *>(salt.data()), salt.size());
  }
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<uint8_t *>(info.data()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  std::vector<uint8_t> out(len);
  EXPECT_EQ(EVP_KDF_derive(kctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(EvpOracle, HkdfModesThroughContexts) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_HKDF, nullptr));
  ASSERT_NE(ctx, nullptr);
  // The context has no operation yet, so the setting is refused; the same kind of call works after
  // derive_init.
  EXPECT_EQ(lc::evp_pkey_ctx_set_hkdf_md(ctx.get(), lc::digest_sha256()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 123));
  ASSERT_EQ(lc::evp_pkey_derive_init(ctx.get()), 1);
  uint8_t out[64];
  size_t len = 42;
  // Missing inputs are reported one at a time: first the digest with 118, then, once that is set,
  // the key with 120.
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 118));
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "md", "SHA256"), 1);
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 120));
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "hexkey", kIkm), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "hexsalt", kSalt), 1);
  // Info given in two parts is their concatenation.
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "hexinfo", "f0f1f2f3"), 1);
  // Taken between the two info parts on purpose: if the copy shared its info with |ctx|, the
  // second part would show up in it as well.
  Ctx copy(lc::evp_pkey_ctx_dup(ctx.get()));
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "hexinfo", "f4f5f6f7f8f9"), 1);

  // When expanding, a size query has no fixed answer, so the length asked for comes back
  // unchanged.
  len = 7;
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 7u);  // any length may be asked for
  // 42 bytes take two SHA-256 blocks: all 32 bytes of the first and 10 of the second.
  len = 42;
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 1);
  EXPECT_EQ(ozm_lc_test::to_hex(out, 42), kOkm);

  // A known name with an unknown value gives 0 and queues nothing, while the unknown name "Mode"
  // gives -2. Both are matched with their case.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "mode", "extract_only"), 0);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "Mode", "EXTRACT_ONLY"), -2);
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "mode", "EXTRACT_ONLY"), 1);
  // Extraction gives exactly one digest, so the query now overwrites the 42 left in |len| with 32.
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  len = 31;
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  // More room than needed is fine: |len| drops from 64 to 32. The key and salt set earlier are
  // still in place, as deriving does not use them up.
  len = sizeof(out);
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 1);
  EXPECT_EQ(ozm_lc_test::to_hex(out, len), kPrk);

  // Mode 2 only expands, so the key must now be the pseudorandom key and the salt has no effect.
  // The info is still f0 to f9, so the result equals the earlier one made in a single step.
  ASSERT_EQ(lc::evp_pkey_ctx_set_hkdf_mode(ctx.get(), 2), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "hexkey", kPrk), 1);
  len = 42;
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), out, &len), 1);
  EXPECT_EQ(ozm_lc_test::to_hex(out, 42), kOkm);
  // The modes run from 0 to 2.
  EXPECT_EQ(lc::evp_pkey_ctx_set_hkdf_mode(ctx.get(), 3), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));

  // The copy kept the first info part only and derives on its own.
  len = 42;
  // |ctx| has since changed its mode, key and info, and none of that may reach the copy, which
  // still extracts and expands with f0 to f3.
  ASSERT_EQ(lc::evp_pkey_derive(copy.get(), out, &len), 1);
  std::vector<uint8_t> ikm = ozm_lc_test::hex(kIkm), salt = ozm_lc_test::hex(kSalt);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 42),
            their_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt,
                       ozm_lc_test::hex("f0f1f2f3"), 42));

  // Against the oracle in each mode, with text forms.
  const std::string key = "input keying material", info = "context info";
  // Mode 0 extracts and expands, 1 only extracts and 2 only expands. In mode 2 the 21 bytes of
  // |key| are used directly as the pseudorandom key.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Ctx c(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_HKDF, nullptr));
    ASSERT_EQ(lc::evp_pkey_derive_init(c.get()), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_set_hkdf_mode(c.get(), mode), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_set_hkdf_md(c.get(), lc::digest_sha256()), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_control_text(c.get(), "key", key.c_str()), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_control_text(c.get(), "salt", "pepper"), 1);
    ASSERT_EQ(lc::evp_pkey_ctx_control_text(c.get(), "info", info.c_str()), 1);
    // Extraction is tied to 32 bytes; for the others 50 takes one whole block and 18 bytes of a
    // second.
    size_t n = mode == 1 ? 32 : 50;
    std::vector<uint8_t> ours(n);
    ASSERT_EQ(lc::evp_pkey_derive(c.get(), ours.data(), &n), 1);
    int their_mode = mode == 0   ? EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND
                     : mode == 1 ? EVP_KDF_HKDF_MODE_EXTRACT_ONLY
                                 : EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    EXPECT_EQ(ours, their_hkdf(their_mode, bytes(key), bytes("pepper"), bytes(info), ours.size()));
  }
}

}  // namespace

namespace {

TEST(EvpOracle, DiffieHellmanThroughContexts) {
  Envelope params(lc::evp_pkey_create());
  // The group alone, without a key pair, is enough to generate from.
  ASSERT_EQ(lc::evp_pkey_adopt_dh(params.get(), lc::dh_ffdhe2048()), 1);
  Ctx gen(lc::evp_pkey_ctx_create_for_key(params.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  lc::EVP_PKEY *a = nullptr, *b = nullptr;
  // One generating context makes both keys. Each pointer starts as null, so each call creates a
  // new key.
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &a), 1);
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &b), 1);
  Envelope ha(a), hb(b);
  EXPECT_EQ(lc::evp_pkey_compare_parameters(a, b), 1);
  // Same group but different public values, so the parameters compare equal and the keys do not.
  EXPECT_EQ(lc::evp_pkey_cmp(a, b), 0);

  Ctx ab(lc::evp_pkey_ctx_create_for_key(a, nullptr)),
      ba(lc::evp_pkey_ctx_create_for_key(b, nullptr));
  ASSERT_EQ(lc::evp_pkey_derive_init(ab.get()), 1);
  ASSERT_EQ(lc::evp_pkey_derive_init(ba.get()), 1);
  uint8_t s1[256], s2[256];
  size_t n1 = sizeof(s1), n2 = sizeof(s2);
  // Without a peer there is nothing to combine with; reason 117 says so.
  EXPECT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 117));
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ab.get(), b), 1);
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ba.get(), a), 1);
  // Padding is switched on for one side only, so that the two forms of the same secret can be
  // compared.
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(ab.get(), "dh_pad", "1"), 1);
  ASSERT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 1);
  EXPECT_EQ(n1, 256u);  // padded: always the prime's size
  ASSERT_EQ(lc::evp_pkey_derive(ba.get(), s2, &n2), 1);
  ASSERT_LE(n2, 256u);
  // Unpadded drops the leading zero bytes only.
  EXPECT_EQ(memcmp(s1 + (256 - n2), s2, n2), 0);
  for (size_t i = 0; i < 256 - n2; i++) EXPECT_EQ(s1[i], 0);
  // With padding the full 256 bytes are needed.
  n1 = 255;
  EXPECT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));

  // Controls and their text forms.
  Ctx pg(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_DH, nullptr));
  ASSERT_EQ(lc::evp_pkey_paramgen_init(pg.get()), 1);
  // The typed setter answers -2 to a value out of range, while the text forms below answer 0 with
  // reason 114 when no positive number can be read.
  EXPECT_EQ(lc::evp_pkey_ctx_set_dh_paramgen_prime_len(pg.get(), 255), -2);
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "dh_paramgen_prime_len", "bits"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "dh_paramgen_prime_len", "-5"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  // The digits at the front count and the rest is ignored, so this is read as 1024.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "dh_paramgen_prime_len", "1024bits"), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_dh_paramgen_generator(pg.get(), 1), -2);
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "other", "1"), -2);
  EXPECT_EQ(lc::evp_pkey_ctx_set_dh_pad(pg.get(), 1), 0);  // not a derive context
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  Ctx no_key(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_DH, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(no_key.get()), 1);
  // A context made from the type alone has no group, so generation fails and the pointer stays
  // null, leaving nothing to free.
  lc::EVP_PKEY *none = nullptr;
  EXPECT_EQ(lc::evp_pkey_keygen(no_key.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  lc::err_queue_clear();
}

// DSA keys of the oracle, rebuilt from their numbers.
lc::BigNum *bn_param(EVP_PKEY *key, const char *name) {
  BIGNUM *v = nullptr;
  EVP_PKEY_get_bn_param(key, name, &v);
  std::vector<uint8_t> be(BN_num_bytes(v));
  BN_bn2bin(v, be.data());
  BN_free(v);
  return lc::bn_from_be_bytes(be.data(), be.size(), nullptr);
}

TEST(EvpOracle, DsaSignaturesBothWays) {
  OsslCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  // DSA needs its domain parameters before a key can be made, so the oracle generates twice: first
  // p, q and g, then a key pair on them.
  EVP_PKEY_paramgen_init(pctx.get());
  EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024);
  EVP_PKEY *raw_params = nullptr;
  ASSERT_EQ(EVP_PKEY_paramgen(pctx.get(), &raw_params), 1);
  Pkey tparams(raw_params);
  OsslCtx kctx(EVP_PKEY_CTX_new(tparams.get(), nullptr));
  EVP_PKEY_keygen_init(kctx.get());
  EVP_PKEY *raw_key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(kctx.get(), &raw_key), 1);
  Pkey theirs(raw_key);

  lc::DsaKey *dsa = lc::dsa_new();
  // The set0 calls take over the numbers from bn_param, and the test does not free them. The key
  // is adopted by the envelope only after both calls succeeded.
  ASSERT_EQ(lc::dsa_set0_pqg(dsa, bn_param(theirs.get(), OSSL_PKEY_PARAM_FFC_P),
                             bn_param(theirs.get(), OSSL_PKEY_PARAM_FFC_Q),
                             bn_param(theirs.get(), OSSL_PKEY_PARAM_FFC_G)),
            1);
  ASSERT_EQ(lc::dsa_set0_key(dsa, bn_param(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY),
                             bn_param(theirs.get(), OSSL_PKEY_PARAM_PRIV_KEY)),
            1);
  Envelope ours(lc::evp_pkey_create());
  ASSERT_EQ(lc::evp_pkey_adopt_dsa(ours.get(), dsa), 1);

  std::vector<uint8_t> digest = sha256(bytes("dsa message"));
  Ctx s(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(s.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_set_signature_md(s.get(), lc::digest_sha256()), 1);
  // A digest DSA does not take is refused, and the SHA-256 set just before stays in force, as the
  // length check below shows.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(s.get(), lc::digest_md5()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 111));
  std::vector<uint8_t> sig(lc::evp_pkey_size(ours.get()));
  // The room is compared with the largest possible signature, so one byte less is refused even if
  // the actual signature would be shorter.
  size_t len = sig.size() - 1;
  EXPECT_EQ(lc::evp_pkey_sign(s.get(), sig.data(), &len, digest.data(), 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  len = sig.size();
  // 20 bytes do not fit the SHA-256 set on the context, which expects 32. |len| is not reset
  // before the next call, which relies on a refused call leaving enough room in it.
  EXPECT_EQ(lc::evp_pkey_sign(s.get(), sig.data(), &len, digest.data(), 20), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 133));
  ASSERT_EQ(lc::evp_pkey_sign(s.get(), sig.data(), &len, digest.data(), 32), 1);
  sig.resize(len);
  OsslCtx v(EVP_PKEY_CTX_new(theirs.get(), nullptr));
  EVP_PKEY_verify_init(v.get());
  EXPECT_EQ(EVP_PKEY_verify(v.get(), sig.data(), sig.size(), digest.data(), 32), 1);

  OsslCtx ts(EVP_PKEY_CTX_new(theirs.get(), nullptr));
  EVP_PKEY_sign_init(ts.get());
  std::vector<uint8_t> tsig(128);
  len = tsig.size();
  ASSERT_EQ(EVP_PKEY_sign(ts.get(), tsig.data(), &len, digest.data(), 32), 1);
  tsig.resize(len);
  // No digest is set on this context; the 32 bytes are verified as they come.
  Ctx ov(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_verify_init(ov.get()), 1);
  EXPECT_EQ(lc::evp_pkey_verify(ov.get(), tsig.data(), tsig.size(), digest.data(), 32), 1);
  tsig.push_back(0);  // a trailing byte fails without a reason
  EXPECT_EQ(lc::evp_pkey_verify(ov.get(), tsig.data(), tsig.size(), digest.data(), 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));

  // Key generation on the parameters of an existing key.
  Ctx gen(lc::evp_pkey_ctx_create_for_key(ours.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &made), 1);
  Envelope held(made);
  // The new key shares p, q and g with the old one but has its own pair, so the parameters match
  // and the keys differ.
  EXPECT_EQ(lc::evp_pkey_compare_parameters(made, ours.get()), 1);
  EXPECT_EQ(lc::evp_pkey_cmp(made, ours.get()), 0);

  Ctx pg(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_DSA, nullptr));
  ASSERT_EQ(lc::evp_pkey_paramgen_init(pg.get()), 1);
  // Setting up parameter generation is checked without running it: 512 bits for q and SHA-384 are
  // both refused, while SHA-256 is accepted by name.
  EXPECT_EQ(lc::evp_pkey_ctx_set_dsa_paramgen_q_bits(pg.get(), 512), 0);
  EXPECT_EQ(lc::evp_pkey_ctx_set_dsa_paramgen_md(pg.get(), lc::digest_sha384()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 111));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "dsa_paramgen_md", "SHA256"), 1);
  // A known name with a value that is no number gives 0 and a reason; an unknown name gives -2, as
  // with the other key types.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "dsa_paramgen_bits", "x"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(pg.get(), "other", "x"), -2);
}

}  // namespace

}  // namespace evp_oracle_test
