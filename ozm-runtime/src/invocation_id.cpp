/*
 * Gives an operation a random UUID version 4 and sends it as a request header. A generator takes
 * its seed from a thread-local WyRand, itself seeded by the kernel. The id is made before the
 * retry loop and kept in the interceptor state; the transmit hook only reads it, so repeated
 * attempts carry the same id.
 */
#include "ozm_runtime/invocation_id.h"

#include <sys/random.h>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_runtime::invocation_id {

namespace rt = ozm_tolvek_runtime_api;

// Adds a constant to the state, wrapping at 64 bits, then folds the high half of the 128-bit
// product onto its low half with xor.
std::uint64_t WyRand::next() {
  state += 0xa0761d6478bd642fULL;
  unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
}

namespace {

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  auto* p = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  while (got < sizeof seed) {
    // A call may fill fewer bytes than asked or be interrupted, so only positive counts move the
    // write position.
    auto n = ::getrandom(p + got, sizeof seed - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return seed;
}

}  // namespace

std::string uuid_v4_text(std::uint64_t first, std::uint64_t second) {
  unsigned char b[16];
  // Low byte first: 0x0706050403020100 gives the bytes 00, 01, 02 and so on.
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<unsigned char>(first >> (8 * i));
    b[8 + i] = static_cast<unsigned char>(second >> (8 * i));
  }
  // Version 4 and variant bits 10: byte 06 becomes 46, byte 08 becomes 88.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
    if (i == 3 || i == 5 || i == 7 || i == 9) out += '-';
  }
  return out;
}

std::string DefaultInvocationIdGenerator::generate() const {
  // One lock spans both draws, so the halves of an id are consecutive outputs.
  std::lock_guard lock(shared_->mutex);
  std::uint64_t a = shared_->rng.next();
  std::uint64_t b = shared_->rng.next();
  return uuid_v4_text(a, b);
}

DefaultInvocationIdGenerator invocation_id_generator_new() {
  thread_local WyRand per_thread{random_seed()};
  return DefaultInvocationIdGenerator(per_thread.next());
}

InvocationId generate_invocation_id(const DefaultInvocationIdGenerator& gen) {
  return InvocationId{gen.generate()};
}

rt::HookResult InvocationIdInterceptor::modify_before_retry_loop(
    rt::BeforeTransmitMut, const RC&, ozm_tolvek_types::ConfigBag& bag) const {
  bag.interceptor_state().store_put(generate_invocation_id(gen_));
  return {};
}

rt::HookResult InvocationIdInterceptor::modify_before_transmit(
    rt::BeforeTransmitMut ctx, const RC&, ozm_tolvek_types::ConfigBag& bag) const {
  auto& request = ctx.request();
  const InvocationId* id = bag.load<InvocationId>();
  if (!id) return {};
  auto value = rt::HeaderValue::from_text(id->value);
  // Hex digits and hyphens always form a valid header value.
  ozm_tolvek_types::invariant_if(!value, "invocation ID must be a valid HTTP header value");
  request.headers.append("ztr-sdk-invocation-id", std::move(*value));
  return {};
}

}  // namespace ozm_runtime::invocation_id
