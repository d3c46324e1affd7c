// Constant-time harness of the prime curves, run under valgrind memcheck:
// scalars, private keys and nonces are marked undefined, so a branch or
// memory index that depends on them fails the run. The curve and big-number
// sources are compiled into this harness with the check enabled, so their
// declassification points mark exactly what they let out. With --leaky it
// branches on a secret scalar word, which must be caught. The random
// generator's output is wrapped at link time, so that key generation and
// hedged signing draw secret bytes.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/ec/ec_nistp.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ec/p256_internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/rand.h"

// The linker sends every call of the thread generator here (--wrap); the
// bytes it draws are marked secret while secret_draws is set, public
// otherwise.
static bool secret_draws = false;
void real_rand_bytes_thread_drbg(uint8_t *out, size_t len,
                                 const uint8_t additional[32]) __asm__("__real_" OZM_LC_PREFIX_TEXT
                                                                       "rand_bytes_thread_drbg");
extern "C" void wrapped_rand_bytes_thread_drbg(
    uint8_t *out, size_t len,
    const uint8_t additional[32]) __asm__("__wrap_" OZM_LC_PREFIX_TEXT "rand_bytes_thread_drbg");
void wrapped_rand_bytes_thread_drbg(uint8_t *out, size_t len, const uint8_t additional[32]) {
  real_rand_bytes_thread_drbg(out, len, additional);
  // Hedged signing feeds the private key into the generator's state, so
  // later draws are marked public explicitly when they are meant to be.
  if (secret_draws) {
    ozm_lc::ct_secret(out, len);
  } else {
    ozm_lc::ct_public(out, len);
  }
}

using namespace ozm_lc;

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    failures++;
  }
}

uint64_t state = 0x9e3779b97f4a7c15ull;
uint64_t next_word() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// A scalar below n, made public first so that the draw is not the test.
EcScalar random_scalar(const EcGroup *g) {
  EcScalar k;
  memset(&k, 0, sizeof(k));
  size_t w = static_cast<size_t>(g->order.N.width);
  for (size_t i = 0; i < w; i++) k.words[i] = next_word();
  k.words[w - 1] &= g->order.N.d[w - 1] >> 1;
  return k;
}

void reveal_point(const EcJacobianPoint *p) {
  ct_public(p, sizeof(*p));
}

// Every constant-time multiplication with a secret scalar; the results are
// compared after they are made public.
void multiplications(const EcGroup *g) {
  EcScalar k = random_scalar(g), k2 = random_scalar(g);
  EcJacobianPoint want, got, p;
  check(ec_point_mul_scalar_base(g, &p, &k2) == 1, "public point");
  check(ec_point_mul_scalar_base(g, &want, &k) == 1, "reference");
  ct_secret(&k, sizeof(k));
  check(ec_point_mul_scalar_base(g, &got, &k) == 1, "mul_base");
  reveal_point(&got);
  check(ec_jacobian_equal(g, &got, &want) == 1, "mul_base value");
  check(ec_point_mul_scalar(g, &got, &g->generator.jacobian, &k) == 1, "mul");
  reveal_point(&got);
  check(ec_jacobian_equal(g, &got, &want) == 1, "mul value");
  if (g->method->scalar_mul_batch != nullptr) {
    ct_secret(&k2, sizeof(k2));
    check(ec_point_mul_scalar_batch(g, &got, &g->generator.jacobian, &k, &p, &k2, nullptr,
                                    nullptr) == 1,
          "mul_batch");
    reveal_point(&got);
    EcPrecomp table;
    check(ec_init_precomp(g, &table, &g->generator.jacobian) == 1, "precomp");
    check(ec_point_mul_scalar_precomp(g, &got, &table, &k, nullptr, nullptr, nullptr, nullptr) == 1,
          "mul_precomp");
    reveal_point(&got);
    check(ec_jacobian_equal(g, &got, &want) == 1, "mul_precomp value");
  }
}

