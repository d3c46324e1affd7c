// What is known of the connection that carried a request, and the slot
// through which the connector hands that knowledge to the interceptors.
//
//   // connector, once it has picked a connection:
//   capture.set_loader([slot] { return ConnectionMetadataBuilder{}.proxied(false)
//                                  .remote_addr(slot->peer())
//                                  .poison_fn(connection_poisoning_poison_fn(slot))
//                                  .build(); });
//   // interceptor, after a transient failure:
//   if (auto m = capture.get()) m->poison();
//
// Copies of a `CaptureTolvekConnection` share one slot. The loader and the
// poison function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_types::DebugWriter;

struct SocketAddr {
  std::string ip;  // dotted IPv4 or IPv6 text
  std::uint16_t port = 0;
  void debug(DebugWriter& w) const;  // 127.0.0.1:443, [::1]:443
};

class ConnectionMetadata {
 public:
  bool is_proxied() const { return is_proxied_; }
  const std::optional<SocketAddr>& remote_addr() const { return remote_; }
  const std::optional<SocketAddr>& local_addr() const { return local_; }
  // An information event, then the poison function, once.
  void poison() const;
  // TolvekConnection { is_proxied: .., remote_addr: .., local_addr: .. }
  void debug(DebugWriter& w) const;

 private:
  friend class ConnectionMetadataBuilder;
  bool is_proxied_ = false;
  std::optional<SocketAddr> remote_;
  std::optional<SocketAddr> local_;
  std::shared_ptr<const std::function<void()>> poison_;
};

// `proxied` and `poison_fn` are required: the connector always sets both.
class ConnectionMetadataBuilder {
 public:
  ConnectionMetadataBuilder& proxied(bool p) {
    proxied_ = p;
    return *this;
  }
  ConnectionMetadataBuilder& remote_addr(SocketAddr a) {
    remote_ = std::move(a);
    return *this;
  }
  ConnectionMetadataBuilder& local_addr(SocketAddr a) {
    local_ = std::move(a);
    return *this;
  }
  ConnectionMetadataBuilder& poison_fn(std::function<void()> f) {
    poison_ = std::make_shared<const std::function<void()>>(std::move(f));
    return *this;
  }
  ConnectionMetadata build();

 private:
  std::optional<bool> proxied_;
  std::optional<SocketAddr> remote_;
  std::optional<SocketAddr> local_;
  std::shared_ptr<const std::function<void()>> poison_;
};

class CaptureTolvekConnection {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  using Loader = std::function<std::optional<ConnectionMetadata>()>;
  CaptureTolvekConnection() : slot_(std::make_shared<Slot>()) {}

  // Replaces an earlier loader.
  void set_loader(Loader loader);
  // The loader's answer; without a loader a debug event and nullopt. The
  // slot stays locked while the loader runs.
  std::optional<ConnectionMetadata> get() const;
  void debug(DebugWriter& w) const { w.raw("CaptureTolvekConnection"); }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Loader> loader;
  };
  std::shared_ptr<Slot> slot_;
};

// The HTTP pool's record of the connection one request went out on: empty
// until the pool has picked a connection.
class PooledConnectionCapture {
 public:
  virtual ~PooledConnectionCapture() = default;
  // Marks the recorded connection so the pool closes it instead of handing
  // it out again; false when no connection was recorded.
  virtual bool poison() const = 0;
};

// The poison function a connector puts into the `ConnectionMetadata` it
// builds; it keeps `capture` alive and may run on any thread.
std::function<void()> connection_poisoning_poison_fn(
    std::shared_ptr<const PooledConnectionCapture> capture);

}  // namespace ozm_tolvek_runtime_api
