// Values made on first use: racing first uses make one value, a failed
// making is tried again, and nothing is made before it is asked for.
#include "ozm_config/on_first_use.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ozm_config/credentials_on_first_use.h"
#include "ozm_config/zoqs/client.h"

namespace on_first_use_probe {

using ozm_config::OnFirstUse;

TEST(OnFirstUse, RacingFirstUsesMakeOneValueThatAllOfThemSee) {
  constexpr int kThreads = 8;
  std::atomic<int> arrived{0};
  std::atomic<int> made{0};
  // The maker holds on until every thread has asked (bounded), so the other
  // first uses arrive while it is still running.
  OnFirstUse<std::string> cell([&] {
    ++made;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < kThreads && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    return std::string("the one value");
  });
  std::vector<const std::string*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++arrived;
      seen[i] = &cell.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(arrived.load(), kThreads);
  EXPECT_EQ(made.load(), 1);
  for (const std::string* s : seen) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*s, "the one value");
  }
}

TEST(OnFirstUse, NothingIsMadeBeforeTheFirstUseAndAFailedMakingIsTriedAgain) {
  int calls = 0;
  OnFirstUse<int> cell([&]() -> int {
    if (++calls == 1) throw std::runtime_error("not yet");
    return 7;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(cell.get(), std::runtime_error);
  EXPECT_EQ(cell.get(), 7);
  EXPECT_EQ(cell.get(), 7);
  EXPECT_EQ(calls, 2);

  OnFirstUse<int> given(std::in_place, 3);
  EXPECT_EQ(given.get(), 3);
}

// Copies of a client not yet used share its one making: the debug form
// (which needs the operation) from many threads at once agrees everywhere.
TEST(OnFirstUse, RacingFirstUsesOfAnUnusedMetadataClientAgree) {
  ozm_config::ProviderConfig config = ozm_config::new_default_provider_config();
  config.env = ozm_types::Env::fake({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  const ozm_config::zoqs::ZoqsClient client =
      ozm_config::zoqs::ZoqsClientBuilder{}.configure(config).build();
  constexpr int kThreads = 4;
  std::vector<std::string> forms(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i, copy = client] {
      ozm_tolvek_types::DebugWriter w(forms[i]);
      copy.debug(w);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(forms[0].starts_with("ZoqsClient { inner: ")) << forms[0];
  for (const std::string& f : forms) EXPECT_EQ(f, forms[0]);
}

// A source made on first use from its owner: racing first asks, prints and
// fallbacks make it once and all reach that one source; a failed making
// reaches the caller and is tried again.
struct Fixed final : ozm_credential_types::CredentialsProvider {
  ozm_credential_types::Credentials keys = ozm_credential_types::credentials_from_keys(
      std::string("AKID"), std::string("S"), std::nullopt);
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Fixed(AKID)"); }
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override {
    return ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>::ready(keys);
  }
  std::optional<ozm_credential_types::Credentials> fallback_on_interrupt() const override {
    return keys;
  }
};

struct Owner {
  mutable std::atomic<int> made{0};
  mutable std::atomic<int> fail_first{0};
  static ozm_config::CredentialsOnFirstUse<Owner>::Made make(const Owner& o) {
    if (o.fail_first.exchange(0)) throw std::runtime_error("not yet");
    ++o.made;
    return std::make_shared<const Fixed>();
  }
};

TEST(CredentialsOnFirstUse, RacingFirstUsesMakeOneSourceAndAFailedMakingIsTriedAgain) {
  {
    Owner owner;
    ozm_config::CredentialsOnFirstUse<Owner> source(&owner, Owner::make);
    EXPECT_EQ(owner.made.load(), 0);
    constexpr int kThreads = 6;
    std::vector<std::string> keys(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        if (i % 3 == 0) {
          std::string form;
          ozm_tolvek_types::DebugWriter w(form);
          source.debug(w);
          keys[i] = form == "Fixed(AKID)" ? "AKID" : form;
        } else if (i % 3 == 1) {
          auto r = source.provide_credentials().take();
          keys[i] = r ? std::string(r->access_key_id()) : "error";
        } else {
          auto c = source.fallback_on_interrupt();
          keys[i] = c ? std::string(c->access_key_id()) : "none";
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(owner.made.load(), 1);
    for (const std::string& k : keys) EXPECT_EQ(k, "AKID");
  }
  Owner owner;
  owner.fail_first = 1;
  ozm_config::CredentialsOnFirstUse<Owner> source(&owner, Owner::make);
  EXPECT_THROW(source.provide_credentials(), std::runtime_error);
  EXPECT_EQ(owner.made.load(), 0);
  auto r = source.provide_credentials().take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_key_id(), "AKID");
  EXPECT_TRUE(source.provide_credentials().take());
  EXPECT_EQ(owner.made.load(), 1);
}

}  // namespace on_first_use_probe
