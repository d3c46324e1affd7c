// Keys, signatures, key exchange and the hybrid KEM of the provider, each
// against OpenSSL's default provider in a second library context: keys
// decode to the same sizes and points, verification gives the same answers,
// our signatures verify there and both sides derive the same secrets.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "provider_test_util.h"

namespace ozm_lc_rs::provider::test::asym_test {
namespace {

// These deleters let unique_ptr release OpenSSL objects with their own free functions, so the
// early returns in the helpers and a failed ASSERT, which leaves the test at once, do not leak
// them.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bytes = std::vector<unsigned char>;

// The tests use this to prove that a key really lives in our provider; without that check an
// answer could come from another implementation. A key without a provider gives "(none)" instead
// of a string built from null.
std::string provider_of(const EVP_PKEY* key) {
  const OSSL_PROVIDER* p = EVP_PKEY_get0_provider(key);
  return p == nullptr ? "(none)" : OSSL_PROVIDER_get0_name(p);
}

// A key made by the default provider: RSA of |bits|, EC on |group|, or the
// named type.
Pkey reference_key(const std::string& type, const std::string& arg) {
  // RSA goes through a context because the size is set between init and keygen. |arg| must be a
  // decimal number here, or std::stoi throws.
  if (type == "RSA" || type == "RSA-PSS") {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(reference(), type.c_str(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), std::stoi(arg)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
      return nullptr;
    return Pkey(key);
  }
  if (type == "EC") return Pkey(EVP_PKEY_Q_keygen(reference(), nullptr, "EC", arg.c_str()));
  // X25519 and Ed25519 have no parameters, so |arg| is not looked at.
  return Pkey(EVP_PKEY_Q_keygen(reference(), nullptr, type.c_str()));
}

// The key's SubjectPublicKeyInfo decoded in our context.
Pkey our_public(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  EXPECT_GT(len, 0);
  // d2i moves the pointer it is given past the bytes it reads, so a copy goes in and |der| stays
  // valid for the free.
  const unsigned char* p = der;
  Pkey out(d2i_PUBKEY_ex(nullptr, &p, len, ours(), nullptr));
  OPENSSL_free(der);
  EXPECT_TRUE(out) << take_errors();
  return out;
}

// The key's PKCS #8 PEM read in our context.
Pkey our_private(EVP_PKEY* key) {
  // Unlike our_public, a failed read is not reported here: some keys are meant to be refused, so
  // callers judge a null result and clear the errors.
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  Pkey out(PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, ours(), nullptr));
  BIO_free(bio);
  return out;
}

Bytes encoded_public(EVP_PKEY* key) {
  unsigned char* pub = nullptr;
  // A failure gives length 0 and a null pointer, hence an empty vector, which the size checks of
  // the callers then catch.
  size_t len = EVP_PKEY_get1_encoded_public_key(key, &pub);
  Bytes out(pub, pub + len);
  OPENSSL_free(pub);
  return out;
}

// |arg| is the modulus size for the RSA types, the curve for EC, and empty where the type says it
// all.
struct KeyCase {
  const char* type;
  const char* arg;
};

// RSA with 1024 bits is here for its two different outcomes: the public key must decode, the
// private key must not load.
const KeyCase kKeys[] = {
    {"RSA", "2048"}, {"RSA", "1024"}, {"RSA-PSS", "2048"}, {"EC", "P-256"},
    {"EC", "P-384"}, {"X25519", ""},  {"ED25519", ""},
};

// Takes each key through SubjectPublicKeyInfo into our context and compares what both sides
// report, then does the same trip with the private key and matches it with the public one.
TEST(ProviderKeys, DecodedKeysReportWhatTheDefaultProviderReports) {
  for (const auto& c : kKeys) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arg);
    Pkey ref = reference_key(c.type, c.arg);
    ASSERT_TRUE(ref);
    Pkey pub = our_public(ref.get());
    ASSERT_TRUE(pub);
    // Checked first, since the comparisons below would prove nothing if the key had been decoded
    // elsewhere.
    EXPECT_EQ(provider_of(pub.get()), "ozmlc");
    EXPECT_TRUE(EVP_PKEY_is_a(pub.get(), c.type));
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), EVP_PKEY_get_bits(ref.get()));
    EXPECT_EQ(EVP_PKEY_get_security_bits(pub.get()), EVP_PKEY_get_security_bits(ref.get()));
    EXPECT_EQ(EVP_PKEY_get_size(pub.get()), EVP_PKEY_get_size(ref.get()));
    const std::string type = c.type;
    if (type == "EC" || type == "X25519") {
      EXPECT_EQ(encoded_public(pub.get()), encoded_public(ref.get()));
    }
    if (type == "EC") {
      // Names are compared as strings, so our provider has to report the curve by the very name
      // the default provider uses.
      char ours_group[64] = {}, ref_group[64] = {};
      ASSERT_EQ(EVP_PKEY_get_group_name(pub.get(), ours_group, sizeof ours_group, nullptr), 1);
      ASSERT_EQ(EVP_PKEY_get_group_name(ref.get(), ref_group, sizeof ref_group, nullptr), 1);
      EXPECT_STREQ(ours_group, ref_group);
      EXPECT_EQ(EVP_PKEY_get_ec_point_conv_form(pub.get()), POINT_CONVERSION_UNCOMPRESSED);
      // Chain verification refuses keys it cannot tell from explicit curves.
      int explicit_curve = -1;
      EXPECT_EQ(EVP_PKEY_get_int_param(pub.get(), OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS,
                                       &explicit_curve),
                1);
      EXPECT_EQ(explicit_curve, 0);
    }
    if (type == "RSA" || type == "RSA-PSS") {
      // Starting from null, each call allocates a new number that the test must free.
      BIGNUM *n1 = nullptr, *n2 = nullptr;
      ASSERT_EQ(EVP_PKEY_get_bn_param(pub.get(), OSSL_PKEY_PARAM_RSA_N, &n1), 1);
      ASSERT_EQ(EVP_PKEY_get_bn_param(ref.get(), OSSL_PKEY_PARAM_RSA_N, &n2), 1);
      EXPECT_EQ(BN_cmp(n1, n2), 0);
      BN_free(n1);
      BN_free(n2);
    }
    // A configured key: private components re-encoded for the safe
    // interface, whose RSA window starts at 2048 bits; X25519 private keys
    // are never loaded. (What the decoders refuse, libcrypto may still hand
    // back as a key of its own, which this context cannot use.)
    Pkey priv = our_private(ref.get());
    // Every case but X25519 and RSA with 1024 bits is expected to load.
    const bool loads = type != "X25519" && std::string(c.arg) != "1024";
    // Compares two truth values, so a key that loads against expectation fails the test just as
    // one that does not load.
    ASSERT_EQ(priv && provider_of(priv.get()) == "ozmlc", loads) << take_errors();
    // Refused keys leave entries in the error queue, which would otherwise show up in a later
    // case's message.
    take_errors();
    if (loads) {
      // The private key came from PEM and the public one from DER, so this also shows that both
      // decoders arrive at the same public half.
      EXPECT_EQ(EVP_PKEY_eq(priv.get(), pub.get()), 1);
    }
  }
}

