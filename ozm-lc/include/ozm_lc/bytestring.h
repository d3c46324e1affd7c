// Byte-string reader (CBS) and builder (CBB) with strict DER.
//
// Reading: every successful read advances the view; after a failed read the
// view is not to be used again.
//
//   CBS in, seq, oid;
//   cbs_init(&in, der, der_len);
//   if (!cbs_read_asn1(&in, &seq, CBS_ASN1_SEQUENCE) ||
//       !cbs_read_asn1(&seq, &oid, CBS_ASN1_OBJECT) || cbs_length(&in) != 0) {
//     return 0;                       // the caller records its own reason
//   }
//
// Writing: children write into the parent's buffer behind a length that is
// filled in when the child is flushed; the first failure poisons the builder.
//
//   CBB out, seq;
//   if (!cbb_init_growable(&out, 64) ||
//       !cbb_open_asn1(&out, &seq, CBS_ASN1_SEQUENCE) ||
//       !cbb_append_asn1_uint64(&seq, 42) ||
//       !cbb_finish(&out, &data, &len)) {
//     cbb_cleanup(&out);
//     return 0;
//   }
//   ...; mem_free(data);
//
// Tags keep the identifier's class and constructed bits in bits 31 to 29 and
// the tag number below them (SEQUENCE is 0x20000010).
#ifndef OZM_LC_BYTESTRING_H
#define OZM_LC_BYTESTRING_H

#include "ozm_lc/base.h"

namespace ozm_lc {

typedef uint32_t CBS_ASN1_TAG;

#define CBS_ASN1_TAG_SHIFT 24
#define CBS_ASN1_CONSTRUCTED 0x20000000u
#define CBS_ASN1_UNIVERSAL 0x00000000u
#define CBS_ASN1_APPLICATION 0x40000000u
#define CBS_ASN1_CONTEXT_SPECIFIC 0x80000000u
#define CBS_ASN1_PRIVATE 0xC0000000u
#define CBS_ASN1_CLASS_MASK 0xC0000000u
#define CBS_ASN1_TAG_NUMBER_MASK 0x1FFFFFFFu

#define CBS_ASN1_BOOLEAN 0x1u
#define CBS_ASN1_INTEGER 0x2u
#define CBS_ASN1_BITSTRING 0x3u
#define CBS_ASN1_OCTETSTRING 0x4u
#define CBS_ASN1_NULL 0x5u
#define CBS_ASN1_OBJECT 0x6u
#define CBS_ASN1_ENUMERATED 0xau
#define CBS_ASN1_UTF8STRING 0xcu
#define CBS_ASN1_SEQUENCE (0x10u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_SET (0x11u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_NUMERICSTRING 0x12u
#define CBS_ASN1_PRINTABLESTRING 0x13u
#define CBS_ASN1_T61STRING 0x14u
#define CBS_ASN1_IA5STRING 0x16u
#define CBS_ASN1_UTCTIME 0x17u
#define CBS_ASN1_GENERALIZEDTIME 0x18u
#define CBS_ASN1_VISIBLESTRING 0x1au
#define CBS_ASN1_UNIVERSALSTRING 0x1cu
#define CBS_ASN1_BMPSTRING 0x1eu

struct CBS {
  const uint8_t *data;
  size_t len;
};

// View basics.
void cbs_init(CBS *cbs, const uint8_t *data, size_t len) OZM_LC_SYMBOL(cbs_init);
const uint8_t *CBS_data(const CBS *cbs) OZM_LC_SYMBOL(CBS_data);
size_t cbs_length(const CBS *cbs) OZM_LC_SYMBOL(cbs_length);
int cbs_skip(CBS *cbs, size_t n) OZM_LC_SYMBOL(cbs_skip);
int cbs_read_span(CBS *cbs, const uint8_t **out, size_t n) OZM_LC_SYMBOL(cbs_read_span);
int cbs_read_sub_reader(CBS *cbs, CBS *out, size_t n) OZM_LC_SYMBOL(cbs_read_sub_reader);
int cbs_copy_bytes(CBS *cbs, uint8_t *dst, size_t n) OZM_LC_SYMBOL(cbs_copy_bytes);
// Releases *out, then stores a copy of the rest (null for an empty view).
int cbs_dup_to_alloc(const CBS *cbs, uint8_t **out, size_t *out_len)
    OZM_LC_SYMBOL(cbs_dup_to_alloc);
int cbs_strndup(const CBS *cbs, char **out) OZM_LC_SYMBOL(cbs_strndup);
int cbs_contains_zero(const CBS *cbs) OZM_LC_SYMBOL(cbs_contains_zero);
// Constant time in |len|.
int cbs_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) OZM_LC_SYMBOL(cbs_mem_equal);

