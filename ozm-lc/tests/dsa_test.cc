// DSA: FIPS 186-2 parameter generation reproducing the NIST seeds, NIST
// signature vectors, signatures crossed with the oracle, the component
// check, the signature DER form and the refusals.

// DSA keys of the oracle come from its older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace dsa_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

struct DsaFree {
  void operator()(DsaKey *dsa) const { dsa_free(dsa); }
};
using Dsa = std::unique_ptr<DsaKey, DsaFree>;
struct SigFree {
  void operator()(DsaSig *sig) const { dsa_sig_free(sig); }
};
using Sig = std::unique_ptr<DsaSig, SigFree>;

Bn hex_bn(const std::string &text) {
  return bn_from_text(("0x" + text).c_str());
}

std::string dsa_vectors(const char *name) {
  return std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/DSA/" + name;
}

const DigestMethod *md_of_section(const std::string &mod) {
  if (mod.find("SHA-224") != std::string::npos) return digest_sha224();
  if (mod.find("SHA-256") != std::string::npos) return digest_sha256();
  if (mod.find("SHA-384") != std::string::npos) return digest_sha384();
  if (mod.find("SHA-512") != std::string::npos) return digest_sha512();
  return digest_sha1();
}

std::vector<uint8_t> digest_of(const DigestMethod *md, const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> out(64);
  unsigned len;
  digest_oneshot(msg.data(), msg.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

Dsa key_of(const std::map<std::string, std::string> &r) {
  Dsa dsa(dsa_new());
  EXPECT_TRUE(dsa_set0_pqg(dsa.get(), hex_bn(r.at("P")).release(), hex_bn(r.at("Q")).release(),
                           hex_bn(r.at("G")).release()));
  EXPECT_TRUE(dsa_set0_key(dsa.get(), hex_bn(r.at("Y")).release(), nullptr));
  return dsa;
}

TEST(OzmLcDsa, ParameterGenerationReproducesTheNistSeeds) {
  auto records = read_rsp(dsa_vectors("FIPS_186-2/PQGGen.rsp"), "H");
  ASSERT_EQ(records.size(), 5u);
  for (const auto &r : records) {
    SCOPED_TRACE(r.at("Seed"));
    std::vector<uint8_t> seed = hex(r.at("Seed"));
    Dsa dsa(dsa_new());
    int counter = -1;
    unsigned long h = 0;
    ASSERT_TRUE(
        dsa_generate_parameters(dsa.get(), 1024, seed.data(), seed.size(), &counter, &h, nullptr));
    EXPECT_EQ(BN_cmp(dsa->p, hex_bn(r.at("P")).get()), 0);
    EXPECT_EQ(BN_cmp(dsa->q, hex_bn(r.at("Q")).get()), 0);
    EXPECT_EQ(BN_cmp(dsa->g, hex_bn(r.at("G")).get()), 0);
    EXPECT_EQ(counter, std::stoi(r.at("c")));
    EXPECT_EQ(h, std::stoul(r.at("H"), nullptr, 16));
  }
}

TEST(OzmLcDsa, ParameterGenerationSizesAndRefusals) {
  Dsa dsa(dsa_new());
  ASSERT_TRUE(dsa_generate_parameters(dsa.get(), 1000, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_num_bits(dsa->p), 1024u);
  EXPECT_EQ(BN_num_bits(dsa->q), 160u);
  EXPECT_TRUE(dsa_check_components(dsa.get()));
  err_queue_clear();
  EXPECT_FALSE(dsa_generate_parameters(dsa.get(), 10001, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DSA, OZM_DSA_R_INVALID_PARAMETERS));
  uint8_t short_seed[19] = {1};
  EXPECT_FALSE(dsa_generate_parameters(dsa.get(), 1024, short_seed, sizeof(short_seed), nullptr,
                                       nullptr, nullptr));
  EXPECT_EQ(err_peek_newest(), 0u) << "a short seed records nothing";
}

TEST(OzmLcDsa, NistSignatureVerification) {
  for (const char *file : {"FIPS_186-2/SigVer.rsp", "FIPS_186-3/SigVer.rsp"}) {
    auto records = read_rsp(dsa_vectors(file), "Result");
    ASSERT_GE(records.size(), 15u) << file;
    for (const auto &r : records) {
      SCOPED_TRACE(r.at("mod") + " " + r.at("R"));
      Dsa dsa = key_of(r);
      std::vector<uint8_t> digest = digest_of(md_of_section(r.at("mod")), hex(r.at("Msg")));
      Sig sig(dsa_sig_new());
      dsa_sig_set0(sig.get(), hex_bn(r.at("R")).release(), hex_bn(r.at("S")).release());
      EXPECT_EQ(dsa_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()),
                r.at("Result")[0] == 'P' ? 1 : 0);
    }
  }
  err_queue_clear();
}

TEST(OzmLcDsa, NistSignaturesVerifyAndOurOwnToo) {
  auto records = read_rsp(dsa_vectors("FIPS_186-3/SigGen.rsp"), "S");
  ASSERT_EQ(records.size(), 300u);
  for (size_t i = 0; i < records.size(); i++) {
    const auto &r = records[i];
    Dsa dsa = key_of(r);
    std::vector<uint8_t> digest = digest_of(md_of_section(r.at("mod")), hex(r.at("Msg")));
    Sig sig(dsa_sig_new());
    dsa_sig_set0(sig.get(), hex_bn(r.at("R")).release(), hex_bn(r.at("S")).release());
    ASSERT_EQ(dsa_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 1) << r.at("mod");
  }
  // Fresh keys over the 186-2 groups: our signatures verify.
  for (const auto &r : read_rsp(dsa_vectors("FIPS_186-2/SigGen.rsp"), "S")) {
    Dsa dsa = key_of(r);
    ASSERT_TRUE(dsa_generate_key(dsa.get()));
    std::vector<uint8_t> digest = digest_of(digest_sha1(), hex(r.at("Msg")));
    std::vector<uint8_t> der(static_cast<size_t>(dsa_size(dsa.get())));
    unsigned len;
    ASSERT_TRUE(dsa_sign(0, digest.data(), digest.size(), der.data(), &len, dsa.get()));
    EXPECT_EQ(dsa_verify(0, digest.data(), digest.size(), der.data(), len, dsa.get()), 1);
    digest[0] ^= 1;
    EXPECT_EQ(dsa_verify(0, digest.data(), digest.size(), der.data(), len, dsa.get()), 0);
  }
}

EVP_PKEY *oracle_key(const DsaKey *dsa) {
  DSA *o = DSA_new();
  DSA_set0_pqg(o, to_openssl(dsa->p), to_openssl(dsa->q), to_openssl(dsa->g));
  DSA_set0_key(o, to_openssl(dsa->pub_key), dsa->priv_key ? to_openssl(dsa->priv_key) : nullptr);
  EVP_PKEY *key = EVP_PKEY_new();
  EVP_PKEY_set1_DSA(key, o);
  DSA_free(o);
  return key;
}

TEST(OzmLcDsa, SignaturesCrossWithTheOracle) {
  // One 2,048-bit group with a 256-bit q from the NIST file, a fresh key.
  auto records = read_rsp(dsa_vectors("FIPS_186-3/SigGen.rsp"), "S");
  const std::map<std::string, std::string> *group = nullptr;
  for (const auto &r : records) {
    if (r.at("mod") == "L=2048, N=256, SHA-256") group = &r;
  }
  ASSERT_NE(group, nullptr);
  Dsa dsa(dsa_new());
  dsa_set0_pqg(dsa.get(), hex_bn(group->at("P")).release(), hex_bn(group->at("Q")).release(),
               hex_bn(group->at("G")).release());
  ASSERT_TRUE(dsa_generate_key(dsa.get()));
  EVP_PKEY *key = oracle_key(dsa.get());
  for (int i = 0; i < 4; i++) {
    std::vector<uint8_t> digest = digest_of(digest_sha256(), {static_cast<uint8_t>(i)});
    std::vector<uint8_t> ours(static_cast<size_t>(dsa_size(dsa.get())));
    unsigned len;
    ASSERT_TRUE(dsa_sign(0, digest.data(), 32, ours.data(), &len, dsa.get()));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, ours.data(), len, digest.data(), 32), 1);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::vector<uint8_t> theirs(128);
    size_t theirs_len = theirs.size();
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_sign(ctx, theirs.data(), &theirs_len, digest.data(), 32), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(dsa_verify(0, digest.data(), 32, theirs.data(), theirs_len, dsa.get()), 1);
  }
  EVP_PKEY_free(key);
}

