// The byte-string builder and DER writing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/bytestring.h"

namespace ozm_lc {

// Builds byte strings in one shared buffer, with nested length-prefixed or DER elements whose
// lengths are filled in later. A root CBB owns or borrows the buffer, and children point to the
// root's buffer record and remember where their length prefix sits. Opening a child reserves that
// prefix, and the next write to the parent, or a flush, computes the length and detaches the
// child. A parent holds a pointer to its open child, so the child must stay in place until then.
// Errors are recorded in the shared record and make later flushes fail.
void cbb_zero(CBB *cbb) {
  memset(cbb, 0, sizeof(*cbb));
}

int cbb_init_growable(CBB *cbb, size_t initial_capacity) {
  cbb_zero(cbb);
  uint8_t *buf = nullptr;
  if (initial_capacity > 0) {
    buf = static_cast<uint8_t *>(mem_alloc(initial_capacity));
    if (buf == nullptr) return 0;
  }
  cbb->u.base.buf = buf;
  cbb->u.base.cap = initial_capacity;
  cbb->u.base.can_resize = 1;
  return 1;
}

// can_resize stays 0, so the caller keeps ownership of buf and a write past capacity fails instead
// of reallocating.
int cbb_init_fixed(CBB *cbb, uint8_t *buf, size_t capacity) {
  cbb_zero(cbb);
  cbb->u.base.buf = buf;
  cbb->u.base.cap = capacity;
  return 1;
}

void cbb_cleanup(CBB *cbb) {
  if (cbb->is_child) {
    assert(!cbb->is_child);
    return;
  }
  if (cbb->u.base.can_resize) mem_free(cbb->u.base.buf);
  // Clearing the pointer makes a second cleanup harmless, which lets error paths call it after a
  // finish that has already released the buffer.
  cbb->u.base.buf = nullptr;
}

namespace {

cbb_buffer_st *cbb_get_base(CBB *cbb) {
  return cbb->is_child ? cbb->u.child.base : &cbb->u.base;
}

// The error flag is set on the shared record, so the whole tree fails from here on. The child
// pointer is dropped because the child is often a local variable about to go out of scope.
void cbb_on_error(CBB *cbb) {
  cbb_buffer_st *base = cbb_get_base(cbb);
  if (base != nullptr) base->error = 1;
  cbb->child = nullptr;
}

// Makes room for n more bytes without counting them as written. The returned pointer lasts only
// until the buffer next grows, since growing may move it.
int cbb_buffer_reserve(cbb_buffer_st *base, uint8_t **out, size_t n) {
  if (base == nullptr) return 0;
  size_t newlen = base->len + n;
  // An unsigned sum smaller than its operand means the size overflowed.
  if (newlen < base->len) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    base->error = 1;
    return 0;
  }
  if (newlen > base->cap) {
    if (!base->can_resize) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
      base->error = 1;
      return 0;
    }
    size_t newcap = base->cap * 2;
    // Capacity doubles to keep repeated appends cheap, but falls back to the exact size when
    // doubling overflows or is too small: from 16, a need of 50 allocates 50.
    if (newcap < base->cap || newcap < newlen) newcap = newlen;
    uint8_t *grown = static_cast<uint8_t *>(mem_realloc(base->buf, newcap));
    if (grown == nullptr) {
      base->error = 1;
      return 0;
    }
    base->buf = grown;
    base->cap = newcap;
  }
  if (out != nullptr) *out = base->buf + base->len;
  return 1;
}

int cbb_buffer_add(cbb_buffer_st *base, uint8_t **out, size_t n) {
  if (!cbb_buffer_reserve(base, out, n)) return 0;
  base->len += n;
  return 1;
}

}  // namespace