// Fixed-width reads, big-endian unless the name ends in le.
int cbs_read_u8(CBS *cbs, uint8_t *out) OZM_LC_SYMBOL(cbs_read_u8);
int cbs_read_u16(CBS *cbs, uint16_t *out) OZM_LC_SYMBOL(cbs_read_u16);
int cbs_read_u16le(CBS *cbs, uint16_t *out) OZM_LC_SYMBOL(cbs_read_u16le);
int cbs_read_u24(CBS *cbs, uint32_t *out) OZM_LC_SYMBOL(cbs_read_u24);
int cbs_read_u32(CBS *cbs, uint32_t *out) OZM_LC_SYMBOL(cbs_read_u32);
int cbs_read_u32le(CBS *cbs, uint32_t *out) OZM_LC_SYMBOL(cbs_read_u32le);
int cbs_read_u64(CBS *cbs, uint64_t *out) OZM_LC_SYMBOL(cbs_read_u64);
int cbs_read_u64le(CBS *cbs, uint64_t *out) OZM_LC_SYMBOL(cbs_read_u64le);
int cbs_read_last_u8(CBS *cbs, uint8_t *out) OZM_LC_SYMBOL(cbs_read_last_u8);
int cbs_read_uint_be(CBS *cbs, uint64_t *out, size_t n) OZM_LC_SYMBOL(cbs_read_uint_be);

// Length-prefixed reads (1, 2 or 3-byte big-endian lengths).
int cbs_read_u8_prefixed(CBS *cbs, CBS *out) OZM_LC_SYMBOL(cbs_read_u8_prefixed);
int cbs_read_u16_prefixed(CBS *cbs, CBS *out) OZM_LC_SYMBOL(cbs_read_u16_prefixed);
int cbs_read_u24_prefixed(CBS *cbs, CBS *out) OZM_LC_SYMBOL(cbs_read_u24_prefixed);
int cbs_read_until_byte(CBS *cbs, CBS *out, uint8_t c) OZM_LC_SYMBOL(cbs_read_until_byte);
int cbs_read_u64_decimal(CBS *cbs, uint64_t *out) OZM_LC_SYMBOL(cbs_read_u64_decimal);

// ASN.1 elements.
int cbs_read_asn1_element_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len)
    OZM_LC_SYMBOL(cbs_read_asn1_element_any);
// The one BER-tolerant reader: reports non-minimal forms in *out_ber_found
// and gives an indefinite-length element as its header alone.
int cbs_read_ber_element_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len,
                             int *out_ber_found, int *out_indefinite)
    OZM_LC_SYMBOL(cbs_read_ber_element_any);
int cbs_read_asn1_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag) OZM_LC_SYMBOL(cbs_read_asn1_any);
int cbs_read_asn1_tagged(CBS *cbs, CBS *out, CBS_ASN1_TAG tag, int skip_header)
    OZM_LC_SYMBOL(cbs_read_asn1_tagged);
int cbs_read_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag) OZM_LC_SYMBOL(cbs_read_asn1);
int cbs_read_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG tag)
    OZM_LC_SYMBOL(cbs_read_asn1_element);
int cbs_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag) OZM_LC_SYMBOL(cbs_peek_asn1_tag);
int cbs_read_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag)
    OZM_LC_SYMBOL(cbs_read_optional_asn1);
