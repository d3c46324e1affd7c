// 16 KiB TLS records through the ozmlc provider's ciphers, as libssl drives
// them (TLS 1.3: a nonce per record, the header as additional data, one
// data update; TLS 1.2: the record's additional data, one in-place update),
// beside OpenSSL's default provider. Run each provider in its own process:
//   ozmlc_records_bench --benchmark_filter=ozmlc:1
//   ozmlc_records_bench --benchmark_filter=ozmlc:0
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/prov_ssl.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ozm_lc_rs/provider.h"

namespace {

// Names registers one row per cipher, provider and, for Tls13Records, direction; each row then
// fetches its cipher from the library context that context() keeps for that provider. Keys,
// buffers and any records to open are made before the timed loop, so only per-record work is
// measured. Inside the loop a sequence number drives the nonce or the additional data, and a
// failed fetch or record ends that row with an error instead of a figure.
constexpr std::size_t kRecord = 16384;

// Each branch builds its context on first use and keeps it in a function-local static, so later
// rows share it and a process that runs only one provider's rows never creates the other's.
OSSL_LIB_CTX* context(bool ours) {
  if (ours) {
    static OSSL_LIB_CTX* const ctx =
        ozm_lc_rs::provider::library_context({OSSL_LIB_CTX_new, OSSL_LIB_CTX_free,
                                              OSSL_PROVIDER_add_builtin, OSSL_PROVIDER_load,
                                              RAND_set_DRBG_type})
            .ctx;
    return ctx;
  }
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

// The order matters: rows pass an index into this array, and Tls12Seal treats index 2 as the one
// cipher that is not GCM.
const char* kCiphers[] = {"AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305"};

// arg 0: cipher index; arg 1: 1 for ozmlc; arg 2: 1 to open.
void Tls13Records(benchmark::State& state) {
  const char* name = kCiphers[state.range(0)];
  bool ours = state.range(1) == 1, open = state.range(2) == 1;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(context(ours), name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("no cipher");
    return;
  }
  std::vector<std::uint8_t> key(EVP_CIPHER_get_key_length(cipher), 7), iv(12, 9);
  std::vector<std::uint8_t> data(kRecord + 16, 0x5a), out(kRecord + 32);
  // The length field covers the ciphertext and its 16-byte tag: 16384 + 16 = 16400 = 0x4010,
  // giving the bytes 0x40 and 0x10.
  std::uint8_t header[5] = {0x17, 0x03, 0x03, (kRecord + 16) >> 8, (kRecord + 16) & 0xff};
  std::uint8_t tag[16] = {};

  // The records to open are sealed first, one per sequence number.
  std::vector<std::vector<std::uint8_t>> sealed;
  std::vector<std::vector<std::uint8_t>> tags;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto nonce = [&](std::uint64_t seq) {
    std::vector<std::uint8_t> n = iv;
    // The sequence number goes big-endian into the last eight of the twelve bytes, and the first
    // four stay as they are. For seq 1 only n[11] changes, from 9 to 8.
    for (int i = 0; i < 8; ++i) n[4 + i] ^= static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    return n;
  };
  constexpr std::uint64_t kBatch = 64;
  if (open) {
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, 1);
    for (std::uint64_t seq = 0; seq < kBatch; ++seq) {
      int n = 0, f = 0;
      auto iv_seq = nonce(seq);
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv_seq.data(), 1);
      // A null output pointer marks the input as additional data, which must go in before the
      // payload.
      EVP_CipherUpdate(ctx, nullptr, &n, header, 5);
      std::vector<std::uint8_t> c(kRecord);
      EVP_CipherUpdate(ctx, c.data(), &n, data.data(), kRecord);
      EVP_CipherFinal_ex(ctx, c.data() + n, &f);
      // The tag exists only once the final call has run.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
      sealed.push_back(c);
      tags.emplace_back(tag, tag + 16);
    }
  }
  // The key is set once here without a nonce; the loop then passes only nonces, so the key setup
  // is not paid for on each record. When opening, this also turns the context from sealing to
  // decrypting.
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, open ? 0 : 1);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    // A fresh key each batch keeps the sequence numbers growing from 0.
    if (seq == kBatch) {
      // The key bytes are the same as before, so the stored records still open, and the reset
      // keeps seq a valid index into sealed and tags.
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, open ? 0 : 1);
      seq = 0;
    }
    auto iv_seq = nonce(seq);
    int n = 0, f = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv_seq.data(), open ? 0 : 1);
    if (open) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tags[seq].data());
    EVP_CipherUpdate(ctx, nullptr, &n, header, 5);
    const std::uint8_t* in = open ? sealed[seq].data() : data.data();
    // When opening, the final call checks the tag set above, so a record that does not
    // authenticate stops the row.
    if (EVP_CipherUpdate(ctx, out.data(), &n, in, kRecord) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + n, &f) != 1) {
      state.SkipWithError("record failed");
      break;
    }
    if (!open) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(out.data());
    ++seq;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// TLS 1.2 sealing in record mode (the default provider draws GCM's explicit