TEST(ProviderKeys, KeysOfDifferentPointsOrModuliDoNotMatch) {
  // The reference key is a temporary that lives to the end of the full expression, long enough for
  // our_public to encode it.
  Pkey a = our_public(reference_key("EC", "P-256").get());
  Pkey b = our_public(reference_key("EC", "P-256").get());
  Pkey c = our_public(reference_key("EC", "P-384").get());
  Pkey r1 = our_public(reference_key("RSA", "2048").get());
  // The control: a comparison that never matched would pass the three checks after it.
  EXPECT_EQ(EVP_PKEY_eq(a.get(), a.get()), 1);
  // Not compared with 0, because EVP_PKEY_eq has negative answers too, such as the one for keys of
  // different types.
  EXPECT_NE(EVP_PKEY_eq(a.get(), b.get()), 1);
  EXPECT_NE(EVP_PKEY_eq(a.get(), c.get()), 1);
  EXPECT_NE(EVP_PKEY_eq(a.get(), r1.get()), 1);
  take_errors();
}

// ---- signatures ----

struct SigCase {
  const char* type;
  const char* arg;
  const char* digest;  // null for Ed25519
  bool pss;
};

// EC appears with both digests on both curves. Verification must accept all four pairs, while
// signing accepts just the two where the digest belongs to the curve.
const SigCase kSigs[] = {
    {"RSA", "2048", "SHA256", false},    {"RSA", "2048", "SHA384", false},
    {"RSA", "2048", "SHA512", false},    {"RSA", "2048", "SHA256", true},
    {"RSA", "2048", "SHA384", true},     {"RSA", "3072", "SHA512", true},
    {"RSA-PSS", "2048", "SHA256", true}, {"EC", "P-256", "SHA256", false},
    {"EC", "P-256", "SHA384", false},    {"EC", "P-384", "SHA256", false},
    {"EC", "P-384", "SHA384", false},    {"ED25519", "", nullptr, false},
};

