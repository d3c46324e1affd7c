// Groups (the built-in curves and explicit ones), points and the
// multiplication entry points, and the raw-point helpers.
#include <string.h>

#include "../bn/internal.h"
#include "ec_nistp.h"
#include "internal.h"
#include "p256_internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

#include "ec_curves.inc"

// Sets up a Montgomery context from precomputed constants: the modulus n, R squared modulo n, and
// the word n0, with both arrays w words long. Nothing is computed here, so it cannot fail.
void ec_mont_ctx_attach_static(MontgomeryContext *ctx, size_t w, const BN_ULONG *n,
                               const BN_ULONG *rr, BN_ULONG n0) {
  bn_attach_static_words(&ctx->N, n, w);
  bn_attach_static_words(&ctx->r_squared, rr, w);
  // The constant is a single word, so the second word of n0_inv is cleared.
  ctx->n0_inv[0] = n0;
  ctx->n0_inv[1] = 0;
}

// Builds a = -3 in the field's own representation as 0 - 1 - 1 - 1, taking the generator's Z as
// the one. The modulus and that Z therefore have to be in place before the call.
void ec_group_set_a_minus3(EcGroup *group) {
  const EcFieldElement *one = ec_group_generator_z(group);
  group->a_minus_three = 1;
  ec_felem_neg(group, &group->a, one);
  ec_felem_sub(group, &group->a, &group->a, one);
  ec_felem_sub(group, &group->a, &group->a, one);
}

void ec_group_set_a_zero(EcGroup *group) {
  group->a_minus_three = 0;
  // Zero is all-zero words in Montgomery form too, so no conversion is needed.
  memset(group->a.words, 0, sizeof(group->a.words));
}

// Fills a built-in group from its constant tables without allocating. The order of steps matters:
// ec_group_set_a_minus3 works with the field modulus and the generator's Z, so both are stored
// before it runs. out must start zeroed, because only the words the curve uses are written.
static void ec_group_fill_builtin(EcGroup *out, int curve_id, const char *description,
                                  const uint8_t *oid, size_t oid_len,
                                  const EcBuiltinCurveData *data, const EcMethod *method,
                                  int a_is_minus_three) {
  out->curve_id = curve_id;
  out->description = description;
  memcpy(out->oid_bytes, oid, oid_len);
  out->oid_length = static_cast<uint8_t>(oid_len);
  ec_mont_ctx_attach_static(&out->field, data->words, data->p, data->p_rr, data->p_n0);
  ec_mont_ctx_attach_static(&out->order, data->words, data->n, data->n_rr, data->n_n0);
  out->method = method;
  // With 8-byte words P-384 copies 6 words, 48 bytes, and P-521 copies 9 words, 72 bytes. The
  // unused upper words of each element stay zero from the static storage.
  size_t bytes = data->words * sizeof(BN_ULONG);
  memcpy(out->generator.jacobian.X.words, data->gx, bytes);
  memcpy(out->generator.jacobian.Y.words, data->gy, bytes);
  memcpy(out->generator.jacobian.Z.words, data->one, bytes);
  memcpy(out->b.words, data->b, bytes);
  // The generator points back at the group that contains it, so whoever copies the struct must
  // redirect this pointer, as ec_group_copy_by_nid and ec_group_dup do.
  out->generator.group = out;
  if (a_is_minus_three) {
    ec_group_set_a_minus3(out);
  } else {
    ec_group_set_a_zero(out);
  }
  out->has_order = 1;
  // The field prime is larger than the order on all five built-in curves, so this is a constant
  // here; ec_group_set_generator has to compare the two.
  out->field_exceeds_order = 1;
  out->point_form = POINT_FORM_UNCOMPRESSED;
  // Together with a nonzero curve_id this marks the group as shared: ec_group_dup returns it as it
  // is and ec_group_free leaves it alone.
  out->is_mutable = 0;
}

// Identifier contents without tag and length. The macro below takes sizeof of these arrays, so
// they must remain arrays and not become pointers.
static const uint8_t kOidP224[] = {0x2b, 0x81, 0x04, 0x00, 0x21};
static const uint8_t kOidP256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
static const uint8_t kOidP384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
static const uint8_t kOidP521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
static const uint8_t kOidSecp256k1[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};

