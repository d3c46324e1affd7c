// SubjectPublicKeyInfo, PKCS #8 and legacy key codecs: keys made by
// OpenSSL and the vector samples parse, write back byte for byte and are
// accepted by OpenSSL; malformed containers are refused with their reasons.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evp_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa.h"

namespace evp_codec_test {

namespace lc = ozm_lc;
using ozm_lc_test::Envelope;
using ozm_lc_test::hex;
using ozm_lc_test::last_error;
using ozm_lc_test::Pkey;

namespace {

// Library number of EVP in the (library, reason) pairs from last_error(); the pair (0, 0) means
// that no error was queued.
constexpr int kEvp = 6;
using Der = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector rather than an error, so a wrong path shows
// up later as a failed parse unless the caller checks for emptiness first.
Der read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Der(std::istreambuf_iterator<char>(in), {});
}

std::string vectors(const std::string &name) {
  return std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/" + name;
}

// Encodes with OpenSSL, giving the reference bytes for the public form. The null der makes
// i2d_PUBKEY allocate the output, which is copied and then freed with OpenSSL's own allocator. A
// failed encoding reports a length of zero or less and yields an empty vector.
Der their_spki(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  Der out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Builds the PKCS #8 structure first and encodes that; the encoding is a separate allocation, so
// the structure can be freed before the bytes are copied.
Der their_pkcs8(EVP_PKEY *key) {
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
  unsigned char *der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  Der out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Gives the key type's own private structure without the PKCS #8 wrapper. The tests ask for it
// with RSA, EC and DSA keys, which have such a structure.
Der their_traditional(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int len = i2d_PrivateKey(key, &der);
  Der out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// The returned Envelope owns the key and is null when the parser refuses the input, in which case
// the reason is in the error queue. Bytes after the key are not refused here; left tells how many
// there were. The CBS borrows der's bytes, so der must stay alive during the call, which holds for
// a temporary argument too.
Envelope parse(const Der &der, bool is_private, size_t *left = nullptr) {
  lc::CBS cbs;
  lc::cbs_init(&cbs, der.data(), der.size());
  lc::EVP_PKEY *key =
      is_private ? lc::evp_pkey_parse_private_key(&cbs) : lc::evp_pkey_parse_public_key(&cbs);
  if (left != nullptr) *left = lc::cbs_length(&cbs);
  return Envelope(key);
}

// An empty result means that the writer failed. The bytes are copied out before the cleanup frees
// the builder's buffer, and the cleanup runs on failure as well. Form 2 writes a PKCS #8 version
// field of 1 and appends the public key.
Der write(const lc::EVP_PKEY *key, int form) {  // 0 public, 1 private, 2 private v1
  lc::CBB cbb;
  lc::cbb_init_growable(&cbb, 64);
  int ok = form == 0   ? lc::evp_pkey_write_public_key(&cbb, key)
           : form == 1 ? lc::evp_pkey_write_private_key(&cbb, key)
                       : lc::evp_pkey_write_private_key_v2(&cbb, key);
  Der out;
  if (ok) out.assign(lc::cbb_data(&cbb), lc::cbb_data(&cbb) + lc::cbb_length(&cbb));
  lc::cbb_cleanup(&cbb);
  return out;
}

// One key made or loaded by OpenSSL together with the type this library should report for it. The
// name is a pointer to a string literal and is used for failure traces.
struct OracleKey {
  const char *name;
  int type;
  Pkey key;
};

// A key that could not be generated or loaded is stored as null, so users of the list must check
// it before the first use.
std::vector<OracleKey> oracle_keys() {
  std::vector<OracleKey> keys;
  keys.push_back({"rsa", lc::PKEY_TYPE_RSA,
                  ozm_lc_test::load_pem_key(ozm_lc_test::rsa_key_path(2048, 65537))});
  for (const char *curve : {"P-224", "P-256", "P-384", "P-521", "secp256k1"}) {
    keys.push_back({curve, lc::PKEY_TYPE_EC, Pkey(EVP_EC_gen(curve))});
  }
  keys.push_back(
      {"ed25519", lc::PKEY_TYPE_ED25519, Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))});
  keys.push_back(
      {"x25519", lc::PKEY_TYPE_X25519, Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"))});
  return keys;
}

// Takes OpenSSL's encoding of a key, parses it, writes it back and compares the bytes, first for
// the public and then for the private form. The pointer-based readers and writers then run on the
// same bytes, and the older private structures are tried where they exist.
TEST(EvpCodec, OracleKeysRoundTripByteForByte) {
  for (const OracleKey &k : oracle_keys()) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(k.key, nullptr);
    Der spki = their_spki(k.key.get());
    Envelope pub = parse(spki, false);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(pub.get()), k.type);
    EXPECT_EQ(write(pub.get(), 0), spki);

    Der p8 = their_pkcs8(k.key.get());
    Envelope priv = parse(p8, true);
    ASSERT_NE(priv, nullptr);
    // The private key was parsed separately from the public one, so this comparison shows that
    // both containers led to the same public value.
    EXPECT_EQ(lc::evp_pkey_cmp(priv.get(), pub.get()), 1);
    Der ours = write(priv.get(), 1);
    EXPECT_EQ(ours, p8);
    // And OpenSSL reads ours back as the same key.
    const unsigned char *p = ours.data();
    // The decoder advances p, which is why it works on a copy of the pointer and not on the vector
    // itself.
    PKCS8_PRIV_KEY_INFO *info =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(ours.size()));
    ASSERT_NE(info, nullptr);
    // The conversion leaves info with the caller, so it is freed right after, before the result is
    // checked.
    Pkey back(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back.get(), k.key.get()), 1);

    // The pointer form leaves what follows and replaces *out.
    Der padded = spki;
    // One extra byte lets the test see where the reader stops: in must end up on the 0xAA, not
    // after it.
    padded.push_back(0xAA);
    const uint8_t *in = padded.data();
    // Starting from an existing empty envelope makes the reader drop the old object and store a
    // new one, which the test then owns and releases through out.
    lc::EVP_PKEY *out = lc::evp_pkey_create();
    ASSERT_NE(lc::evp_pkey_public_key_from_der_ptr(&out, &in, static_cast<long>(padded.size())),
              nullptr);
    EXPECT_EQ(in, padded.data() + spki.size());
    EXPECT_EQ(lc::evp_pkey_type(out), k.type);
    // With a null pointer here the writer allocates the output itself, and the block must go back
    // through mem_free, not OPENSSL_free.
    uint8_t *der = nullptr;
    int len = lc::evp_pkey_public_key_to_der_ptr(out, &der);
    EXPECT_EQ(Der(der, der + (len > 0 ? len : 0)), spki);
    lc::mem_free(der);
    lc::evp_pkey_release(out);

    // Ed25519 and X25519 are left out because they have no private key encoding of their own
    // outside PKCS #8.
    if (k.type == lc::PKEY_TYPE_RSA || k.type == lc::PKEY_TYPE_EC) {
      Der legacy = their_traditional(k.key.get());
      in = legacy.data();
      // No type is passed in this call, so the reader has to find it from the structure of the
      // bytes.
      Envelope guessed(
          lc::evp_pkey_private_key_from_der_auto(nullptr, &in, static_cast<long>(legacy.size())));
      ASSERT_NE(guessed, nullptr);
      EXPECT_EQ(lc::evp_pkey_type(guessed.get()), k.type);
      EXPECT_EQ(lc::evp_pkey_cmp(guessed.get(), pub.get()), 1);
      in = p8.data();
      // The typed reader is given PKCS #8 here rather than the older structure, so it has to
      // accept the wrapper as well.
      Envelope typed(lc::evp_pkey_private_key_from_der_typed(k.type, nullptr, &in,
                                                             static_cast<long>(p8.size())));
      ASSERT_NE(typed, nullptr);
      // A reader may try one format and fall back to another; a successful read must not leave
      // errors from such an attempt behind.
      EXPECT_EQ(last_error(), std::make_pair(0, 0));
    }
  }
}

