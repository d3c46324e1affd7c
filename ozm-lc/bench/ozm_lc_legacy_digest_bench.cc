// Throughput of the legacy digests MD4, MD5 and RIPEMD-160 over 64 B, 1 KiB
// and 16 KiB messages, incremental and one-shot. (SHA-1 and SHA-2 are in the
// project's digest benchmark.)
#include <benchmark/benchmark.h>

#include <vector>

#include "ozm_lc/md5.h"
#include "ozm_lc/ripemd.h"

using namespace ozm_lc;

namespace {

// Hashes a prefix of one shared constant message through two generic benchmarks, one driving an
// init, update and final sequence and one calling a single function. The digest is chosen by
// template arguments at registration. The buffer must be at least as long as the largest
// registered size, 16384, since lengths are not checked against it.
const std::vector<uint8_t> kMessage(16384, 0x5a);

// A fresh State is set up for every message, so initialisation and finalisation are part of the
// time. kDigestLen must equal what Final writes, 16 bytes for MD4 and MD5 and 20 for RIPEMD-160.
template <typename State, int (*Init)(State *), int (*Update)(State *, const void *, size_t),
          int (*Final)(uint8_t *, State *), size_t kDigestLen>
void BM_Incremental(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  uint8_t out[kDigestLen];
  for (auto _ : state) {
    State st;
    Init(&st);
    Update(&st, kMessage.data(), len);
    Final(out, &st);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <uint8_t *(*Oneshot)(const uint8_t *, size_t, uint8_t *), size_t kDigestLen>
void BM_Oneshot(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  uint8_t out[kDigestLen];
  for (auto _ : state) {
    // Passing on the returned pointer keeps the compiler from dropping the call as unused.
    benchmark::DoNotOptimize(Oneshot(kMessage.data(), len, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Incremental<Md4State, MD4_Init, md4_update, MD4_Final, 16>)
    ->Name("BM_MD4")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384);
BENCHMARK(BM_Incremental<Md5State, MD5_Init, md5_update, MD5_Final, 16>)
    ->Name("BM_MD5")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384);
BENCHMARK(BM_Incremental<Ripemd160State, RIPEMD160_Init, ripemd160_update, RIPEMD160_Final, 20>)
    ->Name("BM_RIPEMD160")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384);
BENCHMARK(BM_Oneshot<md5_oneshot, 16>)->Name("BM_MD5_oneshot")->Arg(64)->Arg(16384);

BENCHMARK_MAIN();
