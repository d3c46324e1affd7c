/*
 * Decides whether a full URI may be used to fetch container credentials. An https URI is accepted
 * whatever its host, while plain http must lead to a loopback address or one of three fixed
 * container addresses. A host name is looked up first and all its addresses must pass; they are
 * then returned beside the URI. PinnedDnsResolver answers for one host from addresses it already
 * holds, without a new lookup.
 */
#include "ozm_config/qbs/full_uri.h"

#include "ozm_tolvek_types/event.h"
#include "platform/ascii.h"

namespace ozm_config::qbs {

namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::BoxError;

void InvalidFullUriError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidUri:
      out += "URI was invalid";
      break;
    case Kind::MissingHost:
      out += "URI did not specify a host";
      break;
    case Kind::DisallowedIP:
      out += "URI did not refer to an allowed IP address";
      break;
    case Kind::DnsLookupFailed:
      out += "failed to perform DNS lookup while validating URI";
      break;
  }
}

void InvalidFullUriError::debug(ozm_tolvek_types::DebugWriter& w) const {
  static constexpr std::string_view kNames[] = {"InvalidUri", "MissingHost", "DisallowedIP",
                                                "DnsLookupFailed"};
  // The value of kind_ is the index, so kNames must list the names in the order of the enum, with
  // one for each kind.
  std::string kind(kNames[static_cast<int>(kind_)]);
  if (source_) kind += "(" + ozm_tolvek_types::to_debug(*source_) + ")";
  w.record("InvalidFullUriError").field_raw("kind", kind).finish();
}

bool is_allowed_container_address(const IpAddr& addr) {
  static const IpAddr kAllowed[] = {
      boost::asio::ip::make_address(kContainerCredentialsHost),
      boost::asio::ip::make_address(kContainerSecondHost),
      boost::asio::ip::make_address(kContainerIpv6Host),
  };
  if (addr.is_v4()) {
    if (addr.to_v4().to_bytes()[0] == 127) return true;
  } else if (addr == boost::asio::ip::address_v6::loopback()) {
    return true;
  }
  for (const auto& a : kAllowed)
    if (a == addr) return true;
  return false;
}

// Cuts the user info, brackets and port: u:p@[::1]:80 gives ::1 and localhost:8080 gives
// localhost. The last @ is used, so an earlier one stays in the user info. The result views the
// argument's text.
std::string_view authority_host(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

namespace {

// No value means the text is not an address and has to be looked up as a name. The error_code
// overload keeps that ordinary case from throwing.
std::optional<IpAddr> literal(std::string_view host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

ozm_tolvek_async::Future<std::expected<CheckedFullUri, InvalidFullUriError>>
check_full_container_uri(std::string text, ozm_tolvek_runtime_api::SharedDnsResolver dns) {
  auto uri = ozm_tolvek_runtime_api::Uri::parse(text);
  if (!uri)
    co_return std::unexpected(InvalidFullUriError::invalid_uri(BoxError(std::move(uri.error()))));
  auto scheme = uri->scheme();
  // The empty host and address list tell the caller that no lookup was made.
  if (scheme == "https") co_return CheckedFullUri{std::move(*uri), {}, {}};
  // Another scheme would carry the token over a protocol nobody checked.
  if (scheme && *scheme != "http")
    co_return std::unexpected(InvalidFullUriError::invalid_uri(
        BoxError::text("scheme `" + std::string(*scheme) + "` is neither http nor https")));
  auto authority = uri->authority();
  std::string_view host = authority ? authority_host(*authority) : std::string_view();
  if (host.empty()) co_return std::unexpected(InvalidFullUriError::missing_host());
  if (auto addr = literal(host)) {
    if (!is_allowed_container_address(*addr))
      co_return std::unexpected(InvalidFullUriError::disallowed_ip());
    co_return CheckedFullUri{std::move(*uri), {}, {}};
  }
  // An own copy, because host views text inside the URI, which is moved into the result before the
  // name is.
  std::string name(host);
  auto lookup = dns.resolve(name);
  auto found = co_await std::move(lookup);
  if (!found)
    co_return std::unexpected(InvalidFullUriError::dns_lookup_failed(std::move(found.error())));
  // A name that resolves to nothing proves nothing about where it leads.
  if (found->empty()) co_return std::unexpected(InvalidFullUriError::disallowed_ip());
  // One address outside the allowed set refuses the whole name, since a later connection could
  // pick any of them.
  for (const auto& a : *found) {
    if (is_allowed_container_address(a)) continue;
    ev::event(ev::Level::Warn, kQbsTarget,
              "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.",
              ev::field("addr", ev::Verbatim{a.to_string()}));
    co_return std::unexpected(InvalidFullUriError::disallowed_ip());
  }
  co_return CheckedFullUri{std::move(*uri), std::move(name), std::move(*found)};
}

void PinnedDnsResolver::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("PinnedDnsResolver").field("host", host_).finish();
}

ozm_tolvek_async::Future<ozm_tolvek_runtime_api::DnsResult> PinnedDnsResolver::resolve(
    std::string name) const {
  // Host names ignore case, so the comparison does too. Any other name is an error and is never
  // passed on to a real lookup.
  if (platform::ascii_iequals(name, host_)) co_return addresses_;
  co_return std::unexpected(ozm_tolvek_runtime_api::ResolveDnsError(
      BoxError::text("`" + name + "` is not the host the credentials URI was checked for")));
}

}  // namespace ozm_config::qbs