// Signs or verifies |message| with |key| in the key's own library context.
bool configure(EVP_PKEY_CTX* pctx, const SigCase& c, int saltlen) {
  // Without PSS the context keeps its defaults; that also suits Ed25519, which has no padding.
  if (!c.pss) return true;
  // The padding goes first, as libcrypto takes a salt length only once the mode is PSS.
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltlen) > 0;
}

// Gives the signature, or an empty vector if any step fails, so a test can expect a refusal by
// looking for emptiness. The errors stay queued for the caller to print or clear.
Bytes sign(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SigCase& c, const Bytes& message,
           int saltlen = RSA_PSS_SALTLEN_DIGEST) {
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // A null digest name is what Ed25519 needs. The context |pctx| belongs to |md| and is not freed
  // here.
  if (EVP_DigestSignInit_ex(md.get(), &pctx, c.digest, libctx, nullptr, key, nullptr) != 1 ||
      !configure(pctx, c, saltlen))
    return {};
  size_t len = 0;
  // A null buffer asks for the greatest size. The one-call form is used since Ed25519 has no
  // other; for a provider without it, libcrypto makes the call from update and final.
  if (EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()) != 1) return {};
  Bytes sig(len);
  if (EVP_DigestSign(md.get(), sig.data(), &len, message.data(), message.size()) != 1) return {};
  // The second call writes the true length, and a DER signature may be shorter than the space
  // first reported.
  sig.resize(len);
  return sig;
}

int verify(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SigCase& c, const Bytes& message,
           const Bytes& sig) {
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // A setup that fails gives -1, apart from the 0 of a signature that was checked and found wrong.
  // Tests asking for exactly 0 therefore also show that the setup went through.
  if (EVP_DigestVerifyInit_ex(md.get(), &pctx, c.digest, libctx, nullptr, key, nullptr) != 1 ||
      !configure(pctx, c, RSA_PSS_SALTLEN_DIGEST))
    return -1;
  int r = EVP_DigestVerify(md.get(), sig.data(), sig.size(), message.data(), message.size());
  take_errors();
  return r;
}

std::string name(const SigCase& c) {
  return std::string(c.type) + " " + c.arg + " " + (c.digest ? c.digest : "") +
         (c.pss ? " PSS" : "");
}

// The default provider signs and both providers judge the same three pairs: the true one, a
// changed signature and a changed message. Each answer has a fixed expected value, so both sides
// being wrong alike would not pass.
TEST(ProviderSignatures, VerificationAnswersEqualTheDefaultProvider) {
  const Bytes message(1000, 0x5a);
  for (const auto& c : kSigs) {
    SCOPED_TRACE(name(c));
    Pkey ref = reference_key(c.type, c.arg);
    ASSERT_TRUE(ref);
    Pkey pub = our_public(ref.get());
    ASSERT_TRUE(pub);
    Bytes sig = sign(reference(), ref.get(), c, message);
    ASSERT_FALSE(sig.empty()) << take_errors();
    EXPECT_EQ(verify(ours(), pub.get(), c, message, sig), 1);
    EXPECT_EQ(verify(reference(), ref.get(), c, message, sig), 1);
    // The last signature byte flipped, or another message.
    Bytes flipped = sig;
    // For ECDSA the last byte lies inside the second integer, so the DER stays well formed and the
    // signature fails on its value, not on its encoding.
    flipped.back() ^= 0x01;
    EXPECT_EQ(verify(ours(), pub.get(), c, message, flipped), 0);
    EXPECT_EQ(verify(reference(), ref.get(), c, message, flipped), 0);
    Bytes other = message;
    // One bit in the middle of the 1000 bytes, to show that the whole message is hashed and not
    // just its ends.
    other[500] ^= 0x80;
    EXPECT_EQ(verify(ours(), pub.get(), c, other, sig), 0);
    EXPECT_EQ(verify(reference(), ref.get(), c, other, sig), 0);
  }
}

