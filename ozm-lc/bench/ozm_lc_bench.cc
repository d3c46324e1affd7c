// Throughput of the crypto library's foundation: Poly1305, BLAKE2b-256, the
// DER reader and builder, and the allocator.
#include <benchmark/benchmark.h>

#include <vector>

#include "ozm_lc/blake2.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/poly1305.h"

using namespace ozm_lc;

static void BM_Poly1305(benchmark::State &state) {
  // The benchmark argument is the message size; the buffer is made before the loop and is not
  // timed.
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
  uint8_t key[32] = {1}, tag[16];
  alignas(64) poly1305_state st;
  for (auto _ : state) {
    // Poly1305 state serves one message, so each pass starts again from the key.
    poly1305_init(&st, key);
    poly1305_update(&st, msg.data(), msg.size());
    poly1305_finish(&st, tag);
    benchmark::DoNotOptimize(tag);
  }
  // Iterations times message size lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Poly1305)->Arg(64)->Arg(1024)->Arg(16384);

static void BM_Blake2b256(benchmark::State &state) {
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
  uint8_t out[32];
  for (auto _ : state) {
    blake2b256(msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake2b256)->Arg(64)->Arg(1024)->Arg(16384);

// A SEQUENCE of |n| small INTEGERs, built and then read back.
static std::vector<uint8_t> build_sequence(int n) {
  CBB cbb, seq;
  // Starts with room for 16 bytes, so longer sequences also time the growth of the buffer.
  cbb_init_growable(&cbb, 16);
  cbb_open_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  // The multiplier varies the encoded size: 0 takes one content byte, 7919 takes two, and 5 * 7919
  // = 39595 takes three because its top bit needs a zero in front.
  for (int i = 0; i < n; i++) cbb_append_asn1_uint64(&seq, static_cast<uint64_t>(i) * 7919);
  uint8_t *data;
  size_t len;
  // The finished buffer passes to this function, which copies it and releases it with mem_free.
  cbb_finish(&cbb, &data, &len);
  std::vector<uint8_t> v(data, data + len);
  mem_free(data);
  return v;
}

static void BM_DerBuild(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_sequence(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DerBuild)->Arg(16)->Arg(1024);

static void BM_DerParse(benchmark::State &state) {
  std::vector<uint8_t> der = build_sequence(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Reading moves these views forward, so they are set up again over the same bytes in each
    // pass.
    CBS in, seq;
    cbs_init(&in, der.data(), der.size());
    cbs_read_asn1(&in, &seq, CBS_ASN1_SEQUENCE);
    uint64_t v, sum = 0;
    while (cbs_length(&seq) > 0 && cbs_read_asn1_uint64(&seq, &v)) sum += v;
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}
BENCHMARK(BM_DerParse)->Arg(16)->Arg(1024);

static void BM_AllocFree(benchmark::State &state) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = mem_alloc(n);
    // Makes the pointer count as used, so that the allocation and release are not optimized away.
    benchmark::DoNotOptimize(p);
    mem_free(p);  // wipes n bytes
  }
}
BENCHMARK(BM_AllocFree)->Arg(32)->Arg(4096);

BENCHMARK_MAIN();
