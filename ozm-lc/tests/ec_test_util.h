// Helpers of the prime-curve tests: big numbers both ways, the curves under
// test with their OpenSSL twins, explicit copies, NIST files with sections.
#ifndef OZM_LC_EC_TEST_UTIL_H
#define OZM_LC_EC_TEST_UTIL_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "digest_test_util.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "test_util.h"

namespace ozm_lc_test {

struct OurBnFree {
  void operator()(ozm_lc::BigNum *b) const { ozm_lc::bn_release(b); }
};
using OurBn = std::unique_ptr<ozm_lc::BigNum, OurBnFree>;
struct OurPointFree {
  void operator()(ozm_lc::EcPoint *p) const { ozm_lc::ec_point_free(p); }
};
using OurPoint = std::unique_ptr<ozm_lc::EcPoint, OurPointFree>;
struct OurGroupFree {
  void operator()(ozm_lc::EcGroup *g) const { ozm_lc::ec_group_free(g); }
};
using OurGroup = std::unique_ptr<ozm_lc::EcGroup, OurGroupFree>;
struct OurKeyFree {
  void operator()(ozm_lc::EcKey *k) const { ozm_lc::ec_key_release(k); }
};
using OurKey = std::unique_ptr<ozm_lc::EcKey, OurKeyFree>;

struct SslBnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using SslBn = std::unique_ptr<BIGNUM, SslBnFree>;
struct SslPointFree {
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using SslPoint = std::unique_ptr<EC_POINT, SslPointFree>;
struct SslGroupFree {
  void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
};
using SslGroup = std::unique_ptr<EC_GROUP, SslGroupFree>;

inline OurBn our_bn(const Bytes &be) {
  return OurBn(ozm_lc::bn_from_be_bytes(be.data(), be.size(), nullptr));
}
inline OurBn our_bn_hex(const std::string &h) {
  std::string even = h.size() % 2 ? "0" + h : h;
  return our_bn(hex(even));
}
inline Bytes our_bytes(const ozm_lc::BigNum *b) {
  Bytes out((ozm_lc::BN_num_bytes)(b));
  ozm_lc::bn_to_be_bytes_padded(out.data(), out.size(), b);
  return out;
}
inline SslBn ssl_bn(const Bytes &be) {
  return SslBn(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr));
}
inline Bytes ssl_bytes(const BIGNUM *b) {
  Bytes out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}
inline OurBn our_from_ssl(const BIGNUM *b) {
  return our_bn(ssl_bytes(b));
}
inline SslBn ssl_from_our(const ozm_lc::BigNum *b) {
  return ssl_bn(our_bytes(b));
}

// A group of ours built from OpenSSL's explicit parameters of |nid|, on the
// generic method.
inline OurGroup explicit_group(int nid) {
  SslGroup g(EC_GROUP_new_by_curve_name(nid));
  if (!g) return nullptr;
  SslBn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr);
  EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(), y.get(),
                                  nullptr);
  OurGroup ours(ozm_lc::ec_group_new_curve(our_from_ssl(p.get()).get(), our_from_ssl(a.get()).get(),
                                           our_from_ssl(b.get()).get(), nullptr));
  if (!ours) return nullptr;
  OurPoint gen(ozm_lc::ec_point_new(ours.get()));
  OurBn one(ozm_lc::bn_alloc());
  ozm_lc::bn_set_word(one.get(), 1);
  if (!ozm_lc::ec_point_set_affine(ours.get(), gen.get(), our_from_ssl(x.get()).get(),
                                   our_from_ssl(y.get()).get(), nullptr) ||
      !ozm_lc::ec_group_set_generator(
          ours.get(), gen.get(), our_from_ssl(EC_GROUP_get0_order(g.get())).get(), one.get())) {
    return nullptr;
  }
  return ours;
}

// One curve under test: a built-in group of ours (or an explicit copy) and
// OpenSSL's group of the same curve.
struct CurveCase {
  const char *name;
  int our_id;  // 0: explicit parameters only
  int ssl_nid;
  bool explicit_copy;
};

inline const std::vector<CurveCase> &curve_cases() {
  static const std::vector<CurveCase> cases = {
      {"P-224", 713, NID_secp224r1, false},
      {"P-256", 415, NID_X9_62_prime256v1, false},
      {"P-384", 715, NID_secp384r1, false},
      {"P-521", 716, NID_secp521r1, false},
      {"secp256k1", 714, NID_secp256k1, false},
      {"P-224 explicit", 713, NID_secp224r1, true},
      {"P-256 explicit", 415, NID_X9_62_prime256v1, true},
      {"P-384 explicit", 715, NID_secp384r1, true},
      {"P-521 explicit", 716, NID_secp521r1, true},
      {"secp256k1 explicit", 714, NID_secp256k1, true},
      {"brainpoolP256r1", 0, NID_brainpoolP256r1, true},
      {"brainpoolP384r1", 0, NID_brainpoolP384r1, true},
      {"brainpoolP512r1", 0, NID_brainpoolP512r1, true},
  };
  return cases;
}

// The group of a case: static for a built-in one, else owned by |holder|.
inline const ozm_lc::EcGroup *case_group(const CurveCase &c, OurGroup *holder) {
  if (!c.explicit_copy) return ozm_lc::ec_group_by_curve_id(c.our_id);
  *holder = explicit_group(c.ssl_nid);
  return holder->get();
}

// Records of a NIST file, each with the last "[...]" header seen before it
// under the key "section".
using SectionRecord = std::map<std::string, std::string>;
inline std::vector<SectionRecord> read_sections(const std::string &relative) {
  std::vector<SectionRecord> out;
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/" + relative);
  std::string line, section;
  SectionRecord current;
  auto flush = [&] {
    if (!current.empty()) {
      current["section"] = section;
      out.push_back(current);
    }
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      // Sub-headers of the key-pair file name no curve.
      if (line.rfind("[B.", 0) == 0) continue;
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
  return out;
}

// The built-in group of a NIST curve name ("P-256", "K-256"), or null.
inline const ozm_lc::EcGroup *nist_group(const std::string &name) {
  if (name == "P-224") return ozm_lc::ec_group_secp224r1();
  if (name == "P-256") return ozm_lc::ec_group_prime256v1();
  if (name == "P-384") return ozm_lc::ec_group_secp384r1();
  if (name == "P-521") return ozm_lc::ec_group_secp521r1();
  if (name == "K-256") return ozm_lc::ec_group_secp256k1();
  return nullptr;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_EC_TEST_UTIL_H
