// The object table, its indexes and the objects added at run time.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/lhash.h"
#include "ozm_lc/obj.h"

namespace ozm_lc {

namespace {

#include "obj_data.inc"

// Returned for nid 0, which therefore has names but no encoded bytes.
const Asn1Object kUndef = {"UNDEF", "undefined", 0, 0, nullptr, 0};

// Built-in nids run from 1 to this count, and nid n is looked up in row n - 1.
constexpr int kNumBuiltin = static_cast<int>(sizeof(kObjects) / sizeof(kObjects[0]));

// Guards the four table pointers as well as the tables' contents, because obj_create makes the
// tables on first use.
CRYPTO_STATIC_MUTEX g_global_added_lock = CRYPTO_STATIC_MUTEX_INIT;
LhashTable *g_added_by_nid = nullptr;
LhashTable *g_added_by_data = nullptr;
LhashTable *g_added_by_short_name = nullptr;
LhashTable *g_added_by_long_name = nullptr;

CRYPTO_STATIC_MUTEX g_global_next_nid_lock = CRYPTO_STATIC_MUTEX_INIT;
// Starting just past the built-in range keeps added numbers out of kObjects, so obj_find_by_nid
// sends them to the hash table.
int g_global_next_nid = kNumBuiltin + 1;

uint32_t hash_nid(const Asn1Object *o) {
  return static_cast<uint32_t>(o->nid);
}
// Tells equal from different only, with no order, which is enough for a hash lookup.
int cmp_nid(const Asn1Object *a, const Asn1Object *b) {
  return a->nid != b->nid;
}
// Hashes just the encoded bytes, the part obj_compare looks at, so a probe without names or nid
// can find its entry.
uint32_t hash_data(const Asn1Object *o) {
  return mem_hash32(o->data, static_cast<size_t>(o->length));
}
uint32_t hash_short_name(const Asn1Object *o) {
  return mem_hash32_str(o->sn);
}
int cmp_short_name(const Asn1Object *a, const Asn1Object *b) {
  return strcmp(a->sn, b->sn);
}
uint32_t hash_long_name(const Asn1Object *o) {
  return mem_hash32_str(o->ln);
}
int cmp_long_name(const Asn1Object *a, const Asn1Object *b) {
  return strcmp(a->ln, b->ln);
}

// The typed front end's trampolines.
uint32_t call_hash(lhash_hash_func func, const void *item) {
  // The pointer is cast back to the type the function was defined with before the call; calling it
  // through the generic type would be undefined behaviour.
  return reinterpret_cast<uint32_t (*)(const Asn1Object *)>(func)(
      static_cast<const Asn1Object *>(item));
}
int call_cmp(lhash_cmp_func func, const void *a, const void *b) {
  return reinterpret_cast<int (*)(const Asn1Object *, const Asn1Object *)>(func)(
      static_cast<const Asn1Object *>(a), static_cast<const Asn1Object *>(b));
}
LhashTable *new_table(uint32_t (*hash)(const Asn1Object *),
                      int (*cmp)(const Asn1Object *, const Asn1Object *)) {
  return lhash_create(reinterpret_cast<lhash_hash_func>(hash),
                      reinterpret_cast<lhash_cmp_func>(cmp));
}
// A null table means that no object has been added yet and counts as a miss. Callers hold
// g_global_added_lock, at least for reading.
Asn1Object *table_retrieve(LhashTable *t, const Asn1Object *probe) {
  if (t == nullptr) return nullptr;
  return static_cast<Asn1Object *>(lhash_retrieve(t, probe, call_hash, call_cmp));
}

int cmp_data(const Asn1Object *a, const Asn1Object *b) {
  return obj_compare(a, b);
}

// Frees just the parts whose flags say they are owned, so an object without these flags passes
// through unharmed. The object itself goes last because its flags and pointers are read until
// then.
void release_object(Asn1Object *obj) {
  if (obj == nullptr) return;
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
    mem_free(const_cast<char *>(obj->sn));
    mem_free(const_cast<char *>(obj->ln));
  }
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA) mem_free(const_cast<uint8_t *>(obj->data));
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC) mem_free(obj);
}

