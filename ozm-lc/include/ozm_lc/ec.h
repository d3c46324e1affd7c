// Prime-field elliptic curves in short Weierstrass form: groups (the five
// built-in curves and curves from explicit parameters), points, their octet
// encodings and the scalar multiplications.
//
//   const EcGroup *g = ec_group_by_curve_id(415);          // P-256, static
//   EcPoint *q = ec_point_new(g);
//   if (!ec_point_from_octets(g, q, bytes, len, nullptr)) { ... }  // checked
//   size_t n = ec_point_to_octets(g, q, POINT_FORM_COMPRESSED, out, cap);
//   ec_point_free(q);
//
// Results are 1 or 0 (pointers: null) with a reason of library 15 queued on
// failure. Built-in groups are built once, shared and never freed; every
// point takes its own copy of a heap group. Field elements and scalars are
// fixed 9-word records; only the group's word width of them is used.
#ifndef OZM_LC_EC_H
#define OZM_LC_EC_H

#include "ozm_lc/base.h"
#include "ozm_lc/bn.h"

namespace ozm_lc {

enum : int {
  // P-521 sets both limits: 521 bits round up to 66 bytes, and 8 words of 64 bits hold just 512
  // bits, so a ninth is needed.
  EC_MAX_BYTES = 66,
  EC_MAX_WORDS = 9,
  // These are the base values of the leading octet in SEC 1 encodings. The compressed and hybrid
  // forms add the parity of y, giving 2 or 3 and 6 or 7; the uncompressed form stays 4.
  POINT_FORM_COMPRESSED = 2,
  POINT_FORM_UNCOMPRESSED = 4,
  POINT_FORM_HYBRID = 6,
  // The numbers are the OpenSSL NIDs of the curves. They do not rise with curve size, so neither
  // their order nor their difference may be used for anything.
  EC_CURVE_P224 = 713,
  EC_CURVE_P256 = 415,
  EC_CURVE_P384 = 715,
  EC_CURVE_P521 = 716,
  EC_CURVE_SECP256K1 = 714,
};

// Coordinates are residues modulo p and scalars residues modulo n. Keeping two types of identical
// layout lets the compiler reject a mix-up. A P-256 value fills 4 of the 9 words, so a memcmp over
// the whole record would also compare words that carry no meaning.
struct EcFieldElement {
  BN_ULONG words[EC_MAX_WORDS];
};
struct EcScalar {
  BN_ULONG words[EC_MAX_WORDS];
};
// (X/Z^2, Y/Z^3); Z = 0 is the point at infinity.
struct EcJacobianPoint {
  // One point has many triples: (l^2 X, l^3 Y, l Z) is the same point for any nonzero l. With l =
  // 2, (3, 5, 1) becomes (12, 40, 2), and 12/4 = 3, 40/8 = 5. Comparing the coordinates word by
  // word is therefore not a test of equality.
  EcFieldElement X, Y, Z;
};
// There is no encoding of infinity here, so conversions from Jacobian form need a way to fail and
// callers must handle that result.
struct EcAffinePoint {
  EcFieldElement X, Y;
};

// Declared ahead because the two types refer to each other: a point holds a pointer to its group,
// while a group embeds a whole point, which must be a complete type by then.
struct EcGroup;
struct EcPoint {
  // Since points on a heap group carry their own copy of it, two points of the same curve can hold
  // different pointers here. Use ec_group_cmp, not pointer equality, to decide whether groups
  // match.
  EcGroup *group;
  EcJacobianPoint jacobian;
};

// Comb table of P: entry i - 1 is the sum of 2^(k s) P over the set bits k
// of i, s = (bits(p) + 4) / 5.
struct EcPrecomp {
  // Five comb teeth give 2^5 - 1 = 31 nonempty bit sets; the empty set is infinity, which has no
  // affine form and gets no slot. For P-256, s = 260 / 5 = 52, so points[4], where i = 5 has bits
  // 0 and 2 set, holds P + 2^104 P. At 144 bytes a point the table takes 4464 bytes, which matters
  // when several sit on the stack.
  EcAffinePoint points[31];
};

// The arithmetic behind a group, reached through its method pointer. The representation of field
// elements is the method's own choice, so an element must not be handed to a group with another
// method; go through field_to_bytes and field_from_bytes instead.
struct EcMethod {
  // Dividing by Z^2 and Z^3 needs an inverse of Z, which does not exist at infinity; hence the int
  // result.
  int (*to_affine)(const EcGroup *, const EcJacobianPoint *, EcFieldElement *x, EcFieldElement *y);
  int (*to_affine_batch)(const EcGroup *, EcAffinePoint *out, const EcJacobianPoint *in,
                         size_t count);
  // The usual Jacobian addition formula has the difference of the two x values as a factor of Z,
  // so for a = b it would yield infinity instead of 2a. Equal inputs therefore have to end up in
  // the doubling formula.
  void (*point_add)(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a,
                    const EcJacobianPoint *b);
  void (*point_double)(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a);
  void (*scalar_mul)(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *p,
                     const EcScalar *k);
  void (*scalar_mul_base)(const EcGroup *, EcJacobianPoint *r, const EcScalar *k);
  // Computes s0 p0 + s1 p1 + s2 p2. Summing inside one multiplication allows the doublings to be
  // shared between the terms.
  void (*scalar_mul_batch)(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *p0,
                           const EcScalar *s0, const EcJacobianPoint *p1, const EcScalar *s1,
                           const EcJacobianPoint *p2, const EcScalar *s2);
  // This is the shape of signature verification, where both scalars and the point are public and
  // running time may depend on them.
  void (*scalar_mul_public)(const EcGroup *, EcJacobianPoint *r, const EcScalar *g_scalar,
                            const EcJacobianPoint *p, const EcScalar *p_scalar);
  int (*scalar_mul_public_batch)(const EcGroup *, EcJacobianPoint *r, const EcScalar *g_scalar,
                                 const EcJacobianPoint *points, const EcScalar *scalars,
                                 size_t count);
  // Can fail because the table is affine: if p is infinity, the entries are infinity too and have
  // no affine coordinates.
  int (*precomp_build)(const EcGroup *, EcPrecomp *out, const EcJacobianPoint *p);
  void (*precomp_mul)(const EcGroup *, EcJacobianPoint *r, const EcPrecomp *t0, const EcScalar *s0,
                      const EcPrecomp *t1, const EcScalar *s1, const EcPrecomp *t2,
                      const EcScalar *s2);
  void (*field_mul)(const EcGroup *, EcFieldElement *r, const EcFieldElement *a,
                    const EcFieldElement *b);
  void (*field_sqr)(const EcGroup *, EcFieldElement *r, const EcFieldElement *a);
  // No capacity is passed; EC_MAX_BYTES is enough for the largest built-in field.
  void (*field_to_bytes)(const EcGroup *, uint8_t *out, size_t *out_len, const EcFieldElement *a);
  int (*field_from_bytes)(const EcGroup *, EcFieldElement *out, const uint8_t *in, size_t len);
  void (*field_reduce)(const EcGroup *, EcFieldElement *out, const BN_ULONG *words, size_t num);
  // The exponent is given as words, which suits fixed powers derived from p, such as a^(p-2) for
  // an inverse.
  void (*field_exp)(const EcGroup *, EcFieldElement *r, const EcFieldElement *a,
                    const BN_ULONG *exp, size_t num_exp);
  void (*scalar_inv_mont)(const EcGroup *, EcScalar *r, const EcScalar *a);
  int (*scalar_inv_mont_vartime)(const EcGroup *, EcScalar *r, const EcScalar *a);
  // Compares X/Z^2 mod n with r. It can be done without an inversion by testing r Z^2 = X, but
  // then r + n has to be tried as well whenever it is still below p.
  int (*cmp_x_mod_order)(const EcGroup *, const EcJacobianPoint *p, const EcScalar *r);
};

struct EcGroup {
  const EcMethod *method;
  // Embedded by value, with its own group pointer. A plain struct copy of the group would carry
  // that pointer over unchanged, so duplicates belong to ec_group_dup.
  EcPoint generator;  // meaningful while has_order is set
  // Two moduli that must not be confused: order serves the scalars modulo n, field the coordinates
  // modulo p.
  MontgomeryContext order;
  MontgomeryContext field;
  // Both coefficients are in the method's representation, so they have to be converted before
  // being shown or compared as numbers.
  EcFieldElement a;
  EcFieldElement b;
  const char *description;
  int32_t curve_id;  // 0 for explicit curves
  // Holds the object identifier's content bytes with no terminator, so oid_length must go with it.
  // P-256 needs 8 bytes, 2A 86 48 CE 3D 03 01 07, while P-384 needs 5.
  uint8_t oid_bytes[9];
  uint8_t oid_length;
  // When a = -3, the doubling term 3X^2 + aZ^4 factors into 3(X - Z^2)(X + Z^2), which saves
  // multiplications. The four NIST curves have this form; secp256k1 has a = 0.
  uint32_t a_minus_three;
  uint32_t has_order;
  // If p is above n, an x coordinate may lie in n to p - 1 and shrink when taken modulo n. With p
  // = 23 and n = 19, x = 21 becomes 2, so r = 2 has two candidates, 2 and 21, while r = 5 has one,
  // as 24 is already past p.
  uint32_t field_exceeds_order;
  int32_t point_form;
  uint32_t is_mutable;
};

// ---- Groups ----
const EcGroup *ec_group_secp224r1(void) OZM_LC_SYMBOL(ec_group_secp224r1);
const EcGroup *ec_group_prime256v1(void) OZM_LC_SYMBOL(ec_group_prime256v1);
const EcGroup *ec_group_secp384r1(void) OZM_LC_SYMBOL(ec_group_secp384r1);
const EcGroup *ec_group_secp521r1(void) OZM_LC_SYMBOL(ec_group_secp521r1);
const EcGroup *ec_group_secp256k1(void) OZM_LC_SYMBOL(ec_group_secp256k1);
const EcGroup *ec_group_by_curve_id(int id) OZM_LC_SYMBOL(ec_group_by_curve_id);
// Unlike ec_group_by_curve_id this hands back a non-const group, the kind ec_group_set_conv_form
// accepts; release it with ec_group_free.
EcGroup *ec_group_copy_by_nid(int id) OZM_LC_SYMBOL(ec_group_copy_by_nid);
// P-224, P-256, P-384, P-521, secp256k1.
typedef const EcGroup *(*EcGroupGetter)(void);
extern const EcGroupGetter ec_builtin_group_list[5] OZM_LC_SYMBOL(ec_builtin_group_list);

EcGroup *ec_group_dup(const EcGroup *group) OZM_LC_SYMBOL(ec_group_dup);
void ec_group_free(EcGroup *group) OZM_LC_SYMBOL(ec_group_free);
// 0 when equal, 1 otherwise.
int ec_group_cmp(const EcGroup *a, const EcGroup *b, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_group_cmp);
const EcPoint *ec_group_generator(const EcGroup *group) OZM_LC_SYMBOL(ec_group_generator);
const BigNum *ec_group_order(const EcGroup *group) OZM_LC_SYMBOL(ec_group_order);
int ec_group_get_order_copy(const EcGroup *group, BigNum *out)
    OZM_LC_SYMBOL(ec_group_get_order_copy);
// Counts bits of n, whereas coordinates are sized by p. The two can differ on an explicit curve: p
// = 31 has 5 bits, but a curve over it with n = 37 has 6.
int ec_group_order_bits(const EcGroup *group) OZM_LC_SYMBOL(ec_group_order_bits);
// The built-in curves have cofactor 1, so any point on them other than infinity has order n, and
// an on-curve check needs no separate subgroup check.
int ec_group_cofactor_one(const EcGroup *group, BigNum *out, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_group_cofactor_one);
int ec_group_get_curve(const EcGroup *group, BigNum *p, BigNum *a, BigNum *b, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_group_get_curve);
int ec_group_get_nid(const EcGroup *group) OZM_LC_SYMBOL(ec_group_get_nid);
unsigned ec_group_degree(const EcGroup *group) OZM_LC_SYMBOL(ec_group_degree);
int ec_group_get_conv_form(const EcGroup *group) OZM_LC_SYMBOL(ec_group_get_conv_form);
void ec_group_set_conv_form(EcGroup *group, int form) OZM_LC_SYMBOL(ec_group_set_conv_form);
const char *ec_curve_nid_to_name(int id) OZM_LC_SYMBOL(ec_curve_nid_to_name);
int ec_curve_name_to_nid(const char *name) OZM_LC_SYMBOL(ec_curve_name_to_nid);
// Makes a curve without order or generator; ec_group_set_generator supplies them in a second step,
// since the generator is itself a point that needs a group to exist.
EcGroup *ec_group_new_curve(const BigNum *p, const BigNum *a, const BigNum *b, BnScratchPool *pool)
    OZM_LC_SYMBOL(ec_group_new_curve);
// Scalars cannot be reduced before this has run. Points made earlier hold their own copy of the
// group, taken while the order was still unset.
int ec_group_set_generator(EcGroup *group, const EcPoint *generator, const BigNum *order,
                           const BigNum *cofactor) OZM_LC_SYMBOL(ec_group_set_generator);

// ---- Points ----
EcPoint *ec_point_new(const EcGroup *group) OZM_LC_SYMBOL(ec_point_new);
void ec_point_free(EcPoint *point) OZM_LC_SYMBOL(ec_point_free);
void ec_point_clear_free(EcPoint *point) OZM_LC_SYMBOL(ec_point_clear_free);
void ec_point_free_group_opt(EcPoint *point, int free_group) OZM_LC_SYMBOL(ec_point_free_group_opt);
int ec_point_copy(EcPoint *dest, const EcPoint *src) OZM_LC_SYMBOL(ec_point_copy);
EcPoint *ec_point_dup(const EcPoint *src, const EcGroup *group) OZM_LC_SYMBOL(ec_point_dup);
int ec_point_is_at_infinity(const EcGroup *group, const EcPoint *point)
    OZM_LC_SYMBOL(ec_point_is_at_infinity);
int ec_point_is_on_curve(const EcGroup *group, const EcPoint *point, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_point_is_on_curve);
// 0 equal, 1 different, -1 for a point of another group.
int ec_point_cmp(const EcGroup *group, const EcPoint *a, const EcPoint *b, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_point_cmp);
int ec_point_get_affine(const EcGroup *group, const EcPoint *point, BigNum *x, BigNum *y,
                        BnScratchPool *unused) OZM_LC_SYMBOL(ec_point_get_affine);
int ec_point_set_to_infinity(const EcGroup *group, EcPoint *point)
    OZM_LC_SYMBOL(ec_point_set_to_infinity);
int ec_point_set_affine(const EcGroup *group, EcPoint *point, const BigNum *x, const BigNum *y,
                        BnScratchPool *unused) OZM_LC_SYMBOL(ec_point_set_affine);
void ec_point_set_to_generator(const EcGroup *group, EcJacobianPoint *out)
    OZM_LC_SYMBOL(ec_point_set_to_generator);
int ec_point_add(const EcGroup *group, EcPoint *r, const EcPoint *a, const EcPoint *b,
                 BnScratchPool *unused) OZM_LC_SYMBOL(ec_point_add);
int ec_point_dbl(const EcGroup *group, EcPoint *r, const EcPoint *a, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_point_dbl);
// Negates y in place: -(x, y) is (x, p - y), and infinity is its own inverse.
int ec_point_invert(const EcGroup *group, EcPoint *a, BnScratchPool *unused)
    OZM_LC_SYMBOL(ec_point_invert);
// r = g_scalar G + p_scalar p; either term may be absent. Scalars of any
// sign and size are reduced modulo n.
int ec_point_mul(const EcGroup *group, EcPoint *r, const BigNum *g_scalar, const EcPoint *p,
                 const BigNum *p_scalar, BnScratchPool *pool) OZM_LC_SYMBOL(ec_point_mul);
// Reduction brings values into 0 to n - 1: with n = 19, -3 becomes 16 and 40 becomes 2.
int ec_bn_to_scalar_reduced(const EcGroup *group, EcScalar *out, const BigNum *in,
                            BnScratchPool *pool) OZM_LC_SYMBOL(ec_bn_to_scalar_reduced);

// Fixed-size entry points: constant time except the *_public ones.
int ec_point_mul_scalar(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p,
                        const EcScalar *scalar) OZM_LC_SYMBOL(ec_point_mul_scalar);
int ec_point_mul_scalar_base(const EcGroup *group, EcJacobianPoint *r, const EcScalar *scalar)
    OZM_LC_SYMBOL(ec_point_mul_scalar_base);
int ec_point_mul_scalar_batch(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p0,
                              const EcScalar *s0, const EcJacobianPoint *p1, const EcScalar *s1,
                              const EcJacobianPoint *p2, const EcScalar *s2)
    OZM_LC_SYMBOL(ec_point_mul_scalar_batch);
// Building the table costs many doublings and additions, so it pays off when the same point is
// multiplied repeatedly.
int ec_init_precomp(const EcGroup *group, EcPrecomp *out, const EcJacobianPoint *p)
    OZM_LC_SYMBOL(ec_init_precomp);
int ec_point_mul_scalar_precomp(const EcGroup *group, EcJacobianPoint *r, const EcPrecomp *t0,
                                const EcScalar *s0, const EcPrecomp *t1, const EcScalar *s1,
                                const EcPrecomp *t2, const EcScalar *s2)
    OZM_LC_SYMBOL(ec_point_mul_scalar_precomp);
int ec_point_mul_public(const EcGroup *group, EcJacobianPoint *r, const EcScalar *g_scalar,
                        const EcJacobianPoint *p, const EcScalar *p_scalar)
    OZM_LC_SYMBOL(ec_point_mul_public);
int ec_point_mul_public_batch(const EcGroup *group, EcJacobianPoint *r, const EcScalar *g_scalar,
                              const EcJacobianPoint *points, const EcScalar *scalars, size_t count)
    OZM_LC_SYMBOL(ec_point_mul_public_batch);
int ec_cmp_x_coordinate(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r)
    OZM_LC_SYMBOL(ec_cmp_x_coordinate);
// The comparison can avoid inversion by testing x Z^2 = X and y Z^3 = Y. Infinity needs care: a
// has no such form, so Z = 0 must count as unequal.
int ec_affine_jacobian_equal(const EcGroup *group, const EcAffinePoint *a, const EcJacobianPoint *b)
    OZM_LC_SYMBOL(ec_affine_jacobian_equal);

// ---- Octet forms ----
size_t ec_point_to_octets(const EcGroup *group, const EcPoint *point, int form, uint8_t *out,
                          size_t capacity) OZM_LC_SYMBOL(ec_point_to_octets);
int ec_point_from_octets(const EcGroup *group, EcPoint *point, const uint8_t *in, size_t len,
                         BnScratchPool *pool) OZM_LC_SYMBOL(ec_point_from_octets);
// An x on the curve has the two roots y and p - y, which differ in parity because p is odd, so one
// bit picks between them. With p = 23 and y^2 = 13 the roots are 6 and 17; y_bit 0 means 6. Some x
// have no root at all, hence the int result.
int ec_point_set_compressed(const EcGroup *group, EcPoint *point, const BigNum *x, int y_bit,
                            BnScratchPool *pool) OZM_LC_SYMBOL(ec_point_set_compressed);
// One octet plus one or two coordinates: P-256 gives 33 compressed and 65 uncompressed or hybrid,
// P-521 gives 67 and 133.
size_t ec_point_encoded_length(const EcGroup *group, int form)
    OZM_LC_SYMBOL(ec_point_encoded_length);
size_t ec_affine_to_octets(const EcGroup *group, const EcAffinePoint *point, int form, uint8_t *out,
                           size_t capacity) OZM_LC_SYMBOL(ec_affine_to_octets);
int ec_octets_to_affine(const EcGroup *group, EcAffinePoint *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ec_octets_to_affine);
int ec_form_is_hybrid(uint8_t first) OZM_LC_SYMBOL(ec_form_is_hybrid);
// The low bit of the first octet must equal the low bit of y, whose last byte is in[2 *
// field_len], for example in[64] on P-256. No total length is passed, so the caller must have
// checked that 1 + 2 * field_len bytes are there.
int ec_hybrid_parity_ok(const uint8_t *in, size_t field_len) OZM_LC_SYMBOL(ec_hybrid_parity_ok);

// ---- Scalars (below n, plain unless said) ----
int ec_scalar_from_bn(const EcGroup *group, EcScalar *out, const BigNum *in)
    OZM_LC_SYMBOL(ec_scalar_from_bn);
void ec_scalar_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len, const EcScalar *in)
    OZM_LC_SYMBOL(ec_scalar_to_bytes);
