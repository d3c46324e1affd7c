#include "ozm_tolvek_http_client/client/tls_stream.h"

#include <algorithm>
#include <cstring>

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

// The BIO over a session's buffers: a read takes what the inner stream's
// reads left and asks for more once it is all taken; a write queues the
// bytes for the next inner write. One method for the process.
int bio_write(BIO* b, const char* data, std::size_t n, std::size_t* written) {
  auto* s = static_cast<detail::Session*>(libssl()->bio_get_data(b));
  libssl()->bio_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  // As bytes of the queue's own type, so the insert is one copy and not a
  // conversion of each.
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  s->queued.insert(s->queued.end(), p, p + n);
  *written = n;
  return 1;
}

int bio_read(BIO* b, char* data, std::size_t n, std::size_t* read) {
  auto* s = static_cast<detail::Session*>(libssl()->bio_get_data(b));
  const auto& lib = libssl();
  lib->bio_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const std::size_t have = s->in_end - s->in_at;
  if (have == 0) {
    lib->bio_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    *read = 0;
    return 0;
  }
  const std::size_t k = std::min(n, have);
  std::memcpy(data, s->in.data() + s->in_at, k);
  s->in_at += k;
  if (s->in_at == s->in_end) s->in_at = s->in_end = 0;
  *read = k;
  return 1;
}

long bio_ctrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING: {
      auto* s = static_cast<detail::Session*>(libssl()->bio_get_data(b));
      return static_cast<long>(s->in_end - s->in_at);
    }
    default:
      return 0;
  }
}

int bio_create(BIO* b) {
  libssl()->bio_set_init(b, 1);
  return 1;
}

const BIO_METHOD* session_bio_method() {
  static const BIO_METHOD* method = [] {
    const auto& lib = libssl();
    BIO_METHOD* m =
        lib->bio_meth_new(lib->bio_get_new_index() | BIO_TYPE_SOURCE_SINK, "session buffers");
    if (!m) ozm_tolvek_types::invariant("BIO method allocation failed");
    lib->bio_meth_set_write_ex(m, bio_write);
    lib->bio_meth_set_read_ex(m, bio_read);
    lib->bio_meth_set_ctrl(m, bio_ctrl);
    lib->bio_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

}  // namespace

const boost::system::error_category& tls_category() {
  static const TlsCategory c;
  return c;
}

detail::Session::Session(SSL* s) : ssl(s) {
  const auto& lib = libssl();
  if (!lib) ozm_tolvek_types::invariant("a TLS session needs libssl, which made its SSL");
  BIO* bio = lib->bio_new(session_bio_method());
  if (!bio) ozm_tolvek_types::invariant("BIO allocation failed");
  lib->bio_set_data(bio, this);
  lib->ssl_set_bio(ssl, bio, bio);  // the SSL owns it
  lib->ssl_set_connect_state(ssl);
  // Whole records and what follows them in one take from the buffer, not a
  // header and then a body.
  lib->ssl_ctrl(ssl, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
}

detail::Session::~Session() {
  if (ssl) libssl()->ssl_free(ssl);
}

void detail::Session::start_sending() {
  out.swap(queued);
  queued.clear();
}

boost::asio::mutable_buffer detail::Session::read_room() {
  // The session asks for more only once it has taken all there was; a
  // remainder would move to the front first.
  if (in_at != 0) {
    std::memmove(in.data(), in.data() + in_at, in_end - in_at);
    in_end -= in_at;
    in_at = 0;
  }
  if (in_end == in.size()) ozm_tolvek_types::invariant("TLS input buffer full");
  offered = in.size() - in_end;
  return boost::asio::buffer(in.data() + in_end, offered);
}

bool detail::Session::starved() const {
  if (in_at != in_end || failed) return false;
  const auto& lib = libssl();
  return lib->ssl_has_pending(ssl) == 0 &&
         (lib->ssl_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0;
}

std::size_t detail::Session::read_more(boost::asio::mutable_buffer into, std::size_t have) {
  const auto& lib = libssl();
  auto* at = static_cast<unsigned char*>(into.data());
  std::size_t more = 0;
  wants_input = false;
  while (have + more < into.size()) {
    if (in_at == in_end && lib->ssl_has_pending(ssl) != 1) {
      wants_input = (lib->ssl_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0;
      break;
    }
    std::size_t n = 0;
    lib->err_clear_error();
    if (lib->ssl_read_ex(ssl, at + have + more, into.size() - have - more, &n) != 1) {
      // A record not yet whole waits for more bytes; a close is the
      // session's to report again.
      const int e = lib->ssl_get_error(ssl, 0);
      if (e == SSL_ERROR_WANT_READ) {
        wants_input = true;
      } else if (e != SSL_ERROR_ZERO_RETURN) {
        deferred = e;
        lib->err_clear_error();
      }
      break;
    }
    more += n;
  }
  return more;
}

}  // namespace ozm_tolvek_http_client::client::tls