// Binary search of an index by |cmp| against the probe; 0 when absent.
template <typename Cmp>
int search_index(const uint16_t *index, size_t count, Cmp cmp) {
  // The match lies in [lo, hi), with hi excluded. Index entries are nids, so the row is entry - 1.
  // The index must be sorted in the same order that cmp uses, or present entries are missed. With
  // 5 entries the first probe is position 2; a positive result moves lo to 3 and the next probe is
  // position 4.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int r = cmp(&kObjects[index[mid] - 1]);
    if (r == 0) return index[mid];
    if (r < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

// Copies |text| bounded by |out_len| and returns its full length.
int strlcpy_int(char *out, int out_len, const char *text) {
  // A negative out_len is treated as 0: nothing is written, yet the full length is still returned,
  // so a caller can ask for the needed size first.
  size_t n = mem_strlcpy(out, text, out_len < 0 ? 0 : static_cast<size_t>(out_len));
  if (n > INT_MAX) {
    OZM_PUT_ERROR(OBJ, OZM_ERR_R_OVERFLOW);
    return -1;
  }
  return static_cast<int>(n);
}

// Parses dotted text into a new allocated object with nid 0; null with
// library 8 reason 101 for text that is no OID.
Asn1Object *object_from_dotted(const char *text, int nid, const char *sn, const char *ln) {
  // The object gets whatever nid the caller passes: 0 for a plain parse, or the reserved number
  // when obj_create adds an entry.
  CBB cbb;
  if (!cbb_init_growable(&cbb, 32)) return nullptr;
  if (!cbb_append_oid_from_text(&cbb, text, strlen(text))) {
    OZM_PUT_ERROR(OBJ, OZM_OBJ_R_INVALID_OID_STRING);
    cbb_cleanup(&cbb);
    return nullptr;
  }
  uint8_t *der;
  size_t der_len;
  if (!cbb_finish(&cbb, &der, &der_len)) {
    cbb_cleanup(&cbb);
    return nullptr;
  }
  Asn1Object *obj = asn1_object_create(nid, der, der_len, sn, ln);
  // The encoded bytes are released whether or not the object could be made.
  mem_free(der);
  return obj;
}

}  // namespace

// Length decides before content, so a 3-byte encoding sorts before a 4-byte one whatever the bytes
// are. kNIDsInOIDOrder has to follow this order for the search in obj_to_nid to work.
int obj_compare(const Asn1Object *a, const Asn1Object *b) {
  if (a->length < b->length) return -1;
  if (a->length > b->length) return 1;
  return memcmp_safe(a->data, b->data, static_cast<size_t>(a->length));
}

Asn1Object *obj_dup(const Asn1Object *o) {
  if (o == nullptr) return nullptr;
  // An object that is not itself heap-allocated is shared, not copied. The caller may still pass
  // the result to a release that obeys the flags.
  if (!(o->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC)) return const_cast<Asn1Object *>(o);
  Asn1Object *r = static_cast<Asn1Object *>(mem_zalloc(sizeof(Asn1Object)));
  if (r == nullptr) {
    OZM_PUT_ERROR(OBJ, OZM_ERR_LIB_ASN1);
    return nullptr;
  }
  uint8_t *data = nullptr;
  char *sn = nullptr, *ln = nullptr;
  // mem_dup_bytes returns null for length 0, which would look like a failed allocation, so an
  // empty object skips the copy and keeps data null.
  if (o->length > 0) {
    data = static_cast<uint8_t *>(mem_dup_bytes(o->data, static_cast<size_t>(o->length)));
    if (data == nullptr) goto err;
  }
  if (o->sn != nullptr && (sn = mem_strdup(o->sn)) == nullptr) goto err;
  if (o->ln != nullptr && (ln = mem_strdup(o->ln)) == nullptr) goto err;
  r->data = data;
  r->length = o->length;
  r->nid = o->nid;
  r->sn = sn;
  r->ln = ln;
  // The copy owns its struct, names and bytes even if the source owned fewer of them, so all three
  // ownership flags are set.
  r->flags = o->flags | OZM_ASN1_OBJECT_FLAG_DYNAMIC | OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
             OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA;
  return r;
err:
  // Pointers not yet filled are null, which mem_free ignores. r has not taken over the copies at
  // this point, so each is freed by itself.
  mem_free(data);
  mem_free(sn);
  mem_free(ln);
  mem_free(r);
  return nullptr;
}

const uint8_t *obj_get0_data(const Asn1Object *obj) {
  return obj == nullptr ? nullptr : obj->data;
}

size_t obj_length(const Asn1Object *obj) {
  if (obj == nullptr || obj->length < 0) return 0;
  return static_cast<size_t>(obj->length);
}

// A nid already in the object wins without a lookup. Otherwise the bytes are searched among the
// added objects and then in the built-in index; 0 means unknown.
int obj_to_nid(const Asn1Object *obj) {
  if (obj == nullptr) return 0;
  if (obj->nid != 0) return obj->nid;
  static_mutex_lock_read(&g_global_added_lock);
  const Asn1Object *hit = table_retrieve(g_added_by_data, obj);
  // hit is used after the unlock, which relies on added objects staying in place for the life of
  // the process.
  static_mutex_unlock_read(&g_global_added_lock);
  if (hit != nullptr) return hit->nid;
  return search_index(kNIDsInOIDOrder, sizeof(kNIDsInOIDOrder) / sizeof(kNIDsInOIDOrder[0]),
                      [obj](const Asn1Object *row) { return obj_compare(obj, row); });
}

int obj_cbs_to_nid(const CBS *cbs) {
  // The object's length field is an int, so longer input is reported as unknown before the cast
  // could change its value.
  if (cbs_length(cbs) > INT_MAX) return 0;
  // The probe borrows the caller's bytes and has nid 0, which makes obj_to_nid search by content.
  Asn1Object probe = {nullptr, nullptr, 0, static_cast<int>(cbs_length(cbs)), CBS_data(cbs), 0};
  return obj_to_nid(&probe);
}

// Names match exactly, including case. Added objects are searched first, so an added short name
// hides a built-in one that is the same.
int obj_short_name_to_nid(const char *short_name) {
  Asn1Object probe = {short_name, nullptr, 0, 0, nullptr, 0};
  static_mutex_lock_read(&g_global_added_lock);
  const Asn1Object *hit = table_retrieve(g_added_by_short_name, &probe);
  static_mutex_unlock_read(&g_global_added_lock);
  if (hit != nullptr) return hit->nid;
  return search_index(kNIDsInShortNameOrder,
                      sizeof(kNIDsInShortNameOrder) / sizeof(kNIDsInShortNameOrder[0]),
                      [short_name](const Asn1Object *row) { return strcmp(short_name, row->sn); });
}

// Follows the same path as the short-name lookup, with the long-name table and index.
int obj_long_name_to_nid(const char *long_name) {
  Asn1Object probe = {nullptr, long_name, 0, 0, nullptr, 0};
  static_mutex_lock_read(&g_global_added_lock);
  const Asn1Object *hit = table_retrieve(g_added_by_long_name, &probe);
  static_mutex_unlock_read(&g_global_added_lock);
  if (hit != nullptr) return hit->nid;
  return search_index(kNIDsInLongNameOrder,
                      sizeof(kNIDsInLongNameOrder) / sizeof(kNIDsInLongNameOrder[0]),
                      [long_name](const Asn1Object *row) { return strcmp(long_name, row->ln); });
}

const Asn1Object *obj_find_by_nid(int nid) {
  if (nid == 0) return &kUndef;
  if (nid > 0 && nid <= kNumBuiltin) {
    // A row whose own nid is 0 is an unused number within the built-in range; it falls through to
    // the unknown-nid error.
    if (kObjects[nid - 1].nid != 0) return &kObjects[nid - 1];
  } else {
    Asn1Object probe = {nullptr, nullptr, nid, 0, nullptr, 0};
    static_mutex_lock_read(&g_global_added_lock);
    const Asn1Object *hit = table_retrieve(g_added_by_nid, &probe);
    static_mutex_unlock_read(&g_global_added_lock);
    if (hit != nullptr) return hit;
  }
  OZM_PUT_ERROR(OBJ, OZM_OBJ_R_UNKNOWN_NID);
  return nullptr;
}

// The string belongs to the object table and must not be freed. Nid 0 gives "UNDEF", while an
// unknown nid gives null and leaves an error queued.
const char *obj_nid_to_short_name(int nid) {
  const Asn1Object *o = obj_find_by_nid(nid);
  return o == nullptr ? nullptr : o->sn;
}

const char *obj_nid_to_long_name(int nid) {
  const Asn1Object *o = obj_find_by_nid(nid);
  return o == nullptr ? nullptr : o->ln;
}

int obj_nid_to_cbb(CBB *out, int nid) {
  const Asn1Object *o = obj_find_by_nid(nid);
  CBB oid;
  // The flush closes the nested element, so its length is settled before success is reported.
  if (o == nullptr || !cbb_open_asn1(out, &oid, CBS_ASN1_OBJECT) ||
      !cbb_append_bytes(&oid, o->data, static_cast<size_t>(o->length)) || !cbb_flush(out)) {
    return 0;
  }
  return 1;
}

// Short names are tried before long names, and dotted text last. The result may be a shared table
// entry or a new object, so it must be released according to its flags. A nonzero numeric_only
// skips both name lookups.
Asn1Object *obj_text_to_object(const char *text, int numeric_only) {
  if (!numeric_only) {
    int nid = obj_short_name_to_nid(text);
    if (nid == 0) nid = obj_long_name_to_nid(text);
    if (nid != 0) return const_cast<Asn1Object *>(obj_find_by_nid(nid));
  }
  return object_from_dotted(text, 0, nullptr, nullptr);
}

int obj_text_to_nid(const char *text) {
  Asn1Object *obj = obj_text_to_object(text, 0);
  // The nid is read before the release, which may free obj. Valid dotted text for an unregistered
  // identifier gives 0, just as unreadable text does.
  int nid = obj_to_nid(obj);
  release_object(obj);
  return nid;
}

// Returns the full text length even when the output was cut, so a result of out_len or more means
// truncation. A null or empty object gives empty text and 0.
int obj_object_to_text(char *out, int out_len, const Asn1Object *obj, int numeric_only) {
  if (obj == nullptr || obj->length == 0) return strlcpy_int(out, out_len, "");
  if (!numeric_only) {
    int nid = obj_to_nid(obj);
    if (nid != 0) {
      // Prefers the long name and falls back to the short one; an object with neither is written
      // in dotted form below.
      const char *name = obj_nid_to_long_name(nid);
      if (name == nullptr) name = obj_nid_to_short_name(nid);
      if (name != nullptr) return strlcpy_int(out, out_len, name);
    }
  }
  CBS cbs;
  cbs_init(&cbs, obj->data, static_cast<size_t>(obj->length));
  char *text = cbs_oid_to_text(&cbs);
  if (text == nullptr) {
    // Leaves a terminated empty string behind on failure if the buffer has room for it.
    if (out_len > 0) out[0] = '\0';
    return -1;
  }
  int ret = strlcpy_int(out, out_len, text);
  mem_free(text);
  return ret;
}

int obj_create(const char *oid, const char *short_name, const char *long_name) {
  // Validate first, so that bad text uses up no number.
  Asn1Object *check = object_from_dotted(oid, 0, nullptr, nullptr);
  if (check == nullptr) return 0;
  release_object(check);

  // This lock covers just the counter and is dropped before the tables are locked, so the two are
  // not held together. A number taken here is not returned if a later step fails.
  static_mutex_lock_write(&g_global_next_nid_lock);
  int nid = g_global_next_nid++;
  static_mutex_unlock_write(&g_global_next_nid_lock);

  Asn1Object *obj = object_from_dotted(oid, nid, short_name, long_name);
  if (obj == nullptr) return 0;
  // It belongs to the tables for the rest of the process.
  obj->flags &= ~(OZM_ASN1_OBJECT_FLAG_DYNAMIC | OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
                  OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA);

  int ok = 0;
  static_mutex_lock_write(&g_global_added_lock);
  // Each table is made on its own when missing, so after a failed allocation the next call creates
  // just the ones still absent.
  if (g_added_by_nid == nullptr) g_added_by_nid = new_table(hash_nid, cmp_nid);
  if (g_added_by_data == nullptr) g_added_by_data = new_table(hash_data, cmp_data);
  if (g_added_by_short_name == nullptr)
    g_added_by_short_name = new_table(hash_short_name, cmp_short_name);
  if (g_added_by_long_name == nullptr)
    g_added_by_long_name = new_table(hash_long_name, cmp_long_name);
  if (g_added_by_nid != nullptr && g_added_by_data != nullptr && g_added_by_short_name != nullptr &&
      g_added_by_long_name != nullptr) {
    void *old;
    ok = lhash_insert(g_added_by_nid, &old, obj, call_hash, call_cmp);
    if (obj->length != 0) ok &= lhash_insert(g_added_by_data, &old, obj, call_hash, call_cmp);
    // Missing names are left out of the name tables because the hash functions call strlen on
    // them.
    if (obj->sn != nullptr) {
      ok &= lhash_insert(g_added_by_short_name, &old, obj, call_hash, call_cmp);
    }
    if (obj->ln != nullptr) {
      ok &= lhash_insert(g_added_by_long_name, &old, obj, call_hash, call_cmp);
    }
  }
  static_mutex_unlock_write(&g_global_added_lock);
  return ok ? nid : 0;
}

namespace {
struct SignatureRow {
  int sign_nid, digest_nid, pkey_nid;
};
// Row order matters when a digest and key pair appears twice, since the reverse lookup takes the
// first match: SHA1 with rsaEncryption gives RSA_SHA1, not RSA_SHA1_2. Rows with an undef digest
// name no separate digest.
const SignatureRow kSignatureRows[] = {
    {OZM_NID_RSA_MD4, OZM_NID_MD4, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_MD5, OZM_NID_MD5, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA1, OZM_NID_SHA1, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA224, OZM_NID_SHA224, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA256, OZM_NID_SHA256, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA384, OZM_NID_SHA384, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA512, OZM_NID_SHA512, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_NP_MD5, OZM_NID_MD5, OZM_NID_rsaEncryption},
    {OZM_NID_RSA_SHA1_2, OZM_NID_SHA1, OZM_NID_rsaEncryption},
    {OZM_NID_DSA_SHA1, OZM_NID_SHA1, OZM_NID_DSA},
    {OZM_NID_DSA_SHA1_old, OZM_NID_SHA1, OZM_NID_DSA_old},
    {OZM_NID_dsa_with_SHA224, OZM_NID_SHA224, OZM_NID_DSA},
    {OZM_NID_dsa_with_SHA256, OZM_NID_SHA256, OZM_NID_DSA},
    {OZM_NID_ecdsa_with_SHA1, OZM_NID_SHA1, OZM_NID_id_ecPublicKey},
    {OZM_NID_ecdsa_with_SHA224, OZM_NID_SHA224, OZM_NID_id_ecPublicKey},
    {OZM_NID_ecdsa_with_SHA256, OZM_NID_SHA256, OZM_NID_id_ecPublicKey},
    {OZM_NID_ecdsa_with_SHA384, OZM_NID_SHA384, OZM_NID_id_ecPublicKey},
    {OZM_NID_ecdsa_with_SHA512, OZM_NID_SHA512, OZM_NID_id_ecPublicKey},
    {OZM_NID_RSASSA_PSS, OZM_NID_undef, OZM_NID_rsaEncryption},
    {OZM_NID_ED25519, OZM_NID_undef, OZM_NID_ED25519},
    {OZM_NID_MLDSA44, OZM_NID_undef, OZM_NID_MLDSA44},
    {OZM_NID_MLDSA65, OZM_NID_undef, OZM_NID_MLDSA65},
    {OZM_NID_MLDSA87, OZM_NID_undef, OZM_NID_MLDSA87},
};
}  // namespace

// Either output pointer may be null if the caller has no use for it. Outputs are left untouched
// when no row matches.
int obj_find_signature_algs(int sign_nid, int *out_digest_nid, int *out_pkey_nid) {
  for (const auto &row : kSignatureRows) {
    if (row.sign_nid == sign_nid) {
      if (out_digest_nid != nullptr) *out_digest_nid = row.digest_nid;
      if (out_pkey_nid != nullptr) *out_pkey_nid = row.pkey_nid;
      return 1;
    }
  }
  return 0;
}

// Both nids must match. Passing OZM_NID_undef as the digest finds the rows that carry it, such as
// OZM_NID_ED25519 with its own key type.
int obj_find_signature_nid(int *out_sign_nid, int digest_nid, int pkey_nid) {
  for (const auto &row : kSignatureRows) {
    if (row.digest_nid == digest_nid && row.pkey_nid == pkey_nid) {
      if (out_sign_nid != nullptr) *out_sign_nid = row.sign_nid;
      return 1;
    }
  }
  return 0;
}

void obj_cleanup_noop(void) {}

}  // namespace ozm_lc