// Per curve: its static storage, run-once flag, fill and run-once body.
#define EC_DEFINE_BUILTIN_GROUP(name, id, text, oid, data, method, minus3)           \
  static EcGroup *ec_group_##name##_storage(void) {                                  \
    static EcGroup storage;                                                          \
    return &storage;                                                                 \
  }                                                                                  \
  static CryptoOnce *ec_group_##name##_once(void) {                                  \
    static CryptoOnce once = CRYPTO_ONCE_INIT;                                       \
    return &once;                                                                    \
  }                                                                                  \
  static void ec_group_##name##_init(EcGroup *out) {                                 \
    ec_group_fill_builtin(out, id, text, oid, sizeof(oid), &data, method(), minus3); \
  }                                                                                  \
  static void ec_group_##name##_once_body(void) {                                    \
    ec_group_##name##_init(ec_group_##name##_storage());                             \
  }                                                                                  \
  const EcGroup *ec_group_##name(void) {                                             \
    thread_run_once(ec_group_##name##_once(), ec_group_##name##_once_body);          \
    return ec_group_##name##_storage();                                              \
  }

// Each use defines a getter that builds its group on the first call and returns the same address
// from then on. The last argument is 1 for the curves with a = -3 and 0 for secp256k1, where a is
// 0.
EC_DEFINE_BUILTIN_GROUP(secp224r1, EC_CURVE_P224, "NIST P-224", kOidP224, kEcCurveP224,
                        ec_method_generic_mont, 1)
EC_DEFINE_BUILTIN_GROUP(prime256v1, EC_CURVE_P256, "NIST P-256", kOidP256, kEcCurveP256,
                        ec_method_p256_nistz, 1)
EC_DEFINE_BUILTIN_GROUP(secp384r1, EC_CURVE_P384, "NIST P-384", kOidP384, kEcCurveP384,
                        ec_method_p384, 1)
EC_DEFINE_BUILTIN_GROUP(secp521r1, EC_CURVE_P521, "NIST P-521", kOidP521, kEcCurveP521,
                        ec_method_p521, 1)
EC_DEFINE_BUILTIN_GROUP(secp256k1, EC_CURVE_SECP256K1, "secp256k1", kOidSecp256k1,
                        kEcCurveSecp256k1, ec_method_generic_mont, 0)

const EcGroupGetter ec_builtin_group_list[5] = {ec_group_secp224r1, ec_group_prime256v1,
                                                ec_group_secp384r1, ec_group_secp521r1,
                                                ec_group_secp256k1};

const EcGroup *ec_group_by_curve_id(int id) {
  switch (id) {
    case EC_CURVE_P224:
      return ec_group_secp224r1();
    case EC_CURVE_P256:
      return ec_group_prime256v1();
    case EC_CURVE_P384:
      return ec_group_secp384r1();
    case EC_CURVE_P521:
      return ec_group_secp521r1();
    case EC_CURVE_SECP256K1:
      return ec_group_secp256k1();
    default:
      OZM_PUT_ERROR(EC, OZM_EC_R_UNKNOWN_GROUP);
      return nullptr;
  }
}

// Returns a writable copy even of a built-in curve, where ec_group_dup would return the shared
// one. The caller frees it with ec_group_free.
EcGroup *ec_group_copy_by_nid(int id) {
  const EcGroup *builtin = ec_group_by_curve_id(id);
  if (builtin == nullptr) return nullptr;
  EcGroup *copy = static_cast<EcGroup *>(mem_alloc(sizeof(EcGroup)));
  if (copy == nullptr) return nullptr;
  *copy = *builtin;
  // The struct copy still has the generator pointing at the built-in group.
  copy->generator.group = copy;
  copy->is_mutable = 1;
  return copy;
}

// Both conditions are needed: a copy from ec_group_copy_by_nid has a curve id but is mutable, and
// an explicit curve has id 0. Either of those is on the heap and must be freed.
static int ec_group_is_static(const EcGroup *group) {
  return group->curve_id != 0 && !group->is_mutable;
}

