// Constant-time harness of X25519, Ed25519, ML-KEM, Kyber round 3 and ML-DSA,
// run under valgrind memcheck: private keys, seeds and scalars are marked
// undefined, so a branch or a memory index that depends on them fails the
// run. The library sources of these schemes are compiled into this harness
// with the check enabled, so their own declassification points mark exactly
// what they let out. With --leaky it branches on a secret scalar bit, which
// must be caught.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/curve25519/internal.h"
#include "fipsmodule/evp/internal.h"
#include "kyber/internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/kem.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/mlkem.h"
#include "ozm_lc/pqdsa.h"

using namespace ozm_lc;

namespace {

// Wrong results are counted instead of stopping the run, so the remaining schemes still execute
// under valgrind. main turns a nonzero count into exit code 1.
int failures = 0;

void fill(uint8_t *p, size_t n, uint8_t seed) {
  // A repeatable pattern that wraps modulo 256: seed 2 gives 14, 45, 76 and so on. Call it before
  // ct_secret, because storing defined bytes afterwards would wipe out the undefined marks.
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(seed * 7 + 31 * i);
}

// Runs each X25519 implementation on a secret scalar with a public peer value. Calling the
// variants by name matters because valgrind judges only code that executes, and the run-time
// choice would exercise just one of them.
void x25519_with_secret_scalars() {
  for (uint8_t round = 0; round < 3; round++) {
    uint8_t priv[32], peer[32], out[32], pub[32];
    fill(priv, sizeof(priv), round);
    fill(peer, sizeof(peer), static_cast<uint8_t>(round + 100));
    ct_secret(priv, sizeof(priv));
    // The result is tested below without being made public here, so the library has to release
    // that verdict itself. Otherwise the test would be reported as a branch on secret data.
    int nonzero = x25519_shared_key(out, priv, peer);
    ct_public(out, sizeof(out));
    if (nonzero != 1) failures++;
    x25519_public_from_private(pub, priv);
    ct_public(pub, sizeof(pub));
    GeP3 h;
    // The resulting point is not read, since only the execution under valgrind matters.
    x25519_ge_scalarmult_base(&h, priv);
    // Every ladder form, whichever one the run-time choice took above.
    x25519_scalar_mult_fe64(out, priv, peer);
    ct_public(out, sizeof(out));
    x25519_scalar_mult_fe51(out, priv, peer);
    ct_public(out, sizeof(out));
    x25519_scalar_mult_generic(out, priv, peer);
    ct_public(out, sizeof(out));
    // And every base-point form.
    x25519_public_from_private_fe64(pub, priv);
    ct_public(pub, sizeof(pub));
    x25519_public_from_private_fe51(pub, priv);
    ct_public(pub, sizeof(pub));
    uint8_t reduced[32];
    memcpy(reduced, priv, 32);
    // The copied bytes carry their undefined marks along, so reduced is secret too. Clearing bit
    // 255 keeps the scalar below 2^255 for the two direct encoders.
    reduced[31] &= 0x7f;
    ed25519_base_mult_encode_fe64(out, reduced);
    ct_public(out, sizeof(out));
    ed25519_base_mult_encode_fe51(out, reduced);
    ct_public(out, sizeof(out));
  }
}

void ed25519_with_secret_keys() {
  for (uint8_t round = 0; round < 3; round++) {
    uint8_t seed[32], pk[32], sk[64], sig[64], msg[100];
    fill(seed, sizeof(seed), round);
    fill(msg, sizeof(msg), 9);
    ct_secret(seed, sizeof(seed));
    ed25519_keypair_from_seed(pk, sk, seed);
    ct_public(pk, sizeof(pk));
    // The second half of sk is the public key. It was derived from the secret seed, so it stays
    // marked until released here, while the first half remains secret.
    ct_public(sk + 32, 32);
    if (ed25519_sign(sig, msg, sizeof(msg), sk) != 1) failures++;
    ct_public(sig, sizeof(sig));
    uint8_t ctx[5] = {1, 2, 3, 4, 5};
    if (ed25519ctx_sign(sig, msg, sizeof(msg), sk, ctx, sizeof(ctx)) != 1) failures++;
    if (ed25519ph_sign(sig, msg, sizeof(msg), sk, ctx, sizeof(ctx)) != 1) failures++;
    ct_public(sig, sizeof(sig));
    ct_public(sk, sizeof(sk));
    // The ph call wrote sig last, so this is a prehash signature, and plain verification must
    // reject it with 0.
    if (ed25519_verify(msg, sizeof(msg), sig, pk) != 0) failures++;  // a ph signature
  }
}

// Decapsulation and signing through key envelopes and contexts, with the
// secret halves of the raw keys marked before they are imported.
void envelopes_with_secret_keys() {
  static uint8_t ek[1184], dk[2400], ct[1088], ss[32], ss2[32], seed[64];
  fill(seed, sizeof(seed), 21);
  // Both schemes use the same buffer sizes, so one set of arrays serves them in turn.
  for (int nid : {OZM_NID_MLKEM768, OZM_NID_KYBER768_R3}) {
    // The derandomised key generators return 0 on success, so a nonzero result is the failure. The
    // seed is not marked, so generation itself is not under test here.
    if (nid == OZM_NID_MLKEM768 ? mlkem768_keypair_derand(ek, dk, seed)
                                : kyber768_r3_keypair_derand(ek, dk, seed)) {
      failures++;
    }
    // The secret vector takes the first 3 * 384 = 1152 of the 2400 bytes, and the last 32 are
    // secret as well. The 1216 bytes between them hold public material and stay defined.
    ct_secret(dk, 384 * 3);
    ct_secret(dk + sizeof(dk) - 32, 32);
    EVP_PKEY *key = evp_pkey_kem_new_raw_key(nid, ek, sizeof(ek), dk, sizeof(dk));
    EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(key, nullptr);
    size_t ct_len = sizeof(ct), ss_len = sizeof(ss), ss2_len = sizeof(ss2);
    // If encapsulation fails, the second call is skipped and the pair counts as one failure. The
    // length written by the first call is passed on to the second.
    if (!evp_pkey_encapsulate(ctx, ct, &ct_len, ss, &ss_len) ||
        !evp_pkey_decapsulate(ctx, ss2, &ss2_len, ct, ct_len)) {
      failures++;
    }
    // memcmp branches on the bytes it compares, so both secrets must be released before the
    // comparison.
    ct_public(ss, sizeof(ss));
    ct_public(ss2, sizeof(ss2));
    if (memcmp(ss, ss2, sizeof(ss)) != 0) failures++;
    evp_pkey_ctx_free(ctx);
    evp_pkey_release(key);
  }

  static uint8_t pk[OZM_MLDSA44_PUBLIC_KEY_BYTES], sk[OZM_MLDSA44_SECRET_KEY_BYTES],
      sig[OZM_MLDSA44_SIGNATURE_BYTES], mu[OZM_MLDSA_MU_BYTES];
  fill(mu, sizeof(mu), 22);
  if (mldsa44_api_keypair_from_seed(pk, sk, seed) != 1) failures++;
  EVP_PKEY *key = evp_pkey_pqdsa_new_raw_private_key(OZM_NID_MLDSA44, sk, sizeof(sk));
  // The key object is opened so that its own copy can be marked after the import, unlike the KEM
  // keys above, which are marked beforehand.
  PqdsaKey *held = key == nullptr ? nullptr : static_cast<PqdsaKey *>(key->key);
  if (held == nullptr) {
    failures++;
    return;
  }
  // Marks bytes 32 to 63 and everything from 128 on. The first 32 bytes and bytes 64 to 127 remain
  // public.
  ct_secret(held->private_key + 32, 32);
  ct_secret(held->private_key + 128, sizeof(sk) - 128);
  EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(key, nullptr);
  size_t len = sizeof(sig);
  if (!evp_pkey_sign_init(ctx) || !evp_pkey_sign(ctx, sig, &len, mu, sizeof(mu))) failures++;
  ct_public(sig, sizeof(sig));
  evp_pkey_ctx_free(ctx);
  evp_pkey_release(key);
}

// Ed25519 signing through digest-and-sign and X25519 agreement through a
// context, the seed and scalar marked before they are imported.
void curve25519_envelopes_with_secret_keys() {
  uint8_t seed[32], msg[64], sig[64];
  fill(seed, sizeof(seed), 31);
  fill(msg, sizeof(msg), 32);
  ct_secret(seed, sizeof(seed));
  EVP_PKEY *key = evp_pkey_set_raw_private(PKEY_TYPE_ED25519, nullptr, seed, sizeof(seed));
  Ed25519Key *held = key == nullptr ? nullptr : static_cast<Ed25519Key *>(key->key);
  if (held == nullptr) {
    failures++;
    return;
  }
  // Derived from the marked seed during the import, so it counts as secret until released. The
  // verification below reads it.
  ct_public(held->key + 32, 32);  // the public half
  DigestCtx *md_ctx = digest_ctx_new();
  size_t sig_len = sizeof(sig);
  if (evp_digest_sign_init(md_ctx, nullptr, nullptr, nullptr, key) != 1 ||
      evp_digest_sign(md_ctx, sig, &sig_len, msg, sizeof(msg)) != 1) {
    failures++;
  }
  ct_public(sig, sizeof(sig));
  if (ed25519_verify(msg, sizeof(msg), sig, held->key + 32) != 1) failures++;
  digest_ctx_free(md_ctx);
  evp_pkey_release(key);

  uint8_t scalar[32], peer_scalar[32], secret[32], other[32];
  fill(scalar, sizeof(scalar), 33);
  // The other side's scalar is left unmarked, so only our own scalar is secret in the agreement.
  fill(peer_scalar, sizeof(peer_scalar), 34);
  ct_secret(scalar, sizeof(scalar));
  EVP_PKEY *mine = evp_pkey_set_raw_private(PKEY_TYPE_X25519, nullptr, scalar, sizeof(scalar));
  EVP_PKEY *theirs =
      evp_pkey_set_raw_private(PKEY_TYPE_X25519, nullptr, peer_scalar, sizeof(peer_scalar));
  X25519Key *held_x = mine == nullptr ? nullptr : static_cast<X25519Key *>(mine->key);
  if (held_x == nullptr || theirs == nullptr) {
    failures++;
    return;
  }
  // The public value was computed from the secret scalar and would otherwise keep its marks into
  // the check at the end.
  ct_public(held_x->pub, sizeof(held_x->pub));
  EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(mine, nullptr);
  size_t len = sizeof(secret);
  if (evp_pkey_derive_init(ctx) != 1 || evp_pkey_derive_set_peer(ctx, theirs) != 1 ||
      evp_pkey_derive(ctx, secret, &len) != 1) {
    failures++;
  }
  ct_public(secret, sizeof(secret));
  // Repeats the agreement from the other side, peer scalar with our public value, and both must
  // give the same bytes. The inputs are public by now, so the comparison may branch.
  if (x25519_shared_key(other, peer_scalar, held_x->pub) != 1 ||
      memcmp(other, secret, sizeof(secret)) != 0) {
    failures++;
  }
  evp_pkey_ctx_free(ctx);
  evp_pkey_release(mine);
  evp_pkey_release(theirs);
}

// Scans for the scalar's top bit, as a careless ladder's start would.
struct KemSet {
  // The first three are lengths in bytes. k is the number of polynomials in the secret vector,
  // each taking 384 bytes of dk.
  size_t ek, dk, ct, k;
  // The functions write their outputs first and return 0 on success: keypair fills ek and dk, enc
  // fills the ciphertext and the key, dec fills the key.
  int (*keypair)(uint8_t *, uint8_t *, const uint8_t *);
  int (*enc)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *);
  int (*dec)(uint8_t *, const uint8_t *, const uint8_t *);
};

