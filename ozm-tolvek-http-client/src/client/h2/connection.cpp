#include "ozm_tolvek_http_client/client/h2/connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/container/small_vector.hpp>

#include "client/h2/nghttp2_library.h"
#include "client/response_head.h"
#include "ozm_tolvek_http_client/client/head_heard.h"
#include "ozm_tolvek_async/waiters.h"
#include "platform/wipe.h"

namespace ozm_tolvek_http_client::client::h2 {

namespace asio = boost::asio;
using K = EngineError::Kind;
using ozm_tolvek_runtime_api::Request;
using ozm_tolvek_runtime_api::Response;
using ozm_tolvek_types::BodyData;
using ozm_tolvek_types::BodyTrailers;
using ozm_tolvek_types::Bytes;
using ozm_tolvek_types::Poll;
using ozm_tolvek_types::SdkBody;
using ozm_tolvek_types::SizeHint;
using ozm_tolvek_types::Trailers;
using ozm_tolvek_types::Waker;

std::string reason_name(std::uint32_t code) {
  static constexpr std::array<std::string_view, 14> kNames = {"NO_ERROR",
                                                              "PROTOCOL_ERROR",
                                                              "INTERNAL_ERROR",
                                                              "FLOW_CONTROL_ERROR",
                                                              "SETTINGS_TIMEOUT",
                                                              "STREAM_CLOSED",
                                                              "FRAME_SIZE_ERROR",
                                                              "REFUSED_STREAM",
                                                              "CANCEL",
                                                              "COMPRESSION_ERROR",
                                                              "CONNECT_ERROR",
                                                              "ENHANCE_YOUR_CALM",
                                                              "INADEQUATE_SECURITY",
                                                              "HTTP_1_1_REQUIRED"};
  if (code < kNames.size()) return std::string(kNames[code]);
  char hex[16];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code, 16);
  return "unknown reason 0x" + std::string(hex, end);
}

namespace detail {

namespace {

constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr std::size_t kKeptFieldBytes = 4 * 1024;
// A header block is decoded to its end, whatever its size, so that one
// stream alone fails for a head over the limit; but in at most this many
// frames (a HEADERS and 16 CONTINUATION frames, 272 KiB in frames of the
// default size), else the session ends.
constexpr std::uint32_t kMaxBlockFrames = 17;
// Every frame costs a read, and some bring no answer further (an empty DATA,
// PRIORITY, WINDOW_UPDATE, PING, an informational head, anything for a
// stream already closed): a peer may send this many more frames than the
// exchanges' progress forgives. Progress is what a frame moves on, not the
// frame: a DATA frame with data costs nothing and each KiB of data forgives
// one frame; a head, a trailer block or a reset forgives as many frames as
// a block may come in and a few more, so that what an ordinary exchange
// costs is forgiven by its own progress and exchanges never add up however
// long the connection lives. A GOAWAY after the first is never forgiven.
constexpr std::uint32_t kMaxIdleFrames = 1000;
constexpr std::uint32_t kForgivenPerExchange = kMaxBlockFrames + 8;
constexpr std::size_t kBytesPerForgivenFrame = 1024;
// What the library is handed at a time of a read.
constexpr std::size_t kSlice = 16 * 1024;
// The most of a body one piece gathers from the frames of a read.
constexpr std::size_t kTailPiece = 48 * 1024;
// A tail up to this size grows for a frame it has no room for; a larger one
// becomes a chunk first.
constexpr std::size_t kSmallTail = 4 * 1024;
// A DATA frame of ours may bring the peer's window updates for the stream
// and for the connection.
constexpr std::uint32_t kForgivenPerUpload = 2;
constexpr std::uint32_t kRefusedStream = 7;

EngineError closed(bool nothing_sent) {
  if (nothing_sent)
    return EngineError(K::ChannelClosed, "the connection closed before the request was sent")
        .with_nothing_sent();
  return EngineError(K::ChannelClosed, "the connection was closed");
}
EngineError go_away(std::uint32_t code) {
  return EngineError::goaway(code, "the peer is going away (" + reason_name(code) + ")");
}
EngineError protocol(std::string why) {
  return EngineError(K::Parse, "HTTP/2 protocol error: " + why);
}
std::string block_too_long() {
  return "a response head came in more than " + std::to_string(kMaxBlockFrames) + " frames";
}
EngineError too_large() {
  return EngineError(K::Parse, "the response head is larger than 64 KiB");
}
EngineError trailers_too_large() {
  return EngineError(K::Parse, "the response trailers are larger than 64 KiB");
}
EngineError io(const boost::system::error_code& ec) {
  return EngineError(K::Io, "error reading or writing the connection: " + ec.message(),
                     BoxError(IoError(ec.value(), ec.message())));
}

bool is_connection_field(std::string_view name, std::string_view value) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade" || (name == "te" && value != "trailers");
}

}  // namespace

// Chunks in arrival order: most bodies are one or two chunks, kept in
// place; a deque allocates twice for its first.
class ChunkQueue {
 public:
  bool empty() const { return taken_ == items_.size(); }
  void push_back(Bytes b) { items_.push_back(std::move(b)); }
  Bytes pop_front() {
    Bytes b = std::move(items_[taken_++]);
    if (empty()) clear();
    return b;
  }
  std::size_t bytes() const {
    std::size_t n = 0;
    for (std::size_t i = taken_; i < items_.size(); ++i) n += items_[i].size();
    return n;
  }
  void clear() {
    items_.clear();
    taken_ = 0;
  }

 private:
  boost::container::small_vector<Bytes, 2> items_;
  std::size_t taken_ = 0;
};

// A tail's bytes as a chunk: its buffer goes with them when they fill at
// least half of it, else a copy of their size does, and the buffer, wiped,
// stays to gather more. A chunk then holds little more than its bytes,
// however few frames or reads brought them.
Bytes take_tail(std::string& tail) {
  if (tail.size() >= tail.capacity() / 2) return Bytes::from_secret_string(std::exchange(tail, {}));
  Bytes out = Bytes::from_secret_string(std::string(tail));
  platform::wipe(tail.data(), tail.size());
  tail.clear();
  return out;
}

// What the caller's side of one stream sees; any thread, under `mutex`,
// which all streams of a session share: nothing holds it for one stream
// while it takes it for another.
struct Shared {
  explicit Shared(std::shared_ptr<std::mutex> m)
      : mutex(std::move(m)), waiters(ozm_tolvek_async::Waiters::make(mutex)) {}
  std::shared_ptr<std::mutex> mutex;
  std::shared_ptr<ozm_tolvek_async::Waiters> waiters;
  std::optional<std::expected<Response, EngineError>> result;
  bool abandoned = false;  // the sender stopped waiting
  // The response body: the chunks, then the tail, which gathers the data of
  // a read's frames (and of the next reads' while it is small or mostly
  // empty) until it becomes a chunk or the reader takes it.
  ChunkQueue chunks;
  std::string tail;
  bool ended = false;
  std::optional<BoxError> error;
  std::optional<Trailers> trailers;
  bool dropped = false;
  Waker waker;
  // Strand only.
  std::int32_t id = -1;
};

class Session;

