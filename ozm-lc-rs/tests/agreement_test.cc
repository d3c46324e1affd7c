/*
 * Checks ephemeral key agreement, ML-KEM-768 and the X25519MLKEM768 hybrid, with OpenSSL as a
 * second implementation for the classical algorithms. The parameterized tests make a key on each
 * side, exchange encoded public keys and compare the two secrets as hex. The later tests cover
 * fixed vectors, malformed peer keys, wrong lengths and a scan of the stack after an agreement. An
 * agreement takes its private key by move, so a test that needs the public half reads it first,
 * and every further agreement needs a new key or a clone.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "ozm_lc/evp.h"
#include "ozm_lc_rs/agreement.h"
#include "ozm_lc_rs/kem.h"
#include "stack_scan_util.h"
#include "test_util.h"

namespace ozm_lc_rs::agreement_test {
namespace {

using test::hex;
using test::unhex;

// Lets unique_ptr release an OpenSSL key, so a test that leaves early through an ASSERT macro does
// not leak it.
struct OsslKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OsslKey = std::unique_ptr<EVP_PKEY, OsslKeyFree>;

// Falls through to P-521 for anything that is not P-256 or P-384, X25519 included, so callers must
// sort out X25519 before asking for a name.
const char* curve_name(const AgreementAlgorithm& algorithm) {
  if (algorithm == ECDH_P256) return "P-256";
  if (algorithm == ECDH_P384) return "P-384";
  return "P-521";
}

// The variadic keygen call takes a curve name for "EC" and no further argument for X25519, hence
// two calls. A failed generation comes back as an empty holder, not as a test failure.
OsslKey reference_generate(const AgreementAlgorithm& algorithm) {
  if (algorithm == X25519) return OsslKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  return OsslKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_name(algorithm)));
}

// Raw for X25519, an uncompressed point for the curves.
std::vector<std::uint8_t> reference_public(const AgreementAlgorithm& algorithm, EVP_PKEY* key) {
  if (algorithm == X25519) {
    std::vector<std::uint8_t> out(32);
    std::size_t len = out.size();
    // len holds the buffer capacity on entry and the written length on return. EXPECT is used here
    // and in the helpers below because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, out.data(), &len), 1);
    return out;
  }
  unsigned char* data = nullptr;
  // The call allocates the buffer and hands over ownership, so the bytes are copied into the
  // vector before OPENSSL_free. On failure the length is 0 and the vector comes out empty.
  std::size_t len = EVP_PKEY_get1_encoded_public_key(key, &data);
  std::vector<std::uint8_t> out(data, data + len);
  OPENSSL_free(data);
  return out;
}

std::vector<std::uint8_t> reference_spki(EVP_PKEY* key) {
  // der must start out null: that makes i2d_PUBKEY allocate the buffer. Given a non-null pointer
  // it would write there and move the pointer past the data, and the copy and free below would use
  // the wrong address.
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  EXPECT_GT(len, 0);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Computes the secret from the OpenSSL side: own is the OpenSSL private key and peer_bytes is the
// public key exported by the library under test, raw for X25519 and an encoded point for the
// curves.
std::vector<std::uint8_t> reference_derive(const AgreementAlgorithm& algorithm, EVP_PKEY* own,
                                           std::span<const std::uint8_t> peer_bytes) {
  OsslKey peer;
  if (algorithm == X25519) {
    peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_bytes.data(),
                                           peer_bytes.size()));
  } else {
    peer.reset(EVP_PKEY_new());
    // An encoded point does not say which curve it belongs to, so the empty peer key must take its
    // parameters from own before the point can be set.
    EXPECT_EQ(EVP_PKEY_copy_parameters(peer.get(), own), 1);
    EXPECT_EQ(EVP_PKEY_set1_encoded_public_key(peer.get(), peer_bytes.data(), peer_bytes.size()),
              1);
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  std::size_t len = 0;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, peer.get()), 1);
  // With a null output this call only reports the largest possible length. The second call writes
  // the secret and puts the real length in len, to which the vector is then trimmed.
  EXPECT_EQ(EVP_PKEY_derive(ctx, nullptr, &len), 1);
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &len), 1);
  out.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

std::string hex_of(const SecretBytes& secret) {
  return hex(secret.span());
}

// Shared secrets come back in holders that wipe them on release.
static_assert(
    std::is_same_v<decltype(ephemeral_key_agree(std::declval<EphemeralPrivateKey>(), X25519, {})),
                   Result<SecretBytes>>);
// Checked entirely at compile time; the calls sit inside decltype and never run. Naming the member
// without extra parentheses yields its declared type, so the comparison is with SecretBytes and
// not with a reference to it.
static_assert(
    std::is_same_v<
        decltype(kem_encapsulate(std::declval<const KemEncapsulationKey&>()).value().shared_secret),
        SecretBytes>);

// The parameter is a pointer, so each test works on the global algorithm record itself and not on
// a copy.
class SafeAgreementWithReference : public ::testing::TestWithParam<const AgreementAlgorithm*> {};

// Our public key goes to OpenSSL and OpenSSL's goes to us. Each side then derives with its own
// private key, so a mistake in encoding, parsing or derivation shows up as two different hex
// strings.
TEST_P(SafeAgreementWithReference, BothSidesDeriveOpenSSLsSecret) {
  const AgreementAlgorithm& algorithm = *GetParam();
  auto mine = ephemeral_key_generate(algorithm);
  ASSERT_TRUE(mine);
  auto mine_public = agreement_public_key(mine.value());
  ASSERT_TRUE(mine_public);
  ASSERT_EQ(mine_public->bytes().size(), algorithm.public_key_len);
  if (!(algorithm == X25519)) {
    // The first byte of an encoded point gives its form; 4 means that both coordinates follow in
    // full, for example 1 + 32 + 32 = 65 bytes on P-256.
    EXPECT_EQ(mine_public->bytes()[0], 4);  // uncompressed
  }

  OsslKey theirs = reference_generate(algorithm);
  ASSERT_TRUE(theirs);
  auto their_public = reference_public(algorithm, theirs.get());
  ASSERT_EQ(their_public.size(), algorithm.public_key_len);

  // The reference side needs only our public bytes, so it can finish before our private key is
  // moved into the agreement below.
  std::string expected = hex(reference_derive(algorithm, theirs.get(), mine_public->bytes()));
  auto secret = ephemeral_key_agree(std::move(mine.value()), algorithm, their_public);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), algorithm.shared_secret_len);
  EXPECT_EQ(hex_of(secret.value()), expected);
}

// Same exchange as above, except that the peer key arrives as a DER structure that names its
// algorithm. It shows that ephemeral_key_agree accepts this form through the same argument as raw
// bytes and points.
TEST_P(SafeAgreementWithReference, PeerKeyAsSubjectPublicKeyInfo) {
  const AgreementAlgorithm& algorithm = *GetParam();
  OsslKey theirs = reference_generate(algorithm);
  auto spki = reference_spki(theirs.get());
  auto mine = ephemeral_key_generate(algorithm);
  ASSERT_TRUE(mine);
  auto mine_public = agreement_public_key(mine.value());
  ASSERT_TRUE(mine_public);
  std::string expected = hex(reference_derive(algorithm, theirs.get(), mine_public->bytes()));
  auto secret = ephemeral_key_agree(std::move(mine.value()), algorithm, spki);
  ASSERT_TRUE(secret);
  EXPECT_EQ(hex_of(secret.value()), expected);
}

TEST_P(SafeAgreementWithReference, TwoOwnKeysAgree) {
  const AgreementAlgorithm& algorithm = *GetParam();
  auto a = ephemeral_key_generate(algorithm);
  auto b = ephemeral_key_generate(algorithm);
  ASSERT_TRUE(a && b);
  auto a_public = agreement_public_key(a.value());
  auto b_public = agreement_public_key(b.value());
  ASSERT_TRUE(a_public && b_public);
  // Guards the final comparison: if generation returned the same key twice, both secrets would
  // match without proving anything.
  EXPECT_NE(hex(a_public->bytes()), hex(b_public->bytes()));
  auto ab = ephemeral_key_agree(std::move(a.value()), algorithm, b_public->bytes());
  auto ba = ephemeral_key_agree(std::move(b.value()), algorithm, a_public->bytes());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(hex_of(ab.value()), hex_of(ba.value()));
}

// Three tests over four algorithms give twelve runs. The addresses passed here are what GetParam
// returns.
INSTANTIATE_TEST_SUITE_P(Algorithms, SafeAgreementWithReference,
                         ::testing::Values(&X25519, &ECDH_P256, &ECDH_P384, &ECDH_P521));

// Imports a fixed scalar instead of generating one, which is what makes known-answer tests
// possible. KeyHandle treats a null envelope as fatal, as the SafeKeyHandle test below confirms.
EphemeralPrivateKey x25519_private_from_raw(std::string_view hex_text) {
  auto raw = unhex(hex_text);
  return EphemeralPrivateKey(
      X25519, KeyHandle(ozm_lc::evp_pkey_set_raw_private(ozm_lc::PKEY_TYPE_X25519, nullptr,
                                                         raw.data(), raw.size())));
}

TEST(SafeX25519, Rfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* public_key;  // empty: not checked
    const char* peer;
    const char* shared;
  };
  // The last two cases are the two ends of one exchange: the public key of each is the peer of the
  // other, and both must arrive at the same shared value.
  const Case cases[] = {
      // Section 5.2, first vector.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4", "",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Section 6.1, Alice and then Bob.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scalar);
    EphemeralPrivateKey key = x25519_private_from_raw(c.scalar);
    if (*c.public_key != '\0') {
      auto pub = agreement_public_key(key);
      ASSERT_TRUE(pub);
      EXPECT_EQ(hex(pub->bytes()), c.public_key);
    }
    // The key is consumed here, so the public key check has to come before it. The temporary from
    // unhex lives until the end of the full expression and therefore outlasts the call.
    auto secret = ephemeral_key_agree(std::move(key), X25519, unhex(c.peer));
    ASSERT_TRUE(secret);
    EXPECT_EQ(hex_of(secret.value()), c.shared);
  }
}

// Feeds good and bad peer encodings to the parser and checks the error kind as well as the
// refusal, since the kind tells an empty input, a bad encoding and a valid key of another
// algorithm apart.
TEST(SafePeerPublicKeyParse, RejectsWithTheRightKind) {
  OsslKey p384 = reference_generate(ECDH_P384);
  auto p384_spki = reference_spki(p384.get());
  auto p384_point = reference_public(ECDH_P384, p384.get());
  OsslKey p256 = reference_generate(ECDH_P256);
  auto off_curve = reference_public(ECDH_P256, p256.get());
  // The last byte is the low end of Y. One X has at most two matching Y values, so changing the
  // lowest bit of Y leaves the curve except with negligible probability.
  off_curve.back() ^= 1;
  // X25519 has no curve check at this point, so any 32 bytes parse as a public key and only the
  // length can be wrong.
  auto x25519_32 = std::vector<std::uint8_t>(32, 9);

  struct Case {
    const char* name;
    const AgreementAlgorithm* algorithm;
    std::vector<std::uint8_t> bytes;
    const char* kind;  // null: accepted
  };
  // A P-384 key offered as P-256 fails in two ways. As SubjectPublicKeyInfo it names its own
  // curve, giving WrongAlgorithm; as a bare point it is merely 97 bytes where 65 are expected,
  // giving InvalidEncoding. The garbage case has the right 65 bytes but starts with 0x55, which is
  // no point form.
  const Case cases[] = {
      {"x25519 32 bytes", &X25519, x25519_32, nullptr},
      {"x25519 31 bytes", &X25519, std::vector<std::uint8_t>(31, 9), "InvalidEncoding"},
      {"x25519 33 bytes", &X25519, std::vector<std::uint8_t>(33, 9), "InvalidEncoding"},
      {"x25519 empty", &X25519, {}, "Unspecified"},
      {"p256 empty", &ECDH_P256, {}, "Unspecified"},
      {"p256 given a p384 spki", &ECDH_P256, p384_spki, "WrongAlgorithm"},
      {"p256 given a raw p384 point", &ECDH_P256, p384_point, "InvalidEncoding"},
      {"p384 given its spki", &ECDH_P384, p384_spki, nullptr},
      {"p384 given its point", &ECDH_P384, p384_point, nullptr},
      // The library refuses an off-curve point while decoding it.
      {"p256 point off the curve", &ECDH_P256, off_curve, "InvalidEncoding"},
      {"p256 garbage", &ECDH_P256, std::vector<std::uint8_t>(65, 0x55), "InvalidEncoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = peer_public_key_parse(*c.algorithm, c.bytes);
    if (c.kind == nullptr) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->nid(), c.algorithm->nid);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind(), c.kind);
    }
  }
}

TEST(SafePeerPublicKeyParse, CompressedPointOnTheCurve) {
  auto mine = ephemeral_key_generate(ECDH_P256);
  ASSERT_TRUE(mine);
  auto pub = agreement_public_key(mine.value());
  ASSERT_TRUE(pub);
  // A compressed P-256 point is one form byte followed by the 32-byte X, so the first 33 bytes are
  // kept and the form byte is then replaced.
  std::vector<std::uint8_t> compressed(pub->bytes().begin(), pub->bytes().begin() + 33);
  // The form byte is 2 for an even Y and 3 for an odd one. Byte 64 is the last byte of Y: if it is
  // 0x7b, the low bit is 1 and the result is 3; with 0x7a it is 2.
  compressed[0] = 2 | (pub->bytes()[64] & 1);
  auto parsed = ec_public_key_from_point(compressed, 415);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->nid(), 415);
  // A curve number that is not accepted comes back as an ordinary error here, unlike
  // agreement_algorithm_for_nid, which stops fatally on an unknown number.
  EXPECT_EQ(ec_public_key_from_point(compressed, 999).error().kind(), "Unspecified");
}

TEST(SafeEphemeralKeyAgree, PeerOfAnotherAlgorithmIsRefused) {
  struct Case {
    const AgreementAlgorithm* mine;
    const AgreementAlgorithm* peer;
  };
  const Case cases[] = {{&ECDH_P256, &X25519}, {&X25519, &ECDH_P256}, {&ECDH_P384, &ECDH_P256}};
  for (const Case& c : cases) {
    auto peer_key = ephemeral_key_generate(*c.peer);
    ASSERT_TRUE(peer_key);
    auto peer_public = agreement_public_key(peer_key.value());
    ASSERT_TRUE(peer_public);
    auto mine = ephemeral_key_generate(*c.mine);
    ASSERT_TRUE(mine);
    // The algorithm argument is the peer's, not that of our private key. The peer bytes are thus
    // valid for the named algorithm, and the refusal has to come from the private key not matching
    // it.
    auto secret = ephemeral_key_agree(std::move(mine.value()), *c.peer, peer_public->bytes());
    EXPECT_FALSE(secret);
  }
  auto mine = ephemeral_key_generate(X25519);
  ASSERT_TRUE(mine);
  // Here the algorithm and the key match, and only the peer length is wrong: 31 bytes instead of
  // 32.
  EXPECT_FALSE(ephemeral_key_agree(std::move(mine.value()), X25519, std::vector<std::uint8_t>(31)));
}

TEST(SafeAgreementAlgorithm, NumbersMapBackAndOthersAreFatal) {
  // Compares addresses, because the lookup must return the one global record. Equality of the
  // records would not prove that.
  for (const AgreementAlgorithm* algorithm : {&ECDH_P256, &ECDH_P384, &ECDH_P521, &X25519})
    EXPECT_EQ(&agreement_algorithm_for_nid(algorithm->nid), algorithm);
  auto raised = test::fatal_of([] { (void)agreement_algorithm_for_nid(714); });
  EXPECT_EQ(raised.text,
            "internal error: entered unreachable code: Unreachable agreement algorithm nid: 714");
}

TEST(SafeKeyHandle, NullEnvelopeIsFatalAndClonesShareTheEnvelope) {
  // fatal_of runs the callable and returns the fatal stop as a value, so its text can be compared
  // and the test can carry on.
  auto raised = test::fatal_of([] { KeyHandle handle(nullptr); });
  EXPECT_EQ(raised.text, "non-null OZM-LC EVP_PKEY pointer");
  auto key = ephemeral_key_generate(ECDH_P256);
  ASSERT_TRUE(key);
  KeyHandle clone = key->key().clone();
  // The same pointer on both handles shows that a clone is another reference to one envelope and
  // not a copy of the key.
  EXPECT_EQ(clone.get(), key->key().get());
  EXPECT_EQ(clone.key_bits(), 256u);
  auto pub = agreement_public_key(key.value());
  ASSERT_TRUE(pub);
  // The public key refers to the same envelope as the private key, so what it holds on to still
  // contains the private part.
  EXPECT_EQ(pub->key().get(), key->key().get());
}

// ---- ML-KEM-768 ----

TEST(SafeMlKem768, EncapsulationKeyLengthIsExact) {
  auto dk = kem_key_generate(ML_KEM_768);
  ASSERT_TRUE(dk);
  auto ek_bytes = kem_encapsulation_key_bytes(kem_encapsulation_key(dk.value()));
  ASSERT_TRUE(ek_bytes);
  ASSERT_EQ(ek_bytes->size(), 1184u);
  EXPECT_TRUE(kem_encapsulation_key_from_bytes(ML_KEM_768, ek_bytes.value()));
  // Empty, one byte short and one byte long. Resizing cuts real key bytes for the first two and
  // adds a single zero for 1185, so the contents stay plausible and the length is what is wrong.
  for (std::size_t len : {std::size_t{0}, std::size_t{1183}, std::size_t{1185}}) {
    std::vector<std::uint8_t> bytes = ek_bytes.value();
    bytes.resize(len, 0);
    EXPECT_FALSE(kem_encapsulation_key_from_bytes(ML_KEM_768, bytes)) << len;
  }
}

TEST(SafeMlKem768, RoundTripThroughParsedKeyAndCiphertextIsWiped) {
  auto dk = kem_key_generate(ML_KEM_768);
  ASSERT_TRUE(dk);
  auto ek_bytes = kem_encapsulation_key_bytes(kem_encapsulation_key(dk.value()));
  ASSERT_TRUE(ek_bytes);
  auto ek = kem_encapsulation_key_from_bytes(ML_KEM_768, ek_bytes.value());
  ASSERT_TRUE(ek);
  auto sent = kem_encapsulate(ek.value());
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->ciphertext.size(), 1088u);
  ASSERT_EQ(sent->shared_secret.size(), 32u);

  // Decapsulation overwrites the buffer it is given, so it works on a copy. The original is needed
  // again for the comparison with a second encapsulation at the end.
  std::vector<std::uint8_t> ciphertext = sent->ciphertext;
  auto got = kem_decapsulate(dk.value(), ciphertext);
  ASSERT_TRUE(got);
  EXPECT_EQ(hex_of(got.value()), hex_of(sent->shared_secret));
  // All 1088 bytes must read zero afterwards; a caller that still needs the ciphertext has to keep
  // its own copy.
  EXPECT_EQ(ciphertext, std::vector<std::uint8_t>(1088, 0));

  // Two encapsulations to one key differ.
  auto again = kem_encapsulate(ek.value());
  ASSERT_TRUE(again);
  EXPECT_NE(hex(again->ciphertext), hex(sent->ciphertext));
}

// ML-KEM does not report a damaged ciphertext. Decapsulation succeeds with an unrelated secret, so
// callers learn of the mismatch only when the two secrets are used.
TEST(SafeMlKem768, FlippedBitIsImplicitlyRejected) {
  auto dk = kem_key_generate(ML_KEM_768);
  ASSERT_TRUE(dk);
  auto sent = kem_encapsulate(kem_encapsulation_key(dk.value()));
  ASSERT_TRUE(sent);
  // First byte, one in the middle and the last byte of the 1088.
  for (std::size_t at : {std::size_t{0}, std::size_t{500}, std::size_t{1087}}) {
    std::vector<std::uint8_t> tampered = sent->ciphertext;
    tampered[at] ^= 0x10;
    auto got = kem_decapsulate(dk.value(), tampered);
    ASSERT_TRUE(got) << at;
    EXPECT_EQ(got->size(), 32u);
    EXPECT_NE(hex_of(got.value()), hex_of(sent->shared_secret)) << at;
    // Deterministic: the same tampered ciphertext gives the same secret.
    tampered = sent->ciphertext;
    // The first decapsulation wiped the buffer, so the same bit is flipped again in a restored
    // copy.
    tampered[at] ^= 0x10;
    auto twice = kem_decapsulate(dk.value(), tampered);
    ASSERT_TRUE(twice);
    EXPECT_EQ(hex_of(twice.value()), hex_of(got.value()));
  }
}

// ---- X25519MLKEM768 ----

TEST(SafeX25519MlKem768, BothSidesAgreeOnTheLayout) {
  auto client = x25519mlkem768_client_start();
  ASSERT_TRUE(client);
  // 1184 bytes of encapsulation key plus 32 of X25519 key make 1216.
  ASSERT_EQ(client->share.size(), 1216u);
  // ML-KEM encapsulation key first, then the X25519 key.
  auto ek_bytes = kem_encapsulation_key_bytes(kem_encapsulation_key(client->mlkem));
  auto x_public = agreement_public_key(client->x25519);
  ASSERT_TRUE(ek_bytes && x_public);
  EXPECT_EQ(hex(std::span(client->share).first(1184)), hex(ek_bytes.value()));
  EXPECT_EQ(hex(std::span(client->share).last(32)), hex(x_public->bytes()));

  auto server = x25519mlkem768_server_respond(client->share);
  ASSERT_TRUE(server);
  // The reply is 1088 bytes of ciphertext plus the server's 32-byte X25519 key, 1120 in all. The
  // secret is two 32-byte parts, 64 in all.
  ASSERT_EQ(server->share.size(), 1120u);
  ASSERT_EQ(server->secret.size(), 64u);

  // Second references to the client's keys show each part of the secret.
  KemDecapsulationKey mlkem_copy(ML_KEM_768, client->mlkem.key().clone());
  // An agreement consumes its private key, so it is given a clone. The client state stays whole
  // for x25519mlkem768_client_finish below.
  EphemeralPrivateKey x25519_copy(X25519, client->x25519.key().clone());
  std::vector<std::uint8_t> ciphertext(server->share.begin(), server->share.begin() + 1088);
  auto mlkem_part = kem_decapsulate(mlkem_copy, ciphertext);
  auto x25519_part =
      ephemeral_key_agree(std::move(x25519_copy), X25519, std::span(server->share).last(32));
  ASSERT_TRUE(mlkem_part && x25519_part);
  // The parts of the secret stand in the same order as the parts of the shares: ML-KEM first,
  // X25519 second. Swapping them would still give 64 bytes but another secret.
  EXPECT_EQ(hex(server->secret.span().first(32)), hex_of(mlkem_part.value()));
  EXPECT_EQ(hex(server->secret.span().last(32)), hex_of(x25519_part.value()));

  auto secret = x25519mlkem768_client_finish(std::move(client.value()), server->share);
  ASSERT_TRUE(secret);
  EXPECT_EQ(hex_of(secret.value()), hex_of(server->secret));
}

// No copy of a shared secret stays on the stack below the caller, on
// either side of any agreement.
TEST(SafeAgreementStack, NoSharedSecretIsLeftBehind) {
  using ozm_lc_test::found_in;
  using ozm_lc_test::joined;
  using ozm_lc_test::stack_after;
  auto bytes_of = [](const SecretBytes& s) {
    return std::vector<std::uint8_t>(s.span().begin(), s.span().end());
  };
  for (const AgreementAlgorithm* alg : {&ECDH_P256, &ECDH_P384, &ECDH_P521, &X25519}) {
    SCOPED_TRACE(alg == &X25519 ? "X25519" : curve_name(*alg));
    auto mine = ephemeral_key_generate(*alg);
    auto peer = ephemeral_key_generate(*alg);
    ASSERT_TRUE(mine && peer);
    auto peer_public = agreement_public_key(peer.value());
    ASSERT_TRUE(peer_public);
    std::vector<std::uint8_t> peer_bytes(peer_public->bytes().begin(), peer_public->bytes().end());
    // The optional lives in this frame, so the lambda can build the result in place and the secret
    // outlives the call being measured.
    std::optional<Result<SecretBytes>> secret;
    auto region = stack_after(
        [&] { secret.emplace(ephemeral_key_agree(std::move(mine.value()), *alg, peer_bytes)); });
    // Two checks in one: the lambda ran and filled the optional, and the agreement itself
    // succeeded.
    ASSERT_TRUE(secret && *secret);
    // An empty string means that nothing was found; otherwise the label tells which secret was.
    // The search bytes are copied out only after the measured call has returned.
    EXPECT_EQ(joined(found_in(region, {{"shared secret", bytes_of(secret->value())}})), "");
  }

  auto client = x25519mlkem768_client_start();
  ASSERT_TRUE(client);
  std::optional<Result<HybridServerResponse>> server;
  auto region = stack_after([&] { server.emplace(x25519mlkem768_server_respond(client->share)); });
  ASSERT_TRUE(server && *server);
  // Both sides reach the same secret, so the server's copy also serves as the search bytes for the
  // client's run.
  const auto hybrid = bytes_of(server->value().secret);
  EXPECT_EQ(joined(found_in(region, {{"hybrid secret", hybrid}})), "") << "server side";
  std::optional<Result<SecretBytes>> finished;
  region = stack_after([&] {
    finished.emplace(
        x25519mlkem768_client_finish(std::move(client.value()), server->value().share));
  });
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ(joined(found_in(region, {{"hybrid secret", hybrid}})), "") << "client side";
}

TEST(SafeX25519MlKem768, SharesOfOtherLengthsAreRefused) {
  auto client = x25519mlkem768_client_start();
  ASSERT_TRUE(client);
  for (std::size_t len : {std::size_t{1215}, std::size_t{1217}, std::size_t{0}}) {
    std::vector<std::uint8_t> share = client->share;
    share.resize(len, 0);
    EXPECT_FALSE(x25519mlkem768_server_respond(share)) << len;
  }
  auto server = x25519mlkem768_server_respond(client->share);
  ASSERT_TRUE(server);
  for (std::size_t len : {std::size_t{1119}, std::size_t{1121}}) {
    // Finishing consumes the client state, so each length needs a new one. That client never sent
    // the share answered here, but a foreign key alone would give a different secret and not an
    // error, so the refusal comes from the length.
    auto fresh = x25519mlkem768_client_start();
    ASSERT_TRUE(fresh);
    std::vector<std::uint8_t> share = server->share;
    share.resize(len, 0);
    EXPECT_FALSE(x25519mlkem768_client_finish(std::move(fresh.value()), share)) << len;
  }
}

}  // namespace
}  // namespace ozm_lc_rs::agreement_test
