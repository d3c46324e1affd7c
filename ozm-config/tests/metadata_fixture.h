// A scripted metadata and credentials endpoint on 127.0.0.1 (or ::1), an
// async runtime of two workers, and the parts tests put into a provider
// configuration: a fake environment, a manual clock, a sleep that skips
// retry backoffs.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/run_capture.h"
#include "../../tests/support/server_process.h"
#include "ozm_config/provider_config.h"
#include "ozm_config/zoqs/client.h"
#include "ozm_tolvek_async/test_util.h"

namespace metadata_fixture {

using namespace std::chrono_literals;

// Workers run until `stop`. Clients and providers are kept here and let go
// of only after the workers have ended.
class Runtime {
 public:
  static constexpr int kWorkers = 2;
  Runtime() : work_(io_.get_executor()) {
    for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() { stop(); }
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    kept_.clear();
  }
  template <typename T>
  const T& keep(T v) {
    auto p = std::make_shared<const T>(std::move(v));
    kept_.push_back(p);
    return *p;
  }
  template <typename T>
  std::optional<T> run(ozm_tolvek_async::Future<T> f, std::chrono::milliseconds limit = 20s) {
    std::vector<ozm_tolvek_async::Future<T>> one;
    one.push_back(std::move(f));
    auto all = run_all(std::move(one), limit);
    return std::move(all[0]);
  }
  // Starts every future before waiting for any.
  template <typename T>
  std::vector<std::optional<T>> run_all(std::vector<ozm_tolvek_async::Future<T>> fs,
                                        std::chrono::milliseconds limit = 20s) {
    std::vector<std::future<T>> done;
    for (auto& f : fs) {
      auto p = std::make_shared<std::promise<T>>();
      done.push_back(p->get_future());
      boost::asio::co_spawn(io_, optional_of(std::move(f)),
                            [p](std::exception_ptr e, std::optional<T> v) {
                              if (e)
                                p->set_exception(e);
                              else
                                p->set_value(std::move(*v));
                            });
    }
    std::vector<std::optional<T>> out;
    auto until = std::chrono::steady_clock::now() + limit;
    for (auto& d : done) {
      if (d.wait_until(until) != std::future_status::ready) {
        ADD_FAILURE() << "no result within " << limit.count() << " ms";
        out.emplace_back();
        continue;
      }
      out.emplace_back(d.get());
    }
    return out;
  }

 private:
  // What co_spawn hands over must be default-constructible.
  template <typename T>
  static ozm_tolvek_async::Future<std::optional<T>> optional_of(ozm_tolvek_async::Future<T> f) {
    co_return co_await std::move(f);
  }
  boost::asio::io_context io_;
  std::vector<std::shared_ptr<const void>> kept_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Waits shorter than `real_from` pass at once: the retry backoffs of a
// test. Longer ones (the timeouts) are real.
class SkipBackoff final : public ozm_tolvek_async::AsyncSleep {
 public:
  explicit SkipBackoff(std::chrono::nanoseconds real_from) : real_from_(real_from) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("SkipBackoff"); }
  ozm_tolvek_async::Future<void> sleep(ozm_tolvek_async::Duration d) const override {
    if (d < real_from_) return done();
    return ozm_tolvek_async::default_async_sleep().sleep(d);
  }

 private:
  static ozm_tolvek_async::Future<void> done() { co_return; }
  std::chrono::nanoseconds real_from_;
};

struct Request {
  std::string method, path;
  std::map<std::string, std::string> headers;
};

// The fake endpoint; `script` maps "METHOD PATH" to its answers in turn.
// A null script starts nothing: the port is then the sandbox's closed 9.
class Server {
 public:
  explicit Server(const nlohmann::json& script, bool ipv6 = false) {
    if (!script.is_null())
      process_.emplace(std::vector<std::string>{"python3", FAKE_METADATA_SERVER, script.dump(),
                                                ipv6 ? "ipv6" : "ipv4"});
  }
  int port() const { return process_ ? process_->port() : 9; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The requests logged so far; waits up to `limit` for at least `n`.
  const std::vector<Request>& requests(std::size_t n = 0, std::chrono::milliseconds limit = 5s) {
    if (!process_) return log_;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string line = process_->next_line(
          log_.size() >= n ? 100ms
                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                 until - std::chrono::steady_clock::now()));
      if (line.empty()) break;
      auto j = nlohmann::json::parse(line);
      Request r{j["method"], j["path"], {}};
      for (auto& [k, v] : j["headers"].items()) r.headers[k] = v;
      log_.push_back(std::move(r));
      if (std::chrono::steady_clock::now() >= until) break;
    }
    return log_;
  }
  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }

 private:
  std::optional<testsupport::ServerProcess> process_;
  std::vector<Request> log_;
};

// Loopback answers on a loaded machine can take longer than the client's
// own one-second timeouts; tests give them five, and skip backoffs below.
inline ozm_config::zoqs::ZoqsClient patient_client(ozm_config::ProviderConfig c) {
  return ozm_config::zoqs::ZoqsClientBuilder{}
      .configure(std::move(c))
      .connect_timeout(5s)
      .read_timeout(5s)
      .build();
}

// A name as a digest tool prints it, so tests do not lean on our own hashing.
inline std::string sha1sum(const std::string& text) {
  return testsupport::run({.argv = {"sha1sum"}, .input = text}).out.substr(0, 40);
}

struct Clocked {
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} +
                                                           1'700'000'000s);
  ozm_config::ProviderConfig config(std::map<std::string, std::string> env,
                                    std::chrono::nanoseconds real_from = 5s) const {
    ozm_config::ProviderConfig c = ozm_config::new_default_provider_config();
    c.env = ozm_types::Env::fake(std::move(env));
    c.fs = ozm_types::Fs::fake({});
    c.time_source = ozm_tolvek_async::SharedTimeSource(clock);
    c.sleep_impl = ozm_tolvek_async::SharedAsyncSleep(std::make_shared<SkipBackoff>(real_from));
    return c;
  }
};

}  // namespace metadata_fixture