int ec_scalar_from_bytes(const EcGroup *group, EcScalar *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ec_scalar_from_bytes);
void ec_scalar_reduce(const EcGroup *group, EcScalar *out, const BN_ULONG *words, size_t num)
    OZM_LC_SYMBOL(ec_scalar_reduce);
// Zero has to be excluded: as a nonce it has no inverse, and as a private key it would give
// infinity as the public point.
int ec_random_nonzero_scalar(const EcGroup *group, EcScalar *out, const uint8_t additional[32])
    OZM_LC_SYMBOL(ec_random_nonzero_scalar);
// The time taken may reveal where two values differ, so keep this to public scalars.
int ec_scalar_equal_vartime(const EcGroup *group, const EcScalar *a, const EcScalar *b)
    OZM_LC_SYMBOL(ec_scalar_equal_vartime);
int ec_scalar_is_zero(const EcGroup *group, const EcScalar *a) OZM_LC_SYMBOL(ec_scalar_is_zero);
void ec_scalar_add(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b)
    OZM_LC_SYMBOL(ec_scalar_add);
void ec_scalar_sub(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b)
    OZM_LC_SYMBOL(ec_scalar_sub);
// The result is n - a, except that 0 must stay 0: n itself would break the rule that scalars are
// below n.
void ec_scalar_neg(const EcGroup *group, EcScalar *r, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_neg);
void ec_scalar_to_mont(const EcGroup *group, EcScalar *r, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_to_mont);
void ec_scalar_from_mont(const EcGroup *group, EcScalar *r, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_from_mont);
// Yields a b / R mod n. If one factor is in Montgomery form and the other plain, the product is
// plain. With n = 19 and R = 32, 3 becomes 96 mod 19 = 1; multiplying by a plain 5 and by 1/R = 3
// gives 15 = 3 * 5.
void ec_scalar_mul_mont(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b)
    OZM_LC_SYMBOL(ec_scalar_mul_mont);
