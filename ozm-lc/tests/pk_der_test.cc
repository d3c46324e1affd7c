// The DER forms of RSA keys, DSA keys and parameters and DH parameters:
// byte-equal to the oracle's encodings and read back from them, with the
// refusals; the built-in DH numbers and DH parameter generation.

// The oracle's key records and their DER forms are its older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"

namespace pk_der_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Runs an i2d function with a null output pointer, which makes OpenSSL allocate the buffer; it is
// copied and freed here with OPENSSL_free. A failure gives a length of zero or less and so an
// empty vector. The function type is a template parameter, since the i2d functions differ in their
// argument type.
template <typename T, typename F>
std::vector<uint8_t> oracle_der(T *obj, F i2d) {
  unsigned char *out = nullptr;
  int len = i2d(obj, &out);
  std::vector<uint8_t> v(out, out + (len > 0 ? len : 0));
  OPENSSL_free(out);
  return v;
}

// Takes over a buffer from our encoders: its bytes are copied out and it is released with
// mem_free, so the caller must not use |data| again.
std::vector<uint8_t> own(uint8_t *data, size_t len) {
  std::vector<uint8_t> v(data, data + len);
  mem_free(data);
  return v;
}

TEST(OzmLcRsaDer, MatchesTheOracleBothWays) {
  for (int bits : {2048, 3072}) {
    Pkey oracle = load_pem_key(rsa_key_path(bits, 65537));
    // get1 takes a reference of its own, which RSA_free gives back once both encodings are made;
    // |oracle| keeps the key.
    RSA *rsa = EVP_PKEY_get1_RSA(oracle.get());
    std::vector<uint8_t> priv = oracle_der(rsa, i2d_RSAPrivateKey);
    std::vector<uint8_t> pub = oracle_der(rsa, i2d_RSAPublicKey);
    RSA_free(rsa);
    Rsa key(rsa_private_key_from_der(priv.data(), priv.size()));
    ASSERT_NE(key, nullptr);
    uint8_t *out;
    size_t len;
    ASSERT_TRUE(rsa_private_key_to_der(&out, &len, key.get()));
    // DER allows one encoding of a value, so a correct writer must match the oracle byte for byte.
    EXPECT_EQ(own(out, len), priv);
    // The public form is written from the private key, which holds n and e too.
    ASSERT_TRUE(rsa_public_key_to_der(&out, &len, key.get()));
    EXPECT_EQ(own(out, len), pub);
    Rsa pub_key(rsa_public_key_from_der(pub.data(), pub.size()));
    ASSERT_NE(pub_key, nullptr);
    EXPECT_EQ(rsa_key_kind(pub_key.get()), RSA_KIND_PUBLIC);
    Rsa copy(rsa_private_key_dup(key.get()));
    ASSERT_NE(copy, nullptr);
    // A different pointer with an equal value shows that the copy has numbers of its own, so
    // either key can be freed first.
    EXPECT_NE(copy->d, key->d);
    EXPECT_EQ(BN_cmp(copy->d, key->d), 0);
    // A trailing byte: the whole-range reader refuses, the advancing one
    // stops after the element.
    pub.push_back(0);
    err_queue_clear();
    EXPECT_EQ(rsa_public_key_from_der(pub.data(), pub.size()), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, OZM_RSA_R_BAD_ENCODING));
    const uint8_t *p = pub.data();
    RsaKey *advanced = nullptr;
    // |advanced| is null, so the reader stores the new key there, and moves |p| past the element
    // it read.
    ASSERT_NE(rsa_public_key_from_der_ptr(&advanced, &p, static_cast<long>(pub.size())), nullptr);
    EXPECT_EQ(p, pub.data() + pub.size() - 1);
    // A negative length is refused. The call must leave |p| and the key in |advanced| as they
    // were, since that key is released below.
    EXPECT_EQ(rsa_public_key_from_der_ptr(&advanced, &p, -1), nullptr);
    EXPECT_EQ(p, pub.data() + pub.size() - 1);
    rsa_release(advanced);
  }
}