void mlkem_with_secret_seeds() {
  const KemSet sets[] = {
      {OZM_MLKEM512_EK_BYTES, OZM_MLKEM512_DK_BYTES, OZM_MLKEM512_CT_BYTES, 2,
       mlkem512_keypair_derand, mlkem512_enc_derand, mlkem512_dec},
      {OZM_MLKEM768_EK_BYTES, OZM_MLKEM768_DK_BYTES, OZM_MLKEM768_CT_BYTES, 3,
       mlkem768_keypair_derand, mlkem768_enc_derand, mlkem768_dec},
      {OZM_MLKEM1024_EK_BYTES, OZM_MLKEM1024_DK_BYTES, OZM_MLKEM1024_CT_BYTES, 4,
       mlkem1024_keypair_derand, mlkem1024_enc_derand, mlkem1024_dec},
      // Kyber round 3 keeps ML-KEM's key and ciphertext layout.
      {KYBER512_R3_PUBLIC_KEY_BYTES, KYBER512_R3_SECRET_KEY_BYTES, KYBER512_R3_CIPHERTEXT_BYTES, 2,
       kyber512_r3_keypair_derand, kyber512_r3_enc_derand, kyber512_r3_dec},
      {KYBER768_R3_PUBLIC_KEY_BYTES, KYBER768_R3_SECRET_KEY_BYTES, KYBER768_R3_CIPHERTEXT_BYTES, 3,
       kyber768_r3_keypair_derand, kyber768_r3_enc_derand, kyber768_r3_dec},
      {KYBER1024_R3_PUBLIC_KEY_BYTES, KYBER1024_R3_SECRET_KEY_BYTES, KYBER1024_R3_CIPHERTEXT_BYTES,
       4, kyber1024_r3_keypair_derand, kyber1024_r3_enc_derand, kyber1024_r3_dec},
  };
  for (const auto &set : sets) {
    // Sized for the largest parameter set, so smaller ones use only the front of each array. The
    // lengths in the set therefore decide what is marked, not sizeof.
    uint8_t seed[64], m[32], ek[1568], dk[3168], c[1568], key[32], key2[32];
    fill(seed, sizeof(seed), 3);
    fill(m, sizeof(m), 5);
    ct_secret(seed, sizeof(seed));
    if (set.keypair(ek, dk, seed) != 0) failures++;
    ct_public(ek, set.ek);
    // Only the secret vector and z stay secret in dk.
    ct_public(dk, set.dk);
    // Everything in dk came from the secret seed, so it is first released as a whole and then two
    // parts are marked again. With k = 2 these are the first 768 bytes and the last 32.
    ct_secret(dk, 384 * set.k);
    ct_secret(dk + set.dk - 32, 32);
    ct_secret(m, sizeof(m));
    if (set.enc(c, key, ek, m) != 0) failures++;
    // A ciphertext is sent in the open, so decapsulation may branch on it.
    ct_public(c, set.ct);
    if (set.dec(key2, c, dk) != 0) failures++;
    // Implicit rejection takes the same path.
    c[7] ^= 1;
    // The altered ciphertext must still return 0, because a rejection is not shown in the return
    // value.
    if (set.dec(key2, c, dk) != 0) failures++;
    ct_public(key, sizeof(key));
    ct_public(key2, sizeof(key2));
  }
}