int cbs_read_optional_octet_string(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag)
    OZM_LC_SYMBOL(cbs_read_optional_octet_string);
int cbs_read_optional_uint64(CBS *cbs, uint64_t *out, CBS_ASN1_TAG tag, uint64_t default_value)
    OZM_LC_SYMBOL(cbs_read_optional_uint64);
int cbs_read_optional_int64(CBS *cbs, int64_t *out, CBS_ASN1_TAG tag, int64_t default_value)
    OZM_LC_SYMBOL(cbs_read_optional_int64);
int cbs_read_optional_bool(CBS *cbs, int *out, CBS_ASN1_TAG tag, int default_value)
    OZM_LC_SYMBOL(cbs_read_optional_bool);

// ASN.1 values (the view holds the contents unless stated).
int cbs_check_asn1_integer(const CBS *cbs, int *out_negative) OZM_LC_SYMBOL(cbs_check_asn1_integer);
int cbs_is_unsigned_asn1_integer(const CBS *cbs) OZM_LC_SYMBOL(cbs_is_unsigned_asn1_integer);
int cbs_read_asn1_uint64(CBS *cbs, uint64_t *out) OZM_LC_SYMBOL(cbs_read_asn1_uint64);
int cbs_read_asn1_int64(CBS *cbs, int64_t *out) OZM_LC_SYMBOL(cbs_read_asn1_int64);
int cbs_read_asn1_bool(CBS *cbs, int *out) OZM_LC_SYMBOL(cbs_read_asn1_bool);
int cbs_is_valid_bit_string(const CBS *cbs) OZM_LC_SYMBOL(cbs_is_valid_bit_string);
int cbs_bit_string_has_bit(const CBS *cbs, unsigned bit) OZM_LC_SYMBOL(cbs_bit_string_has_bit);
int cbs_is_valid_oid(const CBS *cbs) OZM_LC_SYMBOL(cbs_is_valid_oid);
// Dotted decimal in a new text (release with mem_free), or null.
char *cbs_oid_to_text(const CBS *cbs) OZM_LC_SYMBOL(cbs_oid_to_text);
int cbs_read_base128(CBS *cbs, uint64_t *out) OZM_LC_SYMBOL(cbs_read_base128);

struct cbb_buffer_st {
  uint8_t *buf;
  size_t len;
  size_t cap;
  unsigned can_resize : 1;
  unsigned error : 1;
};

struct cbb_child_st {
  cbb_buffer_st *base;
  size_t offset;
  uint8_t pending_len_len;
  unsigned pending_is_asn1 : 1;
};

struct CBB {
  CBB *child;
  char is_child;
  union {
    cbb_buffer_st base;
    cbb_child_st child;
  } u;
};

void cbb_zero(CBB *cbb) OZM_LC_SYMBOL(cbb_zero);
int cbb_init_growable(CBB *cbb, size_t initial_capacity) OZM_LC_SYMBOL(cbb_init_growable);
int cbb_init_fixed(CBB *cbb, uint8_t *buf, size_t capacity) OZM_LC_SYMBOL(cbb_init_fixed);
void cbb_cleanup(CBB *cbb) OZM_LC_SYMBOL(cbb_cleanup);
// Hands over the buffer (release with mem_free) and cleans up.
int cbb_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) OZM_LC_SYMBOL(cbb_finish);
// The pointer-advancing encoder convention: returns the length or -1.
int cbb_finish_i2d_style(CBB *cbb, uint8_t **outp) OZM_LC_SYMBOL(cbb_finish_i2d_style);
int cbb_flush(CBB *cbb) OZM_LC_SYMBOL(cbb_flush);
const uint8_t *cbb_data(const CBB *cbb) OZM_LC_SYMBOL(cbb_data);
size_t cbb_length(const CBB *cbb) OZM_LC_SYMBOL(cbb_length);