// Closes the open child, innermost first, by writing its length into the reserved prefix. It does
// nothing when no child is open, which is why write functions can call it every time.
int cbb_flush(CBB *cbb) {
  cbb_buffer_st *base = cbb_get_base(cbb);
  if (base == nullptr || base->error) return 0;
  if (cbb->child == nullptr) return 1;
  CBB *child = cbb->child;
  assert(child->is_child && "cbb->child->is_child");
  assert(child->u.child.base == base && "child->base == base");
  size_t child_start = child->u.child.offset + child->u.child.pending_len_len;
  // The recursive call must come before len is measured, because closing a grandchild can lengthen
  // the contents.
  if (!cbb_flush(child) || child_start < child->u.child.offset || base->len < child_start) {
    cbb_on_error(cbb);
    return 0;
  }
  size_t len = base->len - child_start;
  // An ASN.1 child reserved one length byte, enough for contents up to 127 bytes. Longer contents
  // are shifted right to make room: 300 bytes need 82 01 2C, so they move by 2.
  if (child->u.child.pending_is_asn1) {
    assert(child->u.child.pending_len_len == 1 && "child->pending_len_len == 1");
    uint8_t len_len, first;
    if (len > 0xFFFFFFFE) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
      cbb_on_error(cbb);
      return 0;
    } else if (len > 0xFFFFFF) {
      len_len = 5;
      first = 0x84;
    } else if (len > 0xFFFF) {
      len_len = 4;
      first = 0x83;
    } else if (len > 0xFF) {
      len_len = 3;
      first = 0x82;
    } else if (len > 0x7F) {
      len_len = 2;
      first = 0x81;
    } else {
      len_len = 1;
      first = static_cast<uint8_t>(len);
      // The short form puts the whole length in the first byte; zeroing len satisfies the leftover
      // check below.
      len = 0;
    }
    if (len_len != 1) {
      size_t extra = len_len - 1;
      if (!cbb_buffer_add(base, nullptr, extra)) {
        cbb_on_error(cbb);
        return 0;
      }
      // base->buf has to be read again after the add, which may have reallocated it; memmove is
      // needed because the ranges overlap.
      memmove(base->buf + child_start + extra, base->buf + child_start, len);
    }
    base->buf[child->u.child.offset++] = first;
    child->u.child.pending_len_len = static_cast<uint8_t>(len_len - 1);
  }
  for (size_t i = child->u.child.pending_len_len; i > 0; i--) {
    base->buf[child->u.child.offset + i - 1] = static_cast<uint8_t>(len);
    len >>= 8;
  }
  // Anything left did not fit the prefix, as when 256 bytes sit behind a one-byte length.
  if (len != 0) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    cbb_on_error(cbb);
    return 0;
  }
  // Detaching the child makes later writes through it fail instead of landing in the middle of the
  // parent's data.
  child->u.child.base = nullptr;
  cbb->child = nullptr;
  return 1;
}

// Hands the finished buffer to the caller, who must free it if it was growable. On failure the CBB
// keeps its buffer and still needs cleanup.
int cbb_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) {
  if (cbb->is_child) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!cbb_flush(cbb)) return 0;
  // A growable buffer would leak if its pointer were not taken, so both outputs are required; for
  // a fixed buffer they are optional.
  if (cbb->u.base.can_resize && (out_data == nullptr || out_len == nullptr)) return 0;
  if (out_data != nullptr) *out_data = cbb->u.base.buf;
  if (out_len != nullptr) *out_len = cbb->u.base.len;
  // Ownership has moved, so the pointer is cleared before cleanup could free it.
  cbb->u.base.buf = nullptr;
  cbb_cleanup(cbb);
  return 1;
}

// Returns the length or -1, and disposes of the CBB either way. A null outp only measures; a null
// *outp receives the new buffer; otherwise the bytes are copied to *outp, which must have room,
// and the pointer moves past them.
int cbb_finish_i2d_style(CBB *cbb, uint8_t **outp) {
  assert(!cbb->is_child && "!cbb->is_child");
  assert(cbb->u.base.can_resize && "cbb->u.base.can_resize");
  uint8_t *der;
  size_t der_len;
  if (!cbb_finish(cbb, &der, &der_len)) {
    cbb_cleanup(cbb);
    return -1;
  }
  // The result is returned as an int, so longer output cannot be reported.
  if (der_len > 0x7FFFFFFF) {
    mem_free(der);
    return -1;
  }
  if (outp != nullptr) {
    if (*outp == nullptr) {
      *outp = der;
      der = nullptr;
    } else {
      memcpy_safe(*outp, der, der_len);
      *outp += der_len;
    }
  }
  mem_free(der);
  return static_cast<int>(der_len);
}

