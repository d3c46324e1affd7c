// The byte-string reader and the strict DER parser.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/bytestring.h"

namespace ozm_lc {

// Reads bytes, fixed-width integers, length-prefixed pieces and ASN.1 elements from a view made of
// a pointer and a remaining length. cbs_read_span does the bounds check for the block reads and
// moves pointer and length together; pieces handed out point into the same memory, so that buffer
// must outlive them. The ASN.1 calls all parse through cbs_parse_asn1_tag or
// cbs_parse_asn1_header, and the typed readers then check the contents they get back. Functions
// that can fail return 1 or 0, and a failure in a later step can leave the reader already
// advanced, so a caller that wants to retry must keep a copy.
void cbs_init(CBS *cbs, const uint8_t *data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}
const uint8_t *CBS_data(const CBS *cbs) {
  return cbs->data;
}
size_t cbs_length(const CBS *cbs) {
  return cbs->len;
}

int cbs_read_span(CBS *cbs, const uint8_t **out, size_t n) {
  if (cbs->len < n) return 0;
  *out = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

// Fails without moving when fewer than |n| bytes are left, since the bounds check is
// cbs_read_span's.
int cbs_skip(CBS *cbs, size_t n) {
  const uint8_t *unused;
  return cbs_read_span(cbs, &unused, n);
}

int cbs_read_sub_reader(CBS *cbs, CBS *out, size_t n) {
  const uint8_t *p;
  if (!cbs_read_span(cbs, &p, n)) return 0;
  // |out| is written only after |cbs| has moved on, so both may be the same object, which then
  // becomes the piece itself.
  cbs_init(out, p, n);
  return 1;
}

int cbs_copy_bytes(CBS *cbs, uint8_t *dst, size_t n) {
  const uint8_t *p;
  if (!cbs_read_span(cbs, &p, n)) return 0;
  memcpy_safe(dst, p, n);
  return 1;
}

int cbs_dup_to_alloc(const CBS *cbs, uint8_t **out, size_t *out_len) {
  // The old buffer is released before the copy is made, so |*out| must be initialised on entry and
  // must not own the bytes |cbs| views. An empty view succeeds with a null pointer and length 0; a
  // failed allocation leaves the same pair but returns 0.
  mem_free(*out);
  *out = nullptr;
  *out_len = 0;
  if (cbs->len == 0) return 1;
  *out = static_cast<uint8_t *>(mem_dup_bytes(cbs->data, cbs->len));
  if (*out == nullptr) return 0;
  *out_len = cbs->len;
  return 1;
}

int cbs_strndup(const CBS *cbs, char **out) {
  // As in cbs_dup_to_alloc, the previous |*out| is freed first and so must hold a valid value on
  // entry.
  mem_free(*out);
  *out = mem_strndup(reinterpret_cast<const char *>(cbs->data), cbs->len);
  return *out != nullptr;
}

int cbs_contains_zero(const CBS *cbs) {
  return memchr_safe(cbs->data, 0, cbs->len) != nullptr;
}

// A length mismatch returns at once, so only the contents, not the length, are compared in
// constant time.
int cbs_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) {
  if (len != cbs->len) return 0;
  return mem_const_time_compare(cbs->data, data, len) == 0;
}

int cbs_read_uint_be(CBS *cbs, uint64_t *out, size_t n) {
  // More than eight bytes would push the first ones out of the 64-bit accumulator. Bytes 01 02
  // give (1 << 8) | 2 = 258.
  assert(n >= 1 && n <= 8);
  const uint8_t *p;
  if (!cbs_read_span(cbs, &p, n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
  *out = v;
  return 1;
}

namespace {
int cbs_read_uint_le(CBS *cbs, uint64_t *out, size_t n) {
  const uint8_t *p;
  if (!cbs_read_span(cbs, &p, n)) return 0;
  uint64_t v = 0;
  // Walks from the last byte down, so the first byte ends up lowest: 01 02 gives 0x0201 = 513.
  for (size_t i = n; i > 0; i--) v = (v << 8) | p[i - 1];
  *out = v;
  return 1;
}
}  // namespace

int cbs_read_u8(CBS *cbs, uint8_t *out) {
  if (cbs->len == 0) return 0;
  *out = cbs->data[0];
  cbs->data++;
  cbs->len--;
  return 1;
}
int cbs_read_u16(CBS *cbs, uint16_t *out) {
  uint64_t v;
  if (!cbs_read_uint_be(cbs, &v, 2)) return 0;
  *out = static_cast<uint16_t>(v);
  return 1;
}
int cbs_read_u16le(CBS *cbs, uint16_t *out) {
  uint64_t v;
  if (!cbs_read_uint_le(cbs, &v, 2)) return 0;
  *out = static_cast<uint16_t>(v);
  return 1;
}
int cbs_read_u24(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_read_uint_be(cbs, &v, 3)) return 0;
  *out = static_cast<uint32_t>(v);
  return 1;
}
int cbs_read_u32(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_read_uint_be(cbs, &v, 4)) return 0;
  *out = static_cast<uint32_t>(v);
  return 1;
}
int cbs_read_u32le(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_read_uint_le(cbs, &v, 4)) return 0;
  *out = static_cast<uint32_t>(v);
  return 1;
}
int cbs_read_u64(CBS *cbs, uint64_t *out) {
  return cbs_read_uint_be(cbs, out, 8);
}
int cbs_read_u64le(CBS *cbs, uint64_t *out) {
  return cbs_read_uint_le(cbs, out, 8);
}

