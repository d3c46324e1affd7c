// The public-key operation tables and the TLS capabilities: the groups
// libssl may negotiate with this provider and the signature schemes it
// offers.
#include <openssl/prov_ssl.h>

#include <cstring>

#include "asym.h"

namespace ozm_lc_rs::provider {

// Gives the core the provider's public-key operation tables and answers its questions about TLS
// capabilities. get_capabilities picks a report by the capability's name; the report walks a
// constant table, describes each row as a parameter array and passes it to the core's callback,
// one call per row. The arrays live on the stack and point into the tables and constants instead
// of copying them. A callback that returns 0 ends the report.
const OSSL_ALGORITHM* keymgmt_algorithms() {
  return kKeymgmtAlgorithms;
}
const OSSL_ALGORITHM* signature_algorithms() {
  return kSignatureAlgorithms;
}
const OSSL_ALGORITHM* keyexch_algorithms() {
  return kKeyexchAlgorithms;
}
const OSSL_ALGORITHM* kem_algorithms() {
  return kKemAlgorithms;
}

namespace {

// The numeric fields are passed to libssl by address, so their C types decide the parameter types:
// an unsigned field is sent as an unsigned integer, an int as a signed one.
struct Group {
  const char* name;      // as configured ("P-256")
  const char* internal;  // as key generation takes it ("prime256v1")
  const char* algorithm;
  // The group's number in the TLS handshake. Aliases share it: secp256r1 and P-256 are both 23.
  unsigned id;
  unsigned security_bits;
  unsigned is_kem;
  int min_tls;
};

// libssl 3.0 finds a group by one of these names only, so each alias is an
// entry of its own. The hybrid is a KEM and TLS 1.3 only.
const Group kGroups[] = {
    {"x25519", "X25519", "X25519", 29, 128, 0, TLS1_2_VERSION},
    {"secp256r1", "prime256v1", "EC", 23, 128, 0, TLS1_2_VERSION},
    {"P-256", "prime256v1", "EC", 23, 128, 0, TLS1_2_VERSION},
    {"secp384r1", "secp384r1", "EC", 24, 192, 0, TLS1_2_VERSION},
    {"P-384", "secp384r1", "EC", 24, 192, 0, TLS1_2_VERSION},
    {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", 0x11EC, 192, 1, TLS1_3_VERSION},
};

// A row ties a TLS signature scheme to the algorithm, digest and key type that serve it. The PSS
// and PKCS #1 rows of one digest differ only in name and code point, so those two fields alone
// tell the paddings apart here.
struct SigAlg {
  const char* iana_name;
  unsigned code_point;
  const char* signature;  // the signature algorithm's name here
  const char* digest;     // empty for Ed25519
  const char* key_type;
  unsigned security_bits;
  int min_tls;
};

// The schemes the certificate and handshake verifiers check.
const SigAlg kSigAlgs[] = {
    {"ecdsa_secp256r1_sha256", 0x0403, "ECDSA", "SHA256", "EC", 128, TLS1_2_VERSION},
    {"ecdsa_secp384r1_sha384", 0x0503, "ECDSA", "SHA384", "EC", 192, TLS1_2_VERSION},
    {"ed25519", 0x0807, "ED25519", "", "ED25519", 128, TLS1_2_VERSION},
    {"rsa_pss_rsae_sha256", 0x0804, "RSA", "SHA256", "RSA", 112, TLS1_2_VERSION},
    {"rsa_pss_rsae_sha384", 0x0805, "RSA", "SHA384", "RSA", 112, TLS1_2_VERSION},
    {"rsa_pss_rsae_sha512", 0x0806, "RSA", "SHA512", "RSA", 112, TLS1_2_VERSION},
    {"rsa_pkcs1_sha256", 0x0401, "RSA", "SHA256", "RSA", 112, TLS1_2_VERSION},
    {"rsa_pkcs1_sha384", 0x0501, "RSA", "SHA384", "RSA", 112, TLS1_2_VERSION},
    {"rsa_pkcs1_sha512", 0x0601, "RSA", "SHA512", "RSA", 112, TLS1_2_VERSION},
};

// Parameter names of the signature-scheme capability (libssl 3.2 on; the
// 3.0 headers do not have them).
constexpr const char* kSigAlgIanaName = "tls-sigalg-iana-name";
constexpr const char* kSigAlgCodePoint = "tls-sigalg-code-point";
constexpr const char* kSigAlgName = "tls-sigalg-name";
constexpr const char* kSigAlgSigName = "tls-sigalg-sig-name";
constexpr const char* kSigAlgHashName = "tls-sigalg-hash-name";
constexpr const char* kSigAlgKeytype = "tls-sigalg-keytype";
constexpr const char* kSigAlgSecurityBits = "tls-sigalg-sec-bits";
// The keys of the version limits have no "sigalg" in them, unlike the scheme's other keys.
constexpr const char* kSigAlgMinTls = "tls-min-tls";
constexpr const char* kSigAlgMaxTls = "tls-max-tls";
constexpr const char* kSigAlgMinDtls = "tls-min-dtls";
constexpr const char* kSigAlgMaxDtls = "tls-max-dtls";

// Points at the string without copying it, so it must outlive the callback; the size leaves out
// the terminating zero. The cast is there because OSSL_PARAM's data pointer is not const, and the
// receiver must only read through it.
OSSL_PARAM text(const char* key, const char* value) {
  return {key, OSSL_PARAM_UTF8_STRING, const_cast<char*>(value), std::strlen(value), 0};
}
// Takes the address of the value, which must stay valid until the callback returns, so a temporary
// cannot be passed.
OSSL_PARAM number(const char* key, const unsigned* value) {
  return {key, OSSL_PARAM_UNSIGNED_INTEGER, const_cast<unsigned*>(value), sizeof(unsigned), 0};
}
// The signed overload, chosen by the pointer's type. The version limits need it because kNoDtls is
// -1, which an unsigned parameter could not carry.
OSSL_PARAM number(const char* key, const int* value) {
  return {key, OSSL_PARAM_INTEGER, const_cast<int*>(value), sizeof(int), 0};
}

// Not for DTLS; no upper bound for TLS.
constexpr int kNoDtls = -1;
// A named constant and not a literal, since number needs an object to point at.
constexpr int kNoMax = 0;

int report_groups(OSSL_CALLBACK* cb, void* arg) {
  for (const Group& g : kGroups) {
    // Built anew for each group. The entry with a null key ends the array, and the receiver stops
    // there.
    OSSL_PARAM params[] = {
        text(OSSL_CAPABILITY_TLS_GROUP_NAME, g.name),
        text(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, g.internal),
        text(OSSL_CAPABILITY_TLS_GROUP_ALG, g.algorithm),
        number(OSSL_CAPABILITY_TLS_GROUP_ID, &g.id),
        number(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &g.security_bits),
        number(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &g.is_kem),
        number(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &g.min_tls),
        number(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &kNoMax),
        number(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &kNoDtls),
        number(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &kNoDtls),
        {nullptr, 0, nullptr, 0, 0},
    };
    // The callback refused the group or failed: the remaining rows are not reported, and the
    // failure goes back to the core.
    if (!cb(params, arg)) return 0;
  }
  return 1;
}

int report_sigalgs(OSSL_CALLBACK* cb, void* arg) {
  for (const SigAlg& s : kSigAlgs) {
    // The scheme's IANA name is sent under two keys, as the IANA name and as the name of the
    // scheme itself. Its limits match the groups': no upper TLS version and no DTLS.
    OSSL_PARAM params[] = {
        text(kSigAlgIanaName, s.iana_name),
        number(kSigAlgCodePoint, &s.code_point),
        text(kSigAlgName, s.iana_name),
        text(kSigAlgSigName, s.signature),
        text(kSigAlgHashName, s.digest),
        text(kSigAlgKeytype, s.key_type),
        number(kSigAlgSecurityBits, &s.security_bits),
        number(kSigAlgMinTls, &s.min_tls),
        number(kSigAlgMaxTls, &kNoMax),
        number(kSigAlgMinDtls, &kNoDtls),
        number(kSigAlgMaxDtls, &kNoDtls),
        {nullptr, 0, nullptr, 0, 0},
    };
    if (!cb(params, arg)) return 0;
  }
  return 1;
}

}  // namespace

// Returns 0 for a missing name or callback and otherwise passes on the report's own result. The
// provider context is not needed, because the tables are the same for every instance.
int get_capabilities(void*, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  if (capability == nullptr || cb == nullptr) return 0;
  if (std::strcmp(capability, "TLS-GROUP") == 0) return report_groups(cb, arg);
  if (std::strcmp(capability, "TLS-SIGALG") == 0) return report_sigalgs(cb, arg);
  // A capability not known here is no error: the callback is never called, and success means that
  // there is nothing to report.
  return 1;
}

}  // namespace ozm_lc_rs::provider