// There is no status to report a zero input, which has no inverse; callers that cannot rule it out
// must test with ec_scalar_is_zero first.
void ec_scalar_inv0_mont(const EcGroup *group, EcScalar *r, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_inv0_mont);
int ec_scalar_to_mont_inv_vartime(const EcGroup *group, EcScalar *r, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_to_mont_inv_vartime);
// The mask must be all ones or all zeros. A value such as 1 would mix bits of a and b into a
// scalar that is neither.
void ec_scalar_select(const EcGroup *group, EcScalar *out, BN_ULONG mask, const EcScalar *a,
                      const EcScalar *b) OZM_LC_SYMBOL(ec_scalar_select);

// ---- Field elements (in the method's representation) ----
const EcFieldElement *ec_group_generator_z(const EcGroup *group)
    OZM_LC_SYMBOL(ec_group_generator_z);
int ec_bn_to_felem(const EcGroup *group, EcFieldElement *out, const BigNum *in)
    OZM_LC_SYMBOL(ec_bn_to_felem);
int ec_felem_to_bn(const EcGroup *group, BigNum *out, const EcFieldElement *in)
    OZM_LC_SYMBOL(ec_felem_to_bn);
void ec_felem_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                       const EcFieldElement *in) OZM_LC_SYMBOL(ec_felem_to_bytes);
int ec_felem_from_bytes(const EcGroup *group, EcFieldElement *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ec_felem_from_bytes);
void ec_felem_neg(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_felem_neg);
void ec_felem_add(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a,
                  const EcFieldElement *b) OZM_LC_SYMBOL(ec_felem_add);