// One exchange, made with its request where `send` is called and the
// caller's side in the same block: the caller holds `shared` through an
// aliasing handle. The rest is the strand's, which lets go of it when the
// stream ends. Also what its request body wakes when it has more: the
// waker holds the stream weakly, so making one costs nothing.
struct Stream final : ozm_tolvek_types::WakeTarget {
  Stream(ozm_tolvek_runtime_api::Request&& r, std::shared_ptr<std::mutex> m)
      : shared(std::move(m)), request(std::move(r)) {}
  void wake() override;
  // What the strand holds after the stream ends is only what the caller
  // still reads.
  void release() {
    request.reset();
    body = SdkBody::empty();
    pending = Bytes();
    waker = Waker();
    trailers = Trailers();
    head_heard.reset();
  }

  Shared shared;
  std::weak_ptr<Session> session;
  std::int32_t id = -1;
  // The request on its way to the strand, then the rest of it, handed back
  // while its head has not gone out.
  std::optional<ozm_tolvek_runtime_api::Request> request;
  SdkBody body = SdkBody::empty();
  Bytes pending;
  Waker waker;
  bool data_ended = false;
  bool deferred = false;
  std::optional<BoxError> upload_error;
  bool canceled = false;  // reset by us on the caller's behalf
  bool reset_by_peer = false;
  bool refused = false;    // reset by the peer with REFUSED_STREAM
  bool body_read = false;  // the request body was polled
  std::uint16_t status = 0;
  Trailers trailers;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool head_delivered = false;
  bool heard = false;                   // a frame of its answer came
  std::optional<HeadHeard> head_heard;  // the caller's watch on the head
};

inline std::shared_ptr<Shared> shared_of(const std::shared_ptr<Stream>& s) {
  return std::shared_ptr<Shared>(s, &s->shared);
}

// The open streams by id. Ids only grow, so appending keeps the table
// sorted; a few streams are open at once, and a vector keeps them without
// a node each.
class StreamTable {
 public:
  bool empty() const { return items_.empty(); }
  Stream* find(std::int32_t id) const {
    auto it = at(id);
    return it == items_.end() ? nullptr : it->get();
  }
  std::shared_ptr<Stream> get(std::int32_t id) const {
    auto it = at(id);
    return it == items_.end() ? nullptr : *it;
  }
  void add(std::shared_ptr<Stream> s) {
    if (items_.empty() || items_.back()->id < s->id)
      items_.push_back(std::move(s));
    else
      items_.insert(lower(s->id), std::move(s));
  }
  // Gone from the table; null when it was not there.
  std::shared_ptr<Stream> take(std::int32_t id) {
    auto it = at(id);
    if (it == items_.end()) return nullptr;
    std::shared_ptr<Stream> s = std::move(*it);
    items_.erase(it);
    return s;
  }
  std::vector<std::shared_ptr<Stream>> take_all() { return std::exchange(items_, {}); }
  template <class F>
  void for_each(F f) const {
    for (const auto& s : items_) f(*s);
  }

 private:
  using Iter = std::vector<std::shared_ptr<Stream>>::const_iterator;
  // The stream's place, or the end when it is not open.
  Iter at(std::int32_t id) const {
    auto it = lower(id);
    return it != items_.end() && (*it)->id == id ? it : items_.end();
  }
  Iter lower(std::int32_t id) const {
    return std::lower_bound(
        items_.begin(), items_.end(), id,
        [](const std::shared_ptr<Stream>& s, std::int32_t v) { return s->id < v; });
  }
  std::vector<std::shared_ptr<Stream>> items_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(AnyStream stream, asio::any_io_executor strand, Settings settings)
      : stream_(std::move(stream)),
        strand_(std::move(strand)),
        linger_timer_(strand_),
        idle_timer_(strand_),
        settings_(settings) {}
  ~Session() {
    if (h2_) lib().session_del(h2_);
  }

