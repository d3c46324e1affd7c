// No copy of a secret is left in memory the SDK frees: every block given
// back to the allocator is scanned for the secrets, from reading the
// single-sign-on cache file through CreateToken, the file's rewrite and
// GetRoleCredentials, from reading the profile files through a profile's
// static keys, and through a request with a body; so is the stack the calls
// ran on, and, once all is released, every writable page no file backs. It
// replaces the global allocator, so it has a program of its own.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "../../tests/support/server_process.h"
#include "ozm_config/profile/credentials.h"
#include "ozm_config/sso/credentials.h"
#include "platform/wipe.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_http_client/client.h"
#include "sso_home.h"

namespace {

// The needles live in static storage, so the scan itself allocates nothing
// and no needle is ever in a heap block of the test's own.
constexpr std::string_view kNeedles[] = {
    "cached-access-7f3a9c1e5b2d4086",
    "refresh-token-41c8e07d9a3b5f62",
    "client-secret-b95e2a70c6d1f348",
    "renewed-access-0d6f4b8a2e1c7395",
    "role-secret-key-5e1a9c7b3d2f4068",
    "role-session-tok-83b6d0f2a4c9e175",
    // The profile files: a comment only the whole text holds, another
    // profile's secret key, the selected one's secret key and token.
    "a-note-of-the-file-2c9d71e4b08a",
    "other-secret-key-64f1a0c3e9b7d25",
    "static-secret-key-19e7c3a05fd2b84",
    "static-session-tok-7ad02f96c4e1b53",
    // The bearer token in the head of a request with a body, one for each
    // way the body goes: what the test reads back of one is no copy of the
    // other's.
    "bearer-token-with-body-e5c8a1f7094d",
    "bearer-token-uploaded-3f60b9d2c7a1",
    // Only the scan's own check holds this one.
    "calibration-text-0b7e4d19a6c2f853",
};
constexpr std::size_t kLongestNeedle = 40;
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

using Counts = std::array<int, std::size(kNeedles)>;

void count_in(std::string_view text, Counts& counts) {
  for (std::size_t i = 0; i < std::size(kNeedles); ++i)
    for (auto at = text.find(kNeedles[i]); at != std::string_view::npos;
         at = text.find(kNeedles[i], at + 1))
      ++counts[i];
}

// Every writable page of the process that no file backs: the heap, the
// threads' arenas and stacks, the main stack, live or freed. Read through the
// kernel, so a page another thread unmaps meanwhile is skipped, not a fault;
// into a mapping of the scan's own, which it leaves out.
Counts scan_process() {
  static char maps[1 << 18];
  Counts counts{};
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot read the process's mappings";
    return counts;
  }
  std::size_t have = 0;
  for (ssize_t n; (n = ::read(fd, maps + have, sizeof maps - have)) > 0;)
    have += static_cast<std::size_t>(n);
  ::close(fd);
  constexpr std::size_t kChunk = 1 << 20;
  void* mapped =
      ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    ADD_FAILURE() << "no room for the scan";
    return counts;
  }
  char* const buffer = static_cast<char*>(mapped);
  const auto own = reinterpret_cast<std::uintptr_t>(buffer);
  std::string_view all(maps, have);
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) nl = all.size();
    std::string_view line = all.substr(pos, nl - pos);
    pos = nl + 1;
    // from-to perms offset device inode [name]
    std::uintptr_t from = 0, to = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    p = std::from_chars(p, end, from, 16).ptr + 1;
    p = std::from_chars(p, end, to, 16).ptr + 1;
    std::string_view fields(p, static_cast<std::size_t>(end - p));
    if (fields.size() < 4 || fields[0] != 'r' || fields[1] != 'w') continue;
    // The inode, the fourth field: none for memory no file backs.
    std::size_t at = 0;
    for (int field = 0; field < 3 && at != std::string_view::npos; ++field)
      at = fields.find(' ', at + 1);
    if (at == std::string_view::npos) continue;
    std::string_view inode = fields.substr(at + 1);
    inode = inode.substr(0, inode.find(' '));
    if (inode != "0") continue;
    if (from <= own && own < to) continue;
    // Room reserved but never written, such as the address checker's
    // shadow, holds nothing to find and would take long to read.
    if (to - from > (std::uintptr_t{1} << 30)) continue;
    for (std::uintptr_t at_addr = from; at_addr < to;) {
      const std::size_t len = std::min<std::uintptr_t>(kChunk, to - at_addr);
      iovec local{buffer, len};
      iovec remote{reinterpret_cast<void*>(at_addr), len};
      const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
      if (got <= 0) break;
      count_in(std::string_view(buffer, static_cast<std::size_t>(got)), counts);
      if (at_addr + static_cast<std::size_t>(got) >= to) break;
      // Overlapping, so a needle across two chunks is seen, and never twice.
      at_addr += static_cast<std::size_t>(got) - (kLongestNeedle - 1);
    }
  }
  ::munmap(mapped, kChunk);
  return counts;
}