// Reads keys from sample files instead of generated ones. The byte_equal flag says whether the key
// can also be written back to the same bytes, which is false for the RSA-PSS sample.
TEST(EvpCodec, VectorSamples) {
  struct Case {
    const char *file;
    bool is_private;
    int type;
    bool byte_equal;
  };
  const Case cases[] = {
      {"Ed25519/ed25519-pkcs8.der", true, lc::PKEY_TYPE_ED25519, true},
      {"Ed25519/ed25519-pub.der", false, lc::PKEY_TYPE_ED25519, true},
      {"X25519/x25519-pkcs8.der", true, lc::PKEY_TYPE_X25519, true},
      {"X25519/x25519-pub.der", false, lc::PKEY_TYPE_X25519, true},
      {"DER_Serialization/unenc-rsa-pkcs8.der", true, lc::PKEY_TYPE_RSA, true},
      {"DER_Serialization/unenc-rsa-pkcs8.pub.der", false, lc::PKEY_TYPE_RSA, true},
      {"DER_Serialization/ec_public_key.der", false, lc::PKEY_TYPE_EC, true},
      {"DER_Serialization/rsa_public_key.der", false, lc::PKEY_TYPE_RSA, true},
      {"PKCS8/rsa_pss_2048_pub.der", false, lc::PKEY_TYPE_RSA_PSS, false},
      {"DER_Serialization/unenc-dsa-pkcs8.der", true, lc::PKEY_TYPE_DSA, true},
      {"DER_Serialization/unenc-dsa-pkcs8.pub.der", false, lc::PKEY_TYPE_DSA, true},
      {"DER_Serialization/dsa_public_key.der", false, lc::PKEY_TYPE_DSA, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Der der = read_file(vectors(c.file));
    // Checked before parsing so that a missing sample file is not mistaken for a parser failure.
    ASSERT_FALSE(der.empty());
    Envelope key = parse(der, c.is_private);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(key.get()), c.type);
    if (c.byte_equal) {
      EXPECT_EQ(write(key.get(), c.is_private ? 1 : 0), der);
    }
  }
  // RSA-PSS keys are read, never written.
  Envelope pss = parse(read_file(vectors("PKCS8/rsa_pss_2048_pub.der")), false);
  EXPECT_TRUE(write(pss.get(), 0).empty());
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));
}

