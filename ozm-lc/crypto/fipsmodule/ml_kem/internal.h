// ML-KEM's arithmetic layer (FIPS 203): polynomials over Z_3329 in 16-bit
// coefficients, their NTT and base multiplication, compression, byte
// encodings, the samplers, and the four-way SHAKE they draw from.
//
//   int16_t p[256];
//   mlkem_poly_cbd2(p, prf_output);   // small centred coefficients
//   mlkem_poly_ntt(p);                // bit-reversed NTT domain, |c| < 8q
//   mlkem_poly_reduce(p);             // canonical, [0, q)
//   mlkem_poly_tobytes(out, p);       // 384 bytes
//
// Everything that may see secret data runs in constant time (masks that
// pass a value barrier); rejection sampling branches on public seeds only.
#ifndef OZM_LC_ML_KEM_INTERNAL_H
#define OZM_LC_ML_KEM_INTERNAL_H

#include "ozm_lc/base.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

enum : int { MLKEM_N = 256, MLKEM_Q = 3329 };

// Four-way SHAKE: four independent sponges, lane i feeding output i.
int shake128_x4_init(KeccakStateX4 *state) OZM_LC_SYMBOL(shake128_x4_init);
// Once per freshly initialised state; all four inputs are |inlen| bytes.
int shake128_x4_absorb_once(KeccakStateX4 *state, const uint8_t *in0, const uint8_t *in1,
                            const uint8_t *in2, const uint8_t *in3, size_t inlen)
    OZM_LC_SYMBOL(shake128_x4_absorb_once);
// Whole 168-byte blocks; successive calls continue the streams.
int shake128_x4_squeezeblocks(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KeccakStateX4 *state, size_t nblocks)
    OZM_LC_SYMBOL(shake128_x4_squeezeblocks);
int shake256_x4_oneshot(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                        const uint8_t *in3, size_t inlen, uint8_t *out0, uint8_t *out1,
                        uint8_t *out2, uint8_t *out3, size_t outlen)
    OZM_LC_SYMBOL(shake256_x4_oneshot);

// Scalars and constant-time helpers.
extern const int16_t mlkem_zetas[128] OZM_LC_SYMBOL(mlkem_zetas);
int16_t mlkem_montgomery_reduce(int32_t a) OZM_LC_SYMBOL(mlkem_montgomery_reduce);
int16_t mlkem_fqmul(int16_t a, int16_t b) OZM_LC_SYMBOL(mlkem_fqmul);
int16_t mlkem_barrett_reduce(int16_t a) OZM_LC_SYMBOL(mlkem_barrett_reduce);
int16_t mlkem_to_unsigned(int16_t a) OZM_LC_SYMBOL(mlkem_to_unsigned);
uint64_t mlkem_barrier_word(void) OZM_LC_SYMBOL(mlkem_barrier_word);
uint32_t mlkem_value_barrier_u32(uint32_t b) OZM_LC_SYMBOL(mlkem_value_barrier_u32);
int32_t mlkem_value_barrier_i32(int32_t b) OZM_LC_SYMBOL(mlkem_value_barrier_i32);
uint8_t mlkem_value_barrier_u8(uint8_t b) OZM_LC_SYMBOL(mlkem_value_barrier_u8);
uint16_t mlkem_ct_cmask_nonzero_u16(uint16_t x) OZM_LC_SYMBOL(mlkem_ct_cmask_nonzero_u16);
uint8_t mlkem_ct_cmask_nonzero_u8(uint8_t x) OZM_LC_SYMBOL(mlkem_ct_cmask_nonzero_u8);
uint16_t mlkem_ct_cmask_neg_i16(int16_t x) OZM_LC_SYMBOL(mlkem_ct_cmask_neg_i16);
int16_t mlkem_ct_sel_int16(int16_t a, int16_t b, uint16_t cond) OZM_LC_SYMBOL(mlkem_ct_sel_int16);
uint8_t mlkem_ct_sel_uint8(uint8_t a, uint8_t b, uint8_t cond) OZM_LC_SYMBOL(mlkem_ct_sel_uint8);
// 0 when equal, 0xFF otherwise.
uint8_t mlkem_ct_memcmp(const uint8_t *x, const uint8_t *y, size_t len)
    OZM_LC_SYMBOL(mlkem_ct_memcmp);
