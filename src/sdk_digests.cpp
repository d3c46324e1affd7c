/*
 * Plugs the program's own services into the SDK: digests from libcrypto, a thread pool for
 * blocking jobs and, in tests, a connection filter. The two install functions are independent of
 * each other and register process-wide objects that the SDK calls back later.
 */
#include "sdk_digests.h"

#include <expected>
#include <string>

#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "ozm_tolvek_runtime_api/digests.h"
#include "panic.h"
#include "platform/async_runtime.h"
#include "platform/test_hooks.h"
#include "platform/libcrypto.h"

namespace vorn {
namespace {

using namespace ozm_tolvek_runtime_api;

// DigestProvider's methods return bare digests with no room for an error, so a failure has to end
// in panic. panic must not return: dereferencing r without a value is undefined.
template <typename T>
T or_panic(std::expected<T, std::string> r) {
  if (!r) panic(r.error());
  return *r;
}

class LibcryptoDigests final : public DigestProvider {
 public:
  Sha1Digest sha1(std::span<const std::uint8_t> data) const override {
    return or_panic(platform::sha1(data));
  }
  Sha256Digest sha256(std::span<const std::uint8_t> data) const override {
    return or_panic(platform::sha256(data));
  }
  Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> data) const override {
    return or_panic(platform::hmac_sha256(key, data));
  }
};

// The runtime is reached only at the first job, so a run without a lookup
// starts no thread.
class ProgramBlockingPool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ProgramBlockingPool"); }
  void submit(std::function<void()> job) const override {
    platform::runtime().spawn_blocking(std::move(job));
  }
};

}  // namespace

void install_sdk_runtime() {
  namespace http = ozm_tolvek_runtime::client::http;
  http::set_program_blocking_pool(std::make_shared<const ProgramBlockingPool>());
  // Without a map no filter is set here.
  if (auto map = platform::test_host_map())
    http::set_program_connect_filter(ozm_tolvek_runtime_api::ConnectFilter(*map));
}

void install_sdk_digests() {
  // Static so that the reference handed over stays valid for the whole run; a repeated call passes
  // the same object.
  static const LibcryptoDigests digests;
  install_digest_provider(digests);
}

}  // namespace vorn