// RFC 8410, section 10.3: a version 1 key with its public key, and the
// first example's seed.
const char kRfcSeedKey[] =
    "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f447558"
    "42";
const char kRfcPublic[] = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";

// Follows one Ed25519 seed through both PKCS #8 versions. Version 0 holds the seed alone, version
// 1 adds the public key under tag [1]. The variants below change single bytes of that encoding to
// show when the public key is checked and when it is not read.
TEST(EvpCodec, VersionOneKeysAndTheirPublicKey) {
  Envelope v0 = parse(hex(kRfcSeedKey), true);
  ASSERT_NE(v0, nullptr);
  uint8_t pub[32];
  size_t len = 32;
  // The container holds only the seed, so the public key has to be derived from it; len passes in
  // the buffer's capacity.
  ASSERT_EQ(lc::evp_pkey_get_raw_public(v0.get(), pub, &len), 1);
  EXPECT_EQ(ozm_lc_test::to_hex(pub, 32), kRfcPublic);

  Der v1 = write(v0.get(), 2);
  // The outer length grows from 0x2e to 0x51: the 46 bytes of the first form plus 35 for tag 81,
  // length 21, the zero count of unused bits and the 32-byte key. The version byte changes from 00
  // to 01.
  EXPECT_EQ(ozm_lc_test::to_hex(v1),
            std::string("3051020101300506032b657004220420"
                        "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842") +
                "812100" + kRfcPublic);
  Envelope back = parse(v1, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(write(back.get(), 2), v1);
  // RFC 8410's own example, whose attributes are a constructed [0].
  Envelope rfc = parse(hex("3072020101300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c2"
                           "8cbf1d4fbe097a88f44755842"
                           "a01f301d060a2a864886f70d01090914310f0c0d437572646c65204368616972738121"
                           "00" +
                           std::string(kRfcPublic)),
                       true);
  ASSERT_NE(rfc, nullptr);
  EXPECT_EQ(lc::evp_pkey_cmp(rfc.get(), v0.get()), 1);

  // A [1] public key of another key is refused.
  Der mismatch = v1;
  // Flipping the lowest bit of the last byte alters the stored public key and leaves the lengths
  // valid, so the refusal can come only from comparing it with the key derived from the seed.
  mismatch.back() ^= 1;
  EXPECT_EQ(parse(mismatch, true), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
  // [1] needs version 1.
  Der v0_with_public = v1;
  // Byte 4 is the version: the bytes before it are 30 51 02 01.
  v0_with_public[4] = 0;
  EXPECT_EQ(parse(v0_with_public, true), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
  // A primitive [0] attribute is skipped; a constructed one hides what
  // follows it.
  Der with_attr =
      hex("3055020101300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f"
          "44755842"
          "8002abcd"
          "812100" +
          std::string(kRfcPublic));
  Envelope attr = parse(with_attr, true);
  ASSERT_NE(attr, nullptr);
  Der constructed = with_attr;
  // The two header bytes and the 46 bytes up to the end of the seed put the attribute's tag at
  // index 48. Changing 80 to a0 sets the constructed bit and keeps the tag number and the length.
  constructed[48] = 0xA0;
  constructed.back() ^= 1;  // a wrong [1] after it goes unread
  EXPECT_NE(parse(constructed, true), nullptr);
}

// Every row of the table breaks one thing in an otherwise valid encoding, with the surrounding
// lengths corrected except in the truncated row, so that the intended check is the one that fails.
// Reason 128 marks an algorithm that is not supported, 102 an encoding that is refused.
TEST(EvpCodec, MalformedContainers) {
  Der spki = read_file(vectors("Ed25519/ed25519-pub.der"));
  struct Case {
    const char *name;
    Der der;
    bool is_private;
    int reason;
  };
  Der unused_bits = spki;
  unused_bits[11] = 1;  // 30 2a 30 05 06 03 2b 65 70 03 21 [00]
  // The NULL is counted in the outer length, 0x2c instead of 0x2a, so it lies inside the SEQUENCE
  // after the bit string and is not just trailing input.
  Der inner_extra = hex("302c300506032b6570032100" +
                        ozm_lc_test::to_hex(Der(spki.begin() + 12, spki.end())) + "0500");
  // Both lengths grow by two here, the algorithm's from 05 to 07 and the outer one to 2c, because
  // Ed25519 takes no parameters, not even a NULL.
  Der null_params =
      hex("302c300706032b65700500032100" + ozm_lc_test::to_hex(Der(spki.begin() + 12, spki.end())));
  // The structure is well formed, 10 bytes of algorithm and 3 of bit string, so parsing gets as
  // far as looking up the identifier.
  Der unknown_oid = hex("300d300806062a0304050607030100");
  Der v2 = hex(kRfcSeedKey);
  // Byte 4 is the version again, and 2 is above the highest one accepted.
  v2[4] = 2;
  Der rsa_no_params = read_file(vectors("DER_Serialization/unenc-rsa-pkcs8.der"));
  // 30 82 xx xx 02 01 00 30 0d 06 09 <9 oid bytes> 05 00: drop the NULL.
  Der rsa_without_null;
  {
    Der d = rsa_no_params;
    // Skips the four-byte outer header, so offsets into body count from the version field.
    Der body(d.begin() + 4, d.end());
    // version (3) + algorithm SEQUENCE: 30 0d -> 30 0b without 05 00.
    Der alg = {0x30, 0x0b};
    // The identifier is copied from offset 5, after 3 bytes of version and 2 of SEQUENCE header.
    // It takes 11 bytes: tag, length and nine bytes of value.
    alg.insert(alg.end(), body.begin() + 5, body.begin() + 5 + 11);
    // The original algorithm takes 15 bytes with its header and NULL, so the private key's OCTET
    // STRING starts at offset 18.
    Der rest(body.begin() + 3 + 15, body.end());
    Der inner = {0x02, 0x01, 0x00};
    inner.insert(inner.end(), alg.begin(), alg.end());
    inner.insert(inner.end(), rest.begin(), rest.end());
    // The outer length is written in the two-byte long form, which matches an inner size between
    // 256 and 65535, as an RSA private key of this size has.
    rsa_without_null = {0x30, 0x82, static_cast<uint8_t>(inner.size() >> 8),
                        static_cast<uint8_t>(inner.size())};
    rsa_without_null.insert(rsa_without_null.end(), inner.begin(), inner.end());
  }
  const Case cases[] = {
      {"unused bits", unused_bits, false, 102},
      {"bytes after the bit string", inner_extra, false, 102},
      {"ed25519 with NULL parameters", null_params, false, 102},
      {"unknown algorithm", unknown_oid, false, 128},
      {"version 2", v2, true, 102},
      {"rsa private key without NULL parameters", rsa_without_null, true, 102},
      {"truncated", Der(spki.begin(), spki.end() - 1), false, 102},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.der, c.is_private), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, c.reason));
  }
  // An RSA public key with the parameters left out decodes.
  Pkey theirs = ozm_lc_test::load_pem_key(ozm_lc_test::rsa_key_path(2048, 65537));
  Der rsa_spki = their_spki(theirs.get());
  // The offsets below assume a four-byte outer header; this stops the test if the key were short
  // enough for a smaller one.
  ASSERT_EQ(rsa_spki[4], 0x30);
  // The two zeros hold the place of the outer length, which is known only after the rest has been
  // put together.
  Der no_null = {0x30, 0x82, 0, 0, 0x30, 0x0b};
  no_null.insert(no_null.end(), rsa_spki.begin() + 6, rsa_spki.begin() + 6 + 11);
  // Offset 19 is the start of the bit string: 4 bytes of outer header, 2 of algorithm header, 11
  // of identifier and 2 of NULL come before it.
  no_null.insert(no_null.end(), rsa_spki.begin() + 19, rsa_spki.end());
  // For a 2048-bit key with exponent 65537 the body is 13 bytes of algorithm and 275 of bit
  // string, 288 in all, which is stored as 01 20.
  size_t body = no_null.size() - 4;
  no_null[2] = static_cast<uint8_t>(body >> 8);
  no_null[3] = static_cast<uint8_t>(body);
  EXPECT_NE(parse(no_null, false), nullptr);
  // The X.500 RSA OID 2.5.8.1.1 reads as rsaEncryption.
  Der x500 = {0x30, 0x82, 0, 0, 0x30, 0x06, 0x06, 0x04, 0x55, 0x08, 0x01, 0x01};
  // The shorter identifier makes the algorithm 8 bytes long and has no parameters after it, so the
  // outer length must be computed again.
  x500.insert(x500.end(), rsa_spki.begin() + 19, rsa_spki.end());
  body = x500.size() - 4;
  x500[2] = static_cast<uint8_t>(body >> 8);
  x500[3] = static_cast<uint8_t>(body);
  Envelope x500_key = parse(x500, false);
  ASSERT_NE(x500_key, nullptr);
  EXPECT_EQ(lc::evp_pkey_type(x500_key.get()), lc::PKEY_TYPE_RSA);

  // Failed pointer reads leave *in and *out alone.
  const uint8_t *in = unused_bits.data();
  lc::EVP_PKEY *keep = nullptr;
  EXPECT_EQ(lc::evp_pkey_public_key_from_der_ptr(&keep, &in, static_cast<long>(unused_bits.size())),
            nullptr);
  // The pointer may move only on success, so that a caller can retry the same bytes with another
  // reader.
  EXPECT_EQ(in, unused_bits.data());
  EXPECT_EQ(lc::evp_pkey_public_key_from_der_ptr(&keep, &in, -1), nullptr);
  EXPECT_EQ(lc::evp_pkey_private_key_from_der_auto(&keep, &in, -1), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
  // A typed read of another type's container is refused.
  Der p8 = hex(kRfcSeedKey);
  in = p8.data();
  EXPECT_EQ(lc::evp_pkey_private_key_from_der_typed(lc::PKEY_TYPE_RSA, nullptr, &in,
                                                    static_cast<long>(p8.size())),
            nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 103));
  in = p8.data();
  Envelope typed(lc::evp_pkey_private_key_from_der_typed(lc::PKEY_TYPE_ED25519, nullptr, &in,
                                                         static_cast<long>(p8.size())));
  EXPECT_NE(typed, nullptr);
  // The matching type reads the same bytes that were refused above and leaves no error behind.
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  // HMAC and Ed25519ph envelopes have no DER form.
  Envelope ph(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519PH, nullptr, hex(kRfcPublic).data(), 32));
  EXPECT_TRUE(write(ph.get(), 1).empty());
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));
  // The null builder is refused before the key type matters, and the error is recorded under
  // library 14, the common one, instead of EVP's 6.
  EXPECT_EQ(lc::evp_pkey_write_public_key(nullptr, ph.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(14, 67));
}

