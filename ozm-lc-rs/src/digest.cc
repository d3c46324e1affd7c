/*
 * Describes the SHA-1 and SHA-2 digests on offer, maps algorithm ids to library methods, and runs
 * digests either through a state or in one call. A state is bound to its method when created and
 * is used up by finishing; forking clones it, so a running digest can be read without ending it.
 * Setup and finishing errors are fatal rather than returned.
 */
#include "ozm_lc_rs/digest.h"

#include "internal.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

constexpr std::uint64_t kUnlimited = UINT64_MAX;

// SHA-1 takes at most 2^64 - 1 bits, which is 2^61 - 1 whole bytes.
const DigestAlgorithm SHA1_FOR_HASHING_ONLY{
    ozm_lc::sha1_oneshot, 20, 20, 64, (std::uint64_t{1} << 61) - 1, DigestAlgorithmId::SHA1};
const DigestAlgorithm SHA256{ozm_lc::sha256_oneshot,   32, 32, 64, kUnlimited,
                             DigestAlgorithmId::SHA256};
// The 64 after the 48-byte output is the internal state: SHA-384 is SHA-512 cut short, with the
// same 128-byte block.
const DigestAlgorithm SHA384{ozm_lc::sha384_oneshot,   48, 64, 128, kUnlimited,
                             DigestAlgorithmId::SHA384};
const DigestAlgorithm SHA512{ozm_lc::sha512_oneshot,   64, 64, 128, kUnlimited,
                             DigestAlgorithmId::SHA512};

std::string digest_algorithm_id_text(DigestAlgorithmId id) {
  switch (id) {
    case DigestAlgorithmId::SHA1:
      return "SHA1";
    case DigestAlgorithmId::SHA224:
      return "SHA224";
    case DigestAlgorithmId::SHA256:
      return "SHA256";
    case DigestAlgorithmId::SHA384:
      return "SHA384";
    case DigestAlgorithmId::SHA512:
      return "SHA512";
    case DigestAlgorithmId::SHA512_256:
      return "SHA512_256";
    case DigestAlgorithmId::SHA3_256:
      return "SHA3_256";
    case DigestAlgorithmId::SHA3_384:
      return "SHA3_384";
    case DigestAlgorithmId::SHA3_512:
      return "SHA3_512";
  }
  // Reached only by a value outside the cases above, which is shown as its number.
  return std::to_string(static_cast<unsigned>(id));
}

// Never returns null: an id without a case leaves md null, as does a lookup that yields nothing,
// and both end in fatal.
const ozm_lc::DigestMethod* digest_method_for(DigestAlgorithmId id) {
  const ozm_lc::DigestMethod* md = nullptr;
  switch (id) {
    case DigestAlgorithmId::SHA1:
      md = ozm_lc::digest_sha1();
      break;
    case DigestAlgorithmId::SHA224:
      md = ozm_lc::digest_sha224();
      break;
    case DigestAlgorithmId::SHA256:
      md = ozm_lc::digest_sha256();
      break;
    case DigestAlgorithmId::SHA384:
      md = ozm_lc::digest_sha384();
      break;
    case DigestAlgorithmId::SHA512:
      md = ozm_lc::digest_sha512();
      break;
    case DigestAlgorithmId::SHA512_256:
      md = ozm_lc::digest_sha512_256();
      break;
    case DigestAlgorithmId::SHA3_256:
      md = ozm_lc::digest_sha3_256();
      break;
    case DigestAlgorithmId::SHA3_384:
      md = ozm_lc::digest_sha3_384();
      break;
    case DigestAlgorithmId::SHA3_512:
      md = ozm_lc::digest_sha3_512();
      break;
  }
  if (md == nullptr) fatal("Digest algorithm not found: " + digest_algorithm_id_text(id));
  return md;
}

namespace internal {

void digest_state_abandon(DigestState& state, std::string_view text) {
  // fatal ends in abort, which runs no destructors, so the context is cleaned up before it.
  state.context.release();
  fatal(text);
}

}  // namespace internal

DigestState digest_state_new(const DigestAlgorithm& algorithm) {
  // The state keeps the address of the algorithm, which must therefore outlive it and the values
  // made from it.
  DigestState state{&algorithm, DigestContext(), 0};
  if (ozm_lc::digest_init_ex(state.context.get(), digest_method_for(algorithm.id), nullptr) != 1) {
    internal::digest_state_abandon(state, "Unable to bind a digest method to a new DigestContext");
  }
  return state;
}

DigestValue digest_state_finish(DigestState&& state) {
  DigestValue value{state.algorithm, {}};
  unsigned reported = 0;
  // EVP_DigestFinal releases the library state whatever its result.
  if (ozm_lc::EVP_DigestFinal(state.context.get(), value.bytes.data(), &reported) != 1) {
    internal::digest_state_abandon(state, "EVP_DigestFinal failed");
  }
  // Leaves a zeroed context, so the state's destructor has nothing left to free.
  state.context.release();
  return value;
}

DigestState digest_state_fork(const DigestState& state) {
  return DigestState{state.algorithm, state.context.clone(), state.absorbed};
}

DigestValue digest_state_fork_finish(const DigestState& state) {
  // Only the temporary copy is finished; the caller's state can go on absorbing data.
  return digest_state_finish(digest_state_fork(state));
}

DigestValue digest_one_shot(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> data) {
  DigestValue value{&algorithm, {}};
  algorithm.one_shot(data.data(), data.size(), value.bytes.data());
  return value;
}

}  // namespace ozm_lc_rs