struct DsaSet {
  size_t pk, sk, sig;
  int (*keypair)(uint8_t *, uint8_t *, const uint8_t *);
  // The arguments are the secret key, the signature and its length, the message, the prefix, and
  // the randomness. Here 1 means success, unlike in KemSet.
  int (*sign)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t, const uint8_t *,
              size_t, const uint8_t *);
};

void mldsa_with_secret_keys() {
  const DsaSet sets[] = {
      {OZM_MLDSA44_PUBLIC_KEY_BYTES, OZM_MLDSA44_SECRET_KEY_BYTES, OZM_MLDSA44_SIGNATURE_BYTES,
       mldsa44_api_keypair_from_seed, mldsa44_api_sign_internal},
      {OZM_MLDSA65_PUBLIC_KEY_BYTES, OZM_MLDSA65_SECRET_KEY_BYTES, OZM_MLDSA65_SIGNATURE_BYTES,
       mldsa65_api_keypair_from_seed, mldsa65_api_sign_internal},
      {OZM_MLDSA87_PUBLIC_KEY_BYTES, OZM_MLDSA87_SECRET_KEY_BYTES, OZM_MLDSA87_SIGNATURE_BYTES,
       mldsa87_api_keypair_from_seed, mldsa87_api_sign_internal},
  };
  // Large enough for the biggest of the three sets, and static to keep some 12 KB off the stack.
  static uint8_t pk[2592], sk[4896], sig[4627];
  for (const auto &set : sets) {
    uint8_t seed[32], rnd[32], msg[50], pre[2] = {0, 0};
    fill(seed, sizeof(seed), 11);
    fill(rnd, sizeof(rnd), 12);
    fill(msg, sizeof(msg), 13);
    ct_secret(seed, sizeof(seed));
    if (set.keypair(pk, sk, seed) != 1) failures++;
    ct_public(pk, set.pk);
    // rho and tr are public; the key K and the vectors stay secret.
    ct_public(sk, set.sk);
    // Bytes 32 to 63 hold K and the vectors start at byte 128. The whole key was released just
    // before, so the marks must be renewed in this order.
    ct_secret(sk + 32, 32);
    ct_secret(sk + 128, set.sk - 128);
    ct_secret(rnd, sizeof(rnd));
    size_t len = 0;
    // Signing discards candidates and tries again, so its loop depends on computed values. The
    // library must release each accept or reject decision itself, or valgrind would report the
    // loop.
    if (set.sign(sk, sig, &len, msg, sizeof(msg), pre, sizeof(pre), rnd) != 1) failures++;
    ct_public(sig, set.sig);
  }
}

