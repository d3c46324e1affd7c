// Constant-time harness of RSA, Diffie-Hellman and DSA, run under valgrind
// memcheck: private key components, private values, the blinding factors and
// the per-signature nonce are marked undefined, so a branch or memory index
// that depends on them fails the run. The sources are compiled into this
// harness with the check enabled, so their declassification points mark
// exactly what they let out. With --leaky it branches on a secret word,
// which must be caught.

#include <stdio.h>
#include <string.h>

#include <vector>

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

using namespace ozm_lc;

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    failures++;
  }
}

// A 1,024-bit key: n, e, d, p, q, dmp1, dmq1, iqmp in hexadecimal.
const char *const kKey[8] = {
    // n
    "b67d4a13d99fea3627fe839352c16f9cdd5439d8e0410e08f22f6117bdcc40d0"
    "a188112649da01f7233adb3f1949ec7a9b63f617776a142c18ddd8345814a61d"
    "4fd2f96a6770a22c0456620a1b3d29345bc2b4de4eef7e995982f94cf15d5994"
    "d770e7a9db4a51caa10a32afba57e2fb33f2a69ee9c0d5b8aaa8e282b0ba67a5",
    // e
    "010001",
    // d
    "0b8e47809649501579d6de12182d7399e5520e0fb3b3aae5da2031efc4ef0833"
    "ade6e5df1cd21749c50b5712d9d11a8e71049572caf706abfc2f201fc06c1e50"
    "a575f4dafceeaeff6374abe121675fba3b4366cceaf4e6d87ae86c261daceb0d"
    "39e7d111ede0a421392e84db89e2c110533f734374c515275bb02cbbc2588b49",
    // p
    "e10908dff21f59423d4946338a6f9f3858954d2ed70f9fb7c0836f200c4ffb6e"
    "2167c382f5834ae16a0b9acf91a98f603ba5fc79d0e4980c8205f2b60a4b9d13",
    // q
    "cf998ec5520d8e9d61a26e82b743a938e5d64ca59d05636c294a1d92cfe43d53"
    "309ac8fe9e8e4655551d106870d61e1e38581b588ab368b3e11bd1155fb89767",
    // dmp1
    "0981282ecd3b25b9f67cb1ca5b7e7b6b15d2b87fd1f586f96bd82149693bb792"
    "df3652bba542f656aef3ee85f5d1038d3cf7b5c22f60784b8ef2515dfef152a1",
    // dmq1
    "0b3ec82b0c1ccbe2de8d0beb6cbdef86b37c7e3e62590e5fa784ea412f9daf6c"
    "b82f4a3ff09ac8588af9be0fca3ceef8b8189db29820cbc522a67d16e94e7875",
    // iqmp
    "80cc9237aeb8afb884fb959704e654e8ea5693924aed47219349a7f63b5dec1c"
    "ac0f44bed998307633b4d081e62aade0b0fe3233136b23ca28ef3d6acda49266",
};

BigNum *from_hex(const char *hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    unsigned v;
    sscanf(hex + i, "%2x", &v);
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bn_from_be_bytes(bytes.data(), bytes.size(), nullptr);
}

