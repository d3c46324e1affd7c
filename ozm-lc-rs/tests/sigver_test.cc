// The NIST SigVer files (FIPS 186-3 ECDSA, PKCS #1 v1.5) for the record
// combinations the interface offers: each case must verify exactly when the
// file says it passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ozm_lc_rs/signature.h"
#include "test_util.h"

namespace ozm_lc_rs {
namespace {

// The files write some numbers with an odd count of digits.
std::vector<std::uint8_t> unhex(const std::string& hex) {
  return test::unhex(hex.size() % 2 == 0 ? hex : "0" + hex);
}

struct SigVerCase {
  std::string section;
  std::map<std::string, std::string> fields;  // this case's, over the section's
  bool passes;
};

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r");
  std::size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Every case of a response file; a "Result" line ends a case.
std::vector<SigVerCase> read_sigver(const std::string& path) {
  std::ifstream in(path);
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
      section_fields.clear();
      fields.clear();
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Result") {
      SigVerCase c{section, section_fields, value.rfind("P", 0) == 0};
      for (auto& [k, v] : fields) c.fields[k] = v;
      cases.push_back(std::move(c));
      fields.clear();
    } else if (key == "n") {
      section_fields[key] = value;
    } else {
      fields[key] = value;
    }
  }
  return cases;
}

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

std::vector<std::uint8_t> der_sequence(const std::vector<std::uint8_t>& a,
                                       const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> out{0x30};
  der_length(out, a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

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
      if (c.section != o.section) continue;
      std::vector<std::uint8_t> point{4};
      auto x = left_padded(unhex(c.fields.at("Qx")), o.field_len);
      auto y = left_padded(unhex(c.fields.at("Qy")), o.field_len);
      point.insert(point.end(), x.begin(), x.end());
      point.insert(point.end(), y.begin(), y.end());
      auto signature =
          der_sequence(der_integer(unhex(c.fields.at("R"))), der_integer(unhex(c.fields.at("S"))));
      auto message = unhex(c.fields.at("Msg"));
      EXPECT_EQ(ecdsa_verify_signature(*o.verifier, point, message, signature).ok(), c.passes)
          << c.section << " Msg = " << c.fields.at("Msg");
      EXPECT_EQ(ecdsa_verify_digest_signature(
                    *o.verifier, point, digest_one_shot(*o.verifier->digest, message), signature)
                    .ok(),
                c.passes)
          << c.section << " Msg = " << c.fields.at("Msg");
      ++checked;
      passing += c.passes;
    }
  }
  EXPECT_EQ(checked, 7u * 15u);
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
        small += c.passes;
      }
    }
  }
  EXPECT_GE(checked, 3u * 3u * 6u);
  EXPECT_GT(passing, 0u);
  EXPECT_LT(passing, checked);
  EXPECT_GT(small, 0u);
}

}  // namespace
}  // namespace ozm_lc_rs