// DSA parameters may be missing from a public key, and such a key is incomplete until they are
// copied from another. The test also covers the private form, which stores x and leaves the public
// value to be computed.
TEST(EvpCodec, DsaKeysWithAndWithoutParameters) {
  Envelope priv = parse(read_file(vectors("DER_Serialization/unenc-dsa-pkcs8.der")), true);
  Envelope pub = parse(read_file(vectors("DER_Serialization/unenc-dsa-pkcs8.pub.der")), false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  // The public value computed from x matches the one published.
  EXPECT_EQ(lc::evp_pkey_cmp(priv.get(), pub.get()), 1);
  Der bare = read_file(vectors("DER_Serialization/dsa_public_key_no_params.der"));
  Envelope no_params = parse(bare, false);
  ASSERT_NE(no_params, nullptr);
  EXPECT_EQ(lc::evp_pkey_missing_parameters(no_params.get()), 1);
  // A key without parameters is written without them too, so the gap survives a round trip.
  EXPECT_EQ(write(no_params.get(), 0), bare);
  Envelope full = parse(read_file(vectors("DER_Serialization/dsa_public_key.der")), false);
  // Copying fills in the group and leaves the public value as it was, which is why the two keys
  // compare equal afterwards.
  ASSERT_EQ(lc::evp_pkey_copy_parameters(no_params.get(), full.get()), 1);
  EXPECT_EQ(lc::evp_pkey_missing_parameters(no_params.get()), 0);
  EXPECT_EQ(lc::evp_pkey_cmp(no_params.get(), full.get()), 1);
  Der bad_bits = read_file(vectors("DER_Serialization/dsa_public_key_invalid_bit_string.der"));
  EXPECT_EQ(parse(bad_bits, false), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
  // A public-only key has no private form.
  EXPECT_TRUE(write(pub.get(), 1).empty());
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 118));
}

