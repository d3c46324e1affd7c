// Constant-time harness of the prime curves, run under valgrind memcheck:
// scalars, private keys and nonces are marked undefined, so a branch or
// memory index that depends on them fails the run. The curve and big-number
// sources are compiled into this harness with the check enabled, so their
// declassification points mark exactly what they let out. With --leaky it
// branches on a secret scalar word, which must be caught.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/ec/internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"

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
  }
  if (failures != 0) return 1;
  printf("ok\n");
  return 0;
}