// Takes the byte from the end by shortening the view; the data pointer stays where it is.
int cbs_read_last_u8(CBS *cbs, uint8_t *out) {
  if (cbs->len == 0) return 0;
  *out = cbs->data[cbs->len - 1];
  cbs->len--;
  return 1;
}

namespace {
// The prefix is consumed before the body is checked. With a two-byte prefix, 00 03 61 62 asks for
// three bytes where two remain, so the call fails with the reader already past the prefix.
int cbs_read_length_prefixed(CBS *cbs, CBS *out, size_t len_len) {
  assert(len_len <= 3 && "len_len <= 3");
  uint64_t len;
  if (!cbs_read_uint_be(cbs, &len, len_len)) return 0;
  return cbs_read_sub_reader(cbs, out, static_cast<size_t>(len));
}
}  // namespace

int cbs_read_u8_prefixed(CBS *cbs, CBS *out) {
  return cbs_read_length_prefixed(cbs, out, 1);
}
int cbs_read_u16_prefixed(CBS *cbs, CBS *out) {
  return cbs_read_length_prefixed(cbs, out, 2);
}
int cbs_read_u24_prefixed(CBS *cbs, CBS *out) {
  return cbs_read_length_prefixed(cbs, out, 3);
}

int cbs_read_until_byte(CBS *cbs, CBS *out, uint8_t c) {
  const void *hit = memchr_safe(cbs->data, c, cbs->len);
  if (hit == nullptr) return 0;
  // The delimiter itself stays unread as the next byte of |cbs|. If it comes first, |out| is empty
  // and the call still succeeds; if it is absent, nothing moves.
  return cbs_read_sub_reader(cbs, out, static_cast<const uint8_t *>(hit) - cbs->data);
}

// Stops at the first byte that is not a digit and leaves it unread. A failure part way leaves the
// earlier digits consumed and |*out| unwritten.
int cbs_read_u64_decimal(CBS *cbs, uint64_t *out) {
  uint64_t v = 0;
  size_t digits = 0;
  while (cbs->len > 0 && cbs->data[0] >= '0' && cbs->data[0] <= '9') {
    uint64_t d = cbs->data[0] - '0';
    // The first test refuses leading zeros: "0" is read, "00" and "07" are not. The constant is
    // UINT64_MAX / 10, so v * 10 cannot wrap by the time the last test makes room for the digit.
    // 18446744073709551615 passes; with a final 6 the product ...610 exceeds UINT64_MAX - 6 =
    // ...609 and fails.
    if ((v == 0 && digits > 0) || v > UINT64_C(0x1999999999999999) || v * 10 > UINT64_MAX - d) {
      return 0;
    }
    v = v * 10 + d;
    digits++;
    cbs->data++;
    cbs->len--;
  }
  if (digits == 0) return 0;
  *out = v;
  return 1;
}

// Seven bits per byte, highest group first, with the top bit set on every byte but the last: 86 48
// gives (6 << 7) | 0x48 = 840.
int cbs_read_base128(CBS *cbs, uint64_t *out) {
  uint64_t v = 0;
  uint8_t b;
  do {
    if (!cbs_read_u8(cbs, &b)) return 0;
    if ((v >> (64 - 7)) != 0) return 0;  // would shift bits out
    // |v| can be zero here only on the first byte, so zero groups later in the number are still
    // accepted.
    if (v == 0 && b == 0x80) return 0;   // leading zero group
    v = (v << 7) | (b & 0x7F);
  } while (b & 0x80);
  *out = v;
  return 1;
}