TEST(EvpCodec, TableAccessAndKeyChecks) {
  EXPECT_EQ(lc::evp_pkey_asn1_method_count(), 11u);
  // Valid indexes run from 0 to 10; the first one past the end gives null instead of reading
  // beyond the table.
  EXPECT_EQ(lc::evp_pkey_asn1_method_at(11), nullptr);
  // flags starts at 1 so that the 0 expected below proves that the call wrote it.
  int type = 0, base = 0, flags = 1;
  const char *info = nullptr, *name = nullptr;
  ASSERT_EQ(lc::evp_pkey_asn1_method_info(&type, &base, &flags, &info, &name,
                                          lc::evp_pkey_asn1_method_at(2)),
            1);
  EXPECT_EQ(type, lc::PKEY_TYPE_EC);
  EXPECT_EQ(base, lc::PKEY_TYPE_EC);
  EXPECT_EQ(flags, 0);
  EXPECT_STREQ(name, "EC");
  EXPECT_EQ(lc::evp_pkey_asn1_method_info(&type, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // Holds one key with the results expected from the three checks on it. The key is moved in, so
  // the local it came from is empty afterwards.
  struct Case {
    const char *name;
    Envelope key;
    int check, public_check, param_check;  // 1 passes, else the reason
  };
  Pkey p256(EVP_EC_gen("P-256"));
  Envelope ec_pub = parse(their_spki(p256.get()), false);
  Envelope ec_priv = parse(their_pkcs8(p256.get()), true);
  Envelope rsa = parse(read_file(vectors("DER_Serialization/unenc-rsa-pkcs8.der")), true);
  Envelope dh(lc::evp_pkey_create());
  // The envelope takes over the group, which has parameters but no key values. That is why its
  // parameter check passes while the other two are refused.
  lc::evp_pkey_adopt_dh(dh.get(), lc::dh_ffdhe2048());
  // An X25519 private key can be made from arbitrary 32 bytes, so the Ed25519 public key serves as
  // input here.
  Envelope x(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_X25519, nullptr, hex(kRfcPublic).data(), 32));
  Case cases[] = {
      {"ec private", std::move(ec_priv), 1, 1, 125},
      {"ec public", std::move(ec_pub), 130, 1, 125},
      {"rsa", std::move(rsa), 1, 1, 125},
      {"dh", std::move(dh), 125, 125, 1},
      {"x25519", std::move(x), 125, 125, 125},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.key, nullptr);
    ozm_lc_test::Ctx ctx(lc::evp_pkey_ctx_create_for_key(c.key.get(), nullptr));
    ASSERT_NE(ctx, nullptr);
    // The three checks run one after the other on the same context, and the error is fetched after
    // each one so that a later failure cannot be confused with an earlier one.
    int got[3] = {lc::evp_pkey_check(ctx.get()), 0, 0};
    std::pair<int, int> e0 = last_error();
    got[1] = lc::evp_pkey_public_check(ctx.get());
    std::pair<int, int> e1 = last_error();
    got[2] = lc::evp_pkey_param_check(ctx.get());
    std::pair<int, int> e2 = last_error();
    const int want[3] = {c.check, c.public_check, c.param_check};
    const std::pair<int, int> errors[3] = {e0, e1, e2};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i], want[i] == 1 ? 1 : 0);
      if (want[i] != 1) {
        EXPECT_EQ(errors[i], std::make_pair(kEvp, want[i]));
      }
    }
  }
  EXPECT_EQ(lc::evp_pkey_check(nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 67));
  // A context made from a type alone has no key to check, which gives reason 120; the null context
  // above gives 67.
  ozm_lc_test::Ctx bare(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_EC, nullptr));
  EXPECT_EQ(lc::evp_pkey_public_check(bare.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 120));
}