// The opposite direction: the private key is loaded into our context, signs there, and the default
// provider checks the result with the original key.
TEST(ProviderSignatures, OurSignaturesVerifyThere) {
  const Bytes message(300, 0x17);
  for (const auto& c : kSigs) {
    SCOPED_TRACE(name(c));
    Pkey ref = reference_key(c.type, c.arg);
    Pkey priv = our_private(ref.get());
    ASSERT_TRUE(priv) << take_errors();
    Bytes sig = sign(ours(), priv.get(), c, message);
    // Each EC key signs with its own curve's digest only.
    const bool curve_digest =
        std::string(c.type) != "EC" ||
        (std::string(c.arg) == "P-256") == (std::string(c.digest) == "SHA256");
    // P-384 with SHA256 compares false with true and must give no signature; P-384 with SHA384
    // compares false with false and must sign. Ed25519 never gets as far as the digest name, which
    // is null and could not become a string.
    if (!curve_digest) {
      EXPECT_TRUE(sig.empty());
      take_errors();
      continue;
    }
    ASSERT_FALSE(sig.empty()) << take_errors();
    EXPECT_EQ(verify(reference(), ref.get(), c, message, sig), 1);
  }
}

TEST(ProviderSignatures, SaltsOtherThanTheDigestLengthAndSha1AreRefused) {
  const Bytes message(64, 0x33);
  Pkey ref = reference_key("RSA", "2048");
  Pkey pub = our_public(ref.get());
  // Describes both the signing and the check. Only the salt length given to sign() differs, while
  // verify() asks for the digest's length.
  const SigCase pss{"RSA", "2048", "SHA256", true};
  // The default provider takes a zero-length salt; the safe interface only
  // the digest's length.
  Bytes unsalted = sign(reference(), ref.get(), pss, message, 0);
  ASSERT_FALSE(unsalted.empty());
  // Exactly 0: the padding and salt settings are accepted, and the signature itself fails because
  // its salt is empty where 32 bytes are expected.
  EXPECT_EQ(verify(ours(), pub.get(), pss, message, unsalted), 0);
  const SigCase sha1{"RSA", "2048", "SHA1", false};
  Bytes legacy = sign(reference(), ref.get(), sha1, message);
  ASSERT_FALSE(legacy.empty());
  // Shows that the SHA-1 signature is good, so the refusal that follows is due to the digest and
  // not to a broken signature.
  EXPECT_EQ(verify(reference(), ref.get(), sha1, message, legacy), 1);
  // Any answer but 1 will do, as the refusal may come at setup (-1) or from the check (0).
  EXPECT_NE(verify(ours(), pub.get(), sha1, message, legacy), 1);
}

TEST(ProviderSignatures, CertificatesVerifyInOurContext) {
  // A self-signed certificate by the default provider, parsed in ours.
  for (const auto& c : {KeyCase{"RSA", "2048"}, KeyCase{"EC", "P-384"}, KeyCase{"ED25519", ""}}) {
    SCOPED_TRACE(c.type);
    Pkey key = reference_key(c.type, c.arg);
    X509* cert = X509_new_ex(reference(), nullptr);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    // Issuer and subject are the same and the key signs its own certificate, so the key found
    // inside is the right one to verify it with.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    // Ed25519 must be given a null digest. The P-384 certificate is signed with SHA-256, so
    // verification has to take that digest on the larger curve.
    ASSERT_GT(X509_sign(cert, key.get(), std::string(c.type) == "ED25519" ? nullptr : EVP_sha256()),
              0);
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    X509_free(cert);
    // Runs with the bytes as they are and with the last one changed. The signature is the last
    // field of a certificate, so the changed copy still parses.
    for (bool flip : {false, true}) {
      Bytes bytes(der, der + len);
      if (flip) bytes[static_cast<size_t>(len) - 1] ^= 1;  // inside the signature
      // Creating the object in our context first makes d2i_X509 decode the key there; a null start
      // would use the default context.
      X509* parsed = X509_new_ex(ours(), nullptr);
      const unsigned char* p = bytes.data();
      ASSERT_NE(d2i_X509(&parsed, &p, len), nullptr);
      // Owned by the certificate, so it is not freed here and must not be used after X509_free.
      EVP_PKEY* pub = X509_get0_pubkey(parsed);
      ASSERT_NE(pub, nullptr);
      EXPECT_EQ(provider_of(pub), "ozmlc");
      EXPECT_EQ(X509_verify(parsed, pub), flip ? 0 : 1);
      X509_free(parsed);
      take_errors();
    }
    OPENSSL_free(der);
  }
}