  std::expected<void, std::string> init();
  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->flush();
      self->read();
      self->note_idle();
    });
  }

  bool usable() const { return usable_.load(); }
  // Set once at the start: any thread may read it.
  const std::shared_ptr<std::mutex>& streams_mutex() const { return streams_mutex_; }
  void poison() {
    usable_.store(false);
    on_strand([](Session& s) {
      s.poisoned_ = true;
      s.maybe_close_idle();
    });
  }

  template <class F>
  void on_strand(F f) {
    asio::post(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
  }
  // Inline when the strand is free on this thread, else queued as above.
  template <class F>
  void on_strand_now(F f) {
    asio::dispatch(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
  }

  // Takes the request the stream carries.
  void submit(const std::shared_ptr<Stream>& st);
  // The sender stopped waiting, or the body was dropped: reset the stream.
  void cancel(const std::shared_ptr<Shared>& sh);
  void consume(const std::shared_ptr<Shared>& sh, std::size_t n);
  void consume_connection(std::size_t n);
  void release_handle() {
    handle_released_ = true;
    maybe_close_idle();
  }
  void close_now();

 private:
  friend struct Stream;

  static const Nghttp2& lib() { return *nghttp2(); }
  static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }
  Stream* find(std::int32_t id) const { return streams_.find(id); }
  // The fields of the header block coming in, for the stream `fields_of_`:
  // blocks never interleave, so one list serves them all, and the strings
  // of the last one are filled again rather than allocated.
  void add_field(std::int32_t id, std::string_view n, std::string_view v);
  void clear_fields();

  void read();
  void flush();
  void flush_batch();
  void after_io();
  void io_failed(boost::system::error_code ec);
  void end_session(const std::function<EngineError(Stream&)>& why);
  // Ends a stream the table no longer holds.
  void drop_stream(Stream& s, EngineError e) {
    fail_stream(s, std::move(e));
    s.release();
  }
  void shutdown_transport();
  void linger();
  // Also called from the session's callbacks, where it must not send.
  void maybe_close_idle() {
    note_idle();
    if (!(handle_released_ || poisoned_) || !streams_.empty() || dead_) return;
    asio::post(strand_, [self = shared_from_this()] {
      if (self->streams_.empty()) self->close_now();
    });
  }

  // A session with no stream open for the idle timeout goes away. One timer
  // for its whole life, moved on when it finds a stream came meanwhile.
  void note_idle() {
    if (dead_ || closing_ || !streams_.empty()) return;
    idle_since_ = std::chrono::steady_clock::now();
    if (idle_armed_) return;
    idle_armed_ = true;
    wait_idle(idle_since_ + settings_.idle_timeout);
  }
  void wait_idle(std::chrono::steady_clock::time_point at) {
    idle_timer_.expires_at(at);
    idle_timer_.async_wait(
        asio::bind_executor(strand_, [weak = weak_from_this()](boost::system::error_code ec) {
          auto self = weak.lock();
          if (ec || !self || self->dead_ || self->closing_) return;
          const auto now = std::chrono::steady_clock::now();
          const bool idle = self->streams_.empty();
          if (idle && now - self->idle_since_ >= self->settings_.idle_timeout) {
            self->close_now();
            return;
          }
          self->wait_idle((idle ? self->idle_since_ : now) + self->settings_.idle_timeout);
        }));
  }

  void deliver_head(const std::shared_ptr<Stream>& st, bool end_stream);
  // The heads that came in the last read, once all of it is taken in.
  void hand_over_heads();
  // What each stream's tail gathered in a read becomes a chunk of its own
  // when it fills its buffer well enough, and the stream's reader is woken.
  void seal_tails();
  void fail_request(Shared& sh, EngineError e);
  void finish_body(Shared& sh, std::optional<BoxError> e);
  // The stream's request, moved out and no longer held: a second hand-back
  // of the same stream then has nothing to give, where a moved-from request
  // would go out again with an empty address.
  static ozm_tolvek_runtime_api::Request take_request(Stream& s) {
    ozm_tolvek_runtime_api::Request r = std::move(*s.request);
    s.request.reset();
    if (s.head_heard) r.extensions.insert(*s.head_heard);
    return r;
  }
  void fail_stream(Stream& s, EngineError e) {
    if (s.head_delivered)
      finish_body(s.shared, BoxError(std::move(e)));
    else
      fail_request(s.shared, handed_back(s, std::move(e)));
  }
  EngineError handed_back(Stream& s, EngineError e);
  // Counts the frames that begin in what the peer sent; what the library may
  // take of it: all, or what comes before a frame past a header block's
  // bound.
  std::size_t count_frames(const std::uint8_t* p, std::size_t n);
  // Bytes of the head frame under way came: its caller's watch hears of
  // them as it hears of each read of an HTTP/1.1 head.
  void heard_head() const {
    if (!head_frame_of_) return;
    if (Stream* s = find(head_frame_of_); s && s->head_heard && !s->head_delivered)
      s->head_heard->stamp();
  }
  // Bytes of a frame header that does not yet say whose frame it is: any
  // head still awaited may be what they bring, so each hears of them.
  void heard_unclaimed() const {
    streams_.for_each([](const Stream& s) {
      if (s.head_heard && !s.head_delivered) s.head_heard->stamp();
    });
  }
  void forgive(std::uint32_t n) { idle_frames_ -= std::min(idle_frames_, n); }
  // A frame that brought `bytes` of data: itself, and a frame a KiB.
  void data_came(std::size_t bytes) {
    data_credit_ += bytes;
    forgive(1 + static_cast<std::uint32_t>(data_credit_ / kBytesPerForgivenFrame));
    data_credit_ %= kBytesPerForgivenFrame;
  }
  bool too_many_idle_frames() const { return idle_frames_ + goaways_ > kMaxIdleFrames; }
  // The session gives up on the peer: a stream none of whose answer came
  // hands its request back when its body can be had again, for the rules
  // of a request unanswered on a closed connection.
  EngineError given_up(Stream& s, EngineError e);
  // Puts the stream's body back into its request, rebuilt or never read;
  // false when it cannot be had again.
  bool body_again(Stream& s);
  void give_up(const std::string& why);
  EngineError closed_stream_error(std::int32_t id, Stream& s, std::uint32_t code);

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user_data);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                           const std::uint8_t* data, std::size_t len, void* user_data);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code,
                             void* user_data);
  static int on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int error,
                               void* user_data);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                         void* user_data);
  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user_data);

  AnyStream stream_;
  asio::any_io_executor strand_;  // the socket's
  asio::steady_timer linger_timer_;
  asio::steady_timer idle_timer_;
  bool idle_armed_ = false;
  std::chrono::steady_clock::time_point idle_since_;
  Settings settings_;
  nghttp2_session* h2_ = nullptr;
  // Large enough for a read over TLS to take what the socket holds: a
  // body comes in pieces the size of a read, not of a frame.
  std::array<std::uint8_t, 128 * 1024> rbuf_{};
  std::size_t rbuf_have_ = 0;                 // what the read in progress brought
  std::vector<std::shared_ptr<Shared>> fed_;  // streams whose tail took data in this read
  std::vector<std::uint8_t> wbuf_;
  StreamTable streams_;
  std::vector<std::pair<std::string, std::string>> fields_;  // the first `fields_used_`
  std::size_t fields_used_ = 0;
  std::size_t fields_bytes_ = 0;
  std::int32_t fields_of_ = -1;
  struct Head {
    std::shared_ptr<Stream> stream;
    Response response;
    SizeHint hint;
  };
  std::vector<Head> heads_;  // strand only
  std::atomic<bool> usable_{true};
  const std::shared_ptr<std::mutex> streams_mutex_ = std::make_shared<std::mutex>();
  // The last batch went out whole in `flush_batch`.
  bool sent_at_once_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool dead_ = false;     // no more frames either way
  bool closing_ = false;  // GOAWAY queued by us
  bool transport_closed_ = false;
  bool handle_released_ = false;
  bool lingering_ = false;
  bool poisoned_ = false;
  bool goaway_ = false;
  std::int32_t goaway_last_id_ = 0;
  std::uint32_t goaway_code_ = 0;
  std::uint32_t idle_frames_ = 0;
  std::uint32_t goaways_ = 0;    // never forgiven
  std::size_t data_credit_ = 0;  // bytes short of the next forgiven frame
  // The header block under way, as its frames' headers pass, and the frames
  // it came in so far (0: none under way).
  std::int32_t block_of_ = 0;
  std::uint32_t block_frames_ = 0;
  std::int32_t head_frame_of_ = 0;  // its stream, while a frame of it is under way
  // The stream whose head block the library is decoding (0: none). Counted
  // apart from the frames' headers: once the library gives up on a block it
  // takes the rest of the read unseen, the block's last frame too.
  std::int32_t decoding_block_of_ = 0;
  // The GOAWAY the library sent on its own, ending the session.
  std::optional<std::uint32_t> gave_up_;
  // Where the peer's bytes are in their frames: what is left of the frame
  // under way, and the part of the next header read so far.
  std::size_t frame_left_ = 0;
  std::array<std::uint8_t, 9> frame_head_{};
  std::size_t frame_head_have_ = 0;
  // Why a callback ended the session, when it was not the library's finding.
  std::optional<std::string> fatal_;
};

// The response body: chunks as the session received them; each one taken
// opens the peer's window by its size.
class Body final : public ozm_tolvek_types::StreamingBody {
 public:
  Body(std::shared_ptr<Shared> sh, std::weak_ptr<Session> session, SizeHint hint)
      : sh_(std::move(sh)), session_(std::move(session)), hint_(hint) {}
  ~Body() override {
    std::size_t unread = 0;
    bool open;
    {
      std::lock_guard lock(*sh_->mutex);
      sh_->dropped = true;
      open = !sh_->ended;
      unread = sh_->chunks.bytes() + sh_->tail.size();
      sh_->chunks.clear();
      platform::wipe(sh_->tail);
    }
    auto s = session_.lock();
    if (!s) return;
    if (open) s->on_strand([sh = sh_](Session& self) { self.cancel(sh); });
    if (unread) s->on_strand([unread](Session& self) { self.consume_connection(unread); });
  }

