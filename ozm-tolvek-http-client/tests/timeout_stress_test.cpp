// Many short requests through the pooled client on several workers, each
// bounded by timeouts that fire and that do not: the connect inside the
// read timeout, and an outer bound around the whole call as an operation's
// own timeout puts one. Every request must end, as an answer or a timeout,
// and nothing of an ended race may touch what its caller went on to.
//
// TIMEOUT_STRESS_ROUNDS raises the number of rounds (the long sweep).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "../../tests/support/server_process.h"
#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_http_client/client.h"

namespace {

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;

enum class Kind { Answered, TimedOut, Wrong };
struct Outcome {
  Kind kind;
  std::string what;  // of a wrong one
};

struct Tally {
  std::atomic<int> answered{0}, timed_out{0}, wrong{0};
  std::atomic<int> sure_answered{0};  // of the requests whose bounds never fire
  std::mutex mutex;
  std::string first_wrong;
  void add(Outcome o, bool sure) {
    if (o.kind == Kind::Answered) {
      ++answered;
      if (sure) ++sure_answered;
    } else if (o.kind == Kind::TimedOut) {
      ++timed_out;
      if (sure) note("timed out: " + o.what);
    } else {
      ++wrong;
      note(o.what);
    }
  }
  void note(const std::string& what) {
    std::lock_guard lock(mutex);
    if (first_wrong.empty()) first_wrong = what;
  }
};

ozm_tolvek_async::Future<Outcome> call(api::SharedHttpConnector c, std::string url) {
  auto n = c.call(api::Request::make("GET", *api::Uri::parse(url)));
  auto r = co_await std::move(n).future();
  if (!r)
    co_return Outcome{r.error().is_timeout() ? Kind::TimedOut : Kind::Wrong,
                      ozm_tolvek_types::error_with_sources(r.error())};
  auto reading = ozm_tolvek_async::read_to_end(r->body.take());
  auto all = co_await std::move(reading);
  if (!all) co_return Outcome{Kind::Wrong, "body: " + all.error().to_string()};
  std::string body(all->data(), all->size());
  if (body != "late") co_return Outcome{Kind::Wrong, "body: " + body};
  co_return Outcome{Kind::Answered, ""};
}

// The call, bounded once more from outside when `outer` is set.
ozm_tolvek_async::Future<Outcome> bounded(api::SharedHttpConnector c, std::string url,
                                          std::optional<std::chrono::nanoseconds> outer) {
  if (!outer) {
    auto one = call(std::move(c), std::move(url));
    co_return co_await std::move(one);
  }
  auto sleep = ozm_tolvek_async::default_async_sleep();
  auto raced = ozm_tolvek_async::race(call(std::move(c), std::move(url)), sleep.sleep(*outer));
  auto r = co_await std::move(raced);
  co_return r ? std::move(*r) : Outcome{Kind::TimedOut, "outer bound"};
}

struct Plan {
  api::SharedHttpConnector connector;
  std::optional<std::chrono::nanoseconds> outer;
  bool sure;  // no bound of it can fire before the answer
};

ozm_tolvek_async::Future<int> chain(std::vector<Plan> plans, std::string base, int first,
                                    Tally* tally) {
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // Heads after 0..3 ms: about as long as the short bounds.
    std::string url = base + "/late?ms=" + std::to_string((first + i) % 4);
    auto one = bounded(plans[i].connector, std::move(url), plans[i].outer);
    tally->add(co_await std::move(one), plans[i].sure);
  }
  co_return 0;
}

int rounds() {
  const char* v = std::getenv("TIMEOUT_STRESS_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 1;
}

}  // namespace

TEST(TimeoutStress, ShortRequestsWithTimeoutsThatFireAndThatDoNotOnFourWorkers) {
  testsupport::ServerProcess server{{"python3", HTTP_FAULT_SERVER}};
  ASSERT_NE(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The server reports every connection: its output is read on, or its
  // pipe would fill and stop it.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done) (void)server.next_line(100ms);
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      done = true;
      t.join();
    }
  } join_drain{done, drain};

  // The loop outlives the pools and their idle connections.
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back([&] { io.run(); });

  auto make = [](std::optional<std::chrono::nanoseconds> connect,
                 std::optional<std::chrono::nanoseconds> read) {
    hc::ConnectorBuilder b;
    b.connector_settings({.connect_timeout = connect, .read_timeout = read});
    return hc::build_connector_with_timeouts(std::move(b));
  };
  // One pool per kind, shared by every chain: reused connections and new
  // ones, requests whose bounds fire and ones whose bounds never do.
  auto roomy = make(5s, 5s);
  auto tight = make(2s, 2ms);
  auto open = make(std::nullopt, std::nullopt);

  constexpr int kChains = 8, kPerChain = 24;
  Tally tally;
  bool all_ended = true;
  for (int round = 0, n = rounds(); round < n && all_ended; ++round) {
    std::vector<std::future<void>> ends;
    for (int k = 0; k < kChains; ++k) {
      std::vector<Plan> plans;
      for (int i = 0; i < kPerChain; ++i) {
        switch ((k + i) % 4) {
          case 0:
            plans.push_back({roomy, std::nullopt, true});
            break;
          case 1:
            plans.push_back({tight, std::nullopt, false});
            break;
          case 2:
            plans.push_back({roomy, std::chrono::milliseconds(1 + i % 3), false});
            break;
          default:
            plans.push_back({open, 5s, true});
            break;
        }
      }
      auto p = std::make_shared<std::promise<void>>();
      ends.push_back(p->get_future());
      boost::asio::co_spawn(io, chain(std::move(plans), base, k, &tally),
                            [p](std::exception_ptr e, int) {
                              if (e)
                                p->set_exception(e);
                              else
                                p->set_value();
                            });
    }
    auto until = std::chrono::steady_clock::now() + 60s;
    for (auto& e : ends) all_ended = all_ended && e.wait_until(until) == std::future_status::ready;
    EXPECT_TRUE(all_ended) << "a chain of requests did not end in round " << round;
    if (all_ended) {
      for (auto& e : ends) EXPECT_NO_THROW(e.get());
    }
  }
  // Idle connections keep a read posted: the loop would run on.
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
  if (!all_ended) return;
  const int total = rounds() * kChains * kPerChain;
  std::printf("%d requests: %d answered, %d timed out\n", total, tally.answered.load(),
              tally.timed_out.load());
  EXPECT_EQ(tally.answered.load() + tally.timed_out.load(), total);
  EXPECT_EQ(tally.wrong.load(), 0) << tally.first_wrong;
  // Half of the requests have bounds of seconds around heads of milliseconds.
  EXPECT_EQ(tally.sure_answered.load(), total / 2) << tally.first_wrong;
}