// r keeps its bytes when cond != 0 and takes x's when cond == 0.
void mlkem_ct_cmov(uint8_t *r, const uint8_t *x, size_t len, uint8_t cond)
    OZM_LC_SYMBOL(mlkem_ct_cmov);

// Single polynomials.
void mlkem_poly_ntt(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_ntt);
void mlkem_poly_invntt_tomont(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_invntt_tomont);
void mlkem_poly_tomont(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_tomont);
void mlkem_poly_mulcache(int16_t cache[128], const int16_t b[256])
    OZM_LC_SYMBOL(mlkem_poly_mulcache);
void mlkem_poly_reduce(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_reduce);
void mlkem_poly_add(int16_t r[256], const int16_t b[256]) OZM_LC_SYMBOL(mlkem_poly_add);
void mlkem_poly_sub(int16_t r[256], const int16_t b[256]) OZM_LC_SYMBOL(mlkem_poly_sub);
void mlkem_poly_tobytes(uint8_t out[384], const int16_t a[256]) OZM_LC_SYMBOL(mlkem_poly_tobytes);
void mlkem_poly_frombytes(int16_t r[256], const uint8_t in[384])
    OZM_LC_SYMBOL(mlkem_poly_frombytes);
void mlkem_poly_frommsg(int16_t r[256], const uint8_t msg[32]) OZM_LC_SYMBOL(mlkem_poly_frommsg);
void mlkem_poly_tomsg(uint8_t msg[32], const int16_t a[256]) OZM_LC_SYMBOL(mlkem_poly_tomsg);
uint32_t mlkem_compress_d1(uint16_t x) OZM_LC_SYMBOL(mlkem_compress_d1);
uint32_t mlkem_compress_d4(uint16_t x) OZM_LC_SYMBOL(mlkem_compress_d4);
uint32_t mlkem_compress_d5(uint16_t x) OZM_LC_SYMBOL(mlkem_compress_d5);
uint32_t mlkem_compress_d10(uint16_t x) OZM_LC_SYMBOL(mlkem_compress_d10);
uint32_t mlkem_compress_d11(uint16_t x) OZM_LC_SYMBOL(mlkem_compress_d11);
int16_t mlkem_decompress_d(uint32_t y, int d) OZM_LC_SYMBOL(mlkem_decompress_d);
void mlkem_poly_compress_d4(uint8_t out[128], const int16_t a[256])
    OZM_LC_SYMBOL(mlkem_poly_compress_d4);
void mlkem_poly_compress_d5(uint8_t out[160], const int16_t a[256])
    OZM_LC_SYMBOL(mlkem_poly_compress_d5);
void mlkem_poly_compress_d10(uint8_t out[320], const int16_t a[256])
    OZM_LC_SYMBOL(mlkem_poly_compress_d10);
void mlkem_poly_compress_d11(uint8_t out[352], const int16_t a[256])
    OZM_LC_SYMBOL(mlkem_poly_compress_d11);
void mlkem_poly_decompress_d4(int16_t r[256], const uint8_t in[128])
    OZM_LC_SYMBOL(mlkem_poly_decompress_d4);
void mlkem_poly_decompress_d5(int16_t r[256], const uint8_t in[160])
    OZM_LC_SYMBOL(mlkem_poly_decompress_d5);
void mlkem_poly_decompress_d10(int16_t r[256], const uint8_t in[320])
    OZM_LC_SYMBOL(mlkem_poly_decompress_d10);
void mlkem_poly_decompress_d11(int16_t r[256], const uint8_t in[352])
    OZM_LC_SYMBOL(mlkem_poly_decompress_d11);