// nonce at random; ozmlc takes the sequence number).
void Tls12Seal(benchmark::State& state) {
  const char* name = kCiphers[state.range(0)];
  bool ours = state.range(1) == 1;
  bool gcm = state.range(0) != 2;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(context(ours), name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("no cipher");
    return;
  }
  std::vector<std::uint8_t> key(EVP_CIPHER_get_key_length(cipher), 7), iv(12, 9);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM gets only a 4-byte fixed nonce part, through the ctrl below, while ChaCha20-Poly1305 takes
  // its whole 12-byte nonce here.
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), gcm ? nullptr : iv.data(), 1);
  if (gcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IV_FIXED, 4, iv.data());
  int version = TLS1_2_VERSION;
  size_t mac = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_CIPHER_PARAM_TLS_VERSION, &version),
                         OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_TLS_MAC_SIZE, &mac),
                         OSSL_PARAM_construct_end()};
  EVP_CIPHER_CTX_set_params(ctx, params);
  // A GCM record carries an 8-byte explicit nonce ahead of the payload, so its buffer is 8 + 16384
  // + 16 = 16408 bytes; the ChaCha20-Poly1305 one is 16400.
  std::size_t lead = gcm ? 8 : 0;
  std::vector<std::uint8_t> record(lead + kRecord + 16, 0x5a);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    std::uint8_t aad[13];
    for (int i = 0; i < 8; ++i) aad[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    // The length counts the explicit nonce but not the tag: 16392 for GCM, stored as 0x40 and
    // 0x08.
    std::size_t len = lead + kRecord;
    aad[8] = 23;
    aad[9] = 3;
    aad[10] = 3;
    aad[11] = static_cast<std::uint8_t>(len >> 8);
    aad[12] = static_cast<std::uint8_t>(len);
    int n = 0;
    // The ctrl returns how many bytes the tag adds, hence the 16. The update then works in place
    // over the whole buffer, so each pass encrypts what the last one left there.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_TLS1_AAD, 13, aad) != 16 ||
        EVP_CipherUpdate(ctx, record.data(), &n, record.data(), static_cast<int>(record.size())) !=
            1) {
      state.SkipWithError("record failed");
      break;
    }
    benchmark::DoNotOptimize(record.data());
    ++seq;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// Three arguments are passed even without a direction, with open fixed at 0, so both benchmarks
// share the same argument names. That makes 12 rows with directions and 6 without.
void Names(benchmark::internal::Benchmark* b, bool with_direction) {
  for (int cipher = 0; cipher < 3; ++cipher)
    for (int ours = 1; ours >= 0; --ours)
      for (int open = 0; open <= (with_direction ? 1 : 0); ++open) b->Args({cipher, ours, open});
  b->ArgNames({"cipher", "ozmlc", "open"});
}

}  // namespace

BENCHMARK(Tls13Records)->Apply([](benchmark::internal::Benchmark* b) { Names(b, true); });
BENCHMARK(Tls12Seal)->Apply([](benchmark::internal::Benchmark* b) { Names(b, false); });