namespace {

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

}  // namespace

// Our key, written as a DSAPrivateKey, signs and verifies with the command
// line's key-operation tool both ways; a damaged signature is refused there.
TEST(OzmLcDsa, SignaturesCrossWithTheCommandLine) {
  auto records = read_rsp(dsa_vectors("FIPS_186-3/SigGen.rsp"), "S");
  const std::map<std::string, std::string> *group = nullptr;
  for (const auto &r : records) {
    if (r.at("mod") == "L=2048, N=224, SHA-224") group = &r;
  }
  ASSERT_NE(group, nullptr);
  Dsa dsa(dsa_new());
  dsa_set0_pqg(dsa.get(), hex_bn(group->at("P")).release(), hex_bn(group->at("Q")).release(),
               hex_bn(group->at("G")).release());
  ASSERT_TRUE(dsa_generate_key(dsa.get()));
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(cbb_init_growable(&cbb, 0));
  ASSERT_TRUE(dsa_write_private_key(&cbb, dsa.get()));
  ASSERT_TRUE(cbb_finish(&cbb, &der, &der_len));
  const std::string dir = testing::TempDir();
  write_bytes(dir + "dsa_key.der", std::vector<uint8_t>(der, der + der_len));
  mem_free(der);
  int status = -1;
  run_command("{ echo '-----BEGIN DSA PRIVATE KEY-----'; openssl base64 -in '" + dir +
                  "dsa_key.der'; echo '-----END DSA PRIVATE KEY-----'; } > '" + dir +
                  "dsa_key.pem'",
              &status);
  ASSERT_EQ(status, 0);
  const std::string key = " -inkey '" + dir + "dsa_key.pem' -in '" + dir + "dsa_digest'";
  std::vector<uint8_t> digest = digest_of(digest_sha224(), {7, 7, 7});
  write_bytes(dir + "dsa_digest", digest);
  // Theirs, verified by us.
  std::string out =
      run_command("openssl pkeyutl -sign" + key + " -out '" + dir + "dsa_theirs' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<uint8_t> theirs = read_bytes(dir + "dsa_theirs");
  EXPECT_EQ(dsa_verify(0, digest.data(), digest.size(), theirs.data(), theirs.size(), dsa.get()),
            1);
  // Ours, verified there; then with one bit flipped.
  std::vector<uint8_t> ours(static_cast<size_t>(dsa_size(dsa.get())));
  unsigned len = 0;
  ASSERT_TRUE(dsa_sign(0, digest.data(), digest.size(), ours.data(), &len, dsa.get()));
  ours.resize(len);
  write_bytes(dir + "dsa_ours", ours);
  out = run_command("openssl pkeyutl -verify" + key + " -sigfile '" + dir + "dsa_ours' 2>&1",
                    &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
  ours[ours.size() - 3] ^= 0x10;
  write_bytes(dir + "dsa_ours", ours);
  out = run_command("openssl pkeyutl -verify" + key + " -sigfile '" + dir + "dsa_ours' 2>&1",
                    &status);
  EXPECT_NE(status, 0) << out;
  for (const char *f : {"dsa_key.der", "dsa_key.pem", "dsa_digest", "dsa_theirs", "dsa_ours"}) {
    remove((dir + f).c_str());
  }
}

TEST(OzmLcDsa, ComponentCheck) {
  auto records = read_rsp(dsa_vectors("FIPS_186-3/SigGen.rsp"), "S");
  const auto &r = records[0];  // L = 1024, N = 160
  Bn p = hex_bn(r.at("P")), q = hex_bn(r.at("Q")), g = hex_bn(r.at("G"));
  Bn q192 = bn_from_text("0xfffffffffffffffffffffffffffffffffffffffffffffffd");
  struct Case {
    const char *name;
    const BigNum *p, *q, *g;
    int reason;
  } cases[] = {{"sound", p.get(), q.get(), g.get(), 0},
               {"missing g", p.get(), q.get(), nullptr, OZM_DSA_R_MISSING_PARAMETERS},
               {"g = p", p.get(), q.get(), p.get(), OZM_DSA_R_INVALID_PARAMETERS},
               {"q = p", p.get(), p.get(), g.get(), OZM_DSA_R_INVALID_PARAMETERS},
               {"192-bit q", p.get(), q192.get(), g.get(), OZM_DSA_R_BAD_Q_VALUE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Dsa dsa(dsa_new());
    dsa->p = bn_clone(c.p);
    dsa->q = bn_clone(c.q);
    dsa->g = c.g ? bn_clone(c.g) : nullptr;
    err_queue_clear();
    EXPECT_EQ(dsa_check_components(dsa.get()), c.reason == 0 ? 1 : 0);
    if (c.reason != 0) {
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DSA, c.reason));
      EXPECT_EQ(err_peek_newest(), 0u) << "exactly one reason";
    }
  }
  // No key pair: signing and verifying both name the missing value.
  Dsa params(dsa_new());
  dsa_set0_pqg(params.get(), bn_clone(p.get()), bn_clone(q.get()), bn_clone(g.get()));
  std::vector<uint8_t> digest(20, 1);
  EXPECT_EQ(dsa_do_sign(digest.data(), 20, params.get()), nullptr);
  EXPECT_EQ(last_error().second, OZM_DSA_R_MISSING_PARAMETERS);
  Sig sig(dsa_sig_new());
  dsa_sig_set0(sig.get(), bn_from_text("5").release(), bn_from_text("7").release());
  EXPECT_EQ(dsa_do_verify(digest.data(), 20, sig.get(), params.get()), -1);
  EXPECT_EQ(last_error().second, OZM_DSA_R_MISSING_PARAMETERS);
  EXPECT_EQ(dsa_size(params.get()), 48);
}

TEST(OzmLcDsa, SignatureForms) {
  auto records = read_rsp(dsa_vectors("FIPS_186-2/SigGen.rsp"), "S");
  Dsa dsa = key_of(records[0]);
  ASSERT_TRUE(dsa_generate_key(dsa.get()));
  std::vector<uint8_t> digest = digest_of(digest_sha1(), {1, 2});
  // r = 0 and s = q are invalid, without an error.
  for (int which = 0; which < 2; which++) {
    Sig sig(dsa_sig_new());
    dsa_sig_set0(sig.get(), which == 0 ? bn_from_text("0").release() : bn_from_text("1").release(),
                 which == 0 ? bn_from_text("1").release() : bn_clone(dsa->q));
    int valid = -1;
    err_queue_clear();
    EXPECT_EQ(dsa_do_check_signature(&valid, digest.data(), 20, sig.get(), dsa.get()), 1);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(err_peek_newest(), 0u);
  }
  std::vector<uint8_t> der(48);
  unsigned len;
  ASSERT_TRUE(dsa_sign(0, digest.data(), 20, der.data(), &len, dsa.get()));
  der.resize(len);
  std::vector<uint8_t> trailing = der;
  trailing.push_back(0);
  EXPECT_EQ(dsa_verify(0, digest.data(), 20, trailing.data(), trailing.size(), dsa.get()), -1);
  // r written with a needless leading zero byte.
  std::vector<uint8_t> padded = {0x30, static_cast<uint8_t>(der[1] + 1), 0x02,
                                 static_cast<uint8_t>(der[3] + 1), 0x00};
  padded.insert(padded.end(), der.begin() + 4, der.end());
  EXPECT_EQ(dsa_verify(0, digest.data(), 20, padded.data(), padded.size(), dsa.get()), -1);
  // A digest longer than q is cut to its leftmost bytes.
  std::vector<uint8_t> longer = digest;
  longer.insert(longer.end(), {9, 9, 9});
  EXPECT_EQ(dsa_verify(0, longer.data(), longer.size(), der.data(), der.size(), dsa.get()), 1);

  std::vector<uint8_t> three = hex("300902010102010202010300");
  three.pop_back();
  CBS cbs;
  cbs_init(&cbs, three.data(), three.size());
  err_queue_clear();
  EXPECT_EQ(dsa_sig_parse(&cbs), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DSA, OZM_DSA_R_DECODE_ERROR));
  Sig half(dsa_sig_new());
  half->r = bn_from_text("5").release();
  uint8_t *out = nullptr;
  EXPECT_EQ(dsa_sig_to_der(half.get(), &out), -1);
  uint32_t first = err_get_error(), second = err_get_error();
  EXPECT_EQ(err_code_reason(first), static_cast<uint32_t>(OZM_ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(err_code_reason(second), static_cast<uint32_t>(OZM_DSA_R_ENCODE_ERROR));
  // The converted key agrees with itself as a Diffie-Hellman key.
  DhKey *dh = dsa_dup_dh(dsa.get());
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(dh->priv_length, 160u);
  EXPECT_EQ(BN_cmp(dh->pub_value, dsa->pub_key), 0);
  dh_release(dh);
}

}  // namespace

}  // namespace dsa_test
