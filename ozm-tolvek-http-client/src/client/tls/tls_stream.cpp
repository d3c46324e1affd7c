#include "ozm_tolvek_http_client/client/tls_stream.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_http_client::client::tls {

namespace {

class TlsCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int e) const override {
    switch (e) {
      case SSL_ERROR_SSL:
        return "TLS protocol error";
      case SSL_ERROR_SYSCALL:
        return "TLS stream ended without closing the session";
      default:
        return "TLS error " + std::to_string(e);
    }
  }
};

// Room for a whole partial record and a full read of the inner stream.
constexpr std::size_t kPairBuffer = 64 * 1024;

}  // namespace

const boost::system::error_category& tls_category() {
  static const TlsCategory c;
  return c;
}

detail::Session::Session(SSL* s) : ssl(s) {
  const auto& lib = libssl();
  if (!lib) ozm_tolvek_types::invariant("a TLS session needs libssl, which made its SSL");
  BIO* inside = nullptr;
  if (lib->bio_new_bio_pair(&inside, kPairBuffer, &net, kPairBuffer) != 1)
    ozm_tolvek_types::invariant("BIO pair allocation failed");
  lib->ssl_set_bio(ssl, inside, inside);
  lib->ssl_set_connect_state(ssl);
}

detail::Session::~Session() {
  if (ssl) libssl()->ssl_free(ssl);  // frees the inner half of the pair
  if (net) libssl()->bio_free(net);
}

bool detail::Session::take_output() {
  const auto& lib = libssl();
  while (std::size_t pending = lib->bio_ctrl_pending(net)) {
    const std::size_t at = queued.size();
    queued.resize(at + pending);
    const int n = lib->bio_read(net, queued.data() + at, static_cast<int>(pending));
    queued.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) break;
  }
  return !queued.empty();
}

void detail::Session::start_sending() {
  out.swap(queued);
  queued.clear();
}

void detail::Session::feed(std::size_t n) {
  const int w = libssl()->bio_write(net, in.data(), static_cast<int>(n));
  if (w != static_cast<int>(n)) ozm_tolvek_types::invariant("BIO pair overflow");
}

}  // namespace ozm_tolvek_http_client::client::tls