// Requires any child to be flushed first, since an open child's length bytes are not final. For a
// child, the result starts after its length prefix.
const uint8_t *cbb_data(const CBB *cbb) {
  assert(cbb->child == NULL && "cbb->child == NULL");
  if (cbb->is_child) {
    return cbb->u.child.base->buf + cbb->u.child.offset + cbb->u.child.pending_len_len;
  }
  return cbb->u.base.buf;
}

size_t cbb_length(const CBB *cbb) {
  assert(cbb->child == NULL && "cbb->child == NULL");
  if (cbb->is_child) {
    assert(cbb->u.child.offset + cbb->u.child.pending_len_len <= cbb->u.child.base->len);
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.base.len;
}

namespace {

int cbb_open_child(CBB *cbb, CBB *out_child, uint8_t len_len, int is_asn1) {
  assert(cbb->child == NULL && "cbb->child == NULL");
  assert((!is_asn1 || len_len == 1) && "!is_asn1 || len_len == 1");
  cbb_buffer_st *base = cbb_get_base(cbb);
  // The offset is taken before the prefix is added, so it marks the first length byte.
  size_t offset = base == nullptr ? 0 : base->len;
  uint8_t *prefix;
  if (!cbb_buffer_add(base, &prefix, len_len)) return 0;
  memset(prefix, 0, len_len);
  cbb_zero(out_child);
  out_child->is_child = 1;
  out_child->u.child.base = base;
  out_child->u.child.offset = offset;
  out_child->u.child.pending_len_len = len_len;
  out_child->u.child.pending_is_asn1 = is_asn1 ? 1 : 0;
  cbb->child = out_child;
  return 1;
}

// Flushes first, so opening a second child closes the previous one.
int cbb_open_length_prefixed(CBB *cbb, CBB *out_child, uint8_t len_len) {
  if (!cbb_flush(cbb)) return 0;
  return cbb_open_child(cbb, out_child, len_len, 0);
}

}  // namespace

int cbb_open_u8_prefixed(CBB *cbb, CBB *child) {
  return cbb_open_length_prefixed(cbb, child, 1);
}
int cbb_open_u16_prefixed(CBB *cbb, CBB *child) {
  return cbb_open_length_prefixed(cbb, child, 2);
}
int cbb_open_u24_prefixed(CBB *cbb, CBB *child) {
  return cbb_open_length_prefixed(cbb, child, 3);
}

int cbb_open_asn1(CBB *cbb, CBB *child, CBS_ASN1_TAG tag) {
  if (!cbb_flush(cbb)) return 0;
  CBS_ASN1_TAG number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  // The top three bits of the identifier byte hold the class and the constructed flag.
  uint8_t first = static_cast<uint8_t>((tag >> CBS_ASN1_TAG_SHIFT) & 0xE0);
  // Tag numbers below 31 fit in the low five bits. Larger ones store 1F there and follow in base
  // 128, so number 31 adds one byte, 1F.
  if (number < 0x1F) {
    if (!cbb_append_u8(cbb, static_cast<uint8_t>(first | number))) return 0;
  } else if (!cbb_append_u8(cbb, first | 0x1F) || !cbb_append_base128(cbb, number)) {
    return 0;
  }
  return cbb_open_child(cbb, child, 1, 1);
}

void cbb_discard_child(CBB *cbb) {
  if (cbb->child == nullptr) return;
  cbb_buffer_st *base = cbb_get_base(cbb);
  assert(cbb->child->is_child);
  // Rewinds to the length prefix, dropping it and the contents. The tag of an ASN.1 child lies
  // before that offset and stays in the output.
  base->len = cbb->child->u.child.offset;
  cbb->child->u.child.base = nullptr;
  cbb->child = nullptr;
}

int cbb_append_bytes(CBB *cbb, const uint8_t *data, size_t len) {
  uint8_t *dst;
  if (!cbb_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), &dst, len)) return 0;
  memcpy_safe(dst, data, len);
  return 1;
}