EcGroup *ec_group_dup(const EcGroup *group) {
  if (group == nullptr) return nullptr;
  // A shared group is returned itself. Since ec_group_free ignores it, callers can still pair each
  // dup with a free without knowing which kind they hold.
  if (ec_group_is_static(group)) return const_cast<EcGroup *>(group);
  EcGroup *copy = static_cast<EcGroup *>(mem_alloc(sizeof(EcGroup)));
  if (copy == nullptr) return nullptr;
  *copy = *group;
  copy->generator.group = copy;
  // After the struct copy both contexts still refer to the source's numbers. Resetting them first
  // makes the copies below separate, and keeps ec_group_free on the failure path from releasing
  // memory the source owns.
  bn_mont_ctx_init(&copy->field);
  bn_mont_ctx_init(&copy->order);
  if (bn_mont_ctx_copy(&copy->field, &group->field) == nullptr ||
      bn_mont_ctx_copy(&copy->order, &group->order) == nullptr) {
    ec_group_free(copy);
    return nullptr;
  }
  return copy;
}

void ec_group_free(EcGroup *group) {
  if (group == nullptr || ec_group_is_static(group)) return;
  bn_mont_ctx_clear(&group->order);
  bn_mont_ctx_clear(&group->field);
  mem_free(group);
}

// Returns 0 for equal and 1 for different; the result gives no ordering. Named curves are compared
// by id alone, so a built-in group equals its mutable copy.
int ec_group_cmp(const EcGroup *a, const EcGroup *b, BnScratchPool *) {
  if (a == b) return 0;
  if (a->curve_id != b->curve_id) return 1;
  if (a->curve_id != 0) return 0;
  // Coefficients are compared in their stored form, which means something only under the same
  // method and the same prime, so those tests come first.
  if (a->method != b->method || a->has_order != b->has_order ||
      BN_cmp(&a->field.N, &b->field.N) != 0 || !ec_felem_equal(a, &a->a, &b->a) ||
      !ec_felem_equal(a, &a->b, &b->b)) {
    return 1;
  }
  // Reached with equal has_order flags, so testing one side is enough. Order and generator are
  // left out when neither group has them yet.
  if (a->has_order && (BN_cmp(&a->order.N, &b->order.N) != 0 ||
                       !ec_jacobian_equal(a, &a->generator.jacobian, &b->generator.jacobian))) {
    return 1;
  }
  return 0;
}

// Null for an explicit curve until ec_group_set_generator has succeeded.
const EcPoint *ec_group_generator(const EcGroup *group) {
  return group->has_order ? &group->generator : nullptr;
}

// The number belongs to the group and must not be freed; ec_group_get_order_copy gives the caller
// one of its own.
const BigNum *ec_group_order(const EcGroup *group) {
  EC_ASSERT(group->has_order);
  return &group->order.N;
}

int ec_group_get_order_copy(const EcGroup *group, BigNum *out) {
  return bn_copy_value(out, ec_group_order(group)) != nullptr;
}