RsaKey *key_with_secret_components() {
  BigNum *c[8];
  for (int i = 0; i < 8; i++) c[i] = from_hex(kKey[i]);
  RsaKey *key = rsa_new_private_key_crt(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  for (BigNum *b : c) bn_release(b);
  for (const BigNum *b : {key->d, key->p, key->q, key->dmp1, key->dmq1, key->iqmp}) {
    bn_noop_hint(b);
  }
  return key;
}

void rsa_private(bool blinding) {
  RsaKey *key = key_with_secret_components();
  if (!blinding) rsa_set_flags(key, RSA_KEY_SKIP_BLINDING);
  uint8_t in[128], out[128], back[128];
  for (size_t i = 0; i < sizeof(in); i++) in[i] = static_cast<uint8_t>(i * 29 + 3);
  in[0] = 0;
  // The input is secret too: decryption hands in a ciphertext, but the
  // result of the operation is the plaintext.
  ct_secret(in, sizeof(in));
  for (int round = 0; round < 2; round++) {
    check(rsa_private_transform(key, out, in, sizeof(in)) == 1, "private operation");
  }
  ct_public(out, sizeof(out));
  ct_public(in, sizeof(in));
  size_t len;
  check(rsa_verify_raw(key, &len, back, sizeof(back), out, sizeof(out), RSA_PAD_NONE) == 1 &&
            memcmp(back, in, sizeof(in)) == 0,
        "private operation value");
  rsa_release(key);
}

// The decoders of decrypted blocks: the block is secret, the verdict and
// the message length are what they let out.
void decoders() {
  uint8_t block[128], out[128];
  const uint8_t msg[5] = {1, 2, 3, 4, 5};
  size_t len = 0;
  check(rsa_oaep_pad(block, sizeof(block), msg, sizeof(msg), nullptr, 0, nullptr, nullptr) == 1,
        "oaep padding");
  ct_secret(block, sizeof(block));
  int ok =
      rsa_oaep_unpad(out, &len, sizeof(out), block, sizeof(block), nullptr, 0, nullptr, nullptr);
  ct_public(out, sizeof(out));
  check(ok == 1 && len == sizeof(msg) && memcmp(out, msg, len) == 0, "oaep decoding");
  check(rsa_pkcs1_type2_pad(block, sizeof(block), msg, sizeof(msg)) == 1, "type 2 padding");
  ct_secret(block, sizeof(block));
  ok = rsa_pkcs1_type2_unpad(out, &len, sizeof(out), block, sizeof(block));
  ct_public(out, sizeof(out));
  check(ok == 1 && len == sizeof(msg) && memcmp(out, msg, len) == 0, "type 2 decoding");
}

// Signing (PKCS #1 and PSS) and decryption (PKCS #1 type 2 and OAEP)
// through an envelope and key-operation contexts, over the key with its
// private components marked.
void rsa_through_contexts() {
  EVP_PKEY *key = evp_pkey_create();
  check(key != nullptr && evp_pkey_adopt_rsa(key, key_with_secret_components()) == 1,
        "rsa envelope");
  uint8_t digest[32];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(i * 5 + 1);
  for (int padding : {1, 6}) {
    EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(key, nullptr);
    uint8_t sig[128];
    size_t sig_len = sizeof(sig);
    check(evp_pkey_sign_init(ctx) == 1 && evp_pkey_ctx_set_rsa_padding(ctx, padding) == 1 &&
              evp_pkey_ctx_set_signature_md(ctx, digest_sha256()) == 1 &&
              evp_pkey_sign(ctx, sig, &sig_len, digest, sizeof(digest)) == 1,
          padding == 1 ? "pkcs1 signing through a context" : "pss signing through a context");
    ct_public(sig, sizeof(sig));
    check(evp_pkey_verify_init(ctx) == 1 &&
              evp_pkey_verify(ctx, sig, sig_len, digest, sizeof(digest)) == 1,
          "signature through a context verifies");
    evp_pkey_ctx_free(ctx);
  }
  const uint8_t msg[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int padding : {1, 4}) {
    EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(key, nullptr);
    uint8_t ct[128], out[128];
    size_t ct_len = sizeof(ct), out_len = sizeof(out);
    check(evp_pkey_encrypt_init(ctx) == 1 && evp_pkey_ctx_set_rsa_padding(ctx, padding) == 1 &&
              evp_pkey_encrypt(ctx, ct, &ct_len, msg, sizeof(msg)) == 1,
          "encryption through a context");
    check(
        evp_pkey_decrypt_init(ctx) == 1 && evp_pkey_ctx_set_rsa_padding(ctx, padding) == 1 &&
            evp_pkey_decrypt(ctx, out, &out_len, ct, ct_len) == 1,
        padding == 1 ? "type 2 decryption through a context" : "oaep decryption through a context");
    ct_public(out, sizeof(out));
    check(out_len == sizeof(msg) && memcmp(out, msg, sizeof(msg)) == 0, "decrypted message");
    evp_pkey_ctx_free(ctx);
  }
  evp_pkey_release(key);
}

void dh_agreement() {
  DhKey *alice = dh_ffdhe2048(), *bob = dh_ffdhe2048();
  uint8_t x[32];
  for (size_t i = 0; i < sizeof(x); i++) x[i] = static_cast<uint8_t>(i * 7 + 1);
  dh_set_keys(alice, nullptr, bn_from_be_bytes(x, sizeof(x), nullptr));
  bn_noop_hint(alice->priv_value);
  check(dh_generate_key(alice) == 1, "dh key from a given private value");
  check(dh_generate_key(bob) == 1, "dh key generation");
  bn_noop_hint_const(alice->pub_value);
  bn_noop_hint_const(bob->pub_value);
  uint8_t z1[256], z2[256];
  check(dh_compute_key_padded(z1, bob->pub_value, alice) == 256, "dh agreement");
  check(dh_compute_key_padded(z2, alice->pub_value, bob) == 256, "dh agreement, other side");
  ct_public(z1, sizeof(z1));
  ct_public(z2, sizeof(z2));
  check(memcmp(z1, z2, sizeof(z1)) == 0, "dh secrets agree");
  dh_release(alice);
  dh_release(bob);
}

void dsa_signing() {
  // The 1,024-bit key's primes stand in for nothing: a real group is made
  // of 160-bit q, generated here once in the clear.
  DsaKey *dsa = dsa_new();
  check(dsa_generate_parameters(dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr) == 1,
        "dsa parameters");
  check(dsa_generate_key(dsa) == 1, "dsa key");
  bn_noop_hint_const(dsa->pub_key);
  bn_noop_hint(dsa->priv_key);
  uint8_t digest[20] = {1, 2, 3};
  DsaSig *sig = dsa_do_sign(digest, sizeof(digest), dsa);
  check(sig != nullptr, "dsa signing");
  bn_noop_hint_const(sig->r);
  bn_noop_hint_const(sig->s);
  bn_noop_hint_const(dsa->priv_key);
  check(dsa_do_verify(digest, sizeof(digest), sig, dsa) == 1, "dsa signature value");
  dsa_sig_free(sig);
  dsa_free(dsa);
}

OZM_LC_NOINLINE int leaky(const BigNum *a) {
  return a->d[0] & 1 ? 1 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    RsaKey *key = key_with_secret_components();
    printf("%d\n", leaky(key->d));
    rsa_release(key);
    return 0;
  }
  rsa_private(true);
  rsa_private(false);
  decoders();
  rsa_through_contexts();
  dh_agreement();
  dsa_signing();
  if (failures != 0) return 1;
  printf("ok\n");
  return 0;
}
