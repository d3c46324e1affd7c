// Octet forms of points: uncompressed, compressed, hybrid and the single
// zero byte of infinity. Decoding accepts nothing off the curve.
#include <string.h>

#include "internal.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

// Converts points to and from byte strings whose sizes follow from the byte width of the field
// prime. Encoding brings a Jacobian point to affine form, then writes a tag byte, X and, unless
// the form is compressed, Y. Decoding branches on the tag: forms with both coordinates go through
// the method's field parser and the curve check, while a compressed one recovers y by a modular
// square root. Encoders and decoders return 0 on failure.
static size_t field_len(const EcGroup *group) {
  return BN_num_bytes(&group->field.N);
}

// Counts the tag byte plus one or two coordinates: a 32-byte field gives 33 or 65. No valid form
// yields 0, so callers take 0 as an unknown form.
size_t ec_point_encoded_length(const EcGroup *group, int form) {
  size_t len = field_len(group);
  switch (form) {
    case POINT_FORM_COMPRESSED:
      return 1 + len;
    case POINT_FORM_UNCOMPRESSED:
    case POINT_FORM_HYBRID:
      return 1 + 2 * len;
    default:
      OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_FORM);
      return 0;
  }
}

size_t ec_affine_to_octets(const EcGroup *group, const EcAffinePoint *point, int form, uint8_t *out,
                           size_t capacity) {
  size_t len = ec_point_encoded_length(group, form);
  if (len == 0) return 0;
  if (capacity < len) {
    OZM_PUT_ERROR(EC, OZM_EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  size_t flen = field_len(group), written = 0;
  group->method->field_to_bytes(group, out + 1, &written, &point->X);
  EC_ASSERT(written == BN_num_bytes(&group->field.N));
  if (form == POINT_FORM_UNCOMPRESSED) {
    group->method->field_to_bytes(group, out + 1 + flen, &written, &point->Y);
    out[0] = static_cast<uint8_t>(form);
  } else {
    // Y goes through a local buffer because a compressed output has room for X only, yet the tag
    // still needs Y's parity.
    uint8_t y[EC_MAX_BYTES];
    group->method->field_to_bytes(group, y, &written, &point->Y);
    // The bytes are big-endian, so the last one holds the low bit. Compressed becomes 2 or 3,
    // hybrid 6 or 7.
    out[0] = static_cast<uint8_t>(form + (y[flen - 1] & 1));
    if (form == POINT_FORM_HYBRID) memcpy(out + 1 + flen, y, flen);
  }
  return len;
}

size_t ec_point_to_octets(const EcGroup *group, const EcPoint *point, int form, uint8_t *out,
                          size_t capacity) {
  if (!ec_point_group_check(group, point)) return 0;
  // Infinity has no affine form, so it is handled before the conversion; its length is 1 whatever
  // form was asked for.
  if (ec_jacobian_is_infinity(group, &point->jacobian)) {
    if (out == nullptr) return 1;
    if (capacity < 1) {
      OZM_PUT_ERROR(EC, OZM_EC_R_BUFFER_TOO_SMALL);
      return 0;
    }
    out[0] = 0;
    return 1;
  }
  // A null buffer asks for the length alone and skips the conversion to affine.
  if (out == nullptr) return ec_point_encoded_length(group, form);
  EcAffinePoint affine;
  if (!ec_point_to_affine_slot(group, &affine, &point->jacobian)) return 0;
  return ec_affine_to_octets(group, &affine, form, out, capacity);
}

int ec_form_is_hybrid(uint8_t first) {
  return (first & ~1) == POINT_FORM_HYBRID;
}

// Compares the tag's low bit with that of Y's last byte, at index 2 * flen (64 when flen is 32).
// The caller must have checked the length first.
int ec_hybrid_parity_ok(const uint8_t *in, size_t flen) {
  return (in[0] & 1) == (in[2 * flen] & 1);
}

// Both coordinates through the method's range check, then the curve.
static int ec_octets_to_affine_checked(const EcGroup *group, EcAffinePoint *out, const uint8_t *in,
                                       size_t flen) {
  EcFieldElement x, y;
  return group->method->field_from_bytes(group, &x, in + 1, flen) &&
         group->method->field_from_bytes(group, &y, in + 1 + flen, flen) &&
         ec_affine_on_curve_check(group, out, &x, &y);
}

int ec_octets_to_affine(const EcGroup *group, EcAffinePoint *out, const uint8_t *in, size_t len) {
  size_t flen = field_len(group);
  // The length is tested first, so an empty input fails before in[0] is read.
  if (len != 1 + 2 * flen || in[0] != POINT_FORM_UNCOMPRESSED) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
    return 0;
  }
  return ec_octets_to_affine_checked(group, out, in, flen);
}

static int ec_hybrid_to_affine(const EcGroup *group, EcAffinePoint *out, const uint8_t *in,
                               size_t len) {
  size_t flen = field_len(group);
  if (len != 1 + 2 * flen || !ec_form_is_hybrid(in[0]) || !ec_hybrid_parity_ok(in, flen)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
    return 0;
  }
  return ec_octets_to_affine_checked(group, out, in, flen);
}

int ec_point_from_octets(const EcGroup *group, EcPoint *point, const uint8_t *in, size_t len,
                         BnScratchPool *pool) {
  if (!ec_point_group_check(group, point)) return 0;
  if (len == 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (in[0] == 0) {
    if (len != 1) {
      OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
      return 0;
    }
    ec_jacobian_set_infinity(&point->jacobian);
    return 1;
  }
  // Masking also folds invalid tags together: 5 becomes 4, but ec_octets_to_affine compares the
  // whole byte and rejects it; 1 becomes 0 and fails the compressed test below.
  int y_bit = in[0] & 1;
  int form = in[0] & ~1;
  if (form == POINT_FORM_UNCOMPRESSED || form == POINT_FORM_HYBRID) {
    EcAffinePoint affine;
    int ok = form == POINT_FORM_UNCOMPRESSED ? ec_octets_to_affine(group, &affine, in, len)
                                             : ec_hybrid_to_affine(group, &affine, in, len);
    if (!ok) {
      // A rejected encoding leaves the generator in the point, not its earlier value.
      ec_point_set_to_generator(group, &point->jacobian);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->jacobian, &affine);
    return 1;
  }
  if (form != POINT_FORM_COMPRESSED) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
    return 0;
  }
  size_t flen = field_len(group);
  if (len != 1 + flen) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
    return 0;
  }
  // Stays null when the caller brings a pool, so only a pool made here is released here.
  BnScratchPool *own_pool = nullptr;
  if (pool == nullptr) {
    own_pool = pool = bn_ctx_alloc();
    if (pool == nullptr) return 0;
  }
  int ok = 0;
  bn_ctx_open_frame(pool);
  BigNum *x = bn_ctx_take(pool);
  if (x != nullptr && bn_from_be_bytes(in + 1, flen, x) != nullptr) {
    if (BN_ucmp(x, &group->field.N) >= 0) {
      OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_ENCODING);
    } else {
      ok = ec_point_set_compressed(group, point, x, y_bit, pool);
    }
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(own_pool);
  return ok;
}

