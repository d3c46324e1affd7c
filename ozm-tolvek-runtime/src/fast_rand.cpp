/*
 * Supplies random doubles, used for retry jitter, from one generator per thread, so no locking is
 * needed. Each generator is seeded from the kernel on its thread's first call.
 */
#include "ozm_tolvek_runtime/fast_rand.h"

#include <sys/random.h>

#include <cstdint>
#include <cstring>

namespace ozm_tolvek_runtime {

namespace {

// xoshiro256**: small, fast and well distributed.
struct Xoshiro {
  std::uint64_t s[4];

  Xoshiro() {
    std::uint8_t seed[sizeof(s)];
    std::size_t got = 0;
    while (got < sizeof(seed)) {
      auto n = ::getrandom(seed + got, sizeof(seed) - got, 0);
      // getrandom may deliver fewer bytes than asked for, so the next call goes on where this one
      // stopped.
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::memcpy(s, seed, sizeof(s));
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;  // the all-zero state never moves
  }

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    std::uint64_t out = rotl(s[1] * 5, 7) * 9;
    std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return out;
  }
};

}  // namespace

double fast_rand_f64() {
  thread_local Xoshiro gen;
  // The top 52 bits times 2^-52 give evenly spaced values from 0 up to, but not including, 1.
  return static_cast<double>(gen.next() >> 12) * 0x1.0p-52;
}

}  // namespace ozm_tolvek_runtime