int ec_group_order_bits(const EcGroup *group) {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

// A constant suffices: the built-in curves have cofactor 1 and ec_group_set_generator refuses any
// other.
int ec_group_cofactor_one(const EcGroup *, BigNum *out, BnScratchPool *) {
  return bn_set_word(out, 1);
}

int ec_group_get_curve(const EcGroup *group, BigNum *p, BigNum *a, BigNum *b, BnScratchPool *) {
  return ec_group_get_curve_mont(group, p, a, b);
}

int ec_group_get_nid(const EcGroup *group) {
  return group->curve_id;
}

// The size of the field prime in bits, such as 521 for P-521; the order's size comes from
// ec_group_order_bits.
unsigned ec_group_degree(const EcGroup *group) {
  return BN_num_bits(&group->field.N);
}

int ec_group_get_conv_form(const EcGroup *group) {
  return group->point_form;
}

void ec_group_set_conv_form(EcGroup *group, int form) {
  // A request on a shared built-in group is dropped without an error, because the change would
  // reach all its users. A group from ec_group_copy_by_nid accepts it.
  if (group->is_mutable) group->point_form = form;
}

// secp256k1 has no row, so its id gives a null name and its name gives 0.
static const struct {
  int id;
  const char *name;
} kCurveNames[] = {{EC_CURVE_P224, "P-224"},
                   {EC_CURVE_P256, "P-256"},
                   {EC_CURVE_P384, "P-384"},
                   {EC_CURVE_P521, "P-521"}};

const char *ec_curve_nid_to_name(int id) {
  for (const auto &c : kCurveNames) {
    if (c.id == id) return c.name;
  }
  return nullptr;
}

// Exact match only: "P-256" is found, "prime256v1" is not. A result of 0 means unknown; it is also
// the curve id of an explicit group.
int ec_curve_name_to_nid(const char *name) {
  for (const auto &c : kCurveNames) {
    if (strcmp(c.name, name) == 0) return c.id;
  }
  return 0;
}

// Makes an explicit group y^2 = x^3 + ax + b over p. It has curve id 0 and no order or generator
// until ec_group_set_generator is called. A null pool is allowed; a temporary one is then made and
// released here.
EcGroup *ec_group_new_curve(const BigNum *p, const BigNum *a, const BigNum *b,
                            BnScratchPool *pool) {
  // Field elements have a fixed capacity, so a larger prime is turned away before any work.
  if (BN_num_bytes(p) > EC_MAX_BYTES) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_FIELD);
    return nullptr;
  }
  BnScratchPool *own_pool = nullptr;
  if (pool == nullptr) {
    own_pool = pool = bn_ctx_alloc();
    if (pool == nullptr) return nullptr;
  }
  EcGroup *ret = nullptr;
  bn_ctx_open_frame(pool);
  BigNum *a_reduced = bn_ctx_take(pool);
  BigNum *b_reduced = bn_ctx_take(pool);
  // The caller's a and b may be negative or larger than p. With p = 23, a = -3 becomes 20.
  if (a_reduced != nullptr && b_reduced != nullptr && bn_nnmod(a_reduced, a, p, pool) &&
      bn_nnmod(b_reduced, b, p, pool)) {
    ret = static_cast<EcGroup *>(mem_zalloc(sizeof(EcGroup)));
    if (ret != nullptr) {
      ret->is_mutable = 1;
      ret->point_form = POINT_FORM_UNCOMPRESSED;
      ret->method = ec_method_generic_mont();
      // Both contexts must be initialised before the curve setup can fail, since ec_group_free
      // clears both of them.
      bn_mont_ctx_init(&ret->field);
      bn_mont_ctx_init(&ret->order);
      ret->generator.group = ret;
      if (!ec_group_set_curve_mont(ret, p, a_reduced, b_reduced, pool)) {
        ec_group_free(ret);
        ret = nullptr;
      }
    }
  }
  // The reduced coefficients belong to this frame and end with it. own_pool is null when the
  // caller brought a pool, so that one is not released.
  bn_ctx_close_frame(pool);
  bn_ctx_release(own_pool);
  return ret;
}

// Completes an explicit group, and can succeed only once per group. Points made before the call
// carry their own copy of the group without an order, so ec_group_cmp then finds them different
// from this group; create points for later use afterwards.
int ec_group_set_generator(EcGroup *group, const EcPoint *generator, const BigNum *order,
                           const BigNum *cofactor) {
  if (group->curve_id != 0 || group->has_order ||
      ec_group_cmp(group, generator->group, nullptr) != 0) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (BN_num_bytes(order) > EC_MAX_BYTES) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  if (!bn_is_one(cofactor)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_COFACTOR);
    return 0;
  }
  int ok = 0;
  EcAffinePoint affine;
  BigNum *two_n = bn_alloc();
  if (two_n == nullptr || !bn_lshift1(two_n, order)) goto done;
  // Requires 2n > p. With p = 23, n = 11 is refused because 22 <= 23, while n = 13 passes.
  // ec_get_x_coordinate_as_scalar depends on this: an x below p is then below 2n, and one
  // subtraction of n reduces it.
  if (BN_cmp(two_n, &group->field.N) <= 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_GROUP_ORDER);
    goto done;
  }
  if (!ec_point_to_affine_slot(group, &affine, &generator->jacobian) ||
      !bn_mont_ctx_set(&group->order, order, nullptr)) {
    goto done;
  }
  group->field_exceeds_order = BN_cmp(&group->field.N, order) > 0;
  // Z is not written here, so it must already hold one from the curve setup for these affine
  // coordinates to be right.
  group->generator.jacobian.X = affine.X;
  group->generator.jacobian.Y = affine.Y;
  // Set only after all steps that can fail, so a failed call leaves the group marked as having no
  // order.
  group->has_order = 1;
  ok = 1;
done:
  bn_release(two_n);
  return ok;
}

// ---- Points ----