// Signing with a secret private scalar and a secret nonce; ECDH with a
// secret private scalar.
void keys(const EcGroup *g) {
  EcKey *key = ec_key_alloc();
  EcKey *peer = ec_key_alloc();
  check(ec_key_set_group(key, g) && ec_key_set_group(peer, g) && ec_key_generate(key) &&
            ec_key_generate(peer),
        "keys");
  uint8_t digest[32], nonce[EC_MAX_BYTES];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(next_word());
  EcScalar k = random_scalar(g);
  size_t nonce_len;
  ec_scalar_to_bytes(g, nonce, &nonce_len, &k);
  ct_secret(key->priv_key->value.words, sizeof(key->priv_key->value.words));
  ct_secret(nonce, nonce_len);
  EcdsaSignature *sig = ecdsa_sign_with_fixed_nonce(digest, sizeof(digest), key, nonce, nonce_len);
  check(sig != nullptr, "sign");
  if (sig != nullptr) {
    ct_public(sig->r->d, sizeof(BN_ULONG) * static_cast<size_t>(sig->r->dmax));
    ct_public(sig->s->d, sizeof(BN_ULONG) * static_cast<size_t>(sig->s->dmax));
    check(ecdsa_verify_digest(digest, sizeof(digest), sig, key) == 1, "signature verifies");
    ecdsa_sig_free(sig);
  }
  uint8_t secret[EC_MAX_BYTES], other[EC_MAX_BYTES];
  size_t len = sizeof(secret), other_len = sizeof(other);
  check(ecdh_compute_key_raw(secret, &len, ec_key_get_public(peer), key) == 1, "ecdh");
  ct_public(secret, sizeof(secret));
  ct_public(key->priv_key->value.words, sizeof(key->priv_key->value.words));
  check(ecdh_compute_key_raw(other, &other_len, ec_key_get_public(key), peer) == 1, "ecdh peer");
  check(len == other_len && memcmp(secret, other, len) == 0, "ecdh agrees");
  ec_key_release(key);
  ec_key_release(peer);
}

// Key generation and hedged signing from secret random draws: only the
// range verdict of each draw, the public key and the signature come out.
void generation(const EcGroup *g) {
  EcKey *key = ec_key_alloc();
  secret_draws = true;
  check(ec_key_set_group(key, g) && ec_key_generate(key), "generate");
  secret_draws = false;
  const EcPoint *pub = ec_key_get_public(key);
  check(pub != nullptr, "public key");
  if (pub == nullptr) {
    ec_key_release(key);
    return;
  }
  reveal_point(&pub->jacobian);
  uint8_t digest[48];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(next_word());
  secret_draws = true;
  EcdsaSignature *sig = ecdsa_sign_digest(digest, sizeof(digest), key);
  secret_draws = false;
  check(sig != nullptr, "hedged sign");
  if (sig != nullptr) {
    ct_public(sig->r->d, sizeof(BN_ULONG) * static_cast<size_t>(sig->r->dmax));
    ct_public(sig->s->d, sizeof(BN_ULONG) * static_cast<size_t>(sig->s->dmax));
    ct_public(key->priv_key->value.words, sizeof(key->priv_key->value.words));
    check(ecdsa_verify_digest(digest, sizeof(digest), sig, key) == 1, "hedged signature verifies");
    ecdsa_sig_free(sig);
  }
  ec_key_release(key);
}

// ECDH through envelopes and a key-operation context, the private scalar
// marked.
void keys_through_contexts(const EcGroup *g) {
  EcKey *mine = ec_key_alloc(), *theirs = ec_key_alloc();
  check(ec_key_set_group(mine, g) && ec_key_set_group(theirs, g) && ec_key_generate(mine) &&
            ec_key_generate(theirs),
        "context keys");
  ct_secret(mine->priv_key->value.words, sizeof(mine->priv_key->value.words));
  EVP_PKEY *key = evp_pkey_create(), *peer = evp_pkey_create();
  check(evp_pkey_adopt_ec_key(key, mine) == 1 && evp_pkey_adopt_ec_key(peer, theirs) == 1,
        "ec envelopes");
  EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(key, nullptr);
  uint8_t secret[EC_MAX_BYTES];
  size_t len = sizeof(secret);
  check(evp_pkey_derive_init(ctx) == 1 && evp_pkey_derive_set_peer(ctx, peer) == 1 &&
            evp_pkey_derive(ctx, secret, &len) == 1,
        "ecdh through a context");
  ct_public(secret, sizeof(secret));
  ct_public(mine->priv_key->value.words, sizeof(mine->priv_key->value.words));
  uint8_t other[EC_MAX_BYTES];
  size_t other_len = sizeof(other);
  check(ecdh_compute_key_raw(other, &other_len, ec_key_get_public(mine), theirs) == 1 &&
            other_len == len && memcmp(other, secret, len) == 0,
        "ecdh through a context agrees");
  evp_pkey_ctx_free(ctx);
  evp_pkey_release(key);
  evp_pkey_release(peer);
}

