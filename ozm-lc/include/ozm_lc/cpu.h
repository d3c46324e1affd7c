// Processor capabilities, detected once before main.
//
//   if (cpu_has_aesni() && cpu_has_pclmulqdq()) use_hardware_gcm();
//
// The record is four words: CPUID leaf 1 EDX and ECX, leaf 7 EBX and ECX, as
// corrected at start-up and narrowed by the OPENSSL_ia32cap environment
// variable. Word 0 bit 30 means "Intel" (not a hardware bit). Every
// predicate reads the record afresh; the *_in forms test given words, so
// tests can feed them any processor.
#ifndef OZM_LC_CPU_H
#define OZM_LC_CPU_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// Answers feature questions about the running x86 processor as bit tests on one shared four-word
// record. Raw CPUID and XGETBV results, gathered in CpuidRaw, pass through
// cpu_capabilities_from_raw to become the four words. Each predicate comes in two forms: the _in
// form holds the bit position and takes any word array, and the form without arguments hands it
// g_cpu_capabilities.words. No predicate triggers detection, so the record must be filled before
// the first question is asked. The indicator hooks at the end are independent of the record.
struct CpuCapabilities {
  // The index order is a contract with cpu_bit: the _in predicates name words by number, so
  // reordering them changes what those predicates answer.
  uint32_t words[4];
};

// The process-wide record (read-only after start-up).
extern CpuCapabilities g_cpu_capabilities OZM_LC_SYMBOL(g_cpu_capabilities);

