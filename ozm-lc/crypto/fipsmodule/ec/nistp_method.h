// The curve-method operations that the 32-bit-limb NIST methods share:
// loading and storing Jacobian points, the affine form, addition, doubling,
// the three multiplications through the shared NIST code and the
// x-coordinate comparison of verification.
//
// Curve: static constexpr size_t kLimbs; typedef Mont32<...> Mont;
// static void inv(uint32_t *out, const uint32_t *a) (a^-2, zero for zero);
// static const NistpFieldOps *ops().
#ifndef OZM_LC_FIPSMODULE_EC_NISTP_METHOD_H
#define OZM_LC_FIPSMODULE_EC_NISTP_METHOD_H

#include <string.h>

#include "../bn/internal.h"
#include "ec_nistp.h"
#include "mont32.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

template <typename Curve>
struct NistpMethod {
  static constexpr size_t N = Curve::kLimbs;
  typedef typename Curve::Mont Mont;

  struct Coords {
    uint32_t x[N], y[N], z[N];
  };

  static void load(Coords *out, const EcJacobianPoint *in) {
    Mont::from_words(out->x, in->X.words);
    Mont::from_words(out->y, in->Y.words);
    Mont::from_words(out->z, in->Z.words);
  }

  static void store(EcJacobianPoint *out, const Coords *in) {
    Mont::to_words(out->X.words, in->x);
    Mont::to_words(out->Y.words, in->y);
    Mont::to_words(out->Z.words, in->z);
  }

  static void point_dbl(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                        const NistpLimb *y1, const NistpLimb *z1) {
    ec_nistp_point_dbl(Curve::ops(), x3, y3, z3, x1, y1, z1);
  }

  static void point_add(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                        const NistpLimb *y1, const NistpLimb *z1, int mixed, const NistpLimb *x2,
                        const NistpLimb *y2, const NistpLimb *z2) {
    ec_nistp_point_add(Curve::ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }

  // One inversion serves both coordinates: Z^-3 = Z (Z^-2)^2.
  static int to_affine(const EcGroup *group, const EcJacobianPoint *point, EcFieldElement *x_out,
                       EcFieldElement *y_out) {
    if (constant_time_declassify_int(ec_jacobian_is_infinity(group, point))) {
      OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
      return 0;
    }
    Coords p;
    load(&p, point);
    uint32_t zinv2[N], t[N];
    Curve::inv(zinv2, p.z);
    if (x_out != nullptr) {
      Mont::mul(t, p.x, zinv2);
      Mont::to_words(x_out->words, t);
    }
    if (y_out != nullptr) {
      Mont::mul(zinv2, zinv2, zinv2);
      Mont::mul(t, p.y, p.z);
      Mont::mul(t, t, zinv2);
      Mont::to_words(y_out->words, t);
    }
    return 1;
  }

  static void add_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a,
                     const EcJacobianPoint *b) {
    Coords pa, pb;
    load(&pa, a);
    load(&pb, b);
    point_add(pa.x, pa.y, pa.z, pa.x, pa.y, pa.z, 0, pb.x, pb.y, pb.z);
    store(r, &pa);
  }

  static void dbl_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a) {
    Coords pa;
    load(&pa, a);
    point_dbl(pa.x, pa.y, pa.z, pa.x, pa.y, pa.z);
    store(r, &pa);
  }

  static void mul_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *p,
                     const EcScalar *scalar) {
    Coords in, out;
    memset(&out, 0, sizeof(out));
    load(&in, p);
    ec_nistp_scalar_mul(Curve::ops(), out.x, out.y, out.z, in.x, in.y, in.z, scalar);
    store(r, &out);
  }

  static void mul_base_op(const EcGroup *, EcJacobianPoint *r, const EcScalar *scalar) {
    Coords out;
    memset(&out, 0, sizeof(out));
    ec_nistp_scalar_mul_base(Curve::ops(), out.x, out.y, out.z, scalar);
    store(r, &out);
  }

  // Both scalars zero leave the shared routine's outputs unwritten: they
  // start as the point at infinity.
  static void mul_public_op(const EcGroup *, EcJacobianPoint *r, const EcScalar *g_scalar,
                            const EcJacobianPoint *p, const EcScalar *p_scalar) {
    Coords in, out;
    memset(&out, 0, sizeof(out));
    load(&in, p);
    ec_nistp_scalar_mul_public(Curve::ops(), out.x, out.y, out.z, g_scalar, in.x, in.y, in.z,
                               p_scalar);
    store(r, &out);
  }

  // x(point) mod n = r without an inversion: r Z^2 against X, and (r + n)
  // Z^2 for the points whose x lies in [n, p).
  static int cmp_x(const EcGroup *group, const EcJacobianPoint *point, const EcScalar *r) {
    if (ec_jacobian_is_infinity(group, point)) return 0;
    Coords p;
    load(&p, point);
    uint32_t z2[N], rz2[N], x[N], rr[N];
    Mont::mul(z2, p.z, p.z);
    Mont::from_words(rr, r->words);
    Mont::mul(rz2, rr, z2);
    Mont::from_mont(x, p.x);
    if (memcmp(rz2, x, sizeof(x)) == 0) return 1;
    EC_ASSERT(group->field.N.width == group->order.N.width);
    BN_ULONG t[N / 2];
    if (bn_add_words(t, r->words, group->order.N.d, N / 2)) return 0;
    if (!bn_words_less_than(t, group->field.N.d, N / 2)) return 0;
    Mont::from_words(rr, t);
    Mont::mul(rz2, rr, z2);
    return memcmp(rz2, x, sizeof(x)) == 0;
  }
};

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_NISTP_METHOD_H
