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
#include <span>
#include <string>

#include "ozm_lc/digest.h"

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
void digest_state_update(DigestState& state, std::span<const std::uint8_t> data);
DigestValue digest_state_finish(DigestState&& state);
DigestState digest_state_fork(const DigestState& state);
DigestValue digest_state_fork_finish(const DigestState& state);
// For a caller that hashes many short messages on one state: writes the
// digest of what was absorbed into |out| (at least the algorithm's
// output_len bytes) and returns its length, with the library state wiped
// but still bound to its method, so that digest_state_restart starts the
// next message without an allocation. Failure is fatal, as for
// digest_state_finish.
std::size_t digest_state_finish_bound(DigestState& state, std::span<std::uint8_t> out);
// Starts |state| afresh on its algorithm; the bound state is reused.
void digest_state_restart(DigestState& state);
DigestValue digest_one_shot(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> data);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_DIGEST_H