void ec_felem_sub(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a,
                  const EcFieldElement *b) OZM_LC_SYMBOL(ec_felem_sub);
// Gives a full-width mask rather than 0 or 1, so it can feed ec_felem_select without a branch on
// the value.
BN_ULONG ec_felem_nonzero_mask(const EcGroup *group, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_felem_nonzero_mask);
void ec_felem_select(const EcGroup *group, EcFieldElement *out, BN_ULONG mask,
                     const EcFieldElement *a, const EcFieldElement *b)
    OZM_LC_SYMBOL(ec_felem_select);
int ec_felem_equal(const EcGroup *group, const EcFieldElement *a, const EcFieldElement *b)
    OZM_LC_SYMBOL(ec_felem_equal);
// Z must be 1 in the method's representation, which need not be the integer 1: in Montgomery form
// it is R mod p.
void ec_affine_to_jacobian(const EcGroup *group, EcJacobianPoint *out, const EcAffinePoint *in)
    OZM_LC_SYMBOL(ec_affine_to_jacobian);
int ec_point_to_affine_slot(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in)
    OZM_LC_SYMBOL(ec_point_to_affine_slot);
// A batch can share one inversion among its points, but that rests on the product of the Z values
// being nonzero, so a single point at infinity is enough to stop it.
int ec_points_to_affine_batch(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in,
                              size_t count) OZM_LC_SYMBOL(ec_points_to_affine_batch);