// ---- key exchange ----

// A fresh key for |group| as libssl makes one: keygen with the group name.
Pkey share_key(OSSL_LIB_CTX* libctx, const char* algorithm, const char* group) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx, algorithm, nullptr));
  EVP_PKEY* key = nullptr;
  // The group name is set after init and before keygen, the X25519 and hybrid keys included: there
  // it repeats the algorithm's name.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), group) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return nullptr;
  return Pkey(key);
}

// The peer's key as libssl rebuilds it from its share: parameters for the
// group, then the encoded point.
Pkey peer_key(OSSL_LIB_CTX* libctx, const char* algorithm, const char* group, const Bytes& share) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx, algorithm, nullptr));
  EVP_PKEY* key = nullptr;
  // Parameter generation yields a key that has a group but no point yet; setting the encoded point
  // completes it.
  if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), group) != 1 || EVP_PKEY_paramgen(ctx.get(), &key) != 1)
    return nullptr;
  Pkey out(key);
  // A share of the wrong length is expected to fail here. |out| already owns the half-made key, so
  // returning null frees it.
  if (EVP_PKEY_set1_encoded_public_key(key, share.data(), share.size()) != 1) return nullptr;
  return out;
}

// libssl's derivation: length first, then the secret.
Bytes derive(OSSL_LIB_CTX* libctx, EVP_PKEY* mine, EVP_PKEY* peer, bool twice = false) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(libctx, mine, nullptr));
  size_t len = 0;
  // Setting the peer is where keys on different groups or with bad points can be refused. Any
  // failure up to the size query gives an empty result, which the tests for bad peers look for.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return {};
  Bytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return {};
  out.resize(len);
  if (twice) {
    // Derives once more from the same context and wants equal bytes. A mismatch gives an empty
    // result, so the caller's length check fails.
    Bytes again(len);
    if (EVP_PKEY_derive(ctx.get(), again.data(), &len) != 1 || again != out) return {};
  }
  return out;
}

// Lengths in bytes. An uncompressed EC point is a tag byte and two coordinates, 1 + 2 * 32 = 65
// and 1 + 2 * 48 = 97, and the secret is one coordinate, 32 or 48.
struct GroupCase {
  const char* algorithm;
  const char* group;
  size_t share_len;
  size_t secret_len;
};

const GroupCase kGroups[] = {
    {"X25519", "X25519", 32, 32},
    {"EC", "prime256v1", 65, 32},
    {"EC", "secp384r1", 97, 48},
};

// Plays both ends of a handshake, one key in each context. Just the encoded shares cross over, as
// they would on the wire.
TEST(ProviderKeyExchange, BothSidesDeriveTheDefaultProvidersSecret) {
  for (const auto& g : kGroups) {
    SCOPED_TRACE(g.group);
    Pkey mine = share_key(ours(), g.algorithm, g.group);
    ASSERT_TRUE(mine) << take_errors();
    EXPECT_EQ(provider_of(mine.get()), "ozmlc");
    Pkey theirs = share_key(reference(), g.algorithm, g.group);
    ASSERT_TRUE(theirs);
    Bytes my_share = encoded_public(mine.get());
    Bytes their_share = encoded_public(theirs.get());
    ASSERT_EQ(my_share.size(), g.share_len);
    // Each share is rebuilt in the other side's context, since a key is used for derivation
    // together with one from its own provider.
    Pkey their_peer = peer_key(ours(), g.algorithm, g.group, their_share);
    Pkey my_peer = peer_key(reference(), g.algorithm, g.group, my_share);
    ASSERT_TRUE(their_peer && my_peer) << take_errors();
    // The length query leaves the key whole: a second derivation agrees.
    Bytes ours_secret = derive(ours(), mine.get(), their_peer.get(), true);
    // The reference side works from our share, so equal secrets prove both our public encoding and
    // our derivation.
    Bytes ref_secret = derive(reference(), theirs.get(), my_peer.get());
    ASSERT_EQ(ours_secret.size(), g.secret_len) << take_errors();
    EXPECT_EQ(ours_secret, ref_secret);
  }
}

