// The three ML-DSA parameter sets.

#include <assert.h>

#include "internal.h"

namespace ozm_lc {

// k here is the security category (2, 3 or 5), not the matrix height, which is params->k. The
// branch sets the base values; the sizes at the end are computed from them and so must come last.
void mldsa_params_init(MldsaParams *params, int k) {
  assert((k == 2) || (k == 3) || (k == 5));
  if (k == 2) {
    params->k = 4;
    params->l = 4;
    params->eta = 2;
    params->tau = 39;
    // Largest magnitude a challenge times a short secret can reach, tau * eta: here 39 * 2.
    params->beta = 78;
    params->gamma1 = 1 << 17;
    params->gamma2 = (ML_DSA_Q - 1) / 88;
    params->omega = 80;
    params->c_tilde_bytes = 32;
    // 256 coefficients of 18 bits, since gamma1 is 2^17; the sets with 2^19 need 20 bits and 640
    // bytes.
    params->poly_z_packed_bytes = 576;
    params->poly_w1_packed_bytes = 192;
    params->poly_eta_packed_bytes = 96;
  } else if (k == 3) {
    params->k = 6;
    params->l = 5;
    params->eta = 4;
    params->tau = 49;
    params->beta = 196;
    params->gamma1 = 1 << 19;
    params->gamma2 = (ML_DSA_Q - 1) / 32;
    params->omega = 55;
    params->c_tilde_bytes = 48;
    params->poly_z_packed_bytes = 640;
    params->poly_w1_packed_bytes = 128;
    params->poly_eta_packed_bytes = 128;
  } else {
    params->k = 8;
    params->l = 7;
    params->eta = 2;
    params->tau = 60;
    params->beta = 120;
    params->gamma1 = 1 << 19;
    params->gamma2 = (ML_DSA_Q - 1) / 32;
    params->omega = 75;
    params->c_tilde_bytes = 64;
    params->poly_z_packed_bytes = 640;
    params->poly_w1_packed_bytes = 128;
    params->poly_eta_packed_bytes = 96;
  }
  params->poly_vech_packed_bytes = params->omega + params->k;
  params->public_key_bytes = 32 + 320 * params->k;
  // With k = 4 and l = 4 this gives 128 + 8 * 96 + 1664 = 2560 bytes, next to a public key of 1312
  // and a signature of 32 + 2304 + 84 = 2420.
  params->secret_key_bytes =
      128 + (params->l + params->k) * params->poly_eta_packed_bytes + 416 * params->k;
  params->signature_bytes = params->c_tilde_bytes + params->l * params->poly_z_packed_bytes +
                            params->poly_vech_packed_bytes;
}

void mldsa_params_init_44(MldsaParams *params) {
  mldsa_params_init(params, 2);
}
void mldsa_params_init_65(MldsaParams *params) {
  mldsa_params_init(params, 3);
}
void mldsa_params_init_87(MldsaParams *params) {
  mldsa_params_init(params, 5);
}

}  // namespace ozm_lc
