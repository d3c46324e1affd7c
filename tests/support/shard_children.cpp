// Linked into every test program of a sharded run. The shard variables
// would pass on to the children a test starts of its own program, and such a
// child would then run only its shard's part of the filter it was given:
// once this process has taken its share of the tests, they go.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ForgetShard : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
  }
};

[[maybe_unused]] ::testing::Environment* const kForgetShard =
    ::testing::AddGlobalTestEnvironment(new ForgetShard);

}  // namespace
