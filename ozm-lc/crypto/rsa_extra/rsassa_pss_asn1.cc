// RSASSA-PSS-params: the DER reader, the builder from digests and a salt
// length, and the reader back into digests. Absent fields are the defaults
// (SHA-1, MGF1 with SHA-1, salt length 20, trailer field 1).

#include <string.h>

#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

namespace {

// Converts RSASSA-PSS parameters between DER, the RsaPssParams structure and two digests with a
// salt length. One table ties each allowed digest's number to its constructor and OID bytes: the
// parser searches it by OID, the builder and the reader by number, so a digest outside it is
// refused on each path. Null members of the structure stand for defaults, which the reader fills
// in. The structure owns its members, and the parser and the builder both use rsa_pss_params_free
// to drop a half-built result.
struct PssDigest {
  int nid;
  const DigestMethod *(*md)(void);
  uint8_t oid_len;
  uint8_t oid[9];
};

// The OIDs are content bytes without tag and length, and oid_len says how many count: 5 for SHA-1,
// 9 for the others. Number 64, SHA-1, is also written out in the builder and the reader as the
// default, so the three places must agree.
const PssDigest kPssDigests[] = {
    {64, digest_sha1, 5, {0x2b, 0x0e, 0x03, 0x02, 0x1a}},
    {675, digest_sha224, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
    {672, digest_sha256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
    {673, digest_sha384, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
    {674, digest_sha512, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
};
const uint8_t kMgf1Oid[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};
constexpr int kNidMgf1 = 911;
constexpr int kDefaultSaltLen = 20;

#define PSS_ERROR(reason) OZM_PUT_ERROR(EVP, (reason))

const PssDigest *digest_by_nid(int nid) {
  for (const PssDigest &d : kPssDigests) {
    if (d.nid == nid) return &d;
  }
  return nullptr;
}

RsaPssAlgorithm *new_algorithm(int nid) {
  RsaPssAlgorithm *a = static_cast<RsaPssAlgorithm *>(mem_zalloc(sizeof(RsaPssAlgorithm)));
  if (a != nullptr) a->nid = nid;
  return a;
}

// AlgorithmIdentifier { OID of an allowed digest, optional NULL }.
RsaPssAlgorithm *parse_digest(CBS *cbs) {
  CBS seq, oid, null;
  if (!cbs_read_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !cbs_read_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
    return nullptr;
  }
  const PssDigest *found = nullptr;
  for (const PssDigest &d : kPssDigests) {
    if (cbs_mem_equal(&oid, d.oid, d.oid_len)) found = &d;
  }
  if (found == nullptr) {
    PSS_ERROR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // The parameters may be missing or an empty NULL, and nothing may follow them. Both forms give
  // the same result; which one was read is not recorded.
  if (cbs_length(&seq) != 0 && (!cbs_read_asn1(&seq, &null, CBS_ASN1_NULL) ||
                                cbs_length(&null) != 0 || cbs_length(&seq) != 0)) {
    PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
    return nullptr;
  }
  return new_algorithm(found->nid);
}

// One explicitly tagged field holding exactly one element, or absent.
int read_tagged(CBS *cbs, CBS *out, int *present, unsigned tag) {
  *present = 0;
  // An absent field counts as success with present 0, so callers must test both results before
  // they use out.
  if (!cbs_peek_asn1_tag(cbs, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | tag)) return 1;
  *present = 1;
  return cbs_read_asn1(cbs, out, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | tag);
}

int read_integer(CBS *cbs, int64_t *out) {
  CBS child;
  int negative;
  // The field must be one INTEGER of at most 8 content bytes with nothing after it, so the value
  // always fits an int64_t.
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_INTEGER) || !cbs_check_asn1_integer(&child, &negative) ||
      cbs_length(&child) > 8 || cbs_length(cbs) != 0) {
    return 0;
  }
  // Starting from all ones extends the sign of a negative number: ff gives -1 and ff 7f gives
  // -129. A positive one starts from 0, so 00 80 gives 128.
  uint64_t v = negative ? ~0ull : 0;
  const uint8_t *d = CBS_data(&child);
  for (size_t i = 0; i < cbs_length(&child); i++) v = v << 8 | d[i];
  *out = static_cast<int64_t>(v);
  return 1;
}

}  // namespace

// Works on partly filled structures, provided they were zeroed when allocated, so that members not
// yet reached are null. The two members of mask_gen go before mask_gen itself.
void rsa_pss_params_free(RsaPssParams *params) {
  if (params == nullptr) return;
  mem_free(params->hash_algorithm);
  if (params->mask_gen != nullptr) {
    mem_free(params->mask_gen->algorithm);
    mem_free(params->mask_gen->digest);
    mem_free(params->mask_gen);
  }
  mem_free(params->salt_length);
  mem_free(params->trailer_field);
  mem_free(params);
}

int rsa_pss_params_parse(CBS *cbs, RsaPssParams **out) {
  // Empty input is accepted as having no parameters. *out is not written then, so the caller must
  // set it to null beforehand to recognise this case.
  if (cbs_length(cbs) == 0) return 1;
  RsaPssParams *p = static_cast<RsaPssParams *>(mem_zalloc(sizeof(RsaPssParams)));
  if (p == nullptr) return 0;
  CBS seq, field;
  int present = 0;
  bool ok = cbs_read_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) && cbs_length(cbs) == 0;
  if (!ok) PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
  // The four optional fields are tried once each in tag order. A repeated or misplaced one is
  // matched by no later step and stays in seq, where the length check at the end rejects it.
  if (ok && read_tagged(&seq, &field, &present, 0) && present) {
    p->hash_algorithm = parse_digest(&field);
    ok = p->hash_algorithm != nullptr && cbs_length(&field) == 0;
    if (p->hash_algorithm != nullptr && !ok) PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
  }
  if (ok && read_tagged(&seq, &field, &present, 1) && present) {
    CBS mgf, oid;
    // Stored in p at once, so that the cleanup at the end covers each failure below.
    p->mask_gen = static_cast<RsaPssMaskGen *>(mem_zalloc(sizeof(RsaPssMaskGen)));
    ok = p->mask_gen != nullptr && cbs_read_asn1(&field, &mgf, CBS_ASN1_SEQUENCE) &&
         cbs_length(&field) == 0 && cbs_read_asn1(&mgf, &oid, CBS_ASN1_OBJECT) &&
         cbs_mem_equal(&oid, kMgf1Oid, sizeof(kMgf1Oid));
    // The parameter of MGF1 is itself a digest AlgorithmIdentifier, so parse_digest reads it from
    // the same sequence, right after the OID.
    if (ok) {
      p->mask_gen->algorithm = new_algorithm(kNidMgf1);
      p->mask_gen->digest = parse_digest(&mgf);
      ok = p->mask_gen->algorithm != nullptr && p->mask_gen->digest != nullptr &&
           cbs_length(&mgf) == 0;
    }
    if (!ok) PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
  }
  if (ok && read_tagged(&seq, &field, &present, 2) && present) {
    int64_t v;
    ok = read_integer(&field, &v);
    if (!ok) {
      PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
    } else if (v < 0 || v > 0x7fffffff) {
      // The length is handed out as an int later: 2^31 and above cannot be.
      PSS_ERROR(OZM_EVP_R_INVALID_PSS_SALT_LEN);
      ok = false;
    } else {
      p->salt_length = static_cast<int64_t *>(mem_alloc(sizeof(int64_t)));
      ok = p->salt_length != nullptr;
      if (ok) *p->salt_length = v;
    }
  }
  if (ok && read_tagged(&seq, &field, &present, 3) && present) {
    int64_t v;
    ok = read_integer(&field, &v);
    if (!ok) {
      PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
    } else if (v != 1) {
      PSS_ERROR(OZM_EVP_R_INVALID_PSS_TRAILER_FIELD);
      ok = false;
    } else {
      // An explicit 1 is kept as a member, so the structure still shows that the field was
      // present.
      p->trailer_field = static_cast<int64_t *>(mem_alloc(sizeof(int64_t)));
      ok = p->trailer_field != nullptr;
      if (ok) *p->trailer_field = v;
    }
  }
  if (ok && cbs_length(&seq) != 0) {
    PSS_ERROR(OZM_EVP_R_DECODE_ERROR);
    ok = false;
  }
  if (!ok) {
    rsa_pss_params_free(p);
    return 0;
  }
  *out = p;
  return 1;
}

int rsa_pss_params_create(const DigestMethod *md, const DigestMethod *mgf1_md, int salt_len,
                          RsaPssParams **out) {
  // No digests and this special salt length mean no parameters: success with *out untouched, as
  // for empty input in the parser.
  if (md == nullptr && mgf1_md == nullptr && salt_len == PSS_SALT_LEN_MAX_OR_FOUND) return 1;
  // A stored length must be a real byte count, so the caller has to resolve special negative
  // values first.
  if (salt_len < 0) return 0;
  RsaPssParams *p = static_cast<RsaPssParams *>(mem_zalloc(sizeof(RsaPssParams)));
  if (p == nullptr) return 0;
  bool ok = true;
  // SHA-1 is handled like a null digest and its member stays null, since DER leaves default values
  // out. Two SHA-1 digests with salt length 20 therefore give a structure with no members set.
  if (md != nullptr && md->type != 64) {
    ok = digest_by_nid(static_cast<int>(md->type)) != nullptr;
    if (ok) ok = (p->hash_algorithm = new_algorithm(static_cast<int>(md->type))) != nullptr;
    if (!ok) PSS_ERROR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
  }
  if (ok && mgf1_md != nullptr && mgf1_md->type != 64) {
    ok = digest_by_nid(static_cast<int>(mgf1_md->type)) != nullptr;
    if (ok) {
      p->mask_gen = static_cast<RsaPssMaskGen *>(mem_zalloc(sizeof(RsaPssMaskGen)));
      ok = p->mask_gen != nullptr &&
           (p->mask_gen->digest = new_algorithm(static_cast<int>(mgf1_md->type))) != nullptr;
    } else {
      PSS_ERROR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    }
  }
  // Only a length other than the default is stored: 32 gets its own int64_t, 20 leaves the member
  // null.
  if (ok && salt_len != kDefaultSaltLen) {
    p->salt_length = static_cast<int64_t *>(mem_alloc(sizeof(int64_t)));
    ok = p->salt_length != nullptr;
    if (ok) *p->salt_length = salt_len;
  }
  if (!ok) {
    rsa_pss_params_free(p);
    return 0;
  }
  *out = p;
  return 1;
}

int rsa_pss_params_get(const RsaPssParams *params, const DigestMethod **out_md,
                       const DigestMethod **out_mgf1_md, int *out_salt_len) {
  // The outputs are written only after the last check, so a failure leaves them as they were.
  if (params == nullptr || out_md == nullptr || out_mgf1_md == nullptr || out_salt_len == nullptr) {
    return 0;
  }
  // A missing member falls back to 64, SHA-1, which undoes the omission made by the builder.
  const PssDigest *md = digest_by_nid(params->hash_algorithm ? params->hash_algorithm->nid : 64);
  const PssDigest *mgf = digest_by_nid(
      params->mask_gen && params->mask_gen->digest ? params->mask_gen->digest->nid : 64);
  if (md == nullptr || mgf == nullptr) {
    PSS_ERROR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  int64_t salt = params->salt_length ? *params->salt_length : kDefaultSaltLen;
  // Checked here as well because the structure need not come from the parser, and the cast to int
  // below depends on it.
  if (salt < 0 || salt > 0x7fffffff) {
    PSS_ERROR(OZM_EVP_R_INVALID_PSS_SALT_LEN);
    return 0;
  }
  if (params->trailer_field != nullptr && *params->trailer_field != 1) {
    PSS_ERROR(OZM_EVP_R_INVALID_PSS_TRAILER_FIELD);
    return 0;
  }
  *out_md = md->md();
  *out_mgf1_md = mgf->md();
  *out_salt_len = static_cast<int>(salt);
  return 1;
}

}  // namespace ozm_lc