  Poll<BodyData> poll_data(const Waker& w) override {
    std::unique_lock lock(*sh_->mutex);
    if (!sh_->chunks.empty() || !sh_->tail.empty()) {
      Bytes b = !sh_->chunks.empty() ? sh_->chunks.pop_front() : take_tail(sh_->tail);
      lock.unlock();
      taken_ += b.size();
      if (auto s = session_.lock())
        s->on_strand([sh = sh_, n = b.size()](Session& self) { self.consume(sh, n); });
      return Poll<BodyData>::ready(BodyData(std::move(b)));
    }
    if (sh_->error) {
      BoxError e = std::move(*sh_->error);
      sh_->error.reset();
      return Poll<BodyData>::ready(BodyData(std::unexpected(std::move(e))));
    }
    if (sh_->ended) return Poll<BodyData>::ready(std::nullopt);
    sh_->waker = w;
    return Poll<BodyData>::pending();
  }

  Poll<BodyTrailers> poll_trailers(const Waker& w) override {
    std::unique_lock lock(*sh_->mutex);
    if (sh_->error) {
      BoxError e = std::move(*sh_->error);
      sh_->error.reset();
      return Poll<BodyTrailers>::ready(std::unexpected(std::move(e)));
    }
    if (!sh_->ended) {
      sh_->waker = w;
      return Poll<BodyTrailers>::pending();
    }
    return Poll<BodyTrailers>::ready(std::move(sh_->trailers));
  }

  bool is_end_stream() const override {
    std::lock_guard lock(*sh_->mutex);
    return sh_->ended && sh_->chunks.empty() && sh_->tail.empty() && !sh_->error;
  }

  SizeHint size_hint() const override {
    if (!hint_.upper) return hint_;
    const std::uint64_t left = *hint_.upper > taken_ ? *hint_.upper - taken_ : 0;
    return SizeHint::exact(left);
  }

 private:
  std::shared_ptr<Shared> sh_;
  std::weak_ptr<Session> session_;
  SizeHint hint_;
  std::uint64_t taken_ = 0;
};

std::expected<void, std::string> Session::init() {
  const auto& f = lib();
  nghttp2_session_callbacks* cbs = nullptr;
  if (f.callbacks_new(&cbs) != 0) return std::unexpected(std::string("out of memory"));
  f.set_on_header(cbs, &Session::on_header);
  f.set_on_begin_headers(cbs, &Session::on_begin_headers);
  f.set_on_frame_recv(cbs, &Session::on_frame_recv);
  f.set_on_data_chunk_recv(cbs, &Session::on_data_chunk);
  f.set_on_stream_close(cbs, &Session::on_stream_close);
  f.set_on_frame_not_send(cbs, &Session::on_frame_not_send);
  f.set_on_frame_send(cbs, &Session::on_frame_send);
  f.set_send(cbs, &Session::on_send);
  nghttp2_option* opt = nullptr;
  if (f.option_new(&opt) != 0) {
    f.callbacks_del(cbs);
    return std::unexpected(std::string("out of memory"));
  }
  // Windows open as the reader takes data, not as it arrives.
  f.option_set_no_auto_window_update(opt, 1);
  // A library with a bound of its own on a block's frames (8 CONTINUATION
  // frames unless told) is told none: ours, counted as frames pass, holds.
  if (f.option_set_max_continuations)
    f.option_set_max_continuations(opt, std::numeric_limits<std::size_t>::max());
  const int rv = f.session_client_new2(&h2_, cbs, this, opt);
  f.option_del(opt);
  f.callbacks_del(cbs);
  if (rv != 0)
    return std::unexpected(std::string("cannot start an HTTP/2 session: ") + f.strerror(rv));
  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.stream_window},
  };
  if (f.submit_settings(h2_, NGHTTP2_FLAG_NONE, entries, std::size(entries)) != 0)
    return std::unexpected(std::string("cannot queue the HTTP/2 settings"));
  if (settings_.connection_window > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE)
    f.set_local_window_size(h2_, NGHTTP2_FLAG_NONE, 0,
                            static_cast<std::int32_t>(settings_.connection_window));
  return {};
}

void Session::read() {
  if (reading_ || dead_) return;
  reading_ = true;
  stream_.async_read_some(
      asio::buffer(rbuf_),
      asio::bind_executor(
          strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            self->reading_ = false;
            if (self->dead_) return;
            if (ec) return self->io_failed(ec);
            self->rbuf_have_ = n;
            // To the library a slice at a time: the frames counted are those
            // it has taken, so an error it meets is put down to the head
            // block it was decoding, and frames without progress are judged
            // as they come rather than after a whole read.
            ssize_t rv = 0;
            for (std::size_t at = 0; at < n && rv >= 0;) {
              const std::size_t k = std::min(n - at, kSlice);
              const std::size_t fed = self->count_frames(self->rbuf_.data() + at, k);
              rv = lib().mem_recv(self->h2_, self->rbuf_.data() + at, fed);
              at += k;
              if (rv >= 0 && fed < k) {
                self->fatal_ = block_too_long();
                rv = NGHTTP2_ERR_CALLBACK_FAILURE;
              }
              if (rv >= 0 && self->too_many_idle_frames()) {
                self->fatal_ = "the peer sent " + std::to_string(kMaxIdleFrames) +
                               " frames that made no progress";
                rv = NGHTTP2_ERR_CALLBACK_FAILURE;
              }
            }
            self->seal_tails();
            self->hand_over_heads();
            if (rv < 0)
              return self->give_up(self->fatal_.value_or(lib().strerror(static_cast<int>(rv))));
            self->flush();
            self->read();
          }));
}

void Session::flush() {
  // Batches the socket takes at once follow one another here, with no
  // handler and no turn of the event loop between them.
  do flush_batch();
  while (std::exchange(sent_at_once_, false));
}

void Session::flush_batch() {
  if (writing_ || dead_) return;
  wbuf_.clear();
  // Asking the library for frames when it has none costs more than asking
  // whether it has any, and most reads and writes leave nothing to send.
  // One call then hands over every frame, up to a batch (`on_send`).
  if (lib().want_write(h2_)) {
    if (const int rv = lib().send(h2_); rv != 0) {
      const std::string why = lib().strerror(rv);
      return end_session([&](const Stream&) { return protocol(why); });
    }
  }
  if (gave_up_ && !streams_.empty()) {
    // The library found the peer broke the protocol and ended the session
    // with a GOAWAY of its own: the streams fail now, not once it is out.
    usable_.store(false);
    const std::uint32_t code = *gave_up_;
    for (auto& s : streams_.take_all()) {
      EngineError e = protocol("the peer broke the protocol (" + reason_name(code) + ")");
      if (s->too_large)
        e = too_large();
      else if (code == NGHTTP2_COMPRESSION_ERROR && s->id == decoding_block_of_)
        e = EngineError(K::Parse,
                        "the response head cannot be decoded: it is broken, or a field of it is "
                        "larger than 64 KiB");
      drop_stream(*s, given_up(*s, std::move(e)));
    }
  }
  if (wbuf_.empty()) return closing_ ? linger() : after_io();
  std::size_t taken = 0;
  if (auto now = stream_.write_now(asio::buffer(wbuf_))) {
    if (now->ec) {
      // Failed as a write's handler fails, never inside the caller's step.
      writing_ = true;
      asio::post(strand_, [self = shared_from_this(), ec = now->ec] {
        self->writing_ = false;
        if (!self->dead_) self->io_failed(ec);
      });
      return;
    }
    taken = now->taken;
    if (taken == wbuf_.size() && !now->pending) {
      sent_at_once_ = true;
      return;
    }
  }
  writing_ = true;
  asio::async_write(stream_, asio::buffer(wbuf_) + taken,
                    asio::bind_executor(strand_, [self = shared_from_this()](
                                                     boost::system::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (self->dead_) return;
                      if (ec) return self->io_failed(ec);
                      self->flush();
                    }));
}

