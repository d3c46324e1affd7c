// The NIST SigVer files (FIPS 186-3 ECDSA, PKCS #1 v1.5) for the record
// combinations the interface offers: each case must verify exactly when the
// file says it passes. The PSS file's salts are 10 bytes, which the PSS
// records (salt as long as the digest) refuse.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ozm_lc_rs/signature.h"
#include "test_util.h"

namespace ozm_lc_rs::sigver_test {
namespace {

// The files write some numbers with an odd count of digits.
std::vector<std::uint8_t> unhex(const std::string& hex) {
  // A leading zero keeps the last digit: test::unhex reads pairs and would turn ABC into AB alone,
  // while 0ABC gives 0A BC.
  return test::unhex(hex.size() % 2 == 0 ? hex : "0" + hex);
}

struct SigVerCase {
  // The header line with its brackets, such as "[P-256,SHA-256]", since the tests compare it
  // whole.
  std::string section;
  std::map<std::string, std::string> fields;  // this case's, over the section's
  bool passes;
};

std::string trim(const std::string& text) {
  // The carriage return is in the set because getline leaves it on lines that end in CR LF. Text
  // with nothing but blanks gives npos and so an empty string.
  std::size_t begin = text.find_first_not_of(" \t\r");
  std::size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Every case of a response file; a "Result" line ends a case.
std::vector<SigVerCase> read_sigver(const std::string& path) {
  std::ifstream in(path);
  // A failed open is recorded but does not stop the reader; the loop then gets no line, the case
  // list is empty and the callers' counts fail too.
  EXPECT_TRUE(in) << path;
  std::vector<SigVerCase> cases;
  std::string section;
  std::map<std::string, std::string> section_fields, fields;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      section = line;
      // A new section drops the old modulus and any fields not yet closed by a "Result" line, so
      // nothing carries over into its cases.
      section_fields.clear();
      fields.clear();
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Result") {
      // The verdict is the first letter alone, so a reason written after it does not matter: "P (0
      // )" passes, and a value starting with any other letter counts as a failure.
      SigVerCase c{section, section_fields, value.rfind("P", 0) == 0};
      for (auto& [k, v] : fields) c.fields[k] = v;
      cases.push_back(std::move(c));
      // Clearing here keeps a field that the next case lacks from being filled with this case's
      // value.
      fields.clear();
    } else if (key == "n") {
      // The modulus stays in force for the cases that follow, until another "n" line replaces it
      // or a section starts; the other fields last for one case.
      section_fields[key] = value;
    } else {
      fields[key] = value;
    }
  }
  return cases;
}

// Appends a DER length: one byte below 128, otherwise 0x80 plus the count of length bytes, then
// those bytes with the highest first. For 266 the loop puts 0A in, then 01 before it, and the
// output is 82 01 0A.
void der_length(std::vector<std::uint8_t>& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::vector<std::uint8_t> digits;
  for (; len != 0; len >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(len));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

// Encodes an unsigned big-endian number as a DER INTEGER in its shortest form. Leading zeros go,
// except that the last byte stays, and a zero is put back when the top bit is set, because DER
// would read the number as negative. So 00 00 7F becomes 02 01 7F, 80 becomes 02 02 00 80, and an
// empty value becomes 02 01 00.
std::vector<std::uint8_t> der_integer(std::vector<std::uint8_t> value) {
  std::size_t zeros = 0;
  while (zeros + 1 < value.size() && value[zeros] == 0) ++zeros;
  value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(zeros));
  if (value.empty() || (value[0] & 0x80) != 0) value.insert(value.begin(), 0);
  std::vector<std::uint8_t> out{0x02};
  der_length(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Both arguments must already be encoded elements; they are joined unchanged behind the SEQUENCE
// tag and their total length. The tests build ECDSA signatures (r, s) and RSA public keys (n, e)
// with it.
std::vector<std::uint8_t> der_sequence(const std::vector<std::uint8_t>& a,
                                       const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> out{0x30};
  der_length(out, a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Brings a big-endian number to |len| bytes by dropping surplus leading zeros or adding missing
// ones: 65 bytes with |len| 66 gain one zero in front. A number that really needs more than |len|
// bytes is not cut and comes back longer.
std::vector<std::uint8_t> left_padded(std::vector<std::uint8_t> value, std::size_t len) {
  while (value.size() > len && value[0] == 0) value.erase(value.begin());
  value.insert(value.begin(), len > value.size() ? len - value.size() : 0, 0);
  return value;
}

std::string vectors_file(const char* relative) {
  return std::string(OZM_LC_RS_VECTORS_DIR) + "/cryptography_vectors/asymmetric/" + relative;
}

TEST(SafeSigVer, EcdsaFips1863) {
  struct Offered {
    const char* section;
    const EcdsaVerifier* verifier;
    // Bytes in one coordinate, the field size rounded up: 521 bits take 66 bytes.
    std::size_t field_len;
  };
  const Offered offered[] = {
      {"[P-256,SHA-256]", &ECDSA_P256_SHA256_ASN1, 32},
      {"[P-256,SHA-384]", &ECDSA_P256_SHA384_ASN1, 32},
      {"[P-384,SHA-256]", &ECDSA_P384_SHA256_ASN1, 48},
      {"[P-384,SHA-384]", &ECDSA_P384_SHA384_ASN1, 48},
      {"[P-521,SHA-256]", &ECDSA_P521_SHA256_ASN1, 66},
      {"[P-521,SHA-384]", &ECDSA_P521_SHA384_ASN1, 66},
      {"[P-521,SHA-512]", &ECDSA_P521_SHA512_ASN1, 66},
  };
  auto cases = read_sigver(vectors_file("ECDSA/FIPS_186-3/SigVer.rsp"));
  std::size_t checked = 0, passing = 0;
  for (const SigVerCase& c : cases) {
    for (const Offered& o : offered) {
      // Sections for a curve and digest pair outside the table are skipped, and the count after
      // the loop shows that none of the listed ones was missed.
      if (c.section != o.section) continue;
      // 4 marks an uncompressed point, followed by X and Y at full field width, 65 bytes in all
      // for P-256. An unpadded coordinate would shift the boundary between the two.
      std::vector<std::uint8_t> point{4};
      auto x = left_padded(unhex(c.fields.at("Qx")), o.field_len);
      auto y = left_padded(unhex(c.fields.at("Qy")), o.field_len);
      point.insert(point.end(), x.begin(), x.end());
      point.insert(point.end(), y.begin(), y.end());
      // The file gives R and S as separate numbers, while these verifiers take a DER SEQUENCE of
      // two INTEGERs.
      auto signature =
          der_sequence(der_integer(unhex(c.fields.at("R"))), der_integer(unhex(c.fields.at("S"))));
      auto message = unhex(c.fields.at("Msg"));
      EXPECT_EQ(ecdsa_verify_signature(*o.verifier, point, message, signature).ok(), c.passes)
          << c.section << " Msg = " << c.fields.at("Msg");
      // The same verdict must come from the entry point that takes a finished digest, here made
      // with the verifier's own algorithm.
      EXPECT_EQ(ecdsa_verify_digest_signature(
                    *o.verifier, point, digest_one_shot(*o.verifier->digest, message), signature)
                    .ok(),
                c.passes)
          << c.section << " Msg = " << c.fields.at("Msg");
      ++checked;
      passing += c.passes;
    }
  }
  // Seven table rows with 15 cases each make 105; a renamed section or a misread file changes the
  // total.
  EXPECT_EQ(checked, 7u * 15u);
  // Both verdicts must occur, otherwise a misread "Result" line could leave the comparisons above
  // one-sided.
  EXPECT_GT(passing, 0u);
  EXPECT_LT(passing, checked);
}

TEST(SafeSigVer, RsaPkcs1Fips1863) {
  struct Offered {
    const char* alg;
    const RsaVerificationParameters* parameters;
  };
  const Offered offered[] = {{"SHA256", &RSA_PKCS1_2048_8192_SHA256},
                             {"SHA384", &RSA_PKCS1_2048_8192_SHA384},
                             {"SHA512", &RSA_PKCS1_2048_8192_SHA512}};
  auto cases = read_sigver(vectors_file("RSA/FIPS_186-2/SigVer15_186-3.rsp"));
  std::size_t checked = 0, passing = 0, small = 0;
  for (const SigVerCase& c : cases) {
    for (const Offered& o : offered) {
      // Cases with a digest outside the table are passed over; at() throws if a case has no such
      // field at all.
      if (c.fields.at("SHAAlg") != o.alg) continue;
      auto key =
          der_sequence(der_integer(unhex(c.fields.at("n"))), der_integer(unhex(c.fields.at("e"))));
      bool in_window = c.section != "[mod = 1024]" && c.section != "[mod = 1536]";
      bool ok = rsa_verify_signature(*o.parameters, key, unhex(c.fields.at("Msg")),
                                     unhex(c.fields.at("S")))
                    .ok();
      // Keys under 2048 bits are refused whatever the signature.
      EXPECT_EQ(ok, c.passes && in_window) << c.section << " Msg = " << c.fields.at("Msg");
      if (in_window) {
        ++checked;
        passing += c.passes;
      } else {
        // Counts the small-key cases that the file passes. At least one is needed, so that a
        // refusal is seen where the key size and not a bad signature is the cause.
        small += c.passes;
      }
    }
  }
  // A lower bound of 54, unlike the exact count in the ECDSA test, so more cases are accepted.
  EXPECT_GE(checked, 3u * 3u * 6u);
  EXPECT_GT(passing, 0u);
  EXPECT_LT(passing, checked);
  EXPECT_GT(small, 0u);
}

// An RSA key pair of OpenSSL's from the file's n, e and d.
EVP_PKEY* openssl_rsa(const std::vector<std::uint8_t>& n, const std::vector<std::uint8_t>& e,
                      const std::vector<std::uint8_t>& d) {
  // BN_bin2bn reads big-endian bytes and allocates the number when given a null target. The
  // builder keeps references to the pushed numbers until OSSL_PARAM_BLD_to_param, so they must
  // stay alive until then and are freed at the end.
  BIGNUM* bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  BIGNUM* bn_d = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bn_d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // A failure in either call gives the caller a null key. On success the caller owns the key and
  // must free it with EVP_PKEY_free.
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  BN_free(bn_d);
  return key;
}

// Signs (|signature| empty) or verifies with PSS under |salt_len|.
bool openssl_pss(EVP_PKEY* key, const char* md, int salt_len,
                 const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Read once, before the buffer is resized below. An empty signature therefore means signing and
  // can't be passed in to be verified.
  bool sign = signature.empty();
  // The init call fills |pctx|, which belongs to |ctx| and is not freed separately. Padding is set
  // before the salt length, since OpenSSL accepts a salt length for PSS padding alone.
  bool ok = (sign ? EVP_DigestSignInit_ex(ctx, &pctx, md, nullptr, nullptr, key, nullptr)
                  : EVP_DigestVerifyInit_ex(ctx, &pctx, md, nullptr, nullptr, key, nullptr)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_len) == 1;
  if (ok && sign) {
    std::size_t len = 0;
    // The call with a null buffer asks for the largest signature size; the second one signs and
    // stores the real length, to which the buffer is then cut.
    ok = EVP_DigestSign(ctx, nullptr, &len, message.data(), message.size()) == 1;
    signature.resize(len);
    ok = ok && EVP_DigestSign(ctx, signature.data(), &len, message.data(), message.size()) == 1;
    signature.resize(len);
  } else if (ok) {
    ok = EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Every case's key and message: the file's own signature (10-byte salt)
// verifies with OpenSSL exactly when the file says it passes and never with
// the PSS records; a signature over the same message with a digest-length
// salt, made with the file's private key, verifies with them.
TEST(SafeSigVer, RsaPssFips1863SaltsMustBeAsLongAsTheDigest) {
  struct Offered {
    const char* alg;
    const char* md;
    const RsaVerificationParameters* parameters;
  };
  const Offered offered[] = {{"SHA256", "SHA256", &RSA_PSS_2048_8192_SHA256},
                             {"SHA384", "SHA384", &RSA_PSS_2048_8192_SHA384},
                             {"SHA512", "SHA512", &RSA_PSS_2048_8192_SHA512}};
  auto cases = read_sigver(vectors_file("RSA/FIPS_186-2/SigVerPSS_186-3.rsp"));
  std::size_t checked = 0, passing = 0;
  for (const SigVerCase& c : cases) {
    if (c.section == "[mod = 1024]" || c.section == "[mod = 1536]") continue;
    for (const Offered& o : offered) {
      if (c.fields.at("SHAAlg") != o.alg) continue;
      // 20 hex digits are the 10 salt bytes passed to openssl_pss below; a file with other salts
      // stops the test here.
      ASSERT_EQ(c.fields.at("SaltVal").size(), 20u);
      auto n = unhex(c.fields.at("n")), e = unhex(c.fields.at("e"));
      auto key = der_sequence(der_integer(n), der_integer(e));
      auto message = unhex(c.fields.at("Msg"));
      auto signature = unhex(c.fields.at("S"));
      EVP_PKEY* pair = openssl_rsa(n, e, unhex(c.fields.at("d")));
      ASSERT_NE(pair, nullptr) << c.section;
      // OpenSSL acts as the control: where it accepts the signature, the key, message and encoding
      // are good, and the refusal that follows comes down to the salt length.
      EXPECT_EQ(openssl_pss(pair, o.md, 10, message, signature), c.passes)
          << c.section << " Msg = " << c.fields.at("Msg");
      EXPECT_FALSE(rsa_verify_signature(*o.parameters, key, message, signature).ok())
          << c.section << " Msg = " << c.fields.at("Msg");

      // Failing cases may carry a changed public exponent, so only the
      // passing ones make a key pair that signs.
      if (c.passes) {
        // Starts empty, which makes openssl_pss sign; the salt then has the digest's length, 32
        // bytes for SHA-256.
        std::vector<std::uint8_t> ours;
        ASSERT_TRUE(openssl_pss(pair, o.md, RSA_PSS_SALTLEN_DIGEST, message, ours));
        EXPECT_TRUE(rsa_verify_signature(*o.parameters, key, message, ours).ok()) << c.section;
        // Another digest's record does not take it.
        const auto* other = o.parameters == &RSA_PSS_2048_8192_SHA256 ? &RSA_PSS_2048_8192_SHA384
                                                                      : &RSA_PSS_2048_8192_SHA256;
        // The SHA-256 record is paired with SHA-384, and the other two with SHA-256, so the digest
        // always differs from the signing one.
        EXPECT_FALSE(rsa_verify_signature(*other, key, message, ours).ok()) << c.section;
      }
      EVP_PKEY_free(pair);
      ++checked;
      passing += c.passes;
    }
  }
  EXPECT_GE(checked, 3u * 3u * 6u);
  EXPECT_GT(passing, 0u);
  EXPECT_LT(passing, checked);
}

}  // namespace
}  // namespace ozm_lc_rs::sigver_test
