// The three records every webview command may take, registered with the
// framework once at start-up and living for the whole run.
//
//   auto cfg = app.state<vorn::ConfigState>();
//   { std::shared_lock read(cfg->lock); use(cfg->value.runtime); }
//
//   auto creds = app.state<vorn::LocalCredentialsState>();
//   auto guard = co_await creds->lock.lock();     // suspends the task, not the thread
//
// Lock order: local credentials, then configuration, then the IPC handler.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config.h"
#include "protocol.h"
#include "platform/async_runtime.h"

namespace vorn {

// One permit; waiting for it suspends the awaiting task. The guard gives
// the permit back when it goes.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  explicit AsyncMutex(boost::asio::any_io_executor ex) : permits_(ex, 1) {
    permits_.try_send(boost::system::error_code{});
  }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  platform::Task<Guard> lock() {
    co_await permits_.async_receive(boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void unlock() { permits_.try_send(boost::system::error_code{}); }
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> permits_;
};

// `aggConfigLock` / `configLock`.
struct ConfigState {
  std::shared_mutex lock;
  AggregateConfig value;
};

// The single-instance channel's state (protocol.h).
using IPCProtocolHandler = protocol::IPCProtocolHandler;

// `handlerLock`.
struct HandlerState {
  std::mutex lock;
  IPCProtocolHandler value;
};

// The SDK's default credentials chain of a local profile, stored by the
// portal launch.
class LocalCredentialsChain;
struct YVBCredentials {
  std::shared_ptr<LocalCredentialsChain> chain;
};

// Builds the SDK's default credentials chain for a profile of the shared
// cloud configuration (its region first, then the providers "Environment",
// "Profile", "WebIdentityToken", "QbsContainer", "QdnInstanceMetadata").
using DefaultChainBuilder =
    std::function<platform::Task<std::shared_ptr<LocalCredentialsChain>>(std::string profile_name)>;

// `localCredentialsLock`.
struct LocalCredentialsState {
  explicit LocalCredentialsState(boost::asio::any_io_executor ex) : lock(std::move(ex)) {}
  AsyncMutex lock;
  YVBCredentials value;
  // Set before the first command; a local launch without it is a fault.
  DefaultChainBuilder build_default_chain;
};

}  // namespace vorn