void cpu_capabilities_init(void) OZM_LC_SYMBOL(cpu_capabilities_init);
const uint32_t *cpu_capabilities(void) OZM_LC_SYMBOL(cpu_capabilities);
// There is no sub-leaf argument, although leaf 7 is divided into sub-leaves selected by ECX on
// entry.
void cpuid_query(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
    OZM_LC_SYMBOL(cpuid_query);
// Index 0 selects XCR0. The XGETBV instruction faults unless the operating system has enabled it,
// which leaf 1 ECX reports as OSXSAVE (bit 27), so test that bit first.
uint64_t xgetbv_query(uint32_t index) OZM_LC_SYMBOL(xgetbv_query);
// CPUID tells what the processor can execute, XCR0 which register state the operating system
// preserves; an AVX-512 feature bit alone is therefore not enough.
int xcr0_has_avx512_state(uint64_t xcr0) OZM_LC_SYMBOL(xcr0_has_avx512_state);
// Applies one half of an OPENSSL_ia32cap text to |pair|; prints the refusal
// and aborts when the text claims a feature the pair lacks.
void cpu_capabilities_override(uint32_t pair[2], const char *text)
    OZM_LC_SYMBOL(cpu_capabilities_override);

// Raw results of CPUID and XGETBV, for cpu_capabilities_from_raw.
struct CpuidRaw {
  // Highest basic leaf, from leaf 0. The leaf 7 fields mean something only when this is at least
  // 7.
  uint32_t max_leaf;
  // The vendor text is spread over the registers in the order EBX, EDX, ECX, hence the field
  // order: "Genu", "ineI", "ntel".
  uint32_t vendor_ebx, vendor_edx, vendor_ecx;
  // EAX carries the family, model and stepping; ECX and EDX carry feature bits.
  uint32_t leaf1_eax, leaf1_ecx, leaf1_edx;
  uint32_t leaf7_ebx, leaf7_ecx;
  // Bits 1 and 2 stand for the SSE and AVX register state; AVX needs both set.
  uint64_t xcr0;  // read only when leaf1_ecx has OSXSAVE
};
// The four words that detection derives from |raw| (without the override).
void cpu_capabilities_from_raw(const CpuidRaw *raw, uint32_t out[4])
    OZM_LC_SYMBOL(cpu_capabilities_from_raw);

// Yields exactly 0 or 1. |word| must be 0 to 3 and |bit| 0 to 31; neither is checked. With w[1] =
// 0x12000000, bit 25 gives 0x12000000 >> 25 = 9, and 9 & 1 = 1.
static inline int cpu_bit(const uint32_t *w, int word, int bit) {
  return (w[word] >> bit) & 1;
}
static inline int cpu_has_fxsr_in(const uint32_t *w) {
  return cpu_bit(w, 0, 24);
}
// Needs derived words: raw leaf 1 EDX does not carry the vendor in this bit.
static inline int cpu_is_intel_in(const uint32_t *w) {
  return cpu_bit(w, 0, 30);
}
static inline int cpu_has_pclmulqdq_in(const uint32_t *w) {
  return cpu_bit(w, 1, 1);
}
// Leaf 1 ECX bit 9 is SSSE3; cpu_has_ssse3 is the readable name for the same test.
static inline int cpu_cap_word1_bit9_in(const uint32_t *w) {
  return cpu_bit(w, 1, 9);
}
static inline int cpu_has_movbe_in(const uint32_t *w) {
  return cpu_bit(w, 1, 22);
}
static inline int cpu_has_aesni_in(const uint32_t *w) {
  return cpu_bit(w, 1, 25);
}
// Looks at the feature bit alone. Given raw leaf 1 ECX, a 1 does not show that the operating
// system saves the AVX registers.
static inline int cpu_has_avx_in(const uint32_t *w) {
  return cpu_bit(w, 1, 28);
}
static inline int cpu_has_rdrand_in(const uint32_t *w) {
  return cpu_bit(w, 1, 30);
}
static inline int cpu_has_bmi1_in(const uint32_t *w) {
  return cpu_bit(w, 2, 3);
}
static inline int cpu_has_avx2_in(const uint32_t *w) {
  return cpu_bit(w, 2, 5);
}
static inline int cpu_has_bmi2_in(const uint32_t *w) {
  return cpu_bit(w, 2, 8);
}
// Covers ADCX and ADOX only. MULX belongs to BMI2, so code mixing them must test both predicates.
static inline int cpu_has_adx_in(const uint32_t *w) {
  return cpu_bit(w, 2, 19);
}
static inline int cpu_cap_word2_bit29_in(const uint32_t *w) {
  return cpu_bit(w, 2, 29);
}
// Requires five leaf 7 EBX bits together: 16 (F), 17 (DQ), 21 (IFMA), 30 (BW) and 31 (VL). The
// comparison with the whole mask matters: 0xC0030000 lacks bit 21 and gives 0, though a plain
// non-zero test would accept it.
static inline int cpu_has_avx512_ifma_set_in(const uint32_t *w) {
  return (w[2] & 0xC0230000u) == 0xC0230000u;
}

static inline int cpu_has_fxsr(void) {
  return cpu_has_fxsr_in(g_cpu_capabilities.words);
}
static inline int cpu_is_intel(void) {
  return cpu_is_intel_in(g_cpu_capabilities.words);
}
static inline int cpu_has_pclmulqdq(void) {
  return cpu_has_pclmulqdq_in(g_cpu_capabilities.words);
}
static inline int cpu_cap_word1_bit9(void) {
  return cpu_cap_word1_bit9_in(g_cpu_capabilities.words);
}
static inline int cpu_has_ssse3(void) {
  return cpu_cap_word1_bit9();
}
static inline int cpu_has_movbe(void) {
  return cpu_has_movbe_in(g_cpu_capabilities.words);
}
static inline int cpu_has_aesni(void) {
  return cpu_has_aesni_in(g_cpu_capabilities.words);
}
static inline int cpu_has_avx(void) {
  return cpu_has_avx_in(g_cpu_capabilities.words);
}
static inline int cpu_has_rdrand(void) {
  return cpu_has_rdrand_in(g_cpu_capabilities.words);
}
static inline int cpu_has_bmi1(void) {
  return cpu_has_bmi1_in(g_cpu_capabilities.words);
}
static inline int cpu_has_avx2(void) {
  return cpu_has_avx2_in(g_cpu_capabilities.words);
}
static inline int cpu_has_bmi2(void) {
  return cpu_has_bmi2_in(g_cpu_capabilities.words);
}
static inline int cpu_has_adx(void) {
  return cpu_has_adx_in(g_cpu_capabilities.words);
}
static inline int cpu_cap_word2_bit29(void) {
  return cpu_cap_word2_bit29_in(g_cpu_capabilities.words);
}
// Leaf 7 EBX bit 29 is the SHA extensions bit.
static inline int cpu_has_sha_ext(void) {
  return cpu_cap_word2_bit29();
}
static inline int cpu_has_avx512_ifma_set(void) {
  return cpu_has_avx512_ifma_set_in(g_cpu_capabilities.words);
}

// Approved-service indicator: every hook does nothing, the query answers 0.
template <typename... Args>
static inline void fips_indicator_approved_noop(Args &&...) {}
// Takes no lock, so it gives no mutual exclusion. As with the other hooks, the parameter pack
// accepts differing argument lists, and the arguments are still evaluated at the call, side
// effects included.
template <typename... Args>
static inline void fips_indicator_lock(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_unlock(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_aead_gcm_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_aead_ccm_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_cmac_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_ec_key_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_ecdh_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_cipher_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_digest_sign_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_digest_verify_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pkey_keygen_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_hmac_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_hkdf_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_hkdf_expand_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pbkdf2_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_sshkdf_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_tls_prf_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_sskdf_digest_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_sskdf_hmac_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_kbkdf_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pkey_encap_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pkey_decap_noop(Args &&...) {}
// Does not examine the key size it is given; a caller that needs a limit must enforce it itself.
template <typename... Args>
static inline void fips_indicator_ctr_keysize_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_rsa_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_ec_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_dh_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pq_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_pkey_method_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_ed25519_noop(Args &&...) {}
template <typename... Args>
static inline void fips_indicator_ed25519ph_noop(Args &&...) {}
// The answer is constant because the hooks record nothing, so it says nothing about which
// operations ran.
static inline int fips_indicator_query_zero(void) {
  return 0;
}

}  // namespace ozm_lc

#endif  // OZM_LC_CPU_H