int cbb_append_zeros(CBB *cbb, size_t n) {
  uint8_t *dst;
  if (!cbb_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), &dst, n)) return 0;
  memset_safe(dst, 0, n);
  return 1;
}

int cbb_reserve(CBB *cbb, uint8_t **out, size_t n) {
  return cbb_flush(cbb) && cbb_buffer_add(cbb_get_base(cbb), out, n);
}

// Gives space that is not yet part of the output; cbb_did_write must follow with the number of
// bytes actually used, and no other write may come between.
int cbb_reserve_pending(CBB *cbb, uint8_t **out, size_t n) {
  return cbb_flush(cbb) && cbb_buffer_reserve(cbb_get_base(cbb), out, n);
}

int cbb_did_write(CBB *cbb, size_t n) {
  cbb_buffer_st *base = cbb_get_base(cbb);
  if (cbb->child != nullptr || base == nullptr) return 0;
  size_t newlen = base->len + n;
  // Refuses to count more bytes than the buffer holds.
  if (newlen < base->len || newlen > base->cap) return 0;
  base->len = newlen;
  return 1;
}

int cbb_append_uint_be(CBB *cbb, uint64_t value, size_t n) {
  uint8_t *dst;
  if (!cbb_reserve(cbb, &dst, n)) return 0;
  for (size_t i = n; i > 0; i--) {
    dst[i - 1] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  // Bits left over mean the value needs more than n bytes, so a 24-bit append of 0x1000000 fails
  // instead of being truncated.
  if (value != 0) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

namespace {
// Does not check for leftover bits; its callers pass types exactly n bytes wide.
int cbb_append_uint_le(CBB *cbb, uint64_t value, size_t n) {
  uint8_t *dst;
  if (!cbb_reserve(cbb, &dst, n)) return 0;
  for (size_t i = 0; i < n; i++) {
    dst[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return 1;
}
}  // namespace

int cbb_append_u8(CBB *cbb, uint8_t value) {
  return cbb_append_uint_be(cbb, value, 1);
}
int cbb_append_u16(CBB *cbb, uint16_t value) {
  return cbb_append_uint_be(cbb, value, 2);
}
int cbb_append_u16le(CBB *cbb, uint16_t value) {
  return cbb_append_uint_le(cbb, value, 2);
}
int cbb_append_u24(CBB *cbb, uint32_t value) {
  return cbb_append_uint_be(cbb, value, 3);
}
int cbb_append_u32(CBB *cbb, uint32_t value) {
  return cbb_append_uint_be(cbb, value, 4);
}
int cbb_append_u32le(CBB *cbb, uint32_t value) {
  return cbb_append_uint_le(cbb, value, 4);
}
int cbb_append_u64(CBB *cbb, uint64_t value) {
  return cbb_append_uint_be(cbb, value, 8);
}
int cbb_append_u64le(CBB *cbb, uint64_t value) {
  return cbb_append_uint_le(cbb, value, 8);
}

// Writes seven bits per byte, most significant group first, with the top bit set on all but the
// last: 300 becomes 82 2C. Zero still takes one byte.
int cbb_append_base128(CBB *cbb, uint64_t value) {
  unsigned groups = 1;
  for (uint64_t v = value >> 7; v != 0; v >>= 7) groups++;
  for (unsigned i = groups; i > 0; i--) {
    uint8_t b = static_cast<uint8_t>((value >> (7 * (i - 1))) & 0x7F);
    if (i != 1) b |= 0x80;
    if (!cbb_append_u8(cbb, b)) return 0;
  }
  return 1;
}

int cbb_add_decimal(CBB *cbb, uint64_t value) {
  // The largest 64-bit value has 20 digits, so it fits with its NUL.
  char buf[24];
  int n = snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(value));
  return cbb_append_bytes(cbb, reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(n));
}

int cbb_append_asn1_uint64_tagged(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, tag)) goto err;
  {
    int started = 0;
    for (int i = 7; i >= 0; i--) {
      uint8_t b = static_cast<uint8_t>(value >> (8 * i));
      if (!started) {
        // Skips leading zero bytes but keeps the last, so 0 is encoded as a single 00.
        if (b == 0 && i != 0) continue;
        // A set top bit would read as negative, so 128 is written as 00 80.
        if ((b & 0x80) && !cbb_append_u8(&child, 0)) goto err;
        started = 1;
      }
      if (!cbb_append_u8(&child, b)) goto err;
    }
  }
  if (!cbb_flush(cbb)) goto err;
  return 1;
err:
  // child is local to this function, so the parent's pointer to it must be cleared before
  // returning.
  cbb_on_error(cbb);
  return 0;
}

int cbb_append_asn1_uint64(CBB *cbb, uint64_t value) {
  return cbb_append_asn1_uint64_tagged(cbb, value, CBS_ASN1_INTEGER);
}

int cbb_append_asn1_int64_tagged(CBB *cbb, int64_t value, CBS_ASN1_TAG tag) {
  // Non-negative values share the unsigned path, which adds a zero byte where the sign needs one.
  if (value >= 0) return cbb_append_asn1_uint64_tagged(cbb, static_cast<uint64_t>(value), tag);
  uint8_t bytes[8];
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
  // A leading FF is redundant only while the next byte also has its top bit set: -128 shortens to
  // 80, but -129 must stay FF 7F.
  int start = 0;
  while (start < 7 && bytes[start] == 0xFF && (bytes[start + 1] & 0x80)) start++;
  CBB child;
  if (!cbb_open_asn1(cbb, &child, tag) || !cbb_append_bytes(&child, bytes + start, 8 - start) ||
      !cbb_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

int cbb_append_asn1_int64(CBB *cbb, int64_t value) {
  return cbb_append_asn1_int64_tagged(cbb, value, CBS_ASN1_INTEGER);
}

int cbb_append_asn1_octet_string(CBB *cbb, const uint8_t *data, size_t len) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_OCTETSTRING) || !cbb_append_bytes(&child, data, len) ||
      !cbb_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

int cbb_append_asn1_bool(CBB *cbb, int value) {
  CBB child;
  // DER allows only FF for true, so any nonzero value is normalised to it.
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_BOOLEAN) ||
      !cbb_append_u8(&child, value != 0 ? 0xFF : 0x00) || !cbb_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

namespace {
// A decimal number, then the end of the text or a '.' with more after it.
int cbs_read_oid_text_component(CBS *cbs, uint64_t *out) {
  if (!cbs_read_u64_decimal(cbs, out)) return 0;
  uint8_t dot;
  if (cbs_length(cbs) == 0) return 1;
  // A dot must have something after it, so "1.2." is refused.
  return cbs_read_u8(cbs, &dot) && dot == '.' && cbs_length(cbs) > 0;
}
}  // namespace

// Appends the OID contents without tag or length, and needs at least two components. Components
// already appended remain if a later one fails.
int cbb_append_oid_from_text(CBB *cbb, const char *text, size_t len) {
  if (!cbb_flush(cbb)) return 0;
  CBS cbs;
  cbs_init(&cbs, reinterpret_cast<const uint8_t *>(text), len);
  uint64_t a, b;
  if (!cbs_read_oid_text_component(&cbs, &a) || !cbs_read_oid_text_component(&cbs, &b)) return 0;
  // The first two components share one number, 40 * a + b. Under roots 0 and 1 the second must be
  // below 40 to keep this reversible, and the upper limit on b prevents overflow when a is 2.
  if (a > 2 || (a < 2 && b > 39) || b > UINT64_MAX - 80) return 0;
  // For "1.2.840" this writes 42 as 2A, and the loop then writes 840 as 86 48.
  if (!cbb_append_base128(cbb, 40 * a + b)) return 0;
  while (cbs_length(&cbs) > 0) {
    if (!cbs_read_oid_text_component(&cbs, &b) || !cbb_append_base128(cbb, b)) return 0;
  }
  return 1;
}

namespace {
// Orders elements by their encoded bytes; when one is a prefix of the other, the shorter comes
// first.
int cbs_compare_for_set_of(const void *a_ptr, const void *b_ptr) {
  const CBS *a = static_cast<const CBS *>(a_ptr);
  const CBS *b = static_cast<const CBS *>(b_ptr);
  size_t n = a->len < b->len ? a->len : b->len;
  int r = memcmp_safe(a->data, b->data, n);
  if (r != 0) return r;
  if (a->len == b->len) return 0;
  return a->len < b->len ? -1 : 1;
}
}  // namespace

int cbb_flush_asn1_set_of(CBB *cbb) {
  if (!cbb_flush(cbb)) return 0;
  CBS cbs;
  size_t num = 0;
  cbs_init(&cbs, cbb_data(cbb), cbb_length(cbb));
  while (cbs_length(&cbs) != 0) {
    if (!cbs_read_asn1_element_any(&cbs, nullptr, nullptr, nullptr)) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    }
    num++;
  }
  if (num < 2) return 1;
  int ret = 0;
  size_t buf_len = cbb_length(cbb);
  // Sorting works from a copy, because writing elements back in new positions would overwrite ones
  // not yet moved.
  uint8_t *buf = static_cast<uint8_t *>(mem_dup_bytes(cbb_data(cbb), buf_len));
  CBS *children = static_cast<CBS *>(mem_calloc(num, sizeof(CBS)));
  if (buf != nullptr && children != nullptr) {
    cbs_init(&cbs, buf, buf_len);
    for (size_t i = 0; i < num; i++) {
      if (!cbs_read_asn1_element_any(&cbs, &children[i], nullptr, nullptr)) goto done;
    }
    qsort(children, num, sizeof(CBS), cbs_compare_for_set_of);
    {
      uint8_t *out = const_cast<uint8_t *>(cbb_data(cbb));
      size_t offset = 0;
      for (size_t i = 0; i < num; i++) {
        // Reordering keeps the total size, so the contents are rewritten in place and no length
        // changes.
        memcpy(out + offset, children[i].data, children[i].len);
        offset += children[i].len;
      }
      assert(offset == buf_len && "offset == buf_len");
    }
    ret = 1;
  }
done:
  mem_free(buf);
  mem_free(children);
  return ret;
}

// Returns a NUL-terminated string that the caller must free, or null if the contents are empty or
// malformed.
char *cbs_oid_to_text(const CBS *cbs) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 32)) return nullptr;
  CBS copy = *cbs;
  uint64_t v;
  uint8_t *txt;
  size_t txt_len;
  if (!cbs_read_base128(&copy, &v)) goto err;
  // Values from 80 up belong to root 2, whose second component may exceed 39: 120 gives "2.40".
  // Below that, division by 40 splits the pair, so 42 gives "1.2".
  if (v >= 80) {
    if (!cbb_append_bytes(&cbb, reinterpret_cast<const uint8_t *>("2."), 2) ||
        !cbb_add_decimal(&cbb, v - 80)) {
      goto err;
    }
  } else if (!cbb_add_decimal(&cbb, v / 40) || !cbb_append_u8(&cbb, '.') ||
             !cbb_add_decimal(&cbb, v % 40)) {
    goto err;
  }
  while (cbs_length(&copy) != 0) {
    if (!cbs_read_base128(&copy, &v) || !cbb_append_u8(&cbb, '.') || !cbb_add_decimal(&cbb, v)) {
      goto err;
    }
  }
  if (!cbb_append_u8(&cbb, '\0') || !cbb_finish(&cbb, &txt, &txt_len)) goto err;
  return reinterpret_cast<char *>(txt);
err:
  cbb_cleanup(&cbb);
  return nullptr;
}

}  // namespace ozm_lc