namespace {

int cbs_parse_asn1_tag(CBS *cbs, CBS_ASN1_TAG *out, int allow_tag_zero) {
  uint8_t b;
  if (!cbs_read_u8(cbs, &b)) return 0;
  CBS_ASN1_TAG number = b & 0x1F;
  if (number == 0x1F) {
    uint64_t v;
    // A number below 0x1F has to use the one-byte form, so 1F 1E is refused; this keeps a single
    // encoding per tag. The mask bounds the number so that it cannot run into the class bits.
    if (!cbs_read_base128(cbs, &v) || v < 0x1F || v > CBS_ASN1_TAG_NUMBER_MASK) return 0;
    number = static_cast<CBS_ASN1_TAG>(v);
  }
  // The top three bits of the first byte, class and constructed, move above the number, so one
  // comparison covers all of them.
  CBS_ASN1_TAG tag = (static_cast<CBS_ASN1_TAG>(b & 0xE0) << CBS_ASN1_TAG_SHIFT) | number;
  // The constructed bit is ignored here, so first bytes 00 and 20 are both refused unless the
  // caller allows them.
  if ((tag & ~CBS_ASN1_CONSTRUCTED) == 0 && !allow_tag_zero) return 0;
  *out = tag;
  return 1;
}

int cbs_parse_asn1_header(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len,
                          int *out_ber_found, int *out_indefinite, int ber_ok) {
  // Parses on a copy; |cbs| moves only in the final cbs_read_sub_reader, so a malformed header or
  // a short body leaves it where it was. |out| receives the whole element, header included.
  CBS header = *cbs;
  if (!ber_ok) {
    assert(out_ber_found == NULL && "out_ber_found == NULL");
    assert(out_indefinite == NULL && "out_indefinite == NULL");
  } else {
    // In BER mode |out_indefinite| is written without a null check and must be supplied, while
    // |out_ber_found| may be null.
    if (out_ber_found != nullptr) *out_ber_found = 0;
    *out_indefinite = 0;
  }
  CBS_ASN1_TAG tag;
  uint8_t l;
  if (!cbs_parse_asn1_tag(&header, &tag, 0) || !cbs_read_u8(&header, &l)) return 0;
  // Set before the length is examined, so a call that fails later may still have written the tag.
  if (out_tag != nullptr) *out_tag = tag;
  size_t header_len = cbs->len - header.len;
  size_t element_len;
  if ((l & 0x80) == 0) {
    element_len = header_len + l;
    if (out_header_len != nullptr) *out_header_len = header_len;
  } else {
    size_t n = l & 0x7F;
    // Indefinite length, as in 30 80: only the header is returned and consumed, and the caller has
    // to read the contents and find their end itself.
    if (ber_ok && (tag & CBS_ASN1_CONSTRUCTED) && n == 0) {
      if (out_header_len != nullptr) *out_header_len = header_len;
      if (out_ber_found != nullptr) *out_ber_found = 1;
      *out_indefinite = 1;
      return cbs_read_sub_reader(cbs, out, header_len);
    }
    // Also refuses length byte 80 in DER mode or on a primitive element, where n is 0.
    if (n < 1 || n > 4) return 0;
    uint64_t len;
    if (!cbs_read_uint_be(&header, &len, n)) return 0;
    // Lengths under 128 fit the short form, so 81 05 is an error in DER and only noted in BER.
    if (len < 128) {
      if (!ber_ok) return 0;
      if (out_ber_found != nullptr) *out_ber_found = 1;
    }
    // A zero leading length byte means fewer bytes would do: 82 00 80 gives 128 >> 8 = 0. By
    // contrast 30 82 01 00 passes, with header_len 2 + 2 = 4 and element_len 4 + 256 = 260.
    if ((len >> ((n - 1) * 8)) == 0) {
      if (!ber_ok) return 0;
      if (out_ber_found != nullptr) *out_ber_found = 1;
    }
    header_len += n;
    element_len = header_len + static_cast<size_t>(len);
    // Catches the sum wrapping where size_t is 32 bits wide.
    if (element_len < len) return 0;
    if (out_header_len != nullptr) *out_header_len = header_len;
  }
  return cbs_read_sub_reader(cbs, out, element_len);
}

}  // namespace

