// Digests: the algorithm records every other part of the interface refers
// to, a running digest that forks mid-stream (transcript hashes) and
// one-call digests. Every failure here is fatal; none returns an error.
//
//   auto state = ozm_lc_rs::digest_state_new(ozm_lc_rs::SHA256);
//   ozm_lc_rs::digest_state_update(state, hello);
//   auto so_far = ozm_lc_rs::digest_state_fork_finish(state);   // state runs on
//   ozm_lc_rs::DigestValue all = ozm_lc_rs::digest_state_finish(std::move(state));
#ifndef OZM_LC_RS_DIGEST_H
#define OZM_LC_RS_DIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ozm_lc/digest.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

enum class DigestAlgorithmId : std::uint8_t {
  SHA1 = 0,
  SHA224 = 1,
  SHA256 = 2,
  SHA384 = 3,
  SHA512 = 4,
  SHA512_256 = 5,
  SHA3_256 = 6,
  SHA3_384 = 7,
  SHA3_512 = 8,
};

// "SHA256" and so on; an identifier outside the table reads as its number.
std::string digest_algorithm_id_text(DigestAlgorithmId id);

struct DigestAlgorithm {
  std::uint8_t* (*one_shot)(const std::uint8_t* data, std::size_t len, std::uint8_t* out);
  std::size_t output_len;
  std::size_t chaining_len;
  std::size_t block_len;
  std::uint64_t max_input_len;
  DigestAlgorithmId id;

  bool operator==(const DigestAlgorithm& other) const { return id == other.id; }
};

// SHA-1 is for hashing only (certificate loading wants it); no HMAC, key
// derivation or signature algorithm of the interface refers to it.
extern const DigestAlgorithm SHA1_FOR_HASHING_ONLY;
extern const DigestAlgorithm SHA256;
extern const DigestAlgorithm SHA384;
extern const DigestAlgorithm SHA512;

inline constexpr std::size_t MAX_OUTPUT_LEN = 64;

// The library's method for |id|; none is fatal.
const ozm_lc::DigestMethod* digest_method_for(DigestAlgorithmId id);

// A library digest context held by value; released exactly once.
class DigestContext {
 public:
  DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  DigestContext(DigestContext&& other) noexcept;
  DigestContext& operator=(DigestContext&& other) noexcept;
  ~DigestContext();

  // A copy of the running state; failure is fatal.
  DigestContext clone() const;
  // Releases the library state now; the context is then unbound.
  void release();

  ozm_lc::DigestCtx* get() { return &ctx_; }
  const ozm_lc::DigestCtx* get() const { return &ctx_; }

 private:
  ozm_lc::DigestCtx ctx_;
};

struct DigestValue {
  const DigestAlgorithm* algorithm;
  std::array<std::uint8_t, MAX_OUTPUT_LEN> bytes;

  std::span<const std::uint8_t> as_bytes() const { return {bytes.data(), algorithm->output_len}; }
};

struct DigestState {
  const DigestAlgorithm* algorithm;
  DigestContext context;
  std::uint64_t absorbed;
};

DigestState digest_state_new(const DigestAlgorithm& algorithm);
DigestValue digest_state_finish(DigestState&& state);
DigestState digest_state_fork(const DigestState& state);
DigestValue digest_state_fork_finish(const DigestState& state);
DigestValue digest_one_shot(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> data);

// The per-message steps are inline, so that a caller hashing one short
// message after another on a kept state makes the library's calls alone.

namespace internal {

// |absorbed| + |len| when neither the addition overflows nor the total
// passes |max_input_len|.
inline std::optional<std::uint64_t> digest_input_total(std::uint64_t absorbed, std::uint64_t len,
                                                       std::uint64_t max_input_len) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(absorbed, len, &total) || total > max_input_len) return std::nullopt;
  return total;
}

// Releases the state's library context and stops with |text|.
[[noreturn]] void digest_state_abandon(DigestState& state, std::string_view text);

}  // namespace internal

inline void digest_state_update(DigestState& state, std::span<const std::uint8_t> data) {
  auto total =
      internal::digest_input_total(state.absorbed, data.size(), state.algorithm->max_input_len);
  if (!total) fatal("digest update failed");
  state.absorbed = *total;
  if (ozm_lc::digest_update(state.context.get(), data.data(), data.size()) != 1) {
    fatal("digest update failed");
  }
}

// For a caller that hashes many short messages on one state: writes the
// digest of what was absorbed into |out| (at least the algorithm's
// output_len bytes) and returns its length, with the library state wiped
// but still bound to its method, so that digest_state_restart starts the
// next message without an allocation. Failure is fatal, as for
// digest_state_finish.
inline std::size_t digest_state_finish_bound(DigestState& state, std::span<std::uint8_t> out) {
  if (out.size() < state.algorithm->output_len) fatal("EVP_DigestFinal failed");
  unsigned reported = 0;
  // digest_final_ex wipes the state and leaves the method bound.
  if (ozm_lc::digest_final_ex(state.context.get(), out.data(), &reported) != 1) {
    internal::digest_state_abandon(state, "EVP_DigestFinal failed");
  }
  return state.algorithm->output_len;
}

// Starts |state| afresh on its algorithm; the bound state is reused.
inline void digest_state_restart(DigestState& state) {
  // Re-initialising with the bound method reuses its state block.
  const ozm_lc::DigestMethod* md = state.context.get()->digest;
  if (md == nullptr) md = digest_method_for(state.algorithm->id);
  if (ozm_lc::digest_init_ex(state.context.get(), md, nullptr) != 1) {
    internal::digest_state_abandon(state, "Unable to bind a digest method to a new DigestContext");
  }
  state.absorbed = 0;
}

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_DIGEST_H
