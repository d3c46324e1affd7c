// No copy of a single-sign-on secret is left in memory the SDK frees: every
// block given back to the allocator is scanned for the tokens, from reading
// the cache file through CreateToken, the file's rewrite and
// GetRoleCredentials, and so is the stack the calls ran on. It replaces the
// global allocator, so it has a program of its own.
#include <malloc.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "../../tests/support/server_process.h"
#include "ozm_config/sso/credentials.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_http_client/client.h"
#include "sso_home.h"

namespace {

// The needles live in static storage, so the scan itself allocates nothing
// and no needle is ever in a heap block of the test's own.
constexpr std::string_view kNeedles[] = {
    "cached-access-7f3a9c1e5b2d4086",   "refresh-token-41c8e07d9a3b5f62",
    "client-secret-b95e2a70c6d1f348",   "renewed-access-0d6f4b8a2e1c7395",
    "role-secret-key-5e1a9c7b3d2f4068", "role-session-tok-83b6d0f2a4c9e175",
};
std::atomic<bool> g_scanning{false};
std::atomic<int> g_found[std::size(kNeedles)];

void scan(void* p) {
  if (!p || !g_scanning.load(std::memory_order_relaxed)) return;
  std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
  for (std::size_t i = 0; i < std::size(kNeedles); ++i)
    if (block.find(kNeedles[i]) != std::string_view::npos) ++g_found[i];
}

void reset_found() {
  for (auto& f : g_found) f = 0;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
// The library's temporary buffers take the no-throw forms and give them back
// through the plain delete: all must come from the same allocator.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
  std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  scan(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  operator delete(p);
}

namespace ozm_config::sso {
namespace {

using namespace std::chrono_literals;

// The services run in a child process, so only the SDK's own copies are in
// this one: the answers come through the real HTTP client as it reads them.
std::string fake_script() {
  nlohmann::json token = {
      {"accessToken", kNeedles[3]}, {"expiresIn", 3600}, {"tokenType", "Bearer"}};
  nlohmann::json role = {{"roleCredentials",
                          {{"accessKeyId", "AKID"},
                           {"secretAccessKey", kNeedles[4]},
                           {"sessionToken", kNeedles[5]},
                           {"expiration", 1714568400000}}}};
  return nlohmann::json{{"POST /token", {{{"body", token.dump()}}}},
                        {"GET /federation/credentials", {{{"body", role.dump()}}}}}
      .dump();
}

// A thread stack of the test's own, zeroed, scanned once the thread is done.
class Stack {
 public:
  static constexpr std::size_t kSize = 1 << 20;
  Stack() : base_(static_cast<char*>(std::calloc(1, kSize))) {}
  ~Stack() { std::free(base_); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  void run(std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstack(&attr, base_, kSize), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* f) -> void* {
                    (*static_cast<std::function<void()>*>(f))();
                    return nullptr;
                  },
                  &body),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
  }
  int count(std::string_view needle) const {
    std::string_view all(base_, kSize);
    int n = 0;
    for (auto at = all.find(needle); at != std::string_view::npos; at = all.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  char* base_;
};

TEST(SsoSecrets, TheScanFindsATokenInAFreedBlock) {
  reset_found();
  g_scanning = true;
  {
    std::string copy;
    copy.reserve(64);
    copy.append(kNeedles[2]);
  }
  g_scanning = false;
  EXPECT_EQ(g_found[2].load(), 1);
  reset_found();
}

TEST(SsoSecrets, NoneIsLeftInFreedMemoryAfterARefreshAndARoleCall) {
  sso_home::Home home;
  {
    // 299 s before expiry at the clock's 2024-05-01T12:00:00Z: refreshed.
    std::string file = R"({"accessToken":")" + std::string(kNeedles[0]) +
                       R"(","expiresAt":"2024-05-01T12:04:59Z","refreshToken":")" +
                       std::string(kNeedles[1]) + R"(","clientId":"client-1","clientSecret":")" +
                       std::string(kNeedles[2]) +
                       R"(","registrationExpiresAt":"2025-01-01T00:00:00Z"})";
    home.write("dev", file);
  }
  testsupport::ServerProcess fake({"python3", FAKE_SSO_SERVER, fake_script()});
  ASSERT_NE(fake.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(fake.port());
  auto clock = std::make_shared<ozm_tolvek_async::ManualTimeSource>(SystemTime{} + 1714564800s);
  reset_found();
  g_scanning = true;
  Stack stack;
  stack.run([&] {
    // Before the client: its pooled sockets must go before the loop they
    // run on, and the pool goes while the scan still runs.
    boost::asio::io_context io;
    ProviderConfig c;
    c.env = ozm_types::Env::fake({{"HOME", home.dir}});
    c.fs = ozm_types::Fs::real();
    c.time_source = ozm_tolvek_async::SharedTimeSource(clock);
    auto sdk =
        ozm_types::SdkConfigBuilder{}
            .behavior_version(ozm_types::BehaviorVersion::latest())
            .retry_config(ozm_types::RetryConfig::disabled())
            .stalled_stream_protection_config(ozm_types::StalledStreamProtectionConfig::disabled())
            .http_client(ozm_tolvek_http_client::client::new_pooled_http_client(
                std::nullopt, ozm_types::BehaviorVersion::latest()))
            .origin("endpoint_url", ozm_types::Origin::programmatic(ozm_types::OriginKind::Shared))
            .endpoint_url(url)
            .build();
    auto p = build_sso_credentials_provider_from_profile(
        c, sdk,
        {"123456789012", "Dev", "https://start.test/start", ozm_types::Region("eu-west-1"),
         std::string("dev")});
    std::optional<ozm_credential_types::CredentialsResult> r;
    boost::asio::co_spawn(
        io,
        [&]() -> ozm_tolvek_async::Future<void> {
          r.emplace(co_await std::move(p.provide_credentials()).future());
        },
        [&](std::exception_ptr) { io.stop(); });
    io.run_for(20s);
    ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "no answer within 20 s");
    EXPECT_EQ((*r)->access_key_id(), "AKID");
  });
  g_scanning = false;
  for (std::size_t i = 0; i < std::size(kNeedles); ++i)
    EXPECT_EQ(stack.count(kNeedles[i]), 0) << "on the stack: " << kNeedles[i];
  // What the services were sent: the cached secrets in the refresh, the
  // renewed token in the role call.
  std::vector<nlohmann::json> sent;
  for (int i = 0; i < 2; ++i)
    if (std::string line = fake.next_line(5s); !line.empty())
      sent.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(sent.size(), 2u);
  std::string refresh = sent[0]["body"];
  EXPECT_NE(refresh.find(kNeedles[1]), std::string::npos);
  EXPECT_NE(refresh.find(kNeedles[2]), std::string::npos);
  EXPECT_EQ(sent[1]["headers"].value("x-ztr-sso_bearer_token", ""), kNeedles[3]);
  for (std::size_t i = 0; i < std::size(kNeedles); ++i)
    EXPECT_EQ(g_found[i].load(), 0) << kNeedles[i];
  // The renewed token did reach the file.
  EXPECT_NE(home.read("dev").find(kNeedles[3]), std::string::npos);
}

}  // namespace
}  // namespace ozm_config::sso