int cbs_read_asn1_element_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len) {
  CBS unused;
  return cbs_parse_asn1_header(cbs, out != nullptr ? out : &unused, out_tag, out_header_len,
                               nullptr, nullptr, 0);
}

int cbs_read_ber_element_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len,
                             int *out_ber_found, int *out_indefinite) {
  CBS unused;
  return cbs_parse_asn1_header(cbs, out != nullptr ? out : &unused, out_tag, out_header_len,
                               out_ber_found, out_indefinite, 1);
}

int cbs_read_asn1_any(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag) {
  size_t header_len;
  CBS element;
  if (!cbs_read_asn1_element_any(cbs, &element, out_tag, &header_len)) return 0;
  if (out != nullptr) {
    *out = element;
    // Cannot fail: the element was cut to include its own header.
    cbs_skip(out, header_len);
  }
  return 1;
}

int cbs_read_asn1_tagged(CBS *cbs, CBS *out, CBS_ASN1_TAG tag, int skip_header) {
  size_t header_len;
  CBS_ASN1_TAG got;
  CBS element;
  // On a tag mismatch the element has already been consumed. Callers that need to try another tag
  // should ask cbs_peek_asn1_tag first, as cbs_read_optional_asn1 does.
  if (!cbs_read_asn1_element_any(cbs, &element, &got, &header_len) || got != tag) return 0;
  if (out != nullptr) {
    *out = element;
    if (skip_header) cbs_skip(out, header_len);
  }
  return 1;
}

int cbs_read_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag) {
  return cbs_read_asn1_tagged(cbs, out, tag, 1);
}
int cbs_read_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG tag) {
  return cbs_read_asn1_tagged(cbs, out, tag, 0);
}

// Looks at the tag alone, not the length, so a yes does not promise that the element parses. Empty
// or malformed input answers 0.
int cbs_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag) {
  CBS copy = *cbs;
  CBS_ASN1_TAG got;
  return cbs_parse_asn1_tag(&copy, &got, 0) && got == tag;
}

// Absence, which includes an empty reader or a different tag, is a success that leaves |out|
// untouched. A matching tag with a broken element is a failure, not an absence.
int cbs_read_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) {
  int present = 0;
  if (cbs_peek_asn1_tag(cbs, tag)) {
    if (!cbs_read_asn1(cbs, out, tag)) return 0;
    present = 1;
  }
  if (out_present != nullptr) *out_present = present;
  return 1;
}

int cbs_read_optional_octet_string(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) {
  assert(out);
  CBS child;
  int present;
  if (!cbs_read_optional_asn1(cbs, &child, &present, tag)) return 0;
  if (present) {
    // The tag wraps a complete OCTET STRING, and bytes after that inner element make the whole
    // call fail.
    if (!cbs_read_asn1(&child, out, CBS_ASN1_OCTETSTRING) || cbs_length(&child) != 0) return 0;
  } else {
    cbs_init(out, nullptr, 0);
  }
  if (out_present != nullptr) *out_present = present;
  return 1;
}

namespace {

// An optional element |tag| whose contents |read| must take whole; absent,
// |*out| is |default_value|.
template <typename T, int (*Read)(CBS *, T *)>
int read_optional(CBS *cbs, T *out, CBS_ASN1_TAG tag, T default_value) {
  CBS child;
  int present;
  if (!cbs_read_optional_asn1(cbs, &child, &present, tag)) return 0;
  if (present) {
    if (!Read(&child, out) || cbs_length(&child) != 0) return 0;
  } else {
    *out = default_value;
  }
  return 1;
}

}  // namespace

int cbs_read_optional_uint64(CBS *cbs, uint64_t *out, CBS_ASN1_TAG tag, uint64_t default_value) {
  return read_optional<uint64_t, cbs_read_asn1_uint64>(cbs, out, tag, default_value);
}

int cbs_read_optional_int64(CBS *cbs, int64_t *out, CBS_ASN1_TAG tag, int64_t default_value) {
  return read_optional<int64_t, cbs_read_asn1_int64>(cbs, out, tag, default_value);
}

int cbs_read_optional_bool(CBS *cbs, int *out, CBS_ASN1_TAG tag, int default_value) {
  return read_optional<int, cbs_read_asn1_bool>(cbs, out, tag, default_value);
}