// Called when everything queued has been written.
void Session::after_io() {
  if (lib().want_read(h2_) || lib().want_write(h2_)) return;
  // The session has nothing more to say or hear: GOAWAY went both ways, or
  // one side gave up on the connection.
  const bool goaway = goaway_;
  const std::uint32_t code = goaway_code_;
  end_session([&](const Stream&) { return goaway ? go_away(code) : closed(false); });
}

void Session::io_failed(boost::system::error_code ec) {
  if (ec == asio::error::eof) {
    end_session([&](const Stream& s) {
      // Streams the peer had declared it would not serve.
      if (goaway_ && s.id > goaway_last_id_) return go_away(goaway_code_);
      return EngineError(K::IncompleteMessage, "connection closed before message completed");
    });
    return;
  }
  end_session([&](const Stream& s) {
    if (goaway_ && s.id > goaway_last_id_) return go_away(goaway_code_);
    return io(ec);
  });
}

void Session::end_session(const std::function<EngineError(Stream&)>& why) {
  if (dead_) return;
  dead_ = true;
  usable_.store(false);
  // A stream whose head passed the limit fails with that, whatever ended
  // the session before its reset went out (the peer's close, a TLS error).
  for (auto& s : streams_.take_all())
    drop_stream(*s,
                s->too_large ? (s->head_delivered ? trailers_too_large() : too_large()) : why(*s));
  shutdown_transport();
}

void Session::shutdown_transport() {
  if (transport_closed_) return;
  transport_closed_ = true;
  linger_timer_.cancel();
  idle_timer_.cancel();
  stream_.close();
}

// The GOAWAY is out. Closing the socket now could reset the connection
// before the peer read it (the kernel drops what the peer has not read yet
// when unread data is left here), so the peer gets a moment to end first.
void Session::linger() {
  if (lingering_ || dead_) return;
  lingering_ = true;
  linger_timer_.expires_after(std::chrono::seconds(1));
  linger_timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code) {
        self->end_session([](const Stream&) { return closed(false); });
      }));
}

void Session::close_now() {
  if (dead_ || closing_) return;
  closing_ = true;
  usable_.store(false);
  for (auto& s : streams_.take_all()) {
    lib().submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
    drop_stream(*s, closed(false));
  }
  lib().submit_goaway(h2_, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0);
  flush();  // the transport ends once the GOAWAY is out
}

void Session::submit(const std::shared_ptr<Stream>& st) {
  Stream& stream = *st;
  Shared& sh = stream.shared;
  ozm_tolvek_runtime_api::Request& req = *stream.request;
  {
    std::lock_guard lock(*sh.mutex);
    if (sh.abandoned) return stream.release();
  }
  if (dead_ || closing_ || goaway_ || !usable_.load()) {
    fail_request(
        sh, (goaway_ ? go_away(goaway_code_).with_nothing_sent().with_unprocessed() : closed(true))
                .with_unsent(std::move(req)));
    return stream.release();
  }
  // Views into the request: the library copies every pair it is given.
  const auto& uri = req.uri;
  std::string_view path = uri.path_and_query().value_or("/");
  if (path.empty()) path = "/";
  const std::string_view scheme = uri.scheme().value_or("https");
  std::optional<std::string_view> authority = uri.authority();
  if (!authority)
    if (auto host = req.headers.get("host")) authority = *host;

  boost::container::small_vector<nghttp2_nv, 16> nva;
  auto add = [&](std::string_view n, std::string_view v, std::uint8_t flags) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                   flags});
  };
  // The pseudo-header names are literals, lower case and never gone: the
  // library need not copy them.
  add(":method", req.method, NGHTTP2_NV_FLAG_NO_COPY_NAME);
  add(":scheme", scheme, NGHTTP2_NV_FLAG_NO_COPY_NAME);
  if (authority) add(":authority", *authority, NGHTTP2_NV_FLAG_NO_COPY_NAME);
  add(":path", path, NGHTTP2_NV_FLAG_NO_COPY_NAME);
  req.headers.for_each([&](std::string_view n, const ozm_tolvek_runtime_api::HeaderValue& hv) {
    const std::string_view v = hv.as_str();
    if (n == "host" || is_connection_field(n, v)) return;
    // Kept out of the peer's compression table: such values must not be
    // guessable from the sizes of later frames.
    const bool sensitive = n == "authorization" || n == "proxy-authorization" || hv.is_sensitive();
    add(n, v, sensitive ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE);
  });

  const bool has_body = !(req.body.is_end_stream() && req.body.content_length().value_or(0) == 0);
  // A body of known length says so, so that a server can refuse one too
  // large before it is sent.
  std::array<char, 24> length_text;
  if (!has_body && expects_body(req.method) && !req.headers.contains("content-length"))
    add("content-length", "0", NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE);
  else if (has_body && !req.headers.contains("content-length"))
    if (auto n = req.body.content_length()) {
      auto [end, ec] =
          std::to_chars(length_text.data(), length_text.data() + length_text.size(), *n);
      add("content-length", std::string_view(length_text.data(), end),
          NGHTTP2_NV_FLAG_NO_COPY_NAME);
    }
  stream.body = std::move(req.body);
  nghttp2_data_provider provider{};
  provider.read_callback = &Session::read_body;
  const std::int32_t id = lib().submit_request(h2_, nullptr, nva.data(), nva.size(),
                                               has_body ? &provider : nullptr, nullptr);
  if (id < 0) {
    if (id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) {
      usable_.store(false);
      req.body = std::move(stream.body);
      fail_request(sh, closed(true).with_unsent(std::move(req)));
    } else {
      fail_request(sh, EngineError(K::User, std::string("the request cannot be sent: ") +
                                                lib().strerror(id)));
    }
    return stream.release();
  }
  sh.id = id;
  if (const auto* heard = req.extensions.get<HeadHeard>()) stream.head_heard = *heard;
  req.extensions = {};
  stream.session = weak_from_this();
  stream.id = id;
  stream.waker = Waker(std::weak_ptr<ozm_tolvek_types::WakeTarget>(st));
  streams_.add(st);
  if (!lib().check_request_allowed(h2_)) usable_.store(false);
  flush();
}

void Session::cancel(const std::shared_ptr<Shared>& sh) {
  if (dead_ || sh->id < 0) return;
  Stream* s = find(sh->id);
  if (!s || s->canceled) return;
  s->canceled = true;
  lib().submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, sh->id, NGHTTP2_CANCEL);
  flush();
}

