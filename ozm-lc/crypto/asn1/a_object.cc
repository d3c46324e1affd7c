// OBJECT IDENTIFIER elements: reading, writing and printing objects.
#include <limits.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/bio.h"
#include "ozm_lc/obj.h"

namespace ozm_lc {

// Manages the life of object identifiers and converts them between DER and memory, with text
// output on top. Parsing goes from the full element to its contents, which are validated and then
// copied into a new object by the create function. Flags in each object record which parts are
// heap-owned, and the free function relies on them alone. Parsers follow the usual d2i convention:
// on success they advance the input pointer and replace the caller's object, and on failure they
// leave both as they were.
Asn1Object *asn1_object_new(void) {
  Asn1Object *obj = static_cast<Asn1Object *>(mem_zalloc(sizeof(Asn1Object)));
  if (obj == nullptr) return nullptr;
  obj->flags = OZM_ASN1_OBJECT_FLAG_DYNAMIC;
  return obj;
}

Asn1Object *asn1_object_create(int nid, const uint8_t *data, size_t len, const char *sn,
                               const char *ln) {
  // The length is stored as an int, so anything larger would be cut by the cast below.
  if (len > INT_MAX) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_STRING_TOO_LONG);
    return nullptr;
  }
  // A stack template that only borrows the strings and data; the caller receives the object made
  // by obj_dup. The flags mark structure, strings and data as heap-owned, which is what
  // asn1_object_free looks at.
  Asn1Object tmp = {sn,
                    ln,
                    nid,
                    static_cast<int>(len),
                    data,
                    OZM_ASN1_OBJECT_FLAG_DYNAMIC | OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
                        OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA};
  return obj_dup(&tmp);
}

// Frees just the parts whose flag is set, so an object with none of these flags is left untouched.
// Pointers are cleared because the structure itself may stay in use when it is not flagged as
// dynamic. Null is accepted.
void asn1_object_free(Asn1Object *obj) {
  if (obj == nullptr) return;
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
    mem_free(const_cast<char *>(obj->sn));
    mem_free(const_cast<char *>(obj->ln));
    obj->sn = obj->ln = nullptr;
  }
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC_DATA) {
    mem_free(const_cast<uint8_t *>(obj->data));
    obj->data = nullptr;
    obj->length = 0;
  }
  if (obj->flags & OZM_ASN1_OBJECT_FLAG_DYNAMIC) mem_free(obj);
}

// Expects the bare contents, without tag and length, and takes all len bytes as the identifier.
Asn1Object *asn1_object_from_contents(Asn1Object **out, const uint8_t **inp, long len) {
  if (len < 0) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_INVALID_OBJECT_ENCODING);
    return nullptr;
  }
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  if (!cbs_is_valid_oid(&cbs)) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_INVALID_OBJECT_ENCODING);
    return nullptr;
  }
  Asn1Object *obj = asn1_object_create(0, *inp, static_cast<size_t>(len), nullptr, nullptr);
  if (obj == nullptr) return nullptr;
  // The old object is freed only once the new one exists, so a failure above leaves *out intact.
  if (out != nullptr) {
    asn1_object_free(*out);
    *out = obj;
  }
  *inp += len;
  return obj;
}

// Reads one whole element and tolerates bytes after it. For 06 03 55 04 03 the contents are the
// last three bytes and *inp moves on by five.
Asn1Object *asn1_parse_object_der(Asn1Object **out, const uint8_t **inp, long len) {
  if (len < 0) return nullptr;
  CBS cbs, contents;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  if (!cbs_read_asn1(&cbs, &contents, CBS_ASN1_OBJECT)) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_DECODE_ERROR);
    return nullptr;
  }
  // A local pointer takes the advance made by the contents parser, so *inp stays put until
  // everything has succeeded.
  const uint8_t *p = CBS_data(&contents);
  Asn1Object *obj = asn1_object_from_contents(out, &p, static_cast<long>(cbs_length(&contents)));
  if (obj == nullptr) return nullptr;
  assert(p == CBS_data(&cbs) && "CBS_data(&cbs) == contents");
  *inp = CBS_data(&cbs);
  return obj;
}

// An object without contents is an error, not an empty element. With three content bytes the
// encoding is five bytes long.
int asn1_object_to_der(const Asn1Object *obj, uint8_t **outp) {
  if (obj == nullptr) {
    OZM_PUT_ERROR(ASN1, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (obj->length <= 0) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_ILLEGAL_OBJECT);
    return -1;
  }
  CBB cbb, child;
  // The 2 allows for the tag and a one-byte length. It is only a starting size, so a longer header
  // still fits because the buffer grows.
  if (!cbb_init_growable(&cbb, static_cast<size_t>(obj->length) + 2) ||
      !cbb_open_asn1(&cbb, &child, CBS_ASN1_OBJECT) ||
      !cbb_append_bytes(&child, obj->data, static_cast<size_t>(obj->length))) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

int asn1_object_to_text(char *buf, int buf_len, const Asn1Object *obj) {
  return obj_object_to_text(buf, buf_len, obj, 0);
}

int asn1_object_print(Bio *bio, const Asn1Object *obj) {
  if (obj == nullptr || obj->data == nullptr) return bio_write_cstr(bio, "NULL");
  char small[80];
  char *text = small;
  char *block = nullptr;
  int n = asn1_object_to_text(small, sizeof(small), obj);
  // The returned n is the full text length even if small was too short. 79 characters fit with the
  // terminator; 80 do not, so a block of 81 is allocated and the text is produced again.
  if (n >= static_cast<int>(sizeof(small))) {
    block = static_cast<char *>(mem_alloc(static_cast<size_t>(n) + 1));
    if (block == nullptr) return -1;
    n = asn1_object_to_text(block, n + 1, obj);
    text = block;
  }
  // A zero or negative length means there is no usable text, so a fixed marker is written instead.
  int ret = n <= 0 ? bio_write_cstr(bio, "<INVALID>") : bio_write_cstr(bio, text);
  mem_free(block);
  return ret;
}

}  // namespace ozm_lc