// A key made by OpenSSL through a context of |name|, after the settings
// |tune| makes; parameters first when |paramgen|.
template <typename Tune>
Pkey their_key(const char *name, bool paramgen, Tune tune) {
  // Settings apply to an operation that has been started, so the init call precedes tune and tune
  // precedes the generation. Any step that fails gives a null Pkey, which the callers assert on.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
  EVP_PKEY *params = nullptr, *key = nullptr;
  if (paramgen) {
    if (EVP_PKEY_paramgen_init(ctx) != 1 || !tune(ctx) || EVP_PKEY_generate(ctx, &params) != 1) {
      EVP_PKEY_CTX_free(ctx);
      return Pkey();
    }
    EVP_PKEY_CTX_free(ctx);
    // The second context keeps its own reference to the parameters, so params can be released at
    // once. The settings are already contained in them, and tune is not called again for the key
    // itself.
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY_free(params);
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_generate(ctx, &key) != 1) key = nullptr;
  } else if (EVP_PKEY_keygen_init(ctx) != 1 || !tune(ctx) || EVP_PKEY_generate(ctx, &key) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// Lets OpenSSL decode bytes written by this library; a null result means that it refused them.
Pkey their_public(const Der &spki) {
  const unsigned char *p = spki.data();
  return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// Covers the key types that OpenSSL can generate but that this library supports in part: DSA in
// both directions, DH for public keys, and RSA-PSS for reading.
TEST(EvpCodec, DsaDhAndPssKeysOfOpenSsl) {
  Pkey dsa = their_key("DSA", true, [](EVP_PKEY_CTX *c) {
    return EVP_PKEY_CTX_set_dsa_paramgen_bits(c, 1024) == 1 &&
           EVP_PKEY_CTX_set_dsa_paramgen_q_bits(c, 160) == 1;
  });
  ASSERT_NE(dsa, nullptr);
  Der spki = their_spki(dsa.get()), p8 = their_pkcs8(dsa.get());
  Envelope pub = parse(spki, false), priv = parse(p8, true);
  ASSERT_NE(pub, nullptr);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(lc::evp_pkey_cmp(priv.get(), pub.get()), 1);
  EXPECT_EQ(write(pub.get(), 0), spki);
  EXPECT_EQ(write(priv.get(), 1), p8);
  Der legacy = their_traditional(dsa.get());
  // As with RSA and EC, the DSA structure has to be recognised from its bytes alone, because no
  // type is passed.
  const uint8_t *in = legacy.data();
  Envelope guessed(
      lc::evp_pkey_private_key_from_der_auto(nullptr, &in, static_cast<long>(legacy.size())));
  ASSERT_NE(guessed, nullptr);
  EXPECT_EQ(lc::evp_pkey_type(guessed.get()), lc::PKEY_TYPE_DSA);
  EXPECT_EQ(lc::evp_pkey_cmp(guessed.get(), pub.get()), 1);

  // DH keys have a public form only.
  Pkey dh = their_key("DH", false, [](EVP_PKEY_CTX *c) {
    // A named group supplies the parameters, so unlike the DSA key above no parameter generation
    // is needed.
    return EVP_PKEY_CTX_set_group_name(c, "ffdhe2048") == 1;
  });
  ASSERT_NE(dh, nullptr);
  Der dh_spki = their_spki(dh.get());
  Envelope dh_pub = parse(dh_spki, false);
  ASSERT_NE(dh_pub, nullptr);
  EXPECT_EQ(lc::evp_pkey_type(dh_pub.get()), lc::PKEY_TYPE_DH);
  EXPECT_EQ(lc::evp_pkey_key_bits(dh_pub.get()), 2048);
  Der ours = write(dh_pub.get(), 0);
  EXPECT_EQ(ours, dh_spki);
  Pkey back = their_public(ours);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back.get(), dh.get()), 1);
  EXPECT_EQ(parse(their_pkcs8(dh.get()), true), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));

  // RSA-PSS keys with and without restrictions are read, not written.
  Pkey plain = their_key("RSA-PSS", false, [](EVP_PKEY_CTX *c) {
    return EVP_PKEY_CTX_set_rsa_keygen_bits(c, 2048) == 1;
  });
  // This key carries a digest and a salt length in its algorithm parameters, while the plain one
  // has none; both must parse to the same key type.
  Pkey restricted = their_key("RSA-PSS", false, [](EVP_PKEY_CTX *c) {
    return EVP_PKEY_CTX_set_rsa_keygen_bits(c, 2048) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_keygen_md(c, EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(c, 32) == 1;
  });
  // The loop goes over pointers because the keys stay owned by the two locals.
  for (const Pkey *k : {&plain, &restricted}) {
    SCOPED_TRACE(k == &plain ? "without parameters" : "with parameters");
    ASSERT_NE(*k, nullptr);
    Envelope pss_pub = parse(their_spki(k->get()), false);
    Envelope pss_priv = parse(their_pkcs8(k->get()), true);
    ASSERT_NE(pss_pub, nullptr);
    ASSERT_NE(pss_priv, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(pss_priv.get()), lc::PKEY_TYPE_RSA_PSS);
    EXPECT_EQ(lc::evp_pkey_cmp(pss_priv.get(), pss_pub.get()), 1);
    EXPECT_TRUE(write(pss_priv.get(), 1).empty());
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));
  }
}