TEST(ProviderKeyExchange, BadPeerSharesAreRefused) {
  for (const auto& g : kGroups) {
    SCOPED_TRACE(g.group);
    Pkey mine = share_key(ours(), g.algorithm, g.group);
    Bytes share = encoded_public(share_key(reference(), g.algorithm, g.group).get());
    // One byte short, so the share is 31, 64 or 96 bytes long. It must be refused while the peer
    // key is being built.
    Bytes shorter(share.begin(), share.end() - 1);
    EXPECT_FALSE(peer_key(ours(), g.algorithm, g.group, shorter));
    take_errors();
    if (std::string(g.algorithm) == "EC") {
      // A point off the curve fails the peer check before any derivation.
      Bytes off = share;
      // The last byte belongs to the y coordinate. With x unchanged and y altered by one, the
      // point no longer satisfies the curve equation, while its length and tag stay right.
      off.back() ^= 1;
      Pkey peer = peer_key(ours(), g.algorithm, g.group, off);
      // Building the peer must still succeed, which places the refusal in derive() and not in the
      // decoding.
      ASSERT_TRUE(peer);
      EXPECT_TRUE(derive(ours(), mine.get(), peer.get()).empty());
      take_errors();
    }
    // A peer on another group.
    const char* other = std::string(g.group) == "secp384r1" ? "prime256v1" : "secp384r1";
    // Both keys come from our own context, so it is the difference of groups that is refused and
    // not a foreign provider. The X25519 key meets a P-384 one, and each EC key meets the other
    // curve.
    Pkey elsewhere = share_key(ours(), "EC", other);
    EXPECT_TRUE(derive(ours(), mine.get(), elsewhere.get()).empty());
    take_errors();
  }
}

// ---- X25519MLKEM768 ----

TEST(ProviderKem, HybridEncapsulationAndDecapsulationAgree) {
  // The client makes the key pair, and the server side, rebuilt from the share alone, encapsulates
  // to it.
  Pkey client = share_key(ours(), "X25519MLKEM768", "X25519MLKEM768");
  ASSERT_TRUE(client) << take_errors();
  Bytes share = encoded_public(client.get());
  // 1184 bytes of ML-KEM-768 encapsulation key and 32 of X25519 public key.
  ASSERT_EQ(share.size(), 1216u);
  Pkey server_view = peer_key(ours(), "X25519MLKEM768", "X25519MLKEM768", share);
  ASSERT_TRUE(server_view) << take_errors();

  PkeyCtx enc(EVP_PKEY_CTX_new_from_pkey(ours(), server_view.get(), nullptr));
  size_t ct_len = 0, secret_len = 0;
  ASSERT_EQ(EVP_PKEY_encapsulate_init(enc.get(), nullptr), 1) << take_errors();
  // Null buffers ask for both sizes. 1120 is the 1088-byte ML-KEM ciphertext and a 32-byte X25519
  // share; 64 is two secrets of 32 bytes.
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), nullptr, &ct_len, nullptr, &secret_len), 1);
  ASSERT_EQ(ct_len, 1120u);
  ASSERT_EQ(secret_len, 64u);
  Bytes ct(ct_len), server_secret(secret_len);
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, server_secret.data(), &secret_len),
            1);

  PkeyCtx dec(EVP_PKEY_CTX_new_from_pkey(ours(), client.get(), nullptr));
  size_t out_len = 0;
  ASSERT_EQ(EVP_PKEY_decapsulate_init(dec.get(), nullptr), 1);
  // The size query on this side gets the real ciphertext but no output buffer.
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), nullptr, &out_len, ct.data(), ct.size()), 1);
  ASSERT_EQ(out_len, 64u);
  Bytes client_secret(out_len), again(out_len);
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), client_secret.data(), &out_len, ct.data(), ct.size()),
            1);
  EXPECT_EQ(client_secret, server_secret);
  // The size query and the first decapsulation leave the key usable.
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), again.data(), &out_len, ct.data(), ct.size()), 1);
  EXPECT_EQ(again, client_secret);

  // The layout: ML-KEM first in the share, the ciphertext and the secret;
  // the X25519 half is an ordinary X25519 exchange the default provider
  // can redo from the two public halves only with a private key, so its
  // length and position are what is checked here.
  Bytes tampered = ct;
  tampered[0] ^= 1;  // an ML-KEM ciphertext bit: implicit rejection
  Bytes rejected(64);
  // ML-KEM answers an altered ciphertext with a different secret instead of an error, so the call
  // has to succeed.
  ASSERT_EQ(
      EVP_PKEY_decapsulate(dec.get(), rejected.data(), &out_len, tampered.data(), tampered.size()),
      1);
  // The first 32 bytes, the ML-KEM part, must change. The last 32 must not, since the X25519 share
  // at the end of the ciphertext was left alone; this also fixes the order of the two halves.
  EXPECT_NE(Bytes(rejected.begin(), rejected.begin() + 32),
            Bytes(client_secret.begin(), client_secret.begin() + 32));
  EXPECT_EQ(Bytes(rejected.begin() + 32, rejected.end()),
            Bytes(client_secret.begin() + 32, client_secret.end()));

  // A wrong length, by contrast, is an outright error and not an implicit rejection. The same
  // holds for the share.
  Bytes shorter(ct.begin(), ct.end() - 1);
  EXPECT_NE(
      EVP_PKEY_decapsulate(dec.get(), rejected.data(), &out_len, shorter.data(), shorter.size()),
      1);
  Bytes short_share(share.begin(), share.end() - 1);
  EXPECT_FALSE(peer_key(ours(), "X25519MLKEM768", "X25519MLKEM768", short_share));
  take_errors();
}

