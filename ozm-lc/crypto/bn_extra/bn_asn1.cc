// Non-negative big numbers as DER INTEGERs.

#include "ozm_lc/bn_text.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

// Reads and writes non-negative big numbers as DER INTEGERs, refusing negative values in both
// directions with an error on the queue.
int asn1_parse_bn_integer(CBS *cbs, BigNum *out) {
  CBS child;
  int negative;
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_INTEGER) || !cbs_check_asn1_integer(&child, &negative)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BAD_ENCODING);
    return 0;
  }
  if (negative) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_from_be_bytes(CBS_data(&child), cbs_length(&child), out) != nullptr;
}

int asn1_write_bn_integer(CBB *cbb, const BigNum *bn) {
  if (bn->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  CBB child;
  // DER integers are signed, so a bit length divisible by 8 needs a leading zero byte: 128 becomes
  // 00 80. Zero has 0 bits, so that same byte forms its whole content.
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_INTEGER) ||
      (BN_num_bits(bn) % 8 == 0 && !cbb_append_u8(&child, 0)) ||
      !bn_write_padded_to_cbb(&child, BN_num_bytes(bn), bn) || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace ozm_lc
