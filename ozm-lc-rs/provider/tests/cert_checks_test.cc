// What certificate checks ask of our keys beyond a signature: the
// restrictions an RSASSA-PSS key carries, and whether an EC key came with
// explicit curve parameters. Each answer is set against OpenSSL's default
// provider; the certificates are made by it in this process.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider_test_util.h"

namespace ozm_lc_rs::provider::test::cert_checks_test {
namespace {

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;
using Bytes = std::vector<unsigned char>;

// An RSASSA-PSS key's restrictions; no digest means none at all.
struct Restriction {
  // A null digest makes pss_public leave mgf1 and min_salt unread, so they may then be null and 0.
  const char* digest;
  const char* mgf1;
  // The least salt length in bytes, not an exact one: 20 still takes a signature with a salt of
  // 48.
  int min_salt;
};

// How a PSS signature is made: its digest (MGF1 over the same) and salt.
struct PssSignature {
  const char* digest;
  int salt;
};

// One RSA key of the default provider, shared by the tests: made once, as
// RSA keys take long to make.
EVP_PKEY* rsa_signer() {
  // Never freed, so callers get a borrowed pointer. The keys from pss_public share this modulus
  // and exponent, which is why signatures made here can verify under them.
  static EVP_PKEY* const key = EVP_PKEY_Q_keygen(reference(), nullptr, "RSA", size_t{2048});
  EXPECT_NE(key, nullptr);
  return key;
}

// The signer's public half as an RSASSA-PSS key of |libctx| with |r|.
Owned<EVP_PKEY> pss_public(OSSL_LIB_CTX* libctx, const Restriction& r) {
  // Both start null, so the getters allocate them and this function must free them. The builder
  // holds references to them, not copies, so BN_free has to wait until OSSL_PARAM_BLD_to_param has
  // written the values out.
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(rsa_signer(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(rsa_signer(), OSSL_PKEY_PARAM_RSA_E, &e);
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e);
  // Left out together for an unrestricted key: without these three parameters the import makes a
  // key with no restriction.
  if (r.digest != nullptr) {
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_RSA_DIGEST, r.digest, 0);
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_RSA_MGF1_DIGEST, r.mgf1, 0);
    OSSL_PARAM_BLD_push_int(bld.get(), OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, r.min_salt);
  }
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  BN_free(n);
  BN_free(e);
  // The type is RSA-PSS though the source key is plain RSA, since the plain type carries no
  // restrictions here. |libctx| decides which provider imports the key.
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(libctx, "RSA-PSS", nullptr));
  EVP_PKEY* key = nullptr;
  // A failed import is recorded as a test failure here. pss_verifies turns the null key into
  // false, which would otherwise look like the expected refusal in rows that want false.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    ADD_FAILURE() << take_errors();
  return Owned<EVP_PKEY>(key);
}

// A signing or verifying context for |s| over |key|.
Owned<EVP_MD_CTX> pss_context(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const PssSignature& s,
                              bool signing) {
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  const int init =
      signing ? EVP_DigestSignInit_ex(md.get(), &pctx, s.digest, libctx, nullptr, key, nullptr)
              : EVP_DigestVerifyInit_ex(md.get(), &pctx, s.digest, libctx, nullptr, key, nullptr);
  // Padding comes first: a plain RSA key starts with PKCS#1 v1.5 padding, under which a salt
  // length is rejected. A refusal by a restricted key at any of these steps gives null, which
  // pss_verifies counts as not verifying.
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, s.salt) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, s.digest, nullptr) != 1)
    return nullptr;
  return md;
}

// Whether |libctx| takes |sig| over |msg| by the restricted key.
bool pss_verifies(OSSL_LIB_CTX* libctx, const Restriction& r, const PssSignature& s,
                  const Bytes& msg, const Bytes& sig) {
  Owned<EVP_PKEY> key = pss_public(libctx, r);
  if (!key) return false;
  Owned<EVP_MD_CTX> md = pss_context(libctx, key.get(), s, false);
  const bool ok =
      md && EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  take_errors();
  return ok;
}