void mlkem_poly_cbd2(int16_t r[256], const uint8_t buf[128]) OZM_LC_SYMBOL(mlkem_poly_cbd2);
void mlkem_poly_cbd3(int16_t r[256], const uint8_t buf[192]) OZM_LC_SYMBOL(mlkem_poly_cbd3);
unsigned mlkem_rej_uniform(int16_t *r, unsigned target, unsigned count, const uint8_t *buf,
                           size_t buflen) OZM_LC_SYMBOL(mlkem_rej_uniform);
void mlkem_poly_rej_uniform(int16_t r[256], const uint8_t seed[34])
    OZM_LC_SYMBOL(mlkem_poly_rej_uniform);
void mlkem_poly_rej_uniform_x4(int16_t *r0, int16_t *r1, int16_t *r2, int16_t *r3,
                               const uint8_t seeds[4][34]) OZM_LC_SYMBOL(mlkem_poly_rej_uniform_x4);
void mlkem_prf_eta_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3, size_t outlen,
                      const uint8_t in[4][33]) OZM_LC_SYMBOL(mlkem_prf_eta_x4);

// Inner product of two k-vectors in the NTT domain, with b's cache.
void mlkem_polyvec_basemul_acc(int16_t r[256], const int16_t *a, const int16_t *b,
                               const int16_t *b_cache, int k)
    OZM_LC_SYMBOL(mlkem_polyvec_basemul_acc);
// The forms that the three above, the reduction, the eta = 2 sampler and
// the rejection sampler choose from ("avx2", "portable"), for the tests; the AVX2 ones need a
// processor that has it. Both write the same coefficients.
const char *mlkem_poly_kernel_name(void) OZM_LC_SYMBOL(mlkem_poly_kernel_name);
void mlkem_poly_ntt_portable(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_ntt_portable);
void mlkem_poly_ntt_avx2(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_ntt_avx2);
void mlkem_poly_invntt_tomont_portable(int16_t r[256])
    OZM_LC_SYMBOL(mlkem_poly_invntt_tomont_portable);
void mlkem_poly_invntt_tomont_avx2(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_invntt_tomont_avx2);
void mlkem_polyvec_basemul_acc_portable(int16_t r[256], const int16_t *a, const int16_t *b,
                                        const int16_t *b_cache, int k)
    OZM_LC_SYMBOL(mlkem_polyvec_basemul_acc_portable);
void mlkem_polyvec_basemul_acc_avx2(int16_t r[256], const int16_t *a, const int16_t *b,
                                    const int16_t *b_cache, int k)
    OZM_LC_SYMBOL(mlkem_polyvec_basemul_acc_avx2);

void mlkem_poly_reduce_portable(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_reduce_portable);
void mlkem_poly_reduce_avx2(int16_t r[256]) OZM_LC_SYMBOL(mlkem_poly_reduce_avx2);
void mlkem_poly_cbd2_portable(int16_t r[256], const uint8_t buf[128])
    OZM_LC_SYMBOL(mlkem_poly_cbd2_portable);
void mlkem_poly_cbd2_avx2(int16_t r[256], const uint8_t buf[128])
    OZM_LC_SYMBOL(mlkem_poly_cbd2_avx2);
unsigned mlkem_rej_uniform_portable(int16_t *r, unsigned target, unsigned count, const uint8_t *buf,
                                    size_t buflen) OZM_LC_SYMBOL(mlkem_rej_uniform_portable);
// Writes up to 16 bytes past the last coefficient it keeps, never past
// r[target - 1].
unsigned mlkem_rej_uniform_avx2(int16_t *r, unsigned target, unsigned count, const uint8_t *buf,
                                size_t buflen) OZM_LC_SYMBOL(mlkem_rej_uniform_avx2);

// The k x k matrix of SampleNTT entries (row-major), transposed on request.
void mlkem_gen_matrix(int16_t *a, const uint8_t rho[32], int transposed, int k)
    OZM_LC_SYMBOL(mlkem_gen_matrix);

}  // namespace ozm_lc

#endif  // OZM_LC_ML_KEM_INTERNAL_H