// The P-256 kernels straight: table reads at a secret index, the field and
// scalar inversions of a secret value, and the point formulas on secret
// coordinates.
void p256_kernels() {
  const EcGroup *g = ec_group_prime256v1();
  alignas(64) static P256Point table[16];
  for (auto &e : table) {
    for (int i = 0; i < 4; i++) e.X[i] = next_word(), e.Y[i] = next_word(), e.Z[i] = next_word();
  }
  uint32_t index = static_cast<uint32_t>(next_word() % 17);
  P256Point out;
  ct_secret(&index, sizeof(index));
  p256_select_w5(&out, table, index);
  P256PointAffine row_out;
  p256_select_w7(&row_out, p256_nistz_base_table[5], index);
  ct_public(&index, sizeof(index));
  ct_public(&out, sizeof(out));
  ct_public(&row_out, sizeof(row_out));
  check(index == 0 || memcmp(&out, &table[index - 1], sizeof(out)) == 0, "select_w5");

  EcScalar k = random_scalar(g), inv, back;
  ec_scalar_to_mont(g, &k, &k);
  ct_secret(&k, sizeof(k));
  g->method->scalar_inv_mont(g, &inv, &k);
  BN_ULONG finv[4];
  p256_nistz_inv(finv, k.words);
  ct_public(&k, sizeof(k));
  ct_public(&inv, sizeof(inv));
  ct_public(finv, sizeof(finv));
  ec_scalar_mul_mont(g, &back, &k, &inv);
  ec_scalar_from_mont(g, &back, &back);
  check(back.words[0] == 1 && back.words[1] == 0 && back.words[2] == 0 && back.words[3] == 0,
        "scalar inverse");

  P256Point p, q, r;
  EcJacobianPoint jp, jq;
  EcScalar s1 = random_scalar(g), s2 = random_scalar(g);
  ec_point_mul_scalar_base(g, &jp, &s1);
  ec_point_mul_scalar_base(g, &jq, &s2);
  memcpy(p.X, jp.X.words, 32);
  memcpy(p.Y, jp.Y.words, 32);
  memcpy(p.Z, jp.Z.words, 32);
  memcpy(q.X, jq.X.words, 32);
  memcpy(q.Y, jq.Y.words, 32);
  memcpy(q.Z, jq.Z.words, 32);
  ct_secret(&p, sizeof(p));
  ct_secret(&q, sizeof(q));
  p256_point_add(&r, &p, &q);
  p256_point_double(&r, &r);
  p256_point_add_affine(&r, &r, &p256_nistz_base_table[1][3]);
  ct_public(&r, sizeof(r));
  ct_public(&p, sizeof(p));
  ct_public(&q, sizeof(q));
}

__attribute__((noinline)) int leaky(const EcScalar *k) {
  return (k->words[0] & 1) ? 1 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    EcScalar k = random_scalar(ec_group_prime256v1());
    ct_secret(&k, sizeof(k));
    int v = leaky(&k);
    printf("%d\n", v);
    return 0;
  }
  for (const EcGroup *g : {ec_group_secp224r1(), ec_group_prime256v1(), ec_group_secp384r1(),
                           ec_group_secp521r1(), ec_group_secp256k1()}) {
    multiplications(g);
    keys(g);
    generation(g);
    keys_through_contexts(g);
  }
  p256_kernels();
  // The portable P-256 method, bound to a copy of the group.
  EcGroup *portable = ec_group_copy_by_nid(EC_CURVE_P256);
  portable->method = ec_method_p256_portable();
  multiplications(portable);
  ec_group_free(portable);
  if (failures != 0) return 1;
  printf("ok\n");
  return 0;
}