void Session::consume(const std::shared_ptr<Shared>& sh, std::size_t n) {
  if (dead_) return;
  if (find(sh->id))
    lib().consume(h2_, sh->id, n);
  else
    lib().consume_connection(h2_, n);
  flush();
}

void Session::consume_connection(std::size_t n) {
  if (dead_) return;
  lib().consume_connection(h2_, n);
  flush();
}

void Stream::wake() {
  auto self = session.lock();
  if (!self) return;
  self->on_strand([id = id](Session& s) {
    Stream* st = s.find(id);
    if (!st || !st->deferred || s.dead_) return;
    st->deferred = false;
    Session::lib().resume_data(s.h2_, id);
    s.flush();
  });
}

void Session::fail_request(Shared& sh, EngineError e) {
  std::unique_lock lock(*sh.mutex);
  if (sh.abandoned || sh.result) return;
  sh.result.emplace(std::unexpected(std::move(e)));
  sh.waiters->wake_all(lock);
}

void Session::finish_body(Shared& sh, std::optional<BoxError> e) {
  Waker w;
  {
    std::lock_guard lock(*sh.mutex);
    if (sh.ended) return;
    sh.ended = true;
    if (e && !sh.dropped) sh.error = std::move(e);
    w = std::move(sh.waker);
  }
  w.wake();
}

void Session::add_field(std::int32_t id, std::string_view n, std::string_view v) {
  if (fields_of_ != id) {
    clear_fields();
    fields_of_ = id;
  }
  if (fields_used_ < fields_.size()) {
    auto& [name, value] = fields_[fields_used_];
    name.assign(n);
    value.assign(v);
  } else {
    fields_.emplace_back(n, v);
  }
  ++fields_used_;
  fields_bytes_ += n.size() + v.size();
}

void Session::clear_fields() {
  // What a usual head needs is kept; a rare large one is not held on to.
  if (fields_bytes_ > kKeptFieldBytes) fields_ = {};
  fields_used_ = 0;
  fields_bytes_ = 0;
  fields_of_ = -1;
}

void Session::deliver_head(const std::shared_ptr<Stream>& st, bool end_stream) {
  Stream& s = *st;
  s.head_delivered = true;
  // Only a block that brought no field may find the list still holding
  // another stream's.
  if (fields_of_ != s.id) clear_fields();
  fields_.resize(fields_used_);
  SizeHint hint;
  if (end_stream) {
    hint = SizeHint::exact(0);
  } else {
    for (const auto& [n, v] : fields_) {
      if (n != "content-length") continue;
      std::uint64_t len = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
      if (ec == std::errc() && end == v.data() + v.size()) hint = SizeHint::exact(len);
    }
  }
  auto status = ozm_tolvek_runtime_api::status_code_try_from(s.status);
  auto headers = ozm_tolvek_runtime_api::Headers::from_wire(fields_);
  clear_fields();
  if (!status || !headers) {
    lib().submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
    s.canceled = true;
    {
      std::lock_guard lock(*s.shared.mutex);
      s.shared.dropped = true;  // what still comes is not kept
    }
    if (!status)
      return fail_request(s.shared, EngineError(K::Parse, "invalid status code",
                                                BoxError(std::move(status.error()))));
    return fail_request(s.shared,
                        EngineError(K::Response, "the response has a header that is not text",
                                    BoxError(std::move(headers.error()))));
  }
  // Handed over once the rest of the read is in: the body may have come
  // whole with it.
  Head& head = heads_.emplace_back(Head{st, Response{}, hint});
  head.response.status = *status;
  head.response.headers = std::move(*headers);
}

void Session::seal_tails() {
  for (auto& sh : fed_) {
    Waker w;
    {
      std::lock_guard lock(*sh->mutex);
      // A tail that fills at least half its buffer is a chunk of its own; a
      // small or mostly empty one gathers the next read's frames too.
      const std::string& tail = sh->tail;
      if (tail.size() >= kSmallTail && tail.size() >= tail.capacity() / 2)
        sh->chunks.push_back(take_tail(sh->tail));
      w = std::move(sh->waker);
    }
    w.wake();
  }
  fed_.clear();
}

void Session::hand_over_heads() {
  for (auto& head : heads_) {
    Shared* sh = &head.stream->shared;
    std::unique_lock lock(*sh->mutex);
    // Most answers are small and end in the read that brought their head:
    // the body goes over in memory, with no stream of its own.
    const bool whole = sh->ended && !sh->error && !sh->trailers && !sh->dropped;
    if (whole && !sh->abandoned) {
      Bytes all;
      const std::size_t n = sh->chunks.bytes() + sh->tail.size();
      if (sh->chunks.empty()) {
        if (n) all = take_tail(sh->tail);
      } else {
        all = sh->chunks.pop_front();
        if (all.size() < n) {
          std::string joined;
          joined.reserve(n);
          joined.append(all.view());
          while (!sh->chunks.empty()) joined += sh->chunks.pop_front().view();
          joined += sh->tail;
          platform::wipe(sh->tail);
          all = Bytes::from_secret_string(std::move(joined));
        }
      }
      lock.unlock();
      head.response.body = n ? SdkBody::from_bytes(std::move(all)) : SdkBody::empty();
      // Taken by the reader now: the peer may send as much again (the read
      // that brought it flushes the window update).
      if (n && !dead_) {
        if (find(sh->id))
          lib().consume(h2_, sh->id, n);
        else
          lib().consume_connection(h2_, n);
      }
      lock.lock();
    } else {
      lock.unlock();
      head.response.body = SdkBody::from_streaming(
          std::make_unique<Body>(shared_of(head.stream), weak_from_this(), head.hint));
      lock.lock();
    }
    if (sh->abandoned) {
      lock.unlock();
      continue;  // the head and its body go, which resets the stream
    }
    sh->result.emplace(std::move(head.response));
    sh->waiters->wake_all(lock);
  }
  heads_.clear();
}

std::size_t Session::count_frames(const std::uint8_t* p, std::size_t n) {
  // Counted here rather than in the library's callbacks, which frames for
  // a closed stream never reach.
  const std::uint8_t* const begin = p;
  while (n) {
    if (frame_left_) {
      const std::size_t k = std::min(n, frame_left_);
      p += k;
      n -= k;
      frame_left_ -= k;
      heard_head();
      continue;
    }
    // Where the header began, when in this piece.
    const std::size_t head_at = frame_head_have_ ? 0 : static_cast<std::size_t>(p - begin);
    const std::size_t k = std::min(n, frame_head_.size() - frame_head_have_);
    std::memcpy(frame_head_.data() + frame_head_have_, p, k);
    frame_head_have_ += k;
    p += k;
    n -= k;
    if (frame_head_have_ < frame_head_.size()) {
      heard_unclaimed();
      break;
    }
    frame_head_have_ = 0;
    frame_left_ =
        std::size_t(frame_head_[0]) << 16 | std::size_t(frame_head_[1]) << 8 | frame_head_[2];
    const std::uint8_t type = frame_head_[3];
    const std::int32_t id = static_cast<std::int32_t>(
        (std::uint32_t(frame_head_[5]) << 24 | std::uint32_t(frame_head_[6]) << 16 |
         std::uint32_t(frame_head_[7]) << 8 | frame_head_[8]) &
        0x7fffffffu);
    if (type == NGHTTP2_GOAWAY)
      ++goaways_;
    else
      ++idle_frames_;
    if (type == NGHTTP2_HEADERS) {
      block_of_ = id;
      block_frames_ = 0;
    }
    if (type == NGHTTP2_HEADERS || type == NGHTTP2_CONTINUATION) {
      if (++block_frames_ > kMaxBlockFrames) return head_at;
      if (frame_head_[4] & NGHTTP2_FLAG_END_HEADERS) block_frames_ = 0;
    }
    if (type == NGHTTP2_HEADERS || type == NGHTTP2_CONTINUATION || type == NGHTTP2_DATA)
      if (Stream* s = find(type == NGHTTP2_CONTINUATION ? block_of_ : id)) s->heard = true;
    head_frame_of_ = type == NGHTTP2_HEADERS || type == NGHTTP2_CONTINUATION ? block_of_ : 0;
    heard_head();
  }
  return static_cast<std::size_t>(p - begin);
}

