// Fuzzes the crypto library's strict DER reader. Besides not crashing, every
// element it accepts must be the unique encoding of its tag and contents:
// writing them back with the builder gives the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/posix_time.h"

using namespace ozm_lc;

static void check_values(const CBS& contents, CBS_ASN1_TAG tag) {
  int negative;
  cbs_check_asn1_integer(&contents, &negative);
  cbs_is_valid_bit_string(&contents);
  cbs_bit_string_has_bit(&contents, 3);
  if (cbs_is_valid_oid(&contents)) {
    char* text = cbs_oid_to_text(&contents);
    if (text != nullptr) {
      // Dotted text from a valid OID converts back to the same contents.
      CBB cbb;
      if (cbb_init_growable(&cbb, 16)) {
        if (!cbb_append_oid_from_text(&cbb, text, strlen(text)) ||
            cbb_length(&cbb) != cbs_length(&contents) ||
            memcmp(cbb_data(&cbb), CBS_data(&contents), cbs_length(&contents)) != 0) {
          abort();
        }
        cbb_cleanup(&cbb);
      }
      mem_free(text);
    }
  }
  if (tag == CBS_ASN1_UTCTIME || tag == CBS_ASN1_GENERALIZEDTIME) {
    struct tm t;
    cbs_parse_utc_time(&contents, &t, 1);
    cbs_parse_generalized_time(&contents, &t, 1);
  }
}

static void walk(CBS cbs, int depth) {
  while (cbs_length(&cbs) > 0) {
    CBS element;
    CBS_ASN1_TAG tag;
    size_t header_len;
    if (!cbs_read_asn1_element_any(&cbs, &element, &tag, &header_len)) return;
    CBS contents = element;
    cbs_skip(&contents, header_len);

    CBB out, child;
    if (cbb_init_growable(&out, cbs_length(&element))) {
      if (!cbb_open_asn1(&out, &child, tag) ||
          !cbb_append_bytes(&child, CBS_data(&contents), cbs_length(&contents)) ||
          !cbb_flush(&out) || cbb_length(&out) != cbs_length(&element) ||
          memcmp(cbb_data(&out), CBS_data(&element), cbs_length(&element)) != 0) {
        abort();  // the strict reader accepted a non-unique encoding
      }
      cbb_cleanup(&out);
    }
    check_values(contents, tag);
    if ((tag & CBS_ASN1_CONSTRUCTED) && depth < 32) walk(contents, depth + 1);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  walk(cbs, 0);

  // The BER-tolerant reader and the typed readers on the same input.
  cbs_init(&cbs, data, len);
  CBS element;
  CBS_ASN1_TAG tag;
  size_t header_len;
  int ber_found, indefinite;
  while (cbs_read_ber_element_any(&cbs, &element, &tag, &header_len, &ber_found, &indefinite)) {
    if (indefinite && cbs_length(&element) != header_len) abort();
  }
  cbs_init(&cbs, data, len);
  uint64_t u;
  int64_t s;
  int b;
  CBS copy = cbs;
  cbs_read_asn1_uint64(&copy, &u);
  copy = cbs;
  cbs_read_asn1_int64(&copy, &s);
  copy = cbs;
  cbs_read_asn1_bool(&copy, &b);
  copy = cbs;
  cbs_read_optional_uint64(&copy, &u, 0xa0000000, 0);
  err_queue_clear();
  return 0;
}