int ec_point_group_check(const EcGroup *group, const EcPoint *point) {
  // Compares by content, not by address, so a point whose group is a duplicate of this one passes.
  if (ec_group_cmp(group, point->group, nullptr) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return 1;
}

EcPoint *ec_point_new(const EcGroup *group) {
  if (group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // Zeroed coordinates have Z = 0, so a new point starts as the point at infinity.
  EcPoint *ret = static_cast<EcPoint *>(mem_zalloc(sizeof(EcPoint)));
  if (ret == nullptr) return nullptr;
  // The point keeps its own hold on the group: the shared pointer for a built-in curve, a full
  // copy for an explicit one. It can therefore outlive the group passed in.
  ret->group = ec_group_dup(group);
  if (ret->group == nullptr) {
    // There is no group to release here, only the record.
    ec_point_free_group_opt(ret, 0);
    return nullptr;
  }
  return ret;
}

// With free_group 0 only the record is freed, and point->group is left to its owner.
void ec_point_free_group_opt(EcPoint *point, int free_group) {
  if (point == nullptr) return;
  if (free_group) ec_group_free(point->group);
  mem_free(point);
}

void ec_point_free(EcPoint *point) {
  ec_point_free_group_opt(point, 1);
}

void ec_point_clear_free(EcPoint *point) {
  ec_point_free_group_opt(point, 1);
}

// Copies the coordinates only; dest keeps its own group. Copying a point onto itself is allowed.
int ec_point_copy(EcPoint *dest, const EcPoint *src) {
  if (ec_group_cmp(dest->group, src->group, nullptr) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (dest != src) dest->jacobian = src->jacobian;
  return 1;
}

EcPoint *ec_point_dup(const EcPoint *src, const EcGroup *group) {
  if (src == nullptr) return nullptr;
  EcPoint *ret = ec_point_new(group);
  // ec_point_copy also checks that src belongs to the given group, so a mismatch ends in null
  // here. Freeing a null ret does nothing.
  if (ret == nullptr || !ec_point_copy(ret, src)) {
    ec_point_free(ret);
    return nullptr;
  }
  return ret;
}

// A result of 0 also covers a point of another group, so 0 alone does not show that the point is
// finite; the mismatch is on the error queue.
int ec_point_is_at_infinity(const EcGroup *group, const EcPoint *point) {
  if (!ec_point_group_check(group, point)) return 0;
  return ec_jacobian_is_infinity(group, &point->jacobian);
}

int ec_point_is_on_curve(const EcGroup *group, const EcPoint *point, BnScratchPool *) {
  if (!ec_point_group_check(group, point)) return 0;
  return ec_jacobian_on_curve(group, &point->jacobian);
}

// 0 means equal, 1 different and -1 a point from another group, so a caller testing for nonzero
// treats that error as "different".
int ec_point_cmp(const EcGroup *group, const EcPoint *a, const EcPoint *b, BnScratchPool *) {
  if (!ec_point_group_check(group, a) || !ec_point_group_check(group, b)) return -1;
  return ec_jacobian_equal(group, &a->jacobian, &b->jacobian) ? 0 : 1;
}

int ec_point_get_affine(const EcGroup *group, const EcPoint *point, BigNum *x, BigNum *y,
                        BnScratchPool *) {
  if (group->method->to_affine == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!ec_point_group_check(group, point)) return 0;
  EcFieldElement fx, fy;
  // Either output may be null, and the method is then told to skip that coordinate. The element
  // left unset is not read below.
  if (!group->method->to_affine(group, &point->jacobian, x == nullptr ? nullptr : &fx,
                                y == nullptr ? nullptr : &fy)) {
    return 0;
  }
  if (x != nullptr && !ec_felem_to_bn(group, x, &fx)) return 0;
  if (y != nullptr && !ec_felem_to_bn(group, y, &fy)) return 0;
  return 1;
}

int ec_point_set_to_infinity(const EcGroup *group, EcPoint *point) {
  if (!ec_point_group_check(group, point)) return 0;
  ec_jacobian_set_infinity(&point->jacobian);
  return 1;
}

// Falls back to infinity when the group has no generator yet, so out is set in either case.
void ec_point_set_to_generator(const EcGroup *group, EcJacobianPoint *out) {
  if (group->has_order) {
    *out = group->generator.jacobian;
  } else {
    ec_jacobian_set_infinity(out);
  }
}

int ec_point_set_affine(const EcGroup *group, EcPoint *point, const BigNum *x, const BigNum *y,
                        BnScratchPool *) {
  if (!ec_point_group_check(group, point)) return 0;
  if (x == nullptr || y == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EcFieldElement fx, fy;
  EcAffinePoint affine;
  if (!ec_bn_to_felem(group, &fx, x) || !ec_bn_to_felem(group, &fy, y) ||
      !ec_affine_on_curve_check(group, &affine, &fx, &fy)) {
    // Coordinates that fail conversion or the curve check replace the point with the generator, or
    // infinity if there is none. A caller that overlooks the 0 is then not left with the rejected
    // coordinates. The two earlier failures leave the point unchanged.
    ec_point_set_to_generator(group, &point->jacobian);
    return 0;
  }
  ec_affine_to_jacobian(group, &point->jacobian, &affine);
  return 1;
}

int ec_point_add(const EcGroup *group, EcPoint *r, const EcPoint *a, const EcPoint *b,
                 BnScratchPool *) {
  if (!ec_point_group_check(group, r) || !ec_point_group_check(group, a) ||
      !ec_point_group_check(group, b)) {
    return 0;
  }
  group->method->point_add(group, &r->jacobian, &a->jacobian, &b->jacobian);
  return 1;
}

int ec_point_dbl(const EcGroup *group, EcPoint *r, const EcPoint *a, BnScratchPool *) {
  if (!ec_point_group_check(group, r) || !ec_point_group_check(group, a)) return 0;
  group->method->point_double(group, &r->jacobian, &a->jacobian);
  return 1;
}

// Negates the point in place; a caller that still needs the original has to copy it first.
int ec_point_invert(const EcGroup *group, EcPoint *a, BnScratchPool *) {
  if (!ec_point_group_check(group, a)) return 0;
  ec_point_negate_jacobian(group, &a->jacobian);
  return 1;
}

// Brings any integer into the range of a scalar modulo the order n. With n = 13, the input 15
// becomes 2 and -1 becomes 12. The pool must not be null, as the slow path opens a frame in it.
int ec_bn_to_scalar_reduced(const EcGroup *group, EcScalar *out, const BigNum *in,
                            BnScratchPool *pool) {
  if (ec_scalar_from_bn(group, out, in)) return 1;
  // An input out of range is no error here, so what the first attempt queued is cleared. Errors
  // queued earlier go with it.
  err_queue_clear();
  bn_ctx_open_frame(pool);
  BigNum *tmp = bn_ctx_take(pool);
  int ok = tmp != nullptr && bn_nnmod(tmp, in, &group->order.N, pool) &&
           ec_scalar_from_bn(group, out, tmp);
  bn_ctx_close_frame(pool);
  return ok;
}

// Computes g_scalar * G + p_scalar * p, where either product may be left out but not both. p and
// p_scalar come together or not at all. After a failure r may already hold the first product and
// must not be used.
int ec_point_mul(const EcGroup *group, EcPoint *r, const BigNum *g_scalar, const EcPoint *p,
                 const BigNum *p_scalar, BnScratchPool *pool) {
  if ((g_scalar == nullptr && p_scalar == nullptr) || (p == nullptr) != (p_scalar == nullptr)) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ec_point_group_check(group, r) || (p != nullptr && !ec_point_group_check(group, p))) {
    return 0;
  }
  BnScratchPool *own_pool = nullptr;
  if (pool == nullptr) {
    own_pool = pool = bn_ctx_alloc();
    if (pool == nullptr) return 0;
  }
  int ok = 0;
  EcScalar scalar;
  if (g_scalar != nullptr) {
    if (!ec_bn_to_scalar_reduced(group, &scalar, g_scalar, pool) ||
        !ec_point_mul_scalar_base(group, &r->jacobian, &scalar)) {
      goto done;
    }
  }
  if (p_scalar != nullptr) {
    // r may already hold the generator's product, so the second one gets its own place.
    EcJacobianPoint tmp;
    if (!ec_bn_to_scalar_reduced(group, &scalar, p_scalar, pool) ||
        !ec_point_mul_scalar(group, &tmp, &p->jacobian, &scalar)) {
      goto done;
    }
    if (g_scalar != nullptr) {
      // r is both an input and the output here, so each method's point_add has to allow that
      // overlap.
      group->method->point_add(group, &r->jacobian, &r->jacobian, &tmp);
    } else {
      r->jacobian = tmp;
    }
  }
  ok = 1;
done:
  bn_ctx_release(own_pool);
  return ok;
}

// Tests the finished result against the curve equation, which catches a fault in the computation.
// Only the outcome of the test is declassified, so branching on it is allowed even when the point
// is secret.
static int ec_check_result(const EcGroup *group, const EcJacobianPoint *r) {
  if (!constant_time_declassify_int(ec_jacobian_on_curve(group, r))) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// When the final check fails, r still contains the bad result, so callers must not use it unless 1
// is returned.
int ec_point_mul_scalar(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p,
                        const EcScalar *scalar) {
  if (p == nullptr || scalar == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->method->scalar_mul(group, r, p, scalar);
  return ec_check_result(group, r);
}

int ec_point_mul_scalar_base(const EcGroup *group, EcJacobianPoint *r, const EcScalar *scalar) {
  if (scalar == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->method->scalar_mul_base(group, r, scalar);
  return ec_check_result(group, r);
}

// Works only for methods that supply scalar_mul_batch. Others get an error, with no fallback to
// three single multiplications, so callers have to know their curve.
int ec_point_mul_scalar_batch(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p0,
                              const EcScalar *s0, const EcJacobianPoint *p1, const EcScalar *s1,
                              const EcJacobianPoint *p2, const EcScalar *s2) {
  if (group->method->scalar_mul_batch == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  group->method->scalar_mul_batch(group, r, p0, s0, p1, s1, p2, s2);
  return ec_check_result(group, r);
}

// Builds the table that ec_point_mul_scalar_precomp takes. Support is optional per method, and the
// two functions test separate entries, precomp_build and precomp_mul.
int ec_init_precomp(const EcGroup *group, EcPrecomp *out, const EcJacobianPoint *p) {
  if (group->method->precomp_build == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->method->precomp_build(group, out, p);
}

int ec_point_mul_scalar_precomp(const EcGroup *group, EcJacobianPoint *r, const EcPrecomp *t0,
                                const EcScalar *s0, const EcPrecomp *t1, const EcScalar *s1,
                                const EcPrecomp *t2, const EcScalar *s2) {
  if (group->method->precomp_mul == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  group->method->precomp_mul(group, r, t0, s0, t1, s1, t2, s2);
  return ec_check_result(group, r);
}

// For scalars that are public, as in signature verification. Unlike the functions above, the
// result does not go through ec_check_result.
int ec_point_mul_public(const EcGroup *group, EcJacobianPoint *r, const EcScalar *g_scalar,
                        const EcJacobianPoint *p, const EcScalar *p_scalar) {
  if (g_scalar == nullptr || p_scalar == nullptr || p == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The single-point routine has no status to return, so it counts as success. Without it the
  // batch routine runs with a count of 1, so a method must supply at least one of the two.
  if (group->method->scalar_mul_public != nullptr) {
    group->method->scalar_mul_public(group, r, g_scalar, p, p_scalar);
    return 1;
  }
  return group->method->scalar_mul_public_batch(group, r, g_scalar, p, p_scalar, 1);
}

int ec_point_mul_public_batch(const EcGroup *group, EcJacobianPoint *r, const EcScalar *g_scalar,
                              const EcJacobianPoint *points, const EcScalar *scalars,
                              size_t count) {
  if (group->method->scalar_mul_public_batch == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->method->scalar_mul_public_batch(group, r, g_scalar, points, scalars, count);
}

int ec_cmp_x_coordinate(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r) {
  return group->method->cmp_x_mod_order(group, p, r);
}

// Compares without an inversion. A Jacobian point stands for x = X/Z^2 and y = Y/Z^3, so the test
// is a.X * Z^2 = X and a.Y * Z^3 = Y. For a = (3, 5) and Z = 2, equality needs X = 12 and Y = 40.
// Both coordinates are always worked out and the masks combined, so no branch depends on the
// values.
int ec_affine_jacobian_equal(const EcGroup *group, const EcAffinePoint *a,
                             const EcJacobianPoint *b) {
  const EcMethod *m = group->method;
  EcFieldElement z2, t;
  m->field_sqr(group, &z2, &b->Z);
  m->field_mul(group, &t, &a->X, &z2);
  ec_felem_sub(group, &t, &t, &b->X);
  BN_ULONG not_equal = ec_felem_nonzero_mask(group, &t);
  // Turns Z^2 into Z^3 for the Y test.
  m->field_mul(group, &z2, &z2, &b->Z);
  m->field_mul(group, &t, &a->Y, &z2);
  ec_felem_sub(group, &t, &t, &b->Y);
  not_equal |= ec_felem_nonzero_mask(group, &t);
  // Infinity has Z = 0, which makes both products 0, so stored coordinates (0, 0, 0) would seem
  // equal to any affine point. This mask forces the answer to 0.
  BN_ULONG finite = ec_felem_nonzero_mask(group, &b->Z);
  return static_cast<int>(1 & finite & ~not_equal);
}

// ---- Raw-point helpers ----

// The curve's helpers keep copies of x in their frames, and x is the shared
// secret when p is an agreement's point: the caller clears below.
__attribute__((noinline)) static int x_coordinate_bytes(const EcGroup *group, uint8_t *out,
                                                        size_t *out_len, const EcJacobianPoint *p) {
  EcFieldElement x;
  // The null skips y, which is not needed.
  int ok = group->method->to_affine(group, p, &x, nullptr);
  if (ok) group->method->field_to_bytes(group, out, out_len, &x);
  // Wiped on the failure path as well.
  mem_secure_zero(&x, sizeof(x));
  return ok;
}

int ec_get_x_coordinate_as_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                                 size_t capacity, const EcJacobianPoint *p) {
  // The length is that of the field prime and does not depend on x, so leading zeros are kept:
  // P-521 gives 66 bytes.
  size_t len = BN_num_bytes(&group->field.N);
  EC_ASSERT(len <= EC_MAX_BYTES);
  if (capacity < len) {
    OZM_PUT_ERROR(EC, OZM_EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const int ok = x_coordinate_bytes(group, out, out_len, p);
  // Runs directly after the helper returns and before its result is tested, so the stack is
  // cleared on both outcomes. The helper is not inlined, which keeps its frame below this one.
  mem_clear_stack_below();
  if (!ok) return 0;
  *out_len = len;
  return 1;
}

// Gives x modulo the order n. With p = 23 and n = 13, x = 20 becomes 7 and x = 5 stays as it is.
int ec_get_x_coordinate_as_scalar(const EcGroup *group, EcScalar *out, const EcJacobianPoint *p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(group, bytes, &len, sizeof(bytes), p)) return 0;
  EC_ASSERT(group->has_order);
  size_t w = static_cast<size_t>(group->order.N.width);
  // One word more than the order has, because x can be larger than n; words[w] carries that excess
  // into the reduction.
  BN_ULONG words[EC_MAX_WORDS + 1] = {0};
  bn_words_from_be_bytes(words, w + 1, bytes, len);
  // A single conditional subtraction is enough because x < p < 2n. ec_group_set_generator enforces
  // that bound for explicit curves.
  bn_words_reduce_once(out->words, words, words[w], group->order.N.d, w);
  return 1;
}

// The mask must be all ones or all zeros. The same one goes to each coordinate, so X, Y and Z come
// from the same point and no branch reveals which.
void ec_point_select(const EcGroup *group, EcJacobianPoint *out, BN_ULONG mask,
                     const EcJacobianPoint *a, const EcJacobianPoint *b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
  ec_felem_select(group, &out->Z, mask, &a->Z, &b->Z);
}

void ec_affine_select(const EcGroup *group, EcAffinePoint *out, BN_ULONG mask,
                      const EcAffinePoint *a, const EcAffinePoint *b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
}

void ec_precomp_select(const EcGroup *group, EcPrecomp *out, BN_ULONG mask, const EcPrecomp *a,
                       const EcPrecomp *b) {
  // Goes through the full table whatever the mask, so the memory accesses do not show which one
  // was taken. The bound has to match the number of points in EcPrecomp.
  for (size_t i = 0; i < 31; i++) {
    ec_affine_select(group, &out->points[i], mask, &a->points[i], &b->points[i]);
  }
}

}  // namespace ozm_lc