int cbb_open_u8_prefixed(CBB *cbb, CBB *child) OZM_LC_SYMBOL(cbb_open_u8_prefixed);
int cbb_open_u16_prefixed(CBB *cbb, CBB *child) OZM_LC_SYMBOL(cbb_open_u16_prefixed);
int cbb_open_u24_prefixed(CBB *cbb, CBB *child) OZM_LC_SYMBOL(cbb_open_u24_prefixed);
int cbb_open_asn1(CBB *cbb, CBB *child, CBS_ASN1_TAG tag) OZM_LC_SYMBOL(cbb_open_asn1);
void cbb_discard_child(CBB *cbb) OZM_LC_SYMBOL(cbb_discard_child);

int cbb_append_bytes(CBB *cbb, const uint8_t *data, size_t len) OZM_LC_SYMBOL(cbb_append_bytes);
int cbb_append_zeros(CBB *cbb, size_t n) OZM_LC_SYMBOL(cbb_append_zeros);
int cbb_reserve(CBB *cbb, uint8_t **out, size_t n) OZM_LC_SYMBOL(cbb_reserve);
int cbb_reserve_pending(CBB *cbb, uint8_t **out, size_t n) OZM_LC_SYMBOL(cbb_reserve_pending);
int cbb_did_write(CBB *cbb, size_t n) OZM_LC_SYMBOL(cbb_did_write);
int cbb_append_u8(CBB *cbb, uint8_t value) OZM_LC_SYMBOL(cbb_append_u8);
int cbb_append_u16(CBB *cbb, uint16_t value) OZM_LC_SYMBOL(cbb_append_u16);
int cbb_append_u16le(CBB *cbb, uint16_t value) OZM_LC_SYMBOL(cbb_append_u16le);
int cbb_append_u24(CBB *cbb, uint32_t value) OZM_LC_SYMBOL(cbb_append_u24);
int cbb_append_u32(CBB *cbb, uint32_t value) OZM_LC_SYMBOL(cbb_append_u32);
int cbb_append_u32le(CBB *cbb, uint32_t value) OZM_LC_SYMBOL(cbb_append_u32le);
int cbb_append_u64(CBB *cbb, uint64_t value) OZM_LC_SYMBOL(cbb_append_u64);
int cbb_append_u64le(CBB *cbb, uint64_t value) OZM_LC_SYMBOL(cbb_append_u64le);
int cbb_append_uint_be(CBB *cbb, uint64_t value, size_t n) OZM_LC_SYMBOL(cbb_append_uint_be);
int cbb_append_base128(CBB *cbb, uint64_t value) OZM_LC_SYMBOL(cbb_append_base128);
int cbb_add_decimal(CBB *cbb, uint64_t value) OZM_LC_SYMBOL(cbb_add_decimal);

int cbb_append_asn1_uint64(CBB *cbb, uint64_t value) OZM_LC_SYMBOL(cbb_append_asn1_uint64);
int cbb_append_asn1_uint64_tagged(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag)
    OZM_LC_SYMBOL(cbb_append_asn1_uint64_tagged);
int cbb_append_asn1_int64(CBB *cbb, int64_t value) OZM_LC_SYMBOL(cbb_append_asn1_int64);
int cbb_append_asn1_int64_tagged(CBB *cbb, int64_t value, CBS_ASN1_TAG tag)
    OZM_LC_SYMBOL(cbb_append_asn1_int64_tagged);
int cbb_append_asn1_octet_string(CBB *cbb, const uint8_t *data, size_t len)
    OZM_LC_SYMBOL(cbb_append_asn1_octet_string);
int cbb_append_asn1_bool(CBB *cbb, int value) OZM_LC_SYMBOL(cbb_append_asn1_bool);
// Dotted-decimal text to OBJECT IDENTIFIER contents (the caller opens the
// element). Malformed text fails without poisoning the builder.
int cbb_append_oid_from_text(CBB *cbb, const char *text, size_t len)
    OZM_LC_SYMBOL(cbb_append_oid_from_text);
int cbb_flush_asn1_set_of(CBB *cbb) OZM_LC_SYMBOL(cbb_flush_asn1_set_of);

}  // namespace ozm_lc

#endif  // OZM_LC_BYTESTRING_H
