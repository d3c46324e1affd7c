// Object identifiers: numbers (nids), names and DER contents.
//
//   int nid = obj_short_name_to_nid("SHA256");            // 672 (OZM_NID_SHA256)
//   const Asn1Object *o = obj_find_by_nid(OZM_NID_rsaEncryption);
//   char text[80];
//   obj_object_to_text(text, sizeof(text), o, 1);          // "1.2.840.113549.1.1.1"
//   cbb_add... obj_nid_to_cbb(&cbb, OZM_NID_SHA256);       // 06 09 60 86 48 ...
//
// The built-in objects (nids 1 to 998) are constant and never freed; objects
// added with obj_create live until the process ends and shadow built-in ones
// of the same name or OID. Objects read from DER (asn1_parse_object_der) carry
// nid 0 and no names, and are released with asn1_object_free.
#ifndef OZM_LC_OBJ_H
#define OZM_LC_OBJ_H

#include "ozm_lc/base.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/nid.h"

namespace ozm_lc {

struct Bio;

#define OZM_ASN1_OBJECT_FLAG_DYNAMIC 0x01
#define OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS 0x04
#define OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA 0x08

struct Asn1Object {
  const char *sn;
  const char *ln;
  int nid;
  int length;
  const uint8_t *data;
  int flags;
};

// Orders by DER length, then bytewise; 0 when equal.
int obj_compare(const Asn1Object *a, const Asn1Object *b) OZM_LC_SYMBOL(obj_compare);
Asn1Object *obj_dup(const Asn1Object *obj) OZM_LC_SYMBOL(obj_dup);
const uint8_t *obj_get0_data(const Asn1Object *obj) OZM_LC_SYMBOL(obj_get0_data);
size_t obj_length(const Asn1Object *obj) OZM_LC_SYMBOL(obj_length);
int obj_to_nid(const Asn1Object *obj) OZM_LC_SYMBOL(obj_to_nid);
int obj_cbs_to_nid(const CBS *cbs) OZM_LC_SYMBOL(obj_cbs_to_nid);
int obj_short_name_to_nid(const char *short_name) OZM_LC_SYMBOL(obj_short_name_to_nid);
int obj_long_name_to_nid(const char *long_name) OZM_LC_SYMBOL(obj_long_name_to_nid);
int obj_text_to_nid(const char *text) OZM_LC_SYMBOL(obj_text_to_nid);
// Null (library 8 reason 100) for an unknown number.
const Asn1Object *obj_find_by_nid(int nid) OZM_LC_SYMBOL(obj_find_by_nid);
const char *obj_nid_to_short_name(int nid) OZM_LC_SYMBOL(obj_nid_to_short_name);
const char *obj_nid_to_long_name(int nid) OZM_LC_SYMBOL(obj_nid_to_long_name);
// Appends the OBJECT IDENTIFIER element of |nid|.
int obj_nid_to_cbb(CBB *out, int nid) OZM_LC_SYMBOL(obj_nid_to_cbb);
// A name (unless numeric_only) or a dotted OID; a table object or a new one.
Asn1Object *obj_text_to_object(const char *text, int numeric_only)
    OZM_LC_SYMBOL(obj_text_to_object);
// The full text length (the output is truncated to |out_len|), or -1.
int obj_object_to_text(char *out, int out_len, const Asn1Object *obj, int numeric_only)
    OZM_LC_SYMBOL(obj_object_to_text);
// The new nid (999, 1000, ...), or 0.
int obj_create(const char *oid, const char *short_name, const char *long_name)
    OZM_LC_SYMBOL(obj_create);
int obj_find_signature_algs(int sign_nid, int *out_digest_nid, int *out_pkey_nid)
    OZM_LC_SYMBOL(obj_find_signature_algs);
int obj_find_signature_nid(int *out_sign_nid, int digest_nid, int pkey_nid)
    OZM_LC_SYMBOL(obj_find_signature_nid);
void obj_cleanup_noop(void) OZM_LC_SYMBOL(obj_cleanup_noop);

// OBJECT IDENTIFIER elements.
Asn1Object *asn1_object_new(void) OZM_LC_SYMBOL(asn1_object_new);
Asn1Object *asn1_object_create(int nid, const uint8_t *data, size_t len, const char *sn,
                               const char *ln) OZM_LC_SYMBOL(asn1_object_create);
void asn1_object_free(Asn1Object *obj) OZM_LC_SYMBOL(asn1_object_free);
// Pointer-advancing forms: on success *out (when given) is replaced.
Asn1Object *asn1_parse_object_der(Asn1Object **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(asn1_parse_object_der);
Asn1Object *asn1_object_from_contents(Asn1Object **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(asn1_object_from_contents);
int asn1_object_to_der(const Asn1Object *obj, uint8_t **outp) OZM_LC_SYMBOL(asn1_object_to_der);
int asn1_object_to_text(char *buf, int buf_len, const Asn1Object *obj)
    OZM_LC_SYMBOL(asn1_object_to_text);
int asn1_object_print(Bio *bio, const Asn1Object *obj) OZM_LC_SYMBOL(asn1_object_print);

}  // namespace ozm_lc

#endif  // OZM_LC_OBJ_H