// Writes the text to a new file and wipes it: no copy of the test's own is
// left for the scans to find.
void write_wiped(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  platform::wipe(text);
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

// The provider's answer, run on `io` for at most 20 s; none when it did not
// come.
template <class Provider>
std::optional<ozm_credential_types::CredentialsResult> credentials_of(boost::asio::io_context& io,
                                                                      Provider& p) {
  std::optional<ozm_credential_types::CredentialsResult> r;
  boost::asio::co_spawn(
      io,
      [&]() -> ozm_tolvek_async::Future<void> {
        r.emplace(co_await std::move(p.provide_credentials()).future());
      },
      [&](std::exception_ptr) { io.stop(); });
  io.run_for(20s);
  return r;
}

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
    auto r = credentials_of(io, p);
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

TEST(SsoSecrets, TheProcessScanFindsALiveCopy) {
  std::string copy;
  copy.reserve(64);
  copy.append(kNeedles[12]);
  EXPECT_EQ(scan_process()[12], 1);
  platform::wipe(copy);
  EXPECT_EQ(scan_process()[12], 0);
}

// The profile files through a profile's static keys: the file's text, the
// parsed set and the credentials all go once the provider and its answer do,
// another profile's keys with them.
TEST(ProfileSecrets, NoneIsLeftAfterAStaticProfileChain) {
  sso_home::Home home(false);
  std::filesystem::create_directories(home.dir + "/.ozm");
  {
    std::string text;
    text.reserve(1024);
    text.append("# ").append(kNeedles[6]).append("\n[other]\nozm_access_key_id = AKID-OTHER\n");
    text.append("ozm_secret_access_key = ").append(kNeedles[7]).append("\n");
    // A value continued on the next line is a copy of the parser's own.
    text.append("ozm_session_token = other-token\n  ").append(kNeedles[7]).append("\n");
    text.append("[dev]\nozm_access_key_id = AKID-DEV\nozm_secret_access_key = ");
    text.append(kNeedles[8]).append("\nozm_session_token = ").append(kNeedles[9]).append("\n");
    write_wiped(home.dir + "/.ozm/credentials", text);
    std::string config = "[profile dev]\nregion = eu-west-1\n";
    write_wiped(home.dir + "/.ozm/config", config);
  }
  reset_found();
  g_scanning = true;
  {
    boost::asio::io_context io;
    ProviderConfig c;
    c.env = ozm_types::Env::fake({{"HOME", home.dir}});
    c.fs = ozm_types::Fs::real();
    auto p = profile::ProfileFileCredentialsProviderBuilder{}
                 .configure(std::move(c))
                 .profile_name("dev")
                 .build();
    auto r = credentials_of(io, p);
    ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "no answer within 20 s");
    EXPECT_EQ((*r)->access_key_id(), "AKID-DEV");
    EXPECT_TRUE((*r)->secret_access_key() == kNeedles[8]);
    EXPECT_TRUE((*r)->session_token() == kNeedles[9]);
  }
  g_scanning = false;
  const Counts left = scan_process();
  for (std::size_t i = 6; i <= 9; ++i) {
    EXPECT_EQ(g_found[i].load(), 0) << "freed: " << kNeedles[i];
    EXPECT_EQ(left[i], 0) << "in memory: " << kNeedles[i];
  }
}

// The head of a request with a body holds its credentials: no buffer it
// outgrows on the way, nor the copy an upload beside the answer's read
// makes of it, keeps them once the connection is gone.
TEST(RequestSecrets, NoneIsLeftAfterARequestWithABody) {
  namespace api = ozm_tolvek_runtime_api;
  const struct {
    const char* name;
    std::size_t body;
    std::size_t needle;
  } cases[] = {
      {"sent with its head", 3000, 10},
      {"uploaded beside the answer's read", 6000, 11},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::ServerProcess fake(
        {"python3", FAKE_SSO_SERVER, R"({"POST /token": [{"body": "{}"}]})"});
    ASSERT_NE(fake.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(fake.port()) + "/token";
    reset_found();
    g_scanning = true;
    {
      // Before the connector: its connection goes with the loop.
      boost::asio::io_context io;
      auto connector = ozm_tolvek_http_client::client::build_connector_with_timeouts(
          ozm_tolvek_http_client::client::ConnectorBuilder{});
      auto request =
          api::Request::make("POST", *api::Uri::parse(url),
                             ozm_tolvek_types::SdkBody::from_string(std::string(k.body, 'b')));
      request.headers.append("content-type", "application/json");
      auto bearer = api::HeaderValue::from_text(std::string(kNeedles[k.needle]));
      ASSERT_TRUE(bearer);
      bearer->set_sensitive();
      request.headers.append("x-ztr-sso_bearer_token", std::move(*bearer));
      request.headers.append("user-agent", std::string(200, 'u'));
      std::optional<int> status;
      boost::asio::co_spawn(
          io,
          [&]() -> ozm_tolvek_async::Future<void> {
            auto r = co_await std::move(connector.call(std::move(request))).future();
            if (r) status = r->status.as_u16();
          },
          [&](std::exception_ptr) { io.stop(); });
      io.run_for(20s);
      ASSERT_EQ(status, 200);
    }
    g_scanning = false;
    EXPECT_EQ(g_found[k.needle].load(), 0) << "freed";
    EXPECT_EQ(scan_process()[k.needle], 0) << "in memory";
    auto sent = nlohmann::json::parse(fake.next_line(5s));
    EXPECT_EQ(sent["headers"].value("x-ztr-sso_bearer_token", ""), kNeedles[k.needle]);
    EXPECT_EQ(sent["body"].get<std::string>().size(), k.body);
  }
}

}  // namespace
}  // namespace ozm_config::sso
