/*
 * Provides one-time initialisation, the approved-mode check, memory wiping and system randomness.
 */
#include "ozm_lc_rs/lib.h"

#include <atomic>
#include <mutex>

#include "internal.h"
#include "ozm_lc/crypto.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/self_check.h"

namespace ozm_lc_rs {
namespace {

std::once_flag init_guard;
std::atomic<unsigned> init_runs{0};

}  // namespace

void library_init_once() {
  std::call_once(init_guard, [] {
    ozm_lc::noop_hook();
    // Counted inside the guarded block, so the total shows whether initialisation ran more than
    // once.
    init_runs.fetch_add(1);
  });
}

Result<void, ApprovedModeUnavailable> approved_mode_check() {
  library_init_once();
  if (ozm_lc::fips_mode_query() == 1) return {};
  return ApprovedModeUnavailable{};
}

void wipe(std::span<std::uint8_t> bytes) {
  // An empty span may carry a null pointer, so it never reaches the library.
  if (!bytes.empty()) ozm_lc::mem_secure_zero(bytes.data(), bytes.size());
}

Result<void> SystemRandom::fill(std::span<std::uint8_t> out) const {
  if (ozm_lc::rand_fill_bytes(out.data(), out.size()) != 1) return Unspecified{};
  return {};
}

namespace internal {

unsigned library_init_runs() {
  return init_runs.load();
}

}  // namespace internal

}  // namespace ozm_lc_rs
