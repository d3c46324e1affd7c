// Constant-time harness, run under valgrind memcheck. Every secret input is
// marked undefined; a branch or memory index that depends on one makes
// memcheck report an error and the run fail. With --leaky it runs a
// deliberately secret-dependent comparison, which must be caught.
#include <stdio.h>
#include <string.h>

#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/poly1305.h"

using namespace ozm_lc;

namespace {

// Takes its argument by value and marks only that copy undefined. The undefinedness travels with
// the returned value, while the caller's variable stays defined and can still be used to work out
// the expected result.
template <typename T>
T secret(T v) {
  ct_secret(&v, sizeof(v));
  return v;
}

// Ends the tracking for one result, so that check() can branch on it without memcheck reporting
// the harness itself.
template <typename T>
T reveal(T v) {
  ct_public(&v, sizeof(v));
  return v;
}

int failures = 0;
void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    failures++;
  }
}

// Compiled out of line so the optimiser keeps its early exit.
__attribute__((noinline)) int leaky_compare(const uint8_t *a, const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return 1;
  }
  return 0;
}

void helpers() {
  // The values sit at both ends of the range and on either side of the top bit, where a comparison
  // that relied on the sign of a difference would go wrong.
  const uint64_t values[] = {0, 1, 2, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~0ull};
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      crypto_word_t sa = secret(a), sb = secret(b);
      check(reveal(constant_time_lt_w(sa, sb)) == (a < b ? ~0ull : 0), "lt");
      check(reveal(constant_time_ge_w(sa, sb)) == (a >= b ? ~0ull : 0), "ge");
      check(reveal(constant_time_eq_w(sa, sb)) == (a == b ? ~0ull : 0), "eq");
      check(reveal(constant_time_is_zero_w(sa)) == (a == 0 ? ~0ull : 0), "is_zero");
      check(reveal(constant_time_select_w(constant_time_eq_w(sa, sb), 5, 7)) == (a == b ? 5u : 7u),
            "select");
      uint64_t carry, borrow;
      // With the carry in set, the sum wraps modulo 2^64 on both sides of the check: ~0 + 0 + 1
      // gives 0.
      uint64_t s = add_with_carry_u64(sa, sb, secret<uint64_t>(1), &carry);
      check(reveal(s) == a + b + 1, "add");
      uint64_t d = sub_with_borrow_u64(sa, sb, secret<uint64_t>(0), &borrow);
      check(reveal(d) == a - b && reveal(borrow) == (a < b), "sub");
      // The casts keep the low 32 bits, so distinct words can be equal here: 0x7FFFFFFFFFFFFFFF
      // and ~0 both become -1.
      check(reveal(constant_time_eq_int(secret(static_cast<int>(a)), static_cast<int>(b))) ==
                (static_cast<int>(a) == static_cast<int>(b) ? ~0ull : 0),
            "eq_int");
    }
  }
  uint8_t table[8][16];
  // Row i holds i + 1, so no row matches the zeroed output buffer, not even row 0.
  for (int i = 0; i < 8; i++) memset(table[i], i + 1, 16);
  for (size_t idx = 0; idx < 8; idx++) {
    uint8_t out[16] = {0};
    constant_time_table_lookup(out, &table[0][0], secret(idx), 8, 16);
    ct_public(out, sizeof(out));
    check(out[0] == idx + 1 && out[15] == idx + 1, "table lookup");
  }
  uint8_t a[32], b[32];
  memset(a, 0x11, sizeof(a));
  memset(b, 0x11, sizeof(b));
  // Only the last byte differs, so the comparison has to reach the end to notice it, and out[31]
  // below tells which input was selected.
  b[31] = 0x12;
  ct_secret(a, sizeof(a));
  ct_secret(b, sizeof(b));
  check(reveal(mem_const_time_compare(a, b, sizeof(a))) != 0, "const time compare");
  uint8_t out[32];
  constant_time_select_bytes(out, a, b, secret<uint8_t>(0xFF), sizeof(out));
  ct_public(out, sizeof(out));
  check(out[31] == 0x11, "select bytes");
}

void poly1305() {
  uint8_t key[32], msg[100], tag[16];
  for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 100; i++) msg[i] = static_cast<uint8_t>(i);
  ct_secret(key, sizeof(key));
  ct_secret(msg, sizeof(msg));
  alignas(64) poly1305_state st;
  poly1305_init(&st, key);
  // 37 bytes are two 16-byte blocks and 5 more, so the second call starts in the middle of a
  // block.
  poly1305_update(&st, msg, 37);
  poly1305_update(&st, msg + 37, 63);
  poly1305_finish(&st, tag);
  ct_public(tag, sizeof(tag));
  check(tag[0] != 0 || tag[1] != 0, "poly1305 ran");
}

}  // namespace

int main(int argc, char **argv) {
  const uint32_t *w = cpu_capabilities();
  printf("capabilities %08x %08x %08x %08x\n", w[0], w[1], w[2], w[3]);
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    uint8_t a[16] = {0}, b[16] = {0};
    ct_secret(a, sizeof(a));
    // Both buffers are zero, so the loop runs to its end and the program returns 0; only
    // memcheck's report can fail this run.
    return reveal(leaky_compare(a, b, sizeof(a)));
  }
  helpers();
  poly1305();
  return failures == 0 ? 0 : 1;
}
