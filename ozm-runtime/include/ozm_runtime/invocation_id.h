// One random id per operation, sent with every attempt as
// `ztr-sdk-invocation-id`, so the service tells retries from new calls.
//
//   auto gen = invocation_id_generator_new();      // one per client
//   builder.push_interceptor(SharedInterceptor::make<InvocationIdInterceptor>(gen));
//   generate_invocation_id(gen).value;              // "1b4e28ba-2fa1-41d2-883f-0016d3cca427"
//
// Ids are version-4 UUID texts from a fast generator: unique, not secret.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_types/config_bag.h"

namespace ozm_runtime::invocation_id {

// The 64-bit WyRand generator.
struct WyRand {
  std::uint64_t state;
  std::uint64_t next();
};

class DefaultInvocationIdGenerator {
 public:
  explicit DefaultInvocationIdGenerator(std::uint64_t seed)
      : shared_(std::make_shared<Shared>(seed)) {}
  // Draws under the generator's lock.
  std::string generate() const;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("DefaultInvocationIdGenerator"); }

 private:
  struct Shared {
    explicit Shared(std::uint64_t seed) : rng{seed} {}
    std::mutex mutex;
    WyRand rng;
  };
  std::shared_ptr<Shared> shared_;
};

// Seeded from the calling thread's own generator, itself seeded from the
// system's random source.
DefaultInvocationIdGenerator invocation_id_generator_new();

struct InvocationId {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string value;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.tuple("InvocationId").field(value).finish();
  }
};

InvocationId generate_invocation_id(const DefaultInvocationIdGenerator& gen);
// Lower-case hexadecimal in 8-4-4-4-12 groups, version 4 and RFC 9562 variant set.
std::string uuid_v4_text(std::uint64_t first, std::uint64_t second);

class InvocationIdInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  explicit InvocationIdInterceptor(DefaultInvocationIdGenerator gen = invocation_id_generator_new())
      : gen_(std::move(gen)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("InvocationIdInterceptor"); }
  std::string_view name() const override { return "InvocationIdInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_retry_loop(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult modify_before_transmit(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;

 private:
  DefaultInvocationIdGenerator gen_;
};

}  // namespace ozm_runtime::invocation_id
