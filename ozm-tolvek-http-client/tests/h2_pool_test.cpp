// The pool's hold on multiplexed connections: shared while reusable, let go
// of (not closed) once not, so streams still in flight on them complete.
#include <gtest/gtest.h>

#include "client/pool.h"

namespace {

using namespace ozm_tolvek_http_client::client;

class Fake final : public Connection {
 public:
  Fake(bool multiplexed, int* closes)
      : Connection({}), multiplexed_(multiplexed), closes_(closes) {}
  Sent send(Request&&) override {
    co_return std::unexpected(EngineError(EngineError::Kind::User, ""));
  }
  bool is_reusable() const override { return reusable; }
  bool is_multiplexed() const override { return multiplexed_; }
  void poison() override { reusable = false; }
  void close() override {
    ++*closes_;
    reusable = false;
  }
  bool reusable = true;

 private:
  bool multiplexed_;
  int* closes_;
};

TEST(Pool, MultiplexedConnectionsAreSharedThenReleasedUnclosed) {
  int closes = 0;
  std::weak_ptr<Connection> weak;
  {
    Pool pool(ClientSettings{});
    auto h2 = std::make_shared<Fake>(true, &closes);
    weak = h2;
    pool.add_shared("k", h2);
    EXPECT_EQ(pool.checkout("k"), h2);
    EXPECT_EQ(pool.checkout("k"), h2);  // still there for the next caller
    EXPECT_EQ(pool.size("k"), 1u);
    h2->poison();
    EXPECT_EQ(pool.checkout("k"), nullptr);
    EXPECT_EQ(pool.size("k"), 0u);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(weak.expired());  // the caller's handle keeps it
  }
  EXPECT_EQ(closes, 0);

  // The pool going away closes its one-at-a-time connections, not the
  // multiplexed one.
  auto h2 = std::make_shared<Fake>(true, &closes);
  auto h1 = std::make_shared<Fake>(false, &closes);
  {
    Pool pool(ClientSettings{});
    pool.add_shared("a", h2);
    pool.put_idle("b", h1);
  }
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(h2->reusable);
  EXPECT_FALSE(h1->reusable);
}

TEST(Pool, DeadOneAtATimeConnectionIsClosed) {
  int closes = 0;
  Pool pool(ClientSettings{});
  auto h1 = std::make_shared<Fake>(false, &closes);
  pool.put_idle("k", h1);
  h1->reusable = false;
  EXPECT_EQ(pool.checkout("k"), nullptr);
  EXPECT_EQ(closes, 1);
}

}  // namespace
