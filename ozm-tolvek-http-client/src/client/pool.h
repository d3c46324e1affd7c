// Idle and shared connections by destination and route.
//
//   Pool pool(settings);
//   auto c = pool.checkout(key);           // nullptr: open a new one
//   pool.put_idle(key, c);                 // a one-at-a-time connection is free again
//   pool.add_shared(key, h2);              // a multiplexed one, handed to every caller
//
//   // Where the new connection may turn out multiplexed, one caller opens it
//   // and the others wait, then check out again:
//   if (co_await pool.claim_opening(key)) { ...open...; pool.opened(key); }
//
// The newest idle connection goes out first; one idle longer than the idle
// timeout, closed, or poisoned is closed and dropped instead.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozm_tolvek_async/waiters.h"
#include "ozm_tolvek_http_client/client.h"

namespace ozm_tolvek_http_client::client {

// "https://host:443 via http://proxy:3128" or "... direct".
std::string pool_key(std::string_view scheme, std::string_view host, std::uint16_t port,
                     std::string_view route);

class Pool {
 public:
  explicit Pool(ClientSettings s) : settings_(s) {}
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  std::shared_ptr<Connection> checkout(const std::string& key);
  void put_idle(const std::string& key, std::shared_ptr<Connection> c);
  void add_shared(const std::string& key, std::shared_ptr<Connection> c);
  std::size_t size(const std::string& key) const;
  // True: the caller opens the key's next connection and calls `opened`
  // once it is in the pool or failed. False: another caller's opening ended
  // (or the wait was cancelled); look again.
  ozm_tolvek_async::Future<bool> claim_opening(std::string key);
  void opened(const std::string& key);

 private:
  struct Entry {
    std::shared_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  bool expired(const Entry& e, std::chrono::steady_clock::time_point now) const {
    return now - e.since > settings_.idle_timeout;
  }
  ClientSettings settings_;
  std::shared_ptr<std::mutex> shared_mutex_ = std::make_shared<std::mutex>();
  std::mutex& mutex_ = *shared_mutex_;
  std::unordered_map<std::string, std::vector<Entry>> idle_;
  std::unordered_map<std::string, std::shared_ptr<ozm_tolvek_async::Waiters>> opening_;
};

}  // namespace ozm_tolvek_http_client::client
