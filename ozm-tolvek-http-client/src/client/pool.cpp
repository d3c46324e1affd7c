/*
 * Keeps connections in one list per key, oldest first, and hands them out from the back. A
 * one-at-a-time connection leaves its list on `checkout` and returns through `put_idle`; a
 * multiplexed one stays listed while callers share it. The openings in `claim_opening` and
 * `opened` use the same mutex as the lists.
 */
#include "client/pool.h"

namespace ozm_tolvek_http_client::client {

std::string pool_key(std::string_view scheme, std::string_view host, std::uint16_t port,
                     std::string_view route) {
  std::string k;
  k.reserve(scheme.size() + host.size() + route.size() + 16);
  k.append(scheme).append("://").append(host).append(":").append(std::to_string(port));
  k.append(" ").append(route);
  return k;
}

Pool::~Pool() {
  // A multiplexed connection may still carry streams of other holders: it
  // ends once they have, when its last handle goes.
  for (auto& [key, list] : idle_)
    for (auto& e : list)
      if (!e.conn->is_multiplexed()) e.conn->close();
}

std::shared_ptr<Connection> Pool::checkout(const std::string& key) {
  // Both outlive the lock's scope, so closing a connection or dropping its last handle happens
  // with the mutex free.
  std::vector<std::shared_ptr<Connection>> dead, released;
  std::shared_ptr<Connection> found;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto& list = it->second;
    const auto now = std::chrono::steady_clock::now();
    while (!list.empty() && !found) {
      Entry& e = list.back();
      if (e.conn->is_multiplexed()) {
        if (e.conn->is_reusable()) {
          // Copied, not moved: the entry stays for the next caller.
          found = e.conn;
          break;
        }
        // After a GOAWAY its streams in flight still complete: let go of it
        // without closing it.
        released.push_back(std::move(e.conn));
        list.pop_back();
        continue;
      } else if (!expired(e, now) && e.conn->try_claim()) {
        found = std::move(e.conn);
        list.pop_back();
        break;
      }
      dead.push_back(std::move(e.conn));
      list.pop_back();
    }
  }
  for (auto& d : dead) d->close();
  return found;
}

void Pool::put_idle(const std::string& key, std::shared_ptr<Connection> c) {
  std::vector<std::shared_ptr<Connection>> dead;
  {
    std::lock_guard lock(mutex_);
    auto& list = idle_[key];
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(list, [&](Entry& e) {
      if (!expired(e, now)) return false;
      dead.push_back(std::move(e.conn));
      return true;
    });
    // Expired entries went first, so a live one gives way only when the list is still full; the
    // front is the oldest.
    if (list.size() >= settings_.max_idle_per_host) {
      dead.push_back(std::move(list.front().conn));
      list.erase(list.begin());
    }
    list.push_back({std::move(c), now});
  }
  for (auto& d : dead) d->close();
}

void Pool::add_shared(const std::string& key, std::shared_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  idle_[key].push_back({std::move(c), std::chrono::steady_clock::now()});
}

ozm_tolvek_async::Future<bool> Pool::claim_opening(std::string key) {
  std::unique_lock lock(mutex_);
  auto it = opening_.find(key);
  if (it == opening_.end()) {
    // Lookup and insert share one lock, so one caller per key gets true.
    opening_.emplace(std::move(key), ozm_tolvek_async::Waiters::make(shared_mutex_));
    co_return true;
  }
  // A handle of its own, since `opened` takes the entry out of the map while callers still wait.
  auto waiters = it->second;
  auto waiting = waiters->wait(lock);
  co_await std::move(waiting);
  co_return false;
}

void Pool::opened(const std::string& key) {
  std::unique_lock lock(mutex_);
  auto it = opening_.find(key);
  if (it == opening_.end()) return;
  auto waiters = std::move(it->second);
  // Gone before the wake, so a woken caller that finds no connection can claim the next opening
  // itself.
  opening_.erase(it);
  waiters->wake_all(lock);
}

std::size_t Pool::size(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(key);
  return it == idle_.end() ? 0 : it->second.size();
}

}  // namespace ozm_tolvek_http_client::client