// ---- threads ----

TEST(ProviderAsymThreads, SharedKeysServeFourThreadsAtOnce) {
  // One of each key, shared as libssl shares a configured or peer key.
  const Bytes message(200, 0x42);
  // Everything shared is prepared before the threads start; the threads use the keys but do not
  // replace them.
  Pkey rsa_ref = reference_key("RSA", "2048");
  Pkey rsa_pub = our_public(rsa_ref.get());
  const SigCase rsa_pss{"RSA", "2048", "SHA256", true};
  const Bytes rsa_sig = sign(reference(), rsa_ref.get(), rsa_pss, message);
  Pkey ec_ref = reference_key("EC", "P-256");
  Pkey ec_priv = our_private(ec_ref.get());
  Pkey ec_pub = our_public(ec_ref.get());
  const SigCase ecdsa{"EC", "P-256", "SHA256", false};
  Pkey mine = share_key(ours(), "X25519", "X25519");
  Pkey peer = peer_key(ours(), "X25519", "X25519",
                       encoded_public(share_key(reference(), "X25519", "X25519").get()));
  const Bytes secret = derive(ours(), mine.get(), peer.get());
  // Checked up front, as otherwise a failed preparation would look like a threading error.
  ASSERT_TRUE(rsa_pub && ec_priv && ec_pub && mine && peer && !rsa_sig.empty() && !secret.empty());

  // One slot for each thread, so they can write without a lock. The slots are read after the
  // joins.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    // |t| is captured by value: by reference, a thread would see the loop's counter move on to the
    // next number.
    threads.emplace_back([&, t] {
      // A thread stops at its first failure, so the slot keeps the operation that failed first.
      // Signing contexts are made anew in each round and just the keys are shared.
      for (int round = 0; round < 10 && failures[t].empty(); ++round) {
        if (verify(ours(), rsa_pub.get(), rsa_pss, message, rsa_sig) != 1)
          failures[t] = "RSA verification";
        else if (verify(ours(), ec_pub.get(), ecdsa, message,
                        sign(ours(), ec_priv.get(), ecdsa, message)) != 1)
          failures[t] = "ECDSA signing";
        else if (derive(ours(), mine.get(), peer.get()) != secret)
          failures[t] = "X25519 derivation";
      }
    });
  }
  // All joined before any slot is read; destroying a thread that is still joinable would end the
  // program.
  for (auto& thread : threads) thread.join();
  for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// ---- capabilities ----