// The signatures come from the unrestricted RSA key, so each is valid in itself and the
// restriction alone decides the result. In the last row the digests agree, but a salt of 32 is
// below the key's least of 48, so both providers must say no.
TEST(ProviderPssRestrictions, EachRestrictionAgainstTheSignaturesParameters) {
  const Bytes msg(100, 0x42);
  struct Row {
    Restriction key;
    PssSignature sig;
    bool verifies;
  } rows[] = {
      {{nullptr, nullptr, 0}, {"SHA256", 32}, true},      // unrestricted
      {{"SHA256", "SHA256", 32}, {"SHA256", 32}, true},   // exactly the restriction
      {{"SHA384", "SHA384", 20}, {"SHA384", 48}, true},   // a longer salt than the least
      {{"SHA512", "SHA512", 64}, {"SHA256", 32}, false},  // another digest
      {{"SHA256", "SHA512", 32}, {"SHA256", 32}, false},  // another MGF1 digest
      {{"SHA256", "SHA256", 48}, {"SHA256", 32}, false},  // a salt below the least
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key.digest ? row.key.digest : "none") + "/" +
                 (row.key.mgf1 ? row.key.mgf1 : "none") + "/" + std::to_string(row.key.min_salt) +
                 " against " + row.sig.digest + "/" + std::to_string(row.sig.salt));
    Owned<EVP_MD_CTX> signer = pss_context(reference(), rsa_signer(), row.sig, true);
    ASSERT_TRUE(signer) << take_errors();
    size_t len = 0;
    // With no output buffer this gives the largest size, 256 bytes for a 2048-bit key. The second
    // call signs and sets len to the bytes written.
    ASSERT_EQ(EVP_DigestSign(signer.get(), nullptr, &len, msg.data(), msg.size()), 1);
    Bytes sig(len);
    ASSERT_EQ(EVP_DigestSign(signer.get(), sig.data(), &len, msg.data(), msg.size()), 1);
    sig.resize(len);
    EXPECT_EQ(pss_verifies(reference(), row.key, row.sig, msg, sig), row.verifies)
        << "the default provider";
    EXPECT_EQ(pss_verifies(ours(), row.key, row.sig, msg, sig), row.verifies) << "ours";
  }
}

// ---- certificate chains ----

Owned<X509> new_cert(EVP_PKEY* pub, const char* subject, const char* issuer, int serial) {
  // Returned unsigned: extensions have to be added before signing, because the signature covers
  // them. The issuer is given by name alone, so it must equal the CA's subject for verification to
  // find the CA.
  Owned<X509> cert(X509_new_ex(reference(), nullptr));
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), pub);
  auto name = [](X509_NAME* n, const char* cn) {
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
  };
  name(X509_get_subject_name(cert.get()), subject);
  name(X509_get_issuer_name(cert.get()), issuer);
  return cert;
}

// Makes the certificate acceptable as an issuer: CA:TRUE lets it issue, and keyCertSign lets its
// key sign certificates. It has to run before the certificate is signed.
void mark_ca(X509* cert) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [name, value] : {std::pair{"basicConstraints", "critical,CA:TRUE"},
                             std::pair{"keyUsage", "critical,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &v3, name, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Signs with the plain RSA key, not the restricted public key in the CA certificate, so it can
// also make signatures which that restriction forbids. The asserts return from this function only;
// the calling test runs on.
void sign_pss(X509* cert, const PssSignature& s) {
  Owned<EVP_MD_CTX> md = pss_context(reference(), rsa_signer(), s, true);
  ASSERT_TRUE(md);
  ASSERT_GT(X509_sign_ctx(cert, md.get()), 0) << take_errors();
}

Bytes der_of(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// X509_verify_cert's error for |leaf| under the trust anchor |ca|, both
// parsed in |libctx|; X509_V_OK when the chain verifies.
int verify_error(OSSL_LIB_CTX* libctx, const Bytes& ca, const Bytes& leaf) {
  auto parse = [&](const Bytes& der) {
    // Created in |libctx| before decoding, so that d2i_X509 fills an object bound to it and the
    // public key is handled by that context's provider.
    X509* x = X509_new_ex(libctx, nullptr);
    const unsigned char* p = der.data();
    if (d2i_X509(&x, &p, static_cast<long>(der.size())) == nullptr) ADD_FAILURE() << take_errors();
    return Owned<X509>(x);
  };
  Owned<X509> ca_cert = parse(ca), leaf_cert = parse(leaf);
  Owned<X509_STORE> store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), ca_cert.get());
  Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new_ex(libctx, nullptr));
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf_cert.get(), nullptr);
  const int ok = X509_verify_cert(ctx.get());
  const int error = X509_STORE_CTX_get_error(ctx.get());
  take_errors();
  return ok == 1 ? X509_V_OK : error;
}