int cbs_check_asn1_integer(const CBS *cbs, int *out_negative) {
  if (cbs->len == 0) return 0;
  const uint8_t *p = cbs->data;
  // The first nine bits may not all be equal, or a shorter encoding exists: 00 7F and FF 80 are
  // refused, while 00 80 (128) and FF 7F (-129) need both bytes.
  if (cbs->len > 1 &&
      ((p[0] == 0x00 && (p[1] & 0x80) == 0) || (p[0] == 0xFF && (p[1] & 0x80) != 0))) {
    return 0;
  }
  if (out_negative != nullptr) *out_negative = (p[0] & 0x80) != 0;
  return 1;
}

int cbs_is_unsigned_asn1_integer(const CBS *cbs) {
  int negative;
  return cbs_check_asn1_integer(cbs, &negative) && !negative;
}

int cbs_read_asn1_uint64(CBS *cbs, uint64_t *out) {
  CBS body;
  int negative;
  if (!cbs_read_asn1(cbs, &body, CBS_ASN1_INTEGER) || !cbs_check_asn1_integer(&body, &negative) ||
      negative) {
    return 0;
  }
  const uint8_t *p = body.data;
  size_t n = body.len;
  // Drops the sign byte that values with a high top bit carry, so nine-byte bodies up to 2^64 - 1
  // still fit. For the value 0 this leaves n = 0 and the loop yields 0.
  if (p[0] == 0x00) {
    p++;
    n--;
  }
  if (n > 8) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
  *out = v;
  return 1;
}

int cbs_read_asn1_int64(CBS *cbs, int64_t *out) {
  CBS body;
  int negative;
  if (!cbs_read_asn1(cbs, &body, CBS_ASN1_INTEGER) || !cbs_check_asn1_integer(&body, &negative) ||
      body.len > 8) {
    return 0;
  }
  // Starting from all ones extends the sign: body FE shifts in to give 0xFFFFFFFFFFFFFFFE, which
  // is -2.
  uint64_t v = negative ? UINT64_MAX : 0;
  for (size_t i = 0; i < body.len; i++) v = (v << 8) | body.data[i];
  *out = static_cast<int64_t>(v);
  return 1;
}

int cbs_read_asn1_bool(CBS *cbs, int *out) {
  CBS body;
  if (!cbs_read_asn1(cbs, &body, CBS_ASN1_BOOLEAN) || body.len != 1) return 0;
  if (body.data[0] == 0x00) {
    *out = 0;
  } else if (body.data[0] == 0xFF) {
    *out = 1;
  } else {
    return 0;
  }
  return 1;
}

// The first byte counts the unused low bits of the last byte, and those must be zero. 03 A8 is
// valid since A8 & 7 = 0, 03 A9 is not; a lone 00 is the empty string.
int cbs_is_valid_bit_string(const CBS *cbs) {
  if (cbs->len == 0) return 0;
  uint8_t unused = cbs->data[0];
  if (unused > 7) return 0;
  if (unused == 0) return 1;
  if (cbs->len < 2) return 0;
  uint8_t last = cbs->data[cbs->len - 1];
  return (last & ((1u << unused) - 1)) == 0;
}

int cbs_bit_string_has_bit(const CBS *cbs, unsigned bit) {
  if (!cbs_is_valid_bit_string(cbs)) return 0;
  // Bit 0 is the top bit of the first byte after the count. Bit 9 gives byte 2 and shift 6. A bit
  // past the end answers 0.
  size_t byte = bit / 8 + 1;
  unsigned shift = 7 - (bit & 7);
  return byte < cbs->len && ((cbs->data[byte] >> shift) & 1) != 0 &&
         // Bits inside the unused tail of the last byte are never set.
         !(byte == cbs->len - 1 && shift < cbs->data[0]);
}

// Checks the base-128 components without decoding them, so their size is not limited. A component
// may not begin with 80, as in 2A 80 01, and the last byte must end one.
int cbs_is_valid_oid(const CBS *cbs) {
  if (cbs->len == 0) return 0;
  int at_start = 1;
  for (size_t i = 0; i < cbs->len; i++) {
    uint8_t b = cbs->data[i];
    if (at_start && b == 0x80) return 0;
    at_start = (b & 0x80) == 0;
  }
  return (cbs->data[cbs->len - 1] & 0x80) == 0;
}

}  // namespace ozm_lc