int ec_point_set_compressed(const EcGroup *group, EcPoint *point, const BigNum *x, int y_bit,
                            BnScratchPool *pool) {
  if (!ec_point_group_check(group, point)) return 0;
  const BigNum *p = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, p) >= 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  // Empties the queue so that an error read after the square root comes from this call; errors the
  // caller had queued are lost too.
  err_queue_clear();
  BnScratchPool *own_pool = nullptr;
  if (pool == nullptr) {
    own_pool = pool = bn_ctx_alloc();
    if (pool == nullptr) return 0;
  }
  int ok = 0;
  // Any non-zero value asks for the odd root; the comparisons with BN_is_odd need exactly 0 or 1.
  y_bit = y_bit != 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  BigNum *u = bn_ctx_take(pool);
  BigNum *a = bn_ctx_take(pool);
  BigNum *b = bn_ctx_take(pool);
  BigNum *y = bn_ctx_take(pool);
  if (y == nullptr || !ec_group_get_curve(group, nullptr, a, b, pool) ||
      !bn_mod_sqr(t, x, p, pool) || !bn_mod_mul(t, t, x, p, pool)) {
    goto done;
  }
  // With a = -3, 3x is built as 2x + x and subtracted from x^3, which saves a multiplication. The
  // reduced helpers rely on x being below p, as checked above.
  if (group->a_minus_three) {
    if (!bn_mod_lshift1_reduced_ctx(u, x, p, pool) || !bn_mod_add_reduced_ctx(u, u, x, p, pool) ||
        !bn_mod_sub_reduced_ctx(t, t, u, p, pool)) {
      goto done;
    }
  } else if (!bn_mod_mul(u, a, x, p, pool) || !bn_mod_add_reduced_ctx(t, t, u, p, pool)) {
    goto done;
  }
  if (!bn_mod_add_reduced_ctx(t, t, b, p, pool)) goto done;
  // Without a root no point has this x, which is the input's fault and gets its own error; other
  // failures are reported as bignum errors.
  if (bn_mod_sqrt(y, t, p, pool) == nullptr) {
    uint32_t err = err_peek_newest();
    if (err_code_lib(err) == static_cast<uint32_t>(OZM_ERR_LIB_BN) &&
        err_code_reason_low12(err) == static_cast<uint32_t>(OZM_BN_R_NOT_A_SQUARE)) {
      err_queue_clear();
      OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_COMPRESSED_POINT);
    } else {
      OZM_PUT_ERROR(EC, OZM_ERR_LIB_BN);
    }
    goto done;
  }
  if (BN_is_odd(y) != y_bit) {
    // Zero is its own negative, so it has no odd counterpart, and p - 0 would not be reduced.
    if (BN_is_zero(y)) {
      OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_COMPRESSION_BIT);
      goto done;
    }
    // As p is odd, p - y has the other parity: with p = 23 and y = 7, asking for even gives 16.
    if (!bn_sub_magnitudes(y, p, y)) goto done;
  }
  if (BN_is_odd(y) != y_bit) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_INTERNAL_ERROR);
    goto done;
  }
  ok = ec_point_set_affine(group, point, x, y, pool);
// Every exit after the frame was opened passes here, so the frame is closed before an own pool is
// released.
done:
  bn_ctx_close_frame(pool);
  bn_ctx_release(own_pool);
  return ok;
}

}  // namespace ozm_lc