// Both leaves are signed with the CA's own private key, so the SHA256 one fails for the
// restriction and not for a wrong signature. The restriction asks for SHA512 with a salt of at
// least 64, which only the first leaf meets.
TEST(ProviderCertificateChecks, ALeafOutsideItsPssIssuersRestrictionIsRefused) {
  const Restriction sha512_only{"SHA512", "SHA512", 64};
  Owned<EVP_PKEY> ca_key = pss_public(reference(), sha512_only);
  ASSERT_TRUE(ca_key);
  Owned<X509> ca = new_cert(ca_key.get(), "pss ca", "pss ca", 1);
  mark_ca(ca.get());
  sign_pss(ca.get(), {"SHA512", 64});
  Owned<EVP_PKEY> leaf_key(EVP_PKEY_Q_keygen(reference(), nullptr, "EC", "P-256"));
  for (const PssSignature& s : {PssSignature{"SHA512", 64}, PssSignature{"SHA256", 32}}) {
    SCOPED_TRACE(s.digest);
    Owned<X509> leaf = new_cert(leaf_key.get(), "leaf", "pss ca", 2);
    sign_pss(leaf.get(), s);
    const bool allowed = std::string(s.digest) == "SHA512";
    const int want = allowed ? X509_V_OK : X509_V_ERR_CERT_SIGNATURE_FAILURE;
    EXPECT_EQ(verify_error(reference(), der_of(ca.get()), der_of(leaf.get())), want)
        << "the default provider";
    EXPECT_EQ(verify_error(ours(), der_of(ca.get()), der_of(leaf.get())), want) << "ours";
  }
}

TEST(ProviderCertificateChecks, AnIssuerKeyWithExplicitCurveParametersIsRefused) {
  Owned<EVP_PKEY> leaf_key(EVP_PKEY_Q_keygen(reference(), nullptr, "EC", "P-256"));
  for (bool explicit_params : {false, true}) {
    SCOPED_TRACE(explicit_params ? "explicit" : "named");
    Owned<EVP_PKEY> ca_key(EVP_PKEY_Q_keygen(reference(), nullptr, "EC", "P-256"));
    ASSERT_TRUE(ca_key);
    // The curve is P-256 in both passes; the setting changes only how the public key is written.
    // It has to come before new_cert, where X509_set_pubkey encodes the key into the certificate.
    if (explicit_params) {
      ASSERT_EQ(EVP_PKEY_set_utf8_string_param(ca_key.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                               OSSL_PKEY_EC_ENCODING_EXPLICIT),
                1);
    }
    Owned<X509> ca = new_cert(ca_key.get(), "ec ca", "ec ca", 1);
    mark_ca(ca.get());
    ASSERT_GT(X509_sign(ca.get(), ca_key.get(), EVP_sha256()), 0);
    Owned<X509> leaf = new_cert(leaf_key.get(), "leaf", "ec ca", 2);
    ASSERT_GT(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()), 0);
    const int want = explicit_params ? X509_V_ERR_EC_KEY_EXPLICIT_PARAMS : X509_V_OK;
    EXPECT_EQ(verify_error(reference(), der_of(ca.get()), der_of(leaf.get())), want)
        << "the default provider";
    EXPECT_EQ(verify_error(ours(), der_of(ca.get()), der_of(leaf.get())), want) << "ours";
  }
}

}  // namespace
}  // namespace ozm_lc_rs::provider::test::cert_checks_test