// A stream the peer did not process (above its GOAWAY's last, or refused)
// hands its request back, to be sent again elsewhere, when its body can be
// had again: rebuilt, or never read.
EngineError Session::handed_back(Stream& s, EngineError e) {
  const bool unprocessed = (goaway_ && s.id > goaway_last_id_) || s.refused;
  if (!unprocessed || e.kind() != K::Http2 || !s.request || !body_again(s)) return e;
  return std::move(e).with_unprocessed().with_unsent(take_request(s));
}

EngineError Session::given_up(Stream& s, EngineError e) {
  if (s.heard || s.too_large || !s.request || !body_again(s)) return e;
  return std::move(e).with_unanswered().with_unsent(take_request(s));
}

bool Session::body_again(Stream& s) {
  std::optional<SdkBody> body;
  if (s.body_read)
    body = s.body.try_clone();
  else
    body.emplace(std::move(s.body));
  if (!body) return false;
  s.request->body = std::move(*body);
  return true;
}

void Session::give_up(const std::string& why) {
  end_session([&](Stream& s) { return given_up(s, protocol(why)); });
}

EngineError Session::closed_stream_error(std::int32_t id, Stream& s, std::uint32_t code) {
  if (s.upload_error)
    return EngineError(K::Body, "the request body failed", std::move(*s.upload_error));
  if (s.too_large) return s.head_delivered ? trailers_too_large() : too_large();
  if (s.canceled) return EngineError(K::Canceled, "the request was canceled");
  if (goaway_ && id > goaway_last_id_) return go_away(goaway_code_);
  return EngineError::reset(code,
                            (s.reset_by_peer ? "stream reset by the peer (" : "stream reset (") +
                                reason_name(code) + ")");
}

int Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  of(user_data).decoding_block_of_ = frame->hd.stream_id;
  return 0;
}

int Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  Session& self = of(user_data);
  Stream* s = self.find(frame->hd.stream_id);
  if (!s) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  // Measured as HTTP/1.1 would write it, so both protocols cut a head at
  // the same size; informational heads count toward the final one's.
  s->header_bytes += n == ":status" ? kStatusLineBytes : head_field_bytes(namelen, valuelen);
  if (s->header_bytes > kMaxResponseHead) {
    // This stream alone fails: the library decodes the rest of the block
    // without calling back, which keeps the compression state both ends
    // share, and resets the stream.
    s->too_large = true;
    if (!s->head_delivered) self.clear_fields();
    s->trailers = Trailers();
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  if (!s->head_delivered) {
    if (n == ":status") {
      unsigned code = 0;
      std::from_chars(v.data(), v.data() + v.size(), code);
      s->status = static_cast<std::uint16_t>(code);
    } else if (!n.starts_with(':')) {
      self.add_field(s->id, n, v);
    }
  } else if (!n.starts_with(':')) {
    s->trailers.emplace_back(n, v);
  }
  return 0;
}

int Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Session& self = of(user_data);
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS: {
      if (self.decoding_block_of_ == frame->hd.stream_id) self.decoding_block_of_ = 0;
      std::shared_ptr<Stream> s = self.streams_.get(frame->hd.stream_id);
      if (!s) return 0;
      const bool end_stream = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
      if (s->head_delivered) {
        self.forgive(kForgivenPerExchange);
        {
          std::lock_guard lock(*s->shared.mutex);
          s->shared.trailers = std::move(s->trailers);
        }
        if (end_stream) self.finish_body(s->shared, std::nullopt);
        return 0;
      }
      if (s->status >= 100 && s->status < 200) {
        // An informational answer; the final one follows.
        s->status = 0;
        self.clear_fields();
        return 0;
      }
      self.forgive(kForgivenPerExchange);
      s->header_bytes = 0;  // the trailers have a limit of their own
      self.deliver_head(s, end_stream);
      // The answer is complete even while our upload still runs.
      if (end_stream) self.finish_body(s->shared, std::nullopt);
      return 0;
    }
    case NGHTTP2_DATA: {
      const bool end_stream = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
      // Only data, or the end, moves the answer on (the pad length counts
      // its own byte).
      const std::size_t data =
          frame->hd.length > frame->data.padlen ? frame->hd.length - frame->data.padlen : 0;
      if (!end_stream && data == 0) return 0;
      self.data_came(data);
      if (end_stream)
        if (Stream* s = self.find(frame->hd.stream_id); s && s->head_delivered)
          self.finish_body(s->shared, std::nullopt);
      return 0;
    }
    case NGHTTP2_RST_STREAM:
      if (Stream* s = self.find(frame->hd.stream_id)) {
        s->reset_by_peer = true;
        s->refused = frame->rst_stream.error_code == kRefusedStream;
        self.forgive(kForgivenPerExchange);
      }
      return 0;
    case NGHTTP2_GOAWAY:
      self.goaway_ = true;
      self.goaway_last_id_ = frame->goaway.last_stream_id;
      self.goaway_code_ = frame->goaway.error_code;
      self.usable_.store(false);
      return 0;
    default:
      return 0;
  }
}

int Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                           const std::uint8_t* data, std::size_t len, void* user_data) {
  Session& self = of(user_data);
  Stream* s = self.find(id);
  bool keep = false;
  if (s) {
    std::lock_guard lock(*s->shared.mutex);
    if (!s->shared.dropped) {
      std::string& tail = s->shared.tail;
      // Pieces stay below the size whose freeing would give pages back to
      // the system, to be faulted in again for the next. A tail left from
      // an earlier read that has no room for the frame goes as it is, unless
      // it is small enough to grow for less than a piece's bookkeeping.
      const bool room = len <= tail.capacity() - tail.size();
      if (!tail.empty() && (tail.size() + len > kTailPiece || (!room && tail.size() >= kSmallTail)))
        s->shared.chunks.push_back(take_tail(tail));
      if (tail.empty()) {
        // Room for what is left of the read, up to a piece.
        const auto* end = self.rbuf_.data() + self.rbuf_have_;
        const bool within = data >= self.rbuf_.data() && data + len <= end;
        const std::size_t left = within ? static_cast<std::size_t>(end - data) : len;
        platform::WipingString::reserve_in(tail, std::max(len, std::min(left, kTailPiece)));
      }
      // The reader is woken once the read is in.
      if (self.fed_.empty() || self.fed_.back().get() != &s->shared)
        self.fed_.push_back(shared_of(self.streams_.get(id)));
      platform::WipingString::append_to(tail, {reinterpret_cast<const char*>(data), len});
      keep = true;
    }
  }
  // Nobody will read it: it still counts against the connection's window.
  if (!keep) lib().consume_connection(self.h2_, len);
  return 0;
}