TEST(OzmLcRsaDer, Refusals) {
  // Each case names the reader to use and the library and reason expected. The input 3003020101, a
  // sequence with the single integer 1, serves both readers: as a public key it has a modulus and
  // no exponent, as a private key it has the version 1.
  struct Case {
    const char *der;
    bool private_key;
    int library, reason;
  } cases[] = {
      // Modulus 0x00 0x41: not minimal.
      {"300702020041020103", false, OZM_ERR_LIB_BN, OZM_BN_R_BAD_ENCODING},
      // Exponent -3.
      {"30070202c00102"
       "01fd",
       false, OZM_ERR_LIB_BN, OZM_BN_R_NEGATIVE_NUMBER},
      {"3003020101", false, OZM_ERR_LIB_RSA, OZM_RSA_R_BAD_ENCODING},
      // Version 1.
      {"3003020101", true, OZM_ERR_LIB_RSA, OZM_RSA_R_BAD_VERSION},
      // n = 15, e = 3: an even modulus would fail, this one fails the
      // consistency of p and q.
      {"301b020100020121020103020107020103020105020101020101020101", true, OZM_ERR_LIB_RSA,
       OZM_RSA_R_BAD_RSA_PARAMETERS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.der);
    std::vector<uint8_t> der = hex(c.der);
    err_queue_clear();
    RsaKey *key = c.private_key ? rsa_private_key_from_der(der.data(), der.size())
                                : rsa_public_key_from_der(der.data(), der.size());
    EXPECT_EQ(key, nullptr);
    bool found = false;
    // The queue is read to its end and searched, since a refusal may leave more than one error and
    // the expected one need not be the first.
    for (uint32_t code; (code = err_get_error()) != 0;) {
      found |= static_cast<int>(err_code_library(code)) == c.library &&
               static_cast<int>(err_code_reason(code)) == c.reason;
    }
    EXPECT_TRUE(found);
  }
  // n and d only, the rest zero: a key without e.
  Pkey oracle = load_pem_key(rsa_key_path(2048, 65537));
  std::vector<Bn> comp = oracle_rsa_components(oracle.get());
  // By its use here comp[0] is n and comp[2] is d; the list follows the field order of the private
  // key sequence.
  Rsa no_e(rsa_new_private_key_no_e(comp[0].get(), comp[2].get()));
  ASSERT_NE(no_e, nullptr);
  Rsa full = rsa_from_components(comp);
  uint8_t *out;
  size_t len;
  ASSERT_TRUE(rsa_private_key_to_der(&out, &len, full.get()));
  std::vector<uint8_t> der = own(out, len);
  // Rebuild the sequence with zeros in place of e, p, q, dmp1, dmq1, iqmp.
  CBB cbb, seq;
  ASSERT_TRUE(cbb_init_growable(&cbb, 0));
  ASSERT_TRUE(cbb_open_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  // The version, which must be 0 for the reader to go on.
  cbb_append_asn1_uint64(&seq, 0);
  Bn zero = bn_from_text("0");
  // The order is that of the RSAPrivateKey sequence: n, e, d, p, q, dmp1, dmq1, iqmp. A zero
  // stands for each value the key does not have.
  for (const BigNum *b : {comp[0].get(), zero.get(), comp[2].get(), zero.get(), zero.get(),
                          zero.get(), zero.get(), zero.get()}) {
    asn1_write_bn_integer(&seq, b);
  }
  ASSERT_TRUE(cbb_finish(&cbb, &out, &len));
  der = own(out, len);
  Rsa parsed(rsa_private_key_from_der(der.data(), der.size()));
  ASSERT_NE(parsed, nullptr);
  // The reader takes the zero exponent as absent: |e| is null and the flag tells later code so.
  EXPECT_TRUE(parsed->flags & RSA_KEY_NO_PUBLIC_EXPONENT);
  EXPECT_EQ(parsed->e, nullptr);
  EXPECT_EQ(rsa_key_kind(parsed.get()), RSA_KIND_PRIVATE_NO_E);
  err_queue_clear();
  // Such a key can be read but not written back, because the writer needs every field.
  EXPECT_FALSE(rsa_private_key_to_der(&out, &len, parsed.get()));
  // Declarators are evaluated left to right, so |first| is the older error: the cause, followed by
  // the general encoding error.
  uint32_t first = err_get_error(), second = err_get_error();
  EXPECT_EQ(err_code_reason(first), static_cast<uint32_t>(OZM_RSA_R_VALUE_MISSING));
  EXPECT_EQ(err_code_reason(second), static_cast<uint32_t>(OZM_RSA_R_ENCODE_ERROR));
}

// Builds the oracle's key from ours. The set0 calls take ownership of what they are given, so each
// number goes in through its own to_openssl call and is not freed here. Without a public value the
// result holds parameters alone.
DSA *oracle_dsa(const DsaKey *dsa) {
  DSA *o = DSA_new();
  DSA_set0_pqg(o, to_openssl(dsa->p), to_openssl(dsa->q), to_openssl(dsa->g));
  if (dsa->pub_key != nullptr) {
    DSA_set0_key(o, to_openssl(dsa->pub_key), dsa->priv_key ? to_openssl(dsa->priv_key) : nullptr);
  }
  return o;
}

TEST(OzmLcDsaDer, MatchesTheOracleAndRefusesBadForms) {
  DsaKey *dsa = dsa_new();
  ASSERT_TRUE(dsa_generate_parameters(dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(dsa_generate_key(dsa));
  DSA *o = oracle_dsa(dsa);
  // The three forms share the signatures of their writers and readers, so a single loop can cover
  // them.
  struct Form {
    const char *name;
    std::vector<uint8_t> theirs;
    int (*to_der)(const DsaKey *, uint8_t **);
    DsaKey *(*from_der)(DsaKey **, const uint8_t **, long);
  } forms[] = {
      {"private", oracle_der(o, i2d_DSAPrivateKey), dsa_private_key_to_der,
       dsa_private_key_from_der},
      {"public", oracle_der(o, i2d_DSAPublicKey), dsa_public_key_to_der, dsa_public_key_from_der},
      {"parameters", oracle_der(o, i2d_DSAparams), dsa_parameters_to_der, dsa_parameters_from_der},
  };
  // The table has already copied the three encodings, so the oracle's key is no longer needed.
  DSA_free(o);
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    uint8_t *out = nullptr;
    int len = f.to_der(dsa, &out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(own(out, static_cast<size_t>(len)), f.theirs);
    const uint8_t *p = f.theirs.data();
    DsaKey *back = f.from_der(nullptr, &p, static_cast<long>(f.theirs.size()));
    ASSERT_NE(back, nullptr);
    // The reader must use up the whole input, leaving |p| at its end.
    EXPECT_EQ(p, f.theirs.data() + f.theirs.size());
    EXPECT_EQ(BN_cmp(back->p, dsa->p), 0);
    dsa_free(back);
    p = f.theirs.data();
    // A refused call must neither replace nor free the key it is given, and must not move |p|;
    // |dsa| is still in use afterwards.
    DsaKey *kept = dsa;
    EXPECT_EQ(f.from_der(&kept, &p, -1), nullptr);
    EXPECT_EQ(kept, dsa);
    EXPECT_EQ(p, f.theirs.data());
  }
  // Version 1, a 512-bit q, trailing bytes inside, a public value of 0.
  auto only_reason = [](std::vector<uint8_t> der, DsaKey *(*parse)(CBS *), int reason) {
    CBS cbs;
    cbs_init(&cbs, der.data(), der.size());
    err_queue_clear();
    EXPECT_EQ(parse(&cbs), nullptr);
    EXPECT_EQ(err_code_reason(err_get_error()), static_cast<uint32_t>(reason));
    EXPECT_EQ(err_get_error(), 0u) << "one reason only";
  };
  // Builds a sequence of integers: a version in front unless |version| is negative, then the
  // fields, then an extra integer 7 if |trailing| is set.
  auto seq = [](std::initializer_list<const BigNum *> fields, int version, bool trailing) {
    CBB cbb, s;
    cbb_init_growable(&cbb, 0);
    cbb_open_asn1(&cbb, &s, CBS_ASN1_SEQUENCE);
    if (version >= 0) cbb_append_asn1_uint64(&s, static_cast<uint64_t>(version));
    for (const BigNum *b : fields) asn1_write_bn_integer(&s, b);
    if (trailing) cbb_append_asn1_uint64(&s, 7);
    uint8_t *out;
    size_t len;
    cbb_finish(&cbb, &out, &len);
    return own(out, len);
  };
  only_reason(seq({dsa->p, dsa->q, dsa->g, dsa->pub_key, dsa->priv_key}, 1, false),
              dsa_parse_private_key, OZM_DSA_R_BAD_VERSION);
  Bn q512 = new_bn();
  // q becomes 2^511 + 1, an odd number of exactly 512 bits.
  bn_set_bit(q512.get(), 511);
  bn_set_bit(q512.get(), 0);
  only_reason(seq({dsa->p, q512.get(), dsa->g}, -1, false), dsa_parse_parameters,
              OZM_DSA_R_BAD_Q_VALUE);
  only_reason(seq({dsa->p, dsa->q, dsa->g}, -1, true), dsa_parse_parameters,
              OZM_DSA_R_DECODE_ERROR);
  Bn zero = bn_from_text("0");
  // A DSA public key starts with the public value and then has p, q and g, so the zero stands in
  // the first place.
  only_reason(seq({zero.get(), dsa->p, dsa->q, dsa->g}, -1, false), dsa_parse_public_key,
              OZM_DSA_R_INVALID_PARAMETERS);
  dsa_free(dsa);
}

struct DhFree {
  void operator()(DhKey *dh) const { dh_release(dh); }
};
using Dh = std::unique_ptr<DhKey, DhFree>;

// A negative length from the writer means failure and gives an empty vector, which cannot equal a
// real encoding.
std::vector<uint8_t> our_dh_der(const DhKey *dh) {
  uint8_t *out = nullptr;
  int len = dh_parameters_to_der(dh, &out);
  if (len < 0) return {};
  return own(out, static_cast<size_t>(len));
}

TEST(OzmLcDhDer, ParametersMatchTheOracle) {
  Dh ffdhe(dh_ffdhe2048());
  // Zero means that no length is set, and the optional third integer is then left out; 225 has it
  // written.
  for (uint32_t length : {0u, 225u}) {
    SCOPED_TRACE(length);
    DH *o = DH_new();
    DH_set0_pqg(o, to_openssl(ffdhe->p), nullptr, to_openssl(ffdhe->g));
    // The oracle is left untouched for zero while ours is set to zero explicitly, so equal bytes
    // show that both leave the field out.
    if (length != 0) DH_set_length(o, length);
    std::vector<uint8_t> theirs = oracle_der(o, i2d_DHparams);
    DH_free(o);
    Dh ours(dh_alloc());
    // dh_set_params takes ownership of the numbers, so it is given clones and |ffdhe| keeps its
    // own.
    dh_set_params(ours.get(), bn_clone(ffdhe->p), nullptr, bn_clone(ffdhe->g));
    dh_set_private_length(ours.get(), length);
    EXPECT_EQ(our_dh_der(ours.get()), theirs);
    const uint8_t *p = theirs.data();
    Dh back(dh_parameters_from_der(nullptr, &p, static_cast<long>(theirs.size())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->priv_length, length);
    EXPECT_EQ(our_dh_der(back.get()), theirs);
  }
  // The largest length goes through unchanged.
  Dh longest(dh_alloc());
  dh_set_params(longest.get(), bn_clone(ffdhe->p), nullptr, bn_clone(ffdhe->g));
  // 2^32 - 1 is the most the 32-bit field holds. Its top bit is set, so DER puts a zero byte in
  // front: 02 05 00 FF FF FF FF.
  dh_set_private_length(longest.get(), 0xFFFFFFFFu);
  std::vector<uint8_t> der = our_dh_der(longest.get());
  const uint8_t *p = der.data();
  Dh back(dh_parameters_from_der(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->priv_length, 0xFFFFFFFFu);
  EXPECT_EQ(our_dh_der(back.get()), der);
  // A length of 2^32 and an even p are refused.
  CBB cbb, seq;
  cbb_init_growable(&cbb, 0);
  cbb_open_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  asn1_write_bn_integer(&seq, ffdhe->p);
  asn1_write_bn_integer(&seq, ffdhe->g);
  // One more than the largest length, and so too wide for the field; the sequence is otherwise
  // well formed.
  cbb_append_asn1_uint64(&seq, 1ull << 32);
  uint8_t *out;
  size_t len;
  cbb_finish(&cbb, &out, &len);
  der = own(out, len);
  CBS cbs;
  cbs_init(&cbs, der.data(), der.size());
  err_queue_clear();
  EXPECT_EQ(dh_parse_parameters(&cbs), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DH, OZM_DH_R_DECODE_ERROR));
  // A sequence of two integers, p = 2 and g = 2.
  std::vector<uint8_t> even = hex("3006020102020102");
  cbs_init(&cbs, even.data(), even.size());
  // The queue is not cleared before this call, so the two codes read next count on its being empty
  // here.
  EXPECT_EQ(dh_parse_parameters(&cbs), nullptr);
  // The cause comes first, then the general decoding error added after it.
  uint32_t first = err_get_error(), second = err_get_error();
  EXPECT_EQ(err_code_reason(first), static_cast<uint32_t>(OZM_DH_R_INVALID_PARAMETERS));
  EXPECT_EQ(err_code_reason(second), static_cast<uint32_t>(OZM_DH_R_DECODE_ERROR));
}

TEST(OzmLcDhDer, BuiltInNumbersAreTheOraclesNumbers) {
  // Pairs each of our functions with the oracle's. Given null, both return a new number that the
  // caller has to free.
  struct Prime {
    BigNum *(*ours)(BigNum *);
    BIGNUM *(*theirs)(BIGNUM *);
  } primes[] = {{bn_rfc3526_prime_1536, BN_get_rfc3526_prime_1536},
                {bn_rfc3526_prime_2048, BN_get_rfc3526_prime_2048},
                {bn_rfc3526_prime_3072, BN_get_rfc3526_prime_3072},
                {bn_rfc3526_prime_4096, BN_get_rfc3526_prime_4096},
                {bn_rfc3526_prime_6144, BN_get_rfc3526_prime_6144},
                {bn_rfc3526_prime_8192, BN_get_rfc3526_prime_8192}};
  for (const Prime &p : primes) {
    Bn ours(p.ours(nullptr));
    BIGNUM *theirs = p.theirs(nullptr);
    // The converted number is a temporary that lives until the end of this statement, which is
    // long enough for the comparison.
    EXPECT_EQ(BN_cmp(ours.get(), from_openssl(theirs).get()), 0);
    BN_free(theirs);
  }
  Dh group(dh_rfc5114_2048_256());
  DH *theirs = DH_get_2048_256();
  EXPECT_EQ(BN_cmp(group->p, from_openssl(DH_get0_p(theirs)).get()), 0);
  EXPECT_EQ(BN_cmp(group->q, from_openssl(DH_get0_q(theirs)).get()), 0);
  EXPECT_EQ(BN_cmp(group->g, from_openssl(DH_get0_g(theirs)).get()), 0);
  DH_free(theirs);
}

TEST(OzmLcDhDer, Rfc5114Agreement) {
  auto records = read_rsp(std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/DH/RFC5114.txt", "Result");
  ASSERT_EQ(records.size(), 3u);
  for (const auto &r : records) {
    Dh dh(dh_alloc());
    // The records hold hex digits without a prefix, so one is added. The number is released from
    // its owner because the set functions take it over; |peer| below takes ownership for itself.
    auto h = [&](const char *name) { return bn_from_text(("0x" + r.at(name)).c_str()).release(); };
    ASSERT_TRUE(dh_set_params(dh.get(), h("P"), h("Q"), h("G")));
    // Our private value goes in without a public one; the agreement needs x and the peer's value.
    dh_set_keys(dh.get(), nullptr, h("XstatCAVS"));
    Bn peer(h("YstatIUT"));
    // The buffer has the full size of p. The padded form always fills it, so a Z with leading zero
    // bytes still matches the file.
    std::vector<uint8_t> z(static_cast<size_t>(DH_size(dh.get())));
    ASSERT_EQ(dh_compute_key_padded(z.data(), peer.get(), dh.get()), DH_size(dh.get()));
    EXPECT_EQ(to_hex(z), to_hex(hex(r.at("Z"))));
  }
}

// The FFC static key-agreement validity file: every record's verdict follows
// from our public-value check, g^x and the padded agreement, and the
// passing ones (leading zero nibble included) give the file's Z both ways.
TEST(OzmLcDhDer, FfcKasValidityFile) {
  auto records = read_rsp(std::string(OZM_LC_VECTORS_DIR) +
                              "/asymmetric/DH/KASValidityTest_FFCStatic_NOKC_ZZOnly_resp.fax",
                          "Result");
  ASSERT_EQ(records.size(), 72u);
  Pool pool = new_pool();
  std::map<char, int> seen;
  for (const auto &r : records) {
    // Here the helper returns an owner, since some numbers are only looked at; release() is called
    // where one is handed over.
    auto h = [&](const char *name) { return bn_from_text(("0x" + r.at(name)).c_str()); };
    Dh dh(dh_alloc());
    ASSERT_TRUE(dh_set_params(dh.get(), h("P").release(), h("Q").release(), h("G").release()));
    Bn x_cavs = h("XstatCAVS"), y_cavs = h("YstatCAVS"), x_iut = h("XstatIUT"),
       y_iut = h("YstatIUT");
    const std::string &result = r.at("Result");
    // The verdict is the character after the bracket, so 10 and 1 both give '1' and are told apart
    // in the switch. Without a bracket, npos + 1 wraps to 0 and the first character is taken.
    const char code = result.at(result.find('(') + 1);
    seen[code]++;
    // A value that no successful check should leave, so a call that does not write its flags
    // cannot look like a pass with 0.
    int cavs_flags = -1, iut_flags = -1;
    // The return value says that the check ran; what it found is in the flags, and 0 means nothing
    // against the value.
    ASSERT_TRUE(dh_check_public(dh.get(), y_cavs.get(), &cavs_flags));
    ASSERT_TRUE(dh_check_public(dh.get(), y_iut.get(), &iut_flags));
    Bn gx = new_bn();
    // g^x mod p must be the public value Y, or the two halves do not belong together. This has to
    // come before |x_iut| is released to the key below.
    ASSERT_TRUE(bn_mod_exp(gx.get(), dh->g, x_iut.get(), dh->p, pool.get()));
    const bool key_pair_holds = BN_cmp(gx.get(), y_iut.get()) == 0;
    std::vector<uint8_t> z(static_cast<size_t>(DH_size(dh.get())));
    dh_set_keys(dh.get(), nullptr, x_iut.release());
    const int len = dh_compute_key_padded(z.data(), y_cavs.get(), dh.get());
    // The agreement is expected to fail for some records; its errors are dropped so that they do
    // not pile up over the file.
    err_queue_clear();
    // The length is tested first, so the buffer is not compared when the agreement failed.
    const bool z_equal = len == DH_size(dh.get()) && to_hex(z) == to_hex(hex(r.at("Z")));
    switch (code) {
      case '0':  // correct
      case '1':  // "10": Z has a leading zero nibble
        // Records that must pass: 0, and 10, which shares the case with 1.
        if (result.find("(10") != std::string::npos || code == '0') {
          EXPECT_EQ(cavs_flags, 0) << result;
          EXPECT_EQ(iut_flags, 0) << result;
          EXPECT_TRUE(key_pair_holds) << result;
          EXPECT_TRUE(z_equal) << result;
          // The other side's agreement gives the same Z.
          Dh other(dh_alloc());
          // The numbers are read from the record again, because |dh| already owns the first set.
          ASSERT_TRUE(
              dh_set_params(other.get(), h("P").release(), h("Q").release(), h("G").release()));
          dh_set_keys(other.get(), nullptr, x_cavs.release());
          std::vector<uint8_t> z2(z.size());
          // Both sides reach g^(x y) mod p, so swapping the roles has to give the same bytes.
          EXPECT_EQ(dh_compute_key_padded(z2.data(), y_iut.get(), other.get()),
                    static_cast<int>(z2.size()));
          EXPECT_EQ(z2, z) << result;
        } else {  // "1": the CAVS public value fails the check
          EXPECT_NE(cavs_flags, 0) << result;
          EXPECT_EQ(len, -1) << "agreement with a refused peer value";
        }
        break;
      // Our side's own public value is outside the allowed range or group, and the check has to
      // report it.
      case '3':
        EXPECT_NE(iut_flags, 0) << result;
        break;
      // The public value does not belong to the private one, which the comparison with g^x shows.
      case '4':
        EXPECT_FALSE(key_pair_holds) << result;
        break;
      // The agreement itself succeeds at full length, and the difference lies in the Z of the
      // file.
      case '5':
        EXPECT_FALSE(z_equal) << result;
        EXPECT_EQ(len, DH_size(dh.get()));
        break;
      default:
        ADD_FAILURE() << "unknown verdict " << result;
    }
  }
  // Makes sure that the file exercised each branch; a code that never came up would otherwise go
  // unnoticed.
  EXPECT_EQ(seen.size(), 5u) << "codes 0, 1 (and 10), 3, 4 and 5";
}

// The RFC 3526 vector file lists our built-in primes and generator 2.
TEST(OzmLcDhDer, Rfc3526VectorFile) {
  auto records = read_rsp(std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/DH/rfc3526.txt", "G");
  // The order has to follow the records of the file, by rising size, because they are matched by
  // index.
  BigNum *(*const ours[])(BigNum *) = {bn_rfc3526_prime_1536, bn_rfc3526_prime_2048,
                                       bn_rfc3526_prime_3072, bn_rfc3526_prime_4096,
                                       bn_rfc3526_prime_6144, bn_rfc3526_prime_8192};
  // Guards the loop below, which indexes the six functions by record number.
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < records.size(); i++) {
    Bn p(ours[i](nullptr));
    Bn want = bn_from_text(("0x" + records[i].at("P")).c_str());
    EXPECT_EQ(BN_cmp(p.get(), want.get()), 0) << BN_num_bits(want.get());
    // Compared as the text in the file, not as a number.
    EXPECT_EQ(records[i].at("G"), "2");
  }
}

namespace {

// |der| in a file of the test's temporary directory, armoured as PEM with
// |label| (the command reads parameters only so) and checked by the command
// line's parameter check; returns its output, or the exit code and output.
std::string command_line_check(const std::vector<uint8_t> &der, const std::string &label) {
  const std::string path = testing::TempDir() + "params.der";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  fwrite(der.data(), 1, der.size(), f);
  fclose(f);
  int status = -1;
  // The braces join the header line, the base64 body and the footer into one stream. The status of
  // a shell pipeline is that of its last command, here the parameter check, and 2>&1 brings its
  // messages into |out|.
  std::string out = run_command("{ echo '-----BEGIN " + label + "-----'; openssl base64 -in '" +
                                    path + "'; echo '-----END " + label +
                                    "-----'; } | openssl pkeyparam -check -noout 2>&1",
                                &status);
  remove(path.c_str());
  // The prefix lets a caller tell a refusal from accepted output with one string comparison.
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

template <typename Key>
std::vector<uint8_t> der_with(int (*write)(CBB *, const Key *), const Key *key) {
  CBB cbb;
  uint8_t *out = nullptr;
  size_t len = 0;
  std::vector<uint8_t> der;
  // The steps are chained so that the first failure stops the rest; the result is then empty,
  // which callers test with ASSERT_FALSE. On success the bytes are copied before the buffer is
  // freed.
  if (cbb_init_growable(&cbb, 0) && write(&cbb, key) && cbb_finish(&cbb, &out, &len)) {
    der.assign(out, out + len);
  }
  mem_free(out);
  return der;
}

struct DsaFree {
  void operator()(DsaKey *dsa) const { dsa_free(dsa); }
};

}  // namespace

// Parameters we generate pass the command line's check.
TEST(OzmLcDhDer, GeneratedParametersPassTheCommandLineCheck) {
  std::unique_ptr<DsaKey, DsaFree> dsa(dsa_new());
  // The sizes here and below are small, which keeps the search for primes short.
  ASSERT_TRUE(dsa_generate_parameters(dsa.get(), 1024, nullptr, 0, nullptr, nullptr, nullptr));
  std::vector<uint8_t> der = der_with(dsa_write_parameters, static_cast<const DsaKey *>(dsa.get()));
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(command_line_check(der, "DSA PARAMETERS"), "Parameters are valid\n");
  Dh dh(dh_alloc());
  ASSERT_TRUE(dh_generate_parameters(dh.get(), 512, 2, nullptr));
  der = der_with(dh_write_parameters, static_cast<const DhKey *>(dh.get()));
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(command_line_check(der, "DH PARAMETERS"), "Parameters are valid\n");
  // A broken generator is caught there too, so the check is not blind.
  bn_set_word(dh->g, 1);
  der = der_with(dh_write_parameters, static_cast<const DhKey *>(dh.get()));
  const std::string refused = command_line_check(der, "DH PARAMETERS");
  // rfind with position 0 can match at the start alone, so this is a test for the prefix.
  EXPECT_EQ(refused.rfind("exit 1: ", 0), 0u) << refused;
}

TEST(OzmLcDhDer, ParameterGeneration) {
  Dh dh(dh_alloc());
  ASSERT_TRUE(dh_generate_parameters(dh.get(), 256, 2, nullptr));
  EXPECT_EQ(BN_num_bits(dh->p), 256u);
  // For generator 2 the prime is 11 mod 24, so p = 24 k + 11 and (p - 1) / 2 = 12 k + 5, which is
  // divisible by neither 2 nor 3. The prime 59 is an example: 59 = 2 * 24 + 11, and 29 is prime as
  // well.
  EXPECT_EQ(bn_mod_word(dh->p, 24), 11u);
  int flags = -1;
  ASSERT_TRUE(dh_check(dh.get(), &flags));
  EXPECT_EQ(flags, 0) << "a safe prime";
  DH *o = DH_new();
  DH_set0_pqg(o, to_openssl(dh->p), nullptr, to_openssl(dh->g));
  int codes = -1;
  EXPECT_EQ(DH_check(o, &codes), 1);
  EXPECT_EQ(codes & ~DH_MODULUS_TOO_SMALL, 0) << "only the size is below the oracle's taste";
  DH_free(o);
  err_queue_clear();
  // A generator of 1 is refused with two errors: the reason itself, then one that carries the
  // number of the BN library in place of a reason.
  EXPECT_FALSE(dh_generate_parameters(dh.get(), 256, 1, nullptr));
  uint32_t first = err_get_error(), second = err_get_error();
  EXPECT_EQ(err_code_reason(first), static_cast<uint32_t>(OZM_DH_R_BAD_GENERATOR));
  EXPECT_EQ(err_code_reason(second), static_cast<uint32_t>(OZM_ERR_LIB_BN));
  // A size over the limit is refused with a single error, as the empty queue below confirms.
  EXPECT_FALSE(dh_generate_parameters(dh.get(), 10001, 2, nullptr));
  EXPECT_EQ(err_code_reason(err_get_error()), static_cast<uint32_t>(OZM_DH_R_MODULUS_TOO_LARGE));
  EXPECT_EQ(err_get_error(), 0u);
  // Copied after the two refused calls, so |dh| must still hold usable parameters. The copy has
  // the same p in a number of its own.
  Dh copy(dh_dup_parameters(dh.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(BN_cmp(copy->p, dh->p), 0);
  EXPECT_NE(copy->p, dh->p);
}

}  // namespace

}  // namespace pk_der_test