// Tests y^2 = x^3 + ax + b. The usual addition formulas do not contain b, so without this test a
// point off the curve would be processed as if it belonged to another curve, with no error.
int ec_affine_on_curve_check(const EcGroup *group, EcAffinePoint *out, const EcFieldElement *x,
                             const EcFieldElement *y) OZM_LC_SYMBOL(ec_affine_on_curve_check);

// ---- Raw-point helpers ----
int ec_get_x_coordinate_as_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                                 size_t capacity, const EcJacobianPoint *p)
    OZM_LC_SYMBOL(ec_get_x_coordinate_as_bytes);
// The x coordinate is a residue modulo p, so it needs a reduction modulo n before it is a proper
// scalar.
int ec_get_x_coordinate_as_scalar(const EcGroup *group, EcScalar *out, const EcJacobianPoint *p)
    OZM_LC_SYMBOL(ec_get_x_coordinate_as_scalar);
void ec_point_select(const EcGroup *group, EcJacobianPoint *out, BN_ULONG mask,
                     const EcJacobianPoint *a, const EcJacobianPoint *b)
    OZM_LC_SYMBOL(ec_point_select);
void ec_affine_select(const EcGroup *group, EcAffinePoint *out, BN_ULONG mask,
                      const EcAffinePoint *a, const EcAffinePoint *b)
    OZM_LC_SYMBOL(ec_affine_select);
void ec_precomp_select(const EcGroup *group, EcPrecomp *out, BN_ULONG mask, const EcPrecomp *a,
                       const EcPrecomp *b) OZM_LC_SYMBOL(ec_precomp_select);

}  // namespace ozm_lc

#endif  // OZM_LC_EC_H