// SEQUENCE { SEQUENCE { dhKeyAgreement, params }, BIT STRING { 00, value } }
Der dh_spki_of(const Der &params, const Der &value) {
  // Wraps a body in a tag and a DER length. Below 128 the length is one byte; up to 255 it is 81
  // and one byte; from 256 to 65535 it is 82, the high byte and the low byte. The low byte is
  // shared by the three cases: 300 gives 82 01 2c.
  auto tlv = [](uint8_t tag, const Der &body) {
    Der out{tag};
    if (body.size() >= 256) {
      out.insert(out.end(), {0x82, static_cast<uint8_t>(body.size() >> 8)});
    } else if (body.size() >= 128) {
      out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // This is the complete identifier with its tag and length, so params, itself already encoded,
  // can be appended directly. Empty params leave the field out altogether.
  Der alg = hex("06092a864886f70d010301");
  alg.insert(alg.end(), params.begin(), params.end());
  // A BIT STRING starts with its number of unused bits, here zero.
  Der bits{0};
  bits.insert(bits.end(), value.begin(), value.end());
  Der body = tlv(0x30, alg);
  Der key = tlv(0x03, bits);
  body.insert(body.end(), key.begin(), key.end());
  return tlv(0x30, body);
}

// Builds DH public keys around real ffdhe2048 parameters and varies the public value. The accepted
// range excludes 1 and p - 1, values that would confine the shared secret to a tiny subgroup.
TEST(EvpCodec, DhPublicKeysAreChecked) {
  lc::DhKey *group = lc::dh_ffdhe2048();
  ASSERT_NE(group, nullptr);
  lc::CBB cbb;
  lc::cbb_init_growable(&cbb, 300);
  ASSERT_EQ(lc::dh_write_parameters(&cbb, group), 1);
  // The copy is needed because the cleanup on the next line frees the builder's buffer.
  Der params(lc::cbb_data(&cbb), lc::cbb_data(&cbb) + lc::cbb_length(&cbb));
  lc::cbb_cleanup(&cbb);
  lc::dh_release(group);
  // p - 1 as an INTEGER: 02 82 01 01 00 <p with its last byte less one>.
  Der p_minus_1(params.begin() + 4, params.begin() + 4 + 261);
  ASSERT_EQ(p_minus_1[0], 0x02);
  // p is odd, so its last byte is at least 1 and the subtraction needs no borrow.
  p_minus_1.back() -= 1;
  // In the rows below, fe encodes -2, the "even prime" row uses p = 4 with generator 2, and bytes
  // after the INTEGER inside the bit string are tolerated. The value 2 is the smallest one
  // accepted.
  struct Case {
    const char *name;
    Der der;
    bool ok;
  } cases[] = {
      {"value 2", dh_spki_of(params, hex("020102")), true},
      {"value 2 and bytes after it", dh_spki_of(params, hex("020102ffff")), true},
      {"value 1", dh_spki_of(params, hex("020101")), false},
      {"value p - 1", dh_spki_of(params, p_minus_1), false},
      {"negative value", dh_spki_of(params, hex("0201fe")), false},
      {"no parameters", dh_spki_of({}, hex("020102")), false},
      {"no value", dh_spki_of(params, {}), false},
      {"even prime", dh_spki_of(hex("3006020104020102"), hex("020102")), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Envelope key = parse(c.der, false);
    EXPECT_EQ(key != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
    }
  }
}

// The bare-key forms: each reader takes its own type only and leaves the
// input alone otherwise; the writers leave the caller's reference alone.
TEST(EvpCodec, BareKeySubjectPublicKeyInfo) {
  // The three public-key types use the same round trip, which receives the reader, the writer and
  // the release function as arguments.
  Pkey rsa = ozm_lc_test::load_pem_key(ozm_lc_test::rsa_key_path(2048, 65537));
  Pkey ec(EVP_EC_gen("P-256"));
  Der rsa_der = their_spki(rsa.get()), ec_der = their_spki(ec.get());
  Der dsa_der = read_file(vectors("DER_Serialization/dsa_public_key.der"));
  Der pss_der = read_file(vectors("PKCS8/rsa_pss_2048_pub.der"));
  ASSERT_FALSE(dsa_der.empty());

  // Reads into a fresh *out, replacing what it held, and writes back.
  auto round_trip = [](const Der &der, auto from, auto to, auto release) {
    using Key = std::remove_pointer_t<decltype(from(nullptr, nullptr, 0))>;
    // The added byte shows that a reader stops at the end of the key and moves in there, not to
    // the end of the buffer.
    Der padded = der;
    padded.push_back(0x05);
    const uint8_t *in = padded.data();
    // A null out makes the reader return a new key. The second read passes that key back through
    // &out, which must free it and store the new one; the return value and out are then the same
    // pointer, so a single release is enough.
    Key *out = from(nullptr, &in, static_cast<long>(padded.size()));
    EXPECT_NE(out, nullptr);
    in = padded.data();
    Key *again = from(&out, &in, static_cast<long>(padded.size()));
    EXPECT_EQ(again, out);
    EXPECT_EQ(in, padded.data() + der.size());
    uint8_t *written = nullptr;
    // The length is zero or less on failure, which turns into an empty vector and fails the
    // comparison at the caller.
    int len = to(out, &written);
    Der back(written, written + (len > 0 ? len : 0));
    lc::mem_free(written);
    release(out);
    return back;
  };
  EXPECT_EQ(round_trip(rsa_der, lc::rsa_public_key_from_spki_der_ptr,
                       lc::rsa_public_key_to_spki_der_ptr, lc::rsa_release),
            rsa_der);
  EXPECT_EQ(round_trip(dsa_der, lc::dsa_public_key_from_spki_der_ptr,
                       lc::dsa_public_key_to_spki_der_ptr, lc::dsa_free),
            dsa_der);
  EXPECT_EQ(round_trip(ec_der, lc::ec_key_public_key_from_spki_der_ptr,
                       lc::ec_key_public_key_to_spki_der_ptr, lc::ec_key_release),
            ec_der);
  // RSA-PSS is RSA to the bare reader; written bare it is rsaEncryption.
  const uint8_t *in = pss_der.data();
  lc::RsaKey *pss =
      lc::rsa_public_key_from_spki_der_ptr(nullptr, &in, static_cast<long>(pss_der.size()));
  ASSERT_NE(pss, nullptr);
  uint8_t *written = nullptr;
  int len = lc::rsa_public_key_to_spki_der_ptr(pss, &written);
  ASSERT_GT(len, 0);
  Envelope as_rsa = parse(Der(written, written + len), false);
  lc::mem_free(written);
  ASSERT_NE(as_rsa, nullptr);
  // The bare RSA key does not remember the PSS identifier it was read with, so the envelope made
  // from the written bytes has the plain RSA type.
  EXPECT_EQ(lc::evp_pkey_type(as_rsa.get()), lc::PKEY_TYPE_RSA);
  // The caller's reference survives the writer's temporary envelope.
  written = nullptr;
  EXPECT_GT(lc::rsa_public_key_to_spki_der_ptr(pss, &written), 0);
  lc::mem_free(written);
  lc::rsa_release(pss);

  // Another type's container: null, and *in and *out untouched.
  struct Wrong {
    // The number in reader selects the function to call, since the three return different pointer
    // types and cannot share one function pointer. The results are cast to void * because only
    // null matters here.
    const char *name;
    const Der *der;
    int reader;  // 0 RSA, 1 DSA, 2 EC
  } wrong[] = {{"ec as rsa", &ec_der, 0}, {"rsa as dsa", &rsa_der, 1}, {"dsa as ec", &dsa_der, 2}};
  for (const Wrong &w : wrong) {
    SCOPED_TRACE(w.name);
    in = w.der->data();
    long n = static_cast<long>(w.der->size());
    void *got = w.reader == 0
                    ? static_cast<void *>(lc::rsa_public_key_from_spki_der_ptr(nullptr, &in, n))
                : w.reader == 1
                    ? static_cast<void *>(lc::dsa_public_key_from_spki_der_ptr(nullptr, &in, n))
                    : static_cast<void *>(lc::ec_key_public_key_from_spki_der_ptr(nullptr, &in, n));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(in, w.der->data());
    // The test requires some error without fixing which one.
    EXPECT_NE(last_error(), std::make_pair(0, 0));
  }
  lc::EcKey *keep = nullptr;
  in = ec_der.data();
  // A negative length is refused before the input is looked at: the result is null, in stays where
  // it was and nothing is queued.
  EXPECT_EQ(lc::ec_key_public_key_from_spki_der_ptr(&keep, &in, -1), nullptr);
  EXPECT_EQ(in, ec_der.data());
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  // A null key makes the writers return 0, the value for failure, without touching a key.
  EXPECT_EQ(lc::rsa_public_key_to_spki_der_ptr(nullptr, &written), 0);
  EXPECT_EQ(lc::dsa_public_key_to_spki_der_ptr(nullptr, &written), 0);
  EXPECT_EQ(lc::ec_key_public_key_to_spki_der_ptr(nullptr, &written), 0);
}

}  // namespace

}  // namespace evp_codec_test
