// Poly1305 (RFC 8439), one key per message.
//
//   poly1305_state st;
//   poly1305_init(&st, key32);
//   poly1305_update(&st, msg, msg_len);     // any number of times
//   poly1305_finish(&st, tag16);
//
// The state is an opaque buffer; the working state sits at its first
// 64-byte-aligned address, so a copied state must be re-aligned.
#ifndef OZM_LC_POLY1305_H
#define OZM_LC_POLY1305_H

#include "ozm_lc/base.h"

namespace ozm_lc {

typedef uint8_t poly1305_state[512];

void poly1305_init(poly1305_state *state, const uint8_t key[32]) OZM_LC_SYMBOL(poly1305_init);
void poly1305_update(poly1305_state *state, const uint8_t *in, size_t in_len)
    OZM_LC_SYMBOL(poly1305_update);
void poly1305_finish(poly1305_state *state, uint8_t mac[16]) OZM_LC_SYMBOL(poly1305_finish);

}  // namespace ozm_lc

#endif  // OZM_LC_POLY1305_H
