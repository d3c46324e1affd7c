// Any bytes as a full container-credentials URI, with a fake resolver whose
// answer the first bytes choose: the check never stops, looks a name up at
// most once and never an address literal, accepts plain http only to allowed
// addresses (every one a name resolved to, and at least one), and the pinned
// resolver built from an acceptance answers exactly those addresses.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "check.h"
#include "ozm_config/qbs/full_uri.h"

namespace {

namespace api = ozm_tolvek_runtime_api;
using namespace ozm_config::qbs;

// Allowed and refused addresses of both families.
const char* const kAddresses[] = {
    "127.0.0.1", "127.200.1.9",   "169.254.77.10",    "169.254.77.11", "fd00:77::10", "::1",
    "10.0.0.5",  "169.254.77.12", "::ffff:127.0.0.1", "192.168.1.1",   "fd00:77::11", "0.0.0.0"};
constexpr std::size_t kAddressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);

class FakeDns final : public api::DnsResolver {
 public:
  FakeDns(bool fails, std::vector<api::IpAddr> answer)
      : fails_(fails), answer_(std::move(answer)) {}
  mutable int lookups = 0;
  mutable std::string asked;
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("FakeDns"); }
  ozm_tolvek_async::Future<api::DnsResult> resolve(std::string name) const override {
    ++lookups;
    asked = name;
    if (fails_)
      co_return std::unexpected(
          api::ResolveDnsError(ozm_tolvek_types::BoxError::text("no answer")));
    co_return answer_;
  }

 private:
  bool fails_;
  std::vector<api::IpAddr> answer_;
};

template <typename T>
T run(ozm_tolvek_async::Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(f), [&](std::exception_ptr e, T v) {
    check(!e, "the check throws nothing");
    out.emplace(std::move(v));
  });
  io.run();
  check(out.has_value(), "the check finishes");
  return std::move(*out);
}

bool is_literal(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: bit 7 makes the lookup fail, bits 0-2 count the answer's
  // addresses, each chosen by one byte that follows.
  const std::uint8_t head = data[0];
  const std::size_t count = head & 7;
  if (size < 1 + count) return 0;
  std::vector<api::IpAddr> answer;
  for (std::size_t i = 0; i < count; ++i)
    answer.push_back(boost::asio::ip::make_address(kAddresses[data[1 + i] % kAddressCount]));
  std::string text(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);

  auto dns = std::make_shared<FakeDns>((head & 0x80) != 0, answer);
  auto r = run(check_full_container_uri(text, api::SharedDnsResolver(dns)));
  check(dns->lookups <= 1, "at most one lookup");
  if (dns->lookups == 1) check(!is_literal(dns->asked), "an address literal is never looked up");
  if (!r) {
    std::string shown;
    r.error().display(shown);
    check(!shown.empty(), "a refusal has a text");
    return 0;
  }
  auto scheme = r->uri.scheme();
  if (scheme && *scheme == "https") {
    check(dns->lookups == 0, "https needs no lookup");
    return 0;
  }
  check(!scheme || *scheme == "http", "only http and https pass");
  if (dns->lookups == 0) {
    check(r->addresses.empty(), "a literal carries no answer");
    auto authority = r->uri.authority();
    check(authority.has_value(), "an accepted http URI has a host");
    auto host = authority_host(*authority);
    check(is_literal(host), "a host not looked up is a literal");
    check(is_allowed_container_address(boost::asio::ip::make_address(std::string(host))),
          "an accepted literal is allowed");
    return 0;
  }
  check(!(head & 0x80), "a failed lookup is never accepted");
  check(!r->addresses.empty(), "a name resolving to nothing is refused");
  check(r->addresses == answer, "the answer is handed back whole");
  for (const auto& a : r->addresses)
    check(is_allowed_container_address(a), "every address allowed");
  check(r->host == dns->asked, "the pinned host is the name looked up");

  PinnedDnsResolver pinned(r->host, r->addresses);
  auto again = run(pinned.resolve(r->host));
  check(again && *again == answer, "the pinned resolver answers the checked addresses");
  auto other = run(pinned.resolve(r->host + "x"));
  check(!other, "the pinned resolver refuses any other name");
  return 0;
}