struct Collected {
  std::vector<std::string> rows;
};

// Called once for each group. It turns the parameters into one line of name, internal name,
// algorithm, id, KEM flag and lowest TLS version. A missing entry leaves "?" or 0, which shows up
// in the comparison.
int collect_group(const OSSL_PARAM params[], void* arg) {
  const char *name = nullptr, *internal = nullptr, *alg = nullptr;
  unsigned id = 0, kem = 0;
  int min_tls = 0;
  OSSL_PARAM_get_utf8_string_ptr(OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_NAME),
                                 &name);
  OSSL_PARAM_get_utf8_string_ptr(
      OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL), &internal);
  OSSL_PARAM_get_utf8_string_ptr(OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_ALG),
                                 &alg);
  OSSL_PARAM_get_uint(OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_ID), &id);
  OSSL_PARAM_get_uint(OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_IS_KEM), &kem);
  OSSL_PARAM_get_int(OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_MIN_TLS), &min_tls);
  static_cast<Collected*>(arg)->rows.push_back(
      std::string(name ? name : "?") + "/" + (internal ? internal : "?") + "/" + (alg ? alg : "?") +
      "/" + std::to_string(id) + "/" + std::to_string(kem) + "/" + std::to_string(min_tls));
  // Returning 0 would stop the listing, so the collectors keep going whatever they have read.
  return 1;
}

int collect_sigalg(const OSSL_PARAM params[], void* arg) {
  const char* name = nullptr;
  unsigned code = 0;
  // The strings belong to the provider, so they are copied into the row and the pointers are not
  // kept.
  OSSL_PARAM_get_utf8_string_ptr(OSSL_PARAM_locate_const(params, "tls-sigalg-iana-name"), &name);
  OSSL_PARAM_get_uint(OSSL_PARAM_locate_const(params, "tls-sigalg-code-point"), &code);
  static_cast<Collected*>(arg)->rows.push_back(std::string(name ? name : "?") + "/" +
                                               std::to_string(code));
  return 1;
}

TEST(ProviderCapabilities, GroupsAndSignatureSchemes) {
  // Adds a use of the provider in this context, given back by the unload at the end.
  OSSL_PROVIDER* prov = OSSL_PROVIDER_load(ours(), "ozmlc");
  ASSERT_NE(prov, nullptr);
  Collected groups;
  ASSERT_EQ(OSSL_PROVIDER_get_capabilities(prov, "TLS-GROUP", collect_group, &groups), 1);
  // Compares the order too. The two NIST curves are listed under two names each with the same id.
  // 771 is 0x0303, TLS 1.2, and 772 is 0x0304, TLS 1.3, so the hybrid group is offered from 1.3
  // on.
  EXPECT_EQ(groups.rows, (std::vector<std::string>{
                             "x25519/X25519/X25519/29/0/771",
                             "secp256r1/prime256v1/EC/23/0/771",
                             "P-256/prime256v1/EC/23/0/771",
                             "secp384r1/secp384r1/EC/24/0/771",
                             "P-384/secp384r1/EC/24/0/771",
                             "X25519MLKEM768/X25519MLKEM768/X25519MLKEM768/4588/1/772",
                         }));
  Collected sigalgs;
  ASSERT_EQ(OSSL_PROVIDER_get_capabilities(prov, "TLS-SIGALG", collect_sigalg, &sigalgs), 1);
  // The numbers are the TLS code points in decimal: 1027 is 0x0403 and 2052 is 0x0804.
  EXPECT_EQ(sigalgs.rows,
            (std::vector<std::string>{
                "ecdsa_secp256r1_sha256/1027", "ecdsa_secp384r1_sha384/1283", "ed25519/2055",
                "rsa_pss_rsae_sha256/2052", "rsa_pss_rsae_sha384/2053", "rsa_pss_rsae_sha512/2054",
                "rsa_pkcs1_sha256/1025", "rsa_pkcs1_sha384/1281", "rsa_pkcs1_sha512/1537"}));
  OSSL_PROVIDER_unload(prov);
}

}  // namespace
}  // namespace ozm_lc_rs::provider::test::asym_test