// Deliberate counterexample that shows the check can fail: the loop stops at the highest set bit,
// so the branch depends on the secret. With the pattern from main, byte 31 is (28 + 31 * 31) mod
// 256 = 221, whose top bit is set, so it returns 255 after a single tainted test.
__attribute__((noinline)) int leaky_scalar_bit(const uint8_t *scalar) {
  for (int i = 255; i >= 0; i--) {
    if ((scalar[i / 8] >> (i % 8)) & 1) return i;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    uint8_t scalar[32];
    fill(scalar, sizeof(scalar), 4);
    ct_secret(scalar, sizeof(scalar));
    int v = leaky_scalar_bit(scalar);
    // Released before printing, so that the formatting code does not add reports of its own.
    ct_public(&v, sizeof(v));
    printf("leaky branch: %d\n", v);
    // The exit code is 0 even here, so a caller must rely on valgrind's verdict to see that the
    // leak was caught.
    return 0;
  }
  x25519_with_secret_scalars();
  ed25519_with_secret_keys();
  mlkem_with_secret_seeds();
  mldsa_with_secret_keys();
  envelopes_with_secret_keys();
  curve25519_envelopes_with_secret_keys();
  // Covers wrong results only. Secret-dependent branches and memory indexes are reported by
  // valgrind, not by this count.
  if (failures != 0) {
    fprintf(stderr, "%d operations failed\n", failures);
    return 1;
  }
  printf("ok\n");
  return 0;
}
