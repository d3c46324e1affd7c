/*
 * Turns a destination URI into a stream ready for requests, along with facts about the route it
 * took. `establish` wraps `open`, which splits the URI, asks the matcher for a proxy, connects
 * TCP, then puts TLS, a CONNECT tunnel with TLS inside, or nothing on top. Wrapping a stream moves
 * it, so the socket's endpoints and descriptor are read before the first wrap. The TLS context
 * belongs to `ConnectParts` and is made once, on first need. The steps pass failures along as
 * `BoxError` values, which become a `ConnectError` at the end.
 */
#include "client/connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ozm_tolvek_http_client/client/h2/connection.h"
#include "ozm_tolvek_http_client/client/tls.h"
#include "ozm_tolvek_http_client/client/tls_stream.h"
#include "ozm_tolvek_http_client/client/tunnel.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_http_client::client {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace ev = ozm_tolvek_types;

namespace {

// With `as_tuple` a failed operation yields its error code as a value, where plain `use_awaitable`
// would throw.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTunnelTarget =
    "ozm_tolvek_http_client::client::tls::openssl_provider::connect";

template <typename T>
using Step = std::expected<T, BoxError>;

// Only a system-category code is kept as a number. Others, such as asio's own eof, become 0 so
// that they are not mistaken for an errno; their message still tells them apart.
BoxError io_error(const boost::system::error_code& ec) {
  return IoError(ec.category() == boost::system::system_category() ? ec.value() : 0, ec.message());
}

SocketAddr socket_addr(const tcp::endpoint& e) {
  return SocketAddr{e.address().to_string(), e.port()};
}

// "127.0.0.1:8443" for a host name the connect filter maps.
std::optional<std::string> mapped_target(const ConnectParts& parts, const Destination& d) {
  if (!parts.filter) return std::nullopt;
  // A host that parses as an address leaves `not_literal` clear and gets no mapping here, so the
  // proxy is asked for it as written.
  boost::system::error_code not_literal;
  (void)asio::ip::make_address(d.host, not_literal);
  if (!not_literal) return std::nullopt;
  auto target = parts.filter->route(d.host);
  if (!target) return std::nullopt;
  const std::string address = target->address.to_string();
  // The filter's port wins, else the destination's stays: `::1` mapped without a port for a
  // destination on 443 gives "[::1]:443".
  const std::string port = std::to_string(target->port.value_or(d.port));
  return target->address.is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Tries the candidate addresses in order and returns the first socket that connects. `parts` is a
// reference held across suspensions, so the caller must keep it alive; `open` does so with its own
// `shared_ptr`.
ozm_tolvek_async::Future<Step<tcp::socket>> tcp_connect(const ConnectParts& parts, std::string host,
                                                        std::uint16_t port,
                                                        asio::any_io_executor ex) {
  std::vector<ozm_tolvek_runtime_api::IpAddr> addresses;
  // With a filter set, neither the resolver nor the literal check is reached: even an address must
  // be mapped, and a proxy's host too.
  if (parts.filter) {
    auto target = parts.filter->route(host);
    if (!target)
      co_return std::unexpected(BoxError::text(
          "the host " + host + " is not mapped to this machine, so it is not connected to"));
    addresses.push_back(target->address);
    if (target->port) port = *target->port;
  } else {
    boost::system::error_code bad;
    auto literal = asio::ip::make_address(host, bad);
    if (!bad) {
      addresses.push_back(literal);
    } else if (parts.resolver) {
      auto lookup = parts.resolver->resolve(host);
      auto found = co_await std::move(lookup);
      if (!found) co_return std::unexpected(BoxError(std::move(found.error())));
      addresses = std::move(*found);
    } else {
      co_return std::unexpected(BoxError::text("no resolver to look " + host + " up with"));
    }
  }
  // Without this check an empty list would skip the loop and report `last`, which still means
  // success, as the error.
  if (addresses.empty()) co_return std::unexpected(BoxError::text("no address found for " + host));
  boost::system::error_code last;
  for (const auto& a : addresses) {
    // Each attempt gets a new socket, since one whose connect failed cannot be relied on for
    // another address.
    tcp::socket s(ex);
    auto connecting = s.async_connect(tcp::endpoint(a, port), kAwait);
    auto [ec] = co_await std::move(connecting);
    if (!ec) {
      // A refused option does not fail the connection: it affects only when small writes leave.
      boost::system::error_code ignored;
      s.set_option(tcp::no_delay(parts.nodelay), ignored);
      co_return std::move(s);
    }
    // When all addresses fail, the caller hears only of the last one's error.
    last = ec;
  }
  co_return std::unexpected(io_error(last));
}

struct Tls {
  AnyStream stream;
  bool h2 = false;
};

enum class Alpn { None, Http11, H2AndHttp11 };

// A direct connection's TLS runs on its socket itself, a proxied one's on
// the type-erased stream to the proxy.
template <class Inner>
ozm_tolvek_async::Future<Step<Tls>> tls_over(const ConnectParts& parts, Inner inner,
                                             const std::string& name, Alpn alpn) {
  const auto& lib = tls::libssl();
  if (!lib) co_return std::unexpected(BoxError::text(lib.error()));
  const auto& context = parts.tls.context();
  if (!context) co_return std::unexpected(BoxError::text("no TLS configuration"));
  SSL* ssl = lib->ssl_new(context.get());
  if (!ssl)
    co_return std::unexpected(BoxError::text("cannot start a TLS session: " + tls::take_errors()));
  tls::TlsStream<Inner> stream(std::move(inner), ssl);  // owns the SSL from here
  if (auto r = tls::set_server_name(ssl, name); !r)
    co_return std::unexpected(
        BoxError::text("invalid server name for TLS handshake: " + r.error()));
  // Starts out as success, so `Alpn::None` offers nothing and still passes the check below.
  std::expected<void, std::string> offered;
  if (alpn == Alpn::H2AndHttp11) offered = tls::offer_h2_and_http11(ssl);
  if (alpn == Alpn::Http11) offered = tls::offer_http11(ssl);
  if (!offered) co_return std::unexpected(BoxError::text(offered.error()));
  auto shaking = stream.handshake();
  auto done = co_await std::move(shaking);
  if (!done) {
    // Matched by its text: a peer that closes during the handshake is reported as an `IoError`,
    // other handshake failures as plain text.
    if (done.error() == "tls handshake eof")
      co_return std::unexpected(BoxError(IoError(0, done.error())));
    co_return std::unexpected(BoxError::text(done.error()));
  }
  const unsigned char* chosen = nullptr;
  unsigned int len = 0;
  lib->ssl_get0_alpn_selected(ssl, &chosen, &len);
  // The name is not null-terminated, and `len` stays 0 when the server chose nothing, so the
  // length is tested before any byte is read.
  const bool h2 = len == 2 && chosen[0] == 'h' && chosen[1] == '2';
  co_return Tls{AnyStream(std::move(stream)), h2};
}

// Sends the CONNECT request and reads until the proxy's answer is judged. On success not a byte
// past the answer has been read, so TLS can start on the same stream.
ozm_tolvek_async::Future<Step<void>> open_tunnel(AnyStream& proxy, const Uri& destination,
                                                 const std::optional<std::string>& basic) {
  auto request = tunnel::connect_request(destination, basic);
  if (!request) co_return std::unexpected(BoxError::text(tunnel::tunnel_error(request.error())));
  auto writing = asio::async_write(proxy, asio::buffer(*request), kAwait);
  auto [wec, wn] = co_await std::move(writing);
  if (wec) co_return std::unexpected(BoxError::text(tunnel::tunnel_error(wec.message())));
  std::string buffered(tunnel::kMaxConnectAnswer, '\0');
  std::size_t have = 0;
  for (;;) {
    auto reading =
        proxy.async_read_some(asio::buffer(buffered.data() + have, buffered.size() - have), kAwait);
    auto [ec, n] = co_await std::move(reading);
    if (ec == asio::error::eof)
      co_return std::unexpected(BoxError::text(tunnel::tunnel_error("unexpected end of file")));
    if (ec) co_return std::unexpected(BoxError::text(tunnel::tunnel_error(ec.message())));
    have += n;
    // The whole answer so far is judged again after each read, so it may arrive split: reads of 20
    // and 19 bytes are judged as 20, then 39.
    auto answer = tunnel::judge_connect_answer(std::string_view(buffered).substr(0, have));
    if (answer.state == tunnel::ConnectAnswer::State::Failed)
      co_return std::unexpected(tunnel::tunnel_failure(answer));
    if (answer.state == tunnel::ConnectAnswer::State::Open) {
      // The destination speaks only after our hello: anything more is not ours.
      if (answer.head_size != have)
        co_return std::unexpected(
            BoxError::text(tunnel::tunnel_error("data after the proxy's answer")));
      co_return std::expected<void, BoxError>{};
    }
  }
}

ozm_tolvek_async::Future<Step<Established>> open(std::shared_ptr<const ConnectParts> parts, Uri uri,
                                                 asio::any_io_executor ex) {
  auto dest = destination_of(uri);
  if (!dest) co_return std::unexpected(BoxError::text(dest.error()));
  std::optional<proxy::Intercept> via;
  if (parts->matcher) via = parts->matcher->intercept(uri);
  const std::string tcp_host = via ? via->host() : dest->host;
  const std::uint16_t tcp_port = via ? via->port() : dest->port;
  auto connecting = tcp_connect(*parts, tcp_host, tcp_port, ex);
  auto socket = co_await std::move(connecting);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  ConnectionInfo info;
  boost::system::error_code ec;
  // On a proxied connection the remote address is the proxy's, not the destination's.
  if (auto r = socket->remote_endpoint(ec); !ec) info.remote = socket_addr(r);
  if (auto l = socket->local_endpoint(ec); !ec) info.local = socket_addr(l);
  // The number stays valid as the socket moves into the layers above, but it is only borrowed: the
  // stream owns and closes it.
  const int fd = socket->native_handle();
  if (!via && dest->https) {
    auto shaking = tls_over(*parts, std::move(*socket), dest->host,
                            parts->tls.offer_h2() ? Alpn::H2AndHttp11 : Alpn::Http11);
    auto t = co_await std::move(shaking);
    if (!t) co_return std::unexpected(std::move(t.error()));
    info.h2 = t->h2;
    co_return Established{std::move(t->stream), std::move(info), fd};
  }
  AnyStream stream(std::move(*socket));
  if (!via) co_return Established{std::move(stream), std::move(info), fd};
  info.proxied = true;
  // Under the test seam a mapped destination is asked of the proxy as its
  // loopback target, so no proxy looks the name up or reaches past this
  // machine.
  Uri asked = uri;
  if (auto target = mapped_target(*parts, *dest)) {
    info.proxy_authority = *target;
    if (auto u = Uri::parse((dest->https ? "https://" : "http://") + *target + "/")) asked = *u;
  }
  // CONNECT and absolute-form requests are HTTP/1.1: a proxy is offered nothing else.
  if (via->is_https()) {
    // This handshake is with the proxy, hence its host as the server name; the destination's TLS
    // comes later, inside the tunnel.
    auto shaking = tls_over(*parts, std::move(stream), via->host(), Alpn::None);
    auto t = co_await std::move(shaking);
    if (!t) co_return std::unexpected(std::move(t.error()));
    stream = std::move(t->stream);
  }
  // Plain http needs no tunnel: the flag says that requests on this stream must carry the full
  // URI.
  if (!dest->https) {
    info.absolute_form = true;
    co_return Established{std::move(stream), std::move(info), fd};
  }
  ev::event(ev::Level::Trace, kTunnelTarget, "tunneling HTTPS over proxy");
  auto tunnelling = open_tunnel(stream, asked, via->basic_auth());
  auto opened = co_await std::move(tunnelling);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Names the real host even when the proxy was asked for a mapped address. No ALPN is offered, so
  // `info.h2` keeps its default.
  auto shaking = tls_over(*parts, std::move(stream), dest->host, Alpn::None);
  auto t = co_await std::move(shaking);
  if (!t) co_return std::unexpected(std::move(t.error()));
  co_return Established{std::move(t->stream), std::move(info), fd};
}

}  // namespace

void TlsSetup::make() const {
  // Concurrent first callers wait here until one has finished, so the getters can read the fields
  // without a lock. A failed context is not tried again: it stays null for the life of this
  // object.
  std::call_once(once_, [this] {
    if (auto ctx = tls::make_tls_context()) {
      context_ = std::shared_ptr<SSL_CTX>(ctx->release(), tls::ContextFree{});
    } else {
      ev::event(ev::Level::Warn, tls::kTarget,
                [&] { return "https connections cannot be made: " + ctx.error(); });
    }
    // The order matters: with `http1_only_` set, `h2::available()` is not called, so nghttp2 is
    // not looked for.
    offer_h2_ = !http1_only_ && h2::available();
  });
}

const std::shared_ptr<SSL_CTX>& TlsSetup::context() const {
  make();
  return context_;
}

bool TlsSetup::offer_h2() const {
  make();
  return offer_h2_;
}

std::expected<Destination, std::string> destination_of(const Uri& uri) {
  auto scheme = uri.scheme();
  if (!scheme) return std::unexpected(std::string("the destination has no scheme"));
  Destination d;
  if (*scheme == "https")
    d.https = true;
  else if (*scheme != "http")
    return std::unexpected("unsupported scheme " + std::string(*scheme));
  auto host = proxy::uri_host(uri);
  if (!host || host->empty()) return std::unexpected(std::string("missing destination host"));
  d.host = std::string(*host);
  d.port = d.https ? 443 : 80;
  std::string_view a = *uri.authority();
  // User info goes first, or the colon in "user:pw@host" would be taken for the start of a port.
  if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  const auto close = a.rfind(']');
  const auto colon = a.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: in "[::1]" the last colon (2) is before
  // the bracket (4), so the default port stays; in "[::1]:8443" it is at 5, so 8443 is read.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    std::string_view p = a.substr(colon + 1);
    // An empty port, as in "host:", keeps the scheme's default.
    if (!p.empty()) {
      // At most five digits get through, so `stoul` can neither throw nor overflow; 99999 passes
      // here and is refused by the range check below.
      if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string_view::npos)
        return std::unexpected("invalid port in " + std::string(uri.as_string()));
      const unsigned long n = std::stoul(std::string(p));
      if (n == 0 || n > 65535)
        return std::unexpected("invalid port in " + std::string(uri.as_string()));
      d.port = static_cast<std::uint16_t>(n);
    }
  }
  return d;
}

ozm_tolvek_async::Future<std::expected<Established, ConnectError>> establish(
    std::shared_ptr<const ConnectParts> parts, Uri destination, asio::any_io_executor ex) {
  auto opening = open(std::move(parts), std::move(destination), std::move(ex));
  auto r = co_await std::move(opening);
  if (!r) co_return std::unexpected(ConnectError(std::move(r.error())));
  co_return std::move(*r);
}

void EngineError::debug(DebugWriter& w) const {
  static constexpr const char* kNames[] = {"Canceled",          "ChannelClosed", "User",  "Io",
                                           "IncompleteMessage", "Parse",         "Http2", "Body",
                                           "Timeout",           "Response"};
  auto r = w.record("EngineError");
  // The kind's number is the index, so the names must follow the order of the `Kind` enumerators,
  // and a new kind needs its name here.
  r.field_raw("kind", kNames[static_cast<int>(kind_)]).field("message", message_);
  if (h2_code_) r.field("h2_code", *h2_code_);
  if (source_) r.field("source", *source_);
  r.finish();
}

void IoError::debug(DebugWriter& w) const {
  w.record("IoError").field("code", code_).field("message", what_).finish();
}

}  // namespace ozm_tolvek_http_client::client
