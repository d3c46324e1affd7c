// The one URL type of the application, normalised as browsers do:
//
//   auto u = vorn::Url::parse("HTTPS://Studio.Example.COM:443");
//   u->str();    // "https://studio.example.com/"
//   u->host();   // "studio.example.com"
//
// Special schemes (http, https, ws, wss, ftp, file) get a lower-case host
// (international names through IDNA), no default port and at least "/" as
// path; a special URL without a host is refused. Other schemes are kept as
// written, apart from the scheme's case.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace vorn {

class Url {
 public:
  // Error texts name the fault: "relative URL without a base", "empty host",
  // "invalid international domain name", "invalid port number", "invalid domain character",
  // "invalid IPv6 address".
  static std::expected<Url, std::string> parse(std::string_view text);

  std::string str() const { return std::string(url_.buffer()); }
  std::string scheme() const { return std::string(url_.scheme()); }
  bool has_host() const;
  // The host as text ("" when there is none); an IPv6 host keeps its brackets.
  std::string host() const;
  // The explicit port, when one is written and it is not the scheme's default.
  std::optional<std::uint16_t> port() const;
  std::optional<std::uint16_t> port_or_known_default() const;
  std::string path() const { return std::string(url_.encoded_path()); }
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  bool is_special() const;

  // Replaces the host; on refusal the error text names the fault.
  std::expected<void, std::string> set_host(std::string_view host);
  void set_path(std::string_view path);
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  const boost::urls::url& raw() const { return url_; }
  bool operator==(const Url& other) const { return str() == other.str(); }

 private:
  explicit Url(boost::urls::url u) : url_(std::move(u)) {}
  boost::urls::url url_;
};

// Lower-case ASCII host after IDNA; error text on an invalid name.
std::expected<std::string, std::string> normalise_host(std::string_view host);

}  // namespace vorn