int Session::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code,
                             void* user_data) {
  Session& self = of(user_data);
  std::shared_ptr<Stream> s = self.streams_.take(id);
  if (!s) return 0;
  if (s->head_delivered && code == NGHTTP2_NO_ERROR && !s->upload_error)
    self.finish_body(s->shared, std::nullopt);
  else
    self.fail_stream(*s, self.closed_stream_error(id, *s, code));
  s->release();
  self.maybe_close_idle();
  return 0;
}

int Session::on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  Session& self = of(user_data);
  std::shared_ptr<Stream> s = self.streams_.take(frame->hd.stream_id);
  if (!s) return 0;
  // Never on the wire: the caller may send it elsewhere.
  s->request->body = std::move(s->body);
  self.drop_stream(*s,
                   (self.goaway_ ? go_away(self.goaway_code_).with_nothing_sent().with_unprocessed()
                                 : closed(true))
                       .with_unsent(take_request(*s)));
  self.maybe_close_idle();
  return 0;
}

int Session::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  // Ours goes with NO_ERROR; one with an error code is the library's.
  if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR)
    of(user_data).gave_up_ = frame->goaway.error_code;
  return 0;
}

ssize_t Session::on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                         void* user_data) {
  auto& out = of(user_data).wbuf_;
  // The rest waits for the next flush, once this batch is written.
  if (out.size() >= kWriteBatch) return NGHTTP2_ERR_WOULDBLOCK;
  out.insert(out.end(), data, data + length);
  return static_cast<ssize_t>(length);
}

ssize_t Session::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
  Session& self = of(user_data);
  Stream* s = self.find(id);
  if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  s->body_read = true;
  std::size_t n = 0;
  // Data on its way moves the exchange on.
  auto taken = [&] {
    if (n)
      self.forgive(kForgivenPerUpload + static_cast<std::uint32_t>(n / kBytesPerForgivenFrame));
    return static_cast<ssize_t>(n);
  };
  // The frame takes what the body has ready, up to its end: a body that
  // is all in memory goes out in one frame that also ends the stream.
  for (;;) {
    if (!s->pending.empty()) {
      const std::size_t k = std::min(length - n, s->pending.size());
      std::memcpy(buf + n, s->pending.data(), k);
      n += k;
      s->pending = s->pending.slice(k, s->pending.size() - k);
      if (!s->pending.empty()) return taken();
    }
    if (s->data_ended) break;
    if (n == length) return taken();
    auto p = s->body.poll_data(s->waker);
    if (p.is_pending()) {
      if (n) return taken();
      s->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    BodyData d = p.take();
    if (!d) {
      s->data_ended = true;
    } else if (!*d) {
      s->upload_error = std::move(d->error());
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    } else {
      s->pending = std::move(**d);
    }
  }
  auto t = s->body.poll_trailers(s->waker);
  if (t.is_pending()) {
    if (n) return taken();
    s->deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  BodyTrailers tr = t.take();
  if (!tr) {
    s->upload_error = std::move(tr.error());
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  *flags |= NGHTTP2_DATA_FLAG_EOF;
  if (!n) self.forgive(kForgivenPerUpload);  // the end moves it on too
  if (*tr && !(*tr)->empty()) {
    std::vector<nghttp2_nv> nva;
    for (auto& [k, v] : **tr)
      nva.push_back({reinterpret_cast<std::uint8_t*>(k.data()),
                     reinterpret_cast<std::uint8_t*>(v.data()), k.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    if (lib().submit_trailer(self.h2_, id, nva.data(), nva.size()) == 0)
      *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
  }
  return taken();
}

}  // namespace detail

namespace {

class Http2Connection final : public Connection {
 public:
  Http2Connection(ConnectionInfo info, std::shared_ptr<detail::Session> s)
      : Connection(std::move(info)), session_(std::move(s)) {}
  ~Http2Connection() override {
    session_->on_strand([](detail::Session& s) { s.release_handle(); });
  }

  Sent send(Request&& request) override;
  bool is_reusable() const override { return session_->usable(); }
  bool is_multiplexed() const override { return true; }
  void poison() override { session_->poison(); }
  void close() override {
    session_->on_strand([](detail::Session& s) { s.close_now(); });
  }

 private:
  // The answer to the stream submitted with `sh`.
  Sent answer(std::shared_ptr<detail::Shared> sh);

  std::shared_ptr<detail::Session> session_;
};

// Submitted at once rather than when first awaited, so the request is
// moved straight into the stream the strand takes it with.
Connection::Sent Http2Connection::send(Request&& request) {
  auto st = std::make_shared<detail::Stream>(std::move(request), session_->streams_mutex());
  std::shared_ptr<detail::Shared> sh = detail::shared_of(st);
  // Most requests go out from here, with no turn of the event loop before.
  session_->on_strand_now([st = std::move(st)](detail::Session& s) { s.submit(st); });
  return answer(std::move(sh));
}

Connection::Sent Http2Connection::answer(std::shared_ptr<detail::Shared> sh) {
  for (;;) {
    std::unique_lock lock(*sh->mutex);
    if (sh->result) {
      std::expected<Response, EngineError> r = std::move(*sh->result);
      sh->result.reset();
      co_return r;
    }
    auto waiting = sh->waiters->wait(lock);
    const bool woken = co_await std::move(waiting);
    if (woken) continue;
    // Given up (a timeout won the race): the stream is reset, and an answer
    // that came meanwhile is dropped with its body.
    std::optional<std::expected<Response, EngineError>> late;
    {
      std::lock_guard again(*sh->mutex);
      sh->abandoned = true;
      late = std::move(sh->result);
      sh->result.reset();
    }
    late.reset();
    session_->on_strand([sh](detail::Session& s) { s.cancel(sh); });
    co_return std::unexpected(EngineError(K::Canceled, "the request was canceled"));
  }
}

}  // namespace

bool available() {
  return detail::nghttp2().has_value();
}

std::shared_ptr<Connection> make_http2_connection(AnyStream stream, ConnectionInfo info,
                                                  boost::asio::any_io_executor strand,
                                                  Settings settings) {
  if (!available()) return nullptr;
  auto s = std::make_shared<detail::Session>(std::move(stream), std::move(strand), settings);
  if (!s->init()) return nullptr;
  s->start();
  return std::make_shared<Http2Connection>(std::move(info), std::move(s));
}

std::shared_ptr<Connection> make_http2_connection(AnyStream stream, ConnectionInfo info,
                                                  boost::asio::any_io_executor strand) {
  return make_http2_connection(std::move(stream), std::move(info), std::move(strand), Settings{});
}

}  // namespace ozm_tolvek_http_client::client::h2
