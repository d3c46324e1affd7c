// The body of every SDK request and response: in memory (and then rebuilt
// for each retry), streaming, or taken.
//
//   SdkBody b = SdkBody::from_string(std::move(json));
//   std::optional<SdkBody> again = b.try_clone();     // shares the bytes; nullopt if streaming
//   b.content_length();                               // 3 for "abc", nullopt for most streams
//
//   // Poll style, as the connector and the throughput checks drive it:
//   Poll<BodyData> p = b.poll_data(waker);   // pending: `waker.wake()` comes later
//   if (p.is_ready()) {
//     BodyData& d = p.value();               // nullopt: end of data
//     if (d && *d) send(**d);                // a chunk
//     else if (d) fail(d->error());          // the body's error
//   }
//   Poll<BodyFrame> f = b.poll_frame(waker); // data, then trailers, as frames
//
// Awaiting a body from a coroutine is ozm_tolvek_async's `read_to_end`. A
// body belongs to one task at a time; its rebuild function and bytes are
// shared with its clones and may be used from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ozm_tolvek_types/bytes.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_types {

// What a waker can wake without a function of its own; the waker holds it
// weakly, so a body that keeps its waker past the read keeps nothing alive.
class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  virtual void wake() = 0;
};

// Wakes the task that got `Pending`; copies share one target.
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::function<void()> wake)
      : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}
  // Costs no allocation: a reader makes one for every body it reads.
  explicit Waker(std::weak_ptr<WakeTarget> target) : target_(std::move(target)) {}
  void wake() const {
    if (wake_)
      (*wake_)();
    else if (auto t = target_.lock())
      t->wake();
  }

 private:
  std::shared_ptr<const std::function<void()>> wake_;
  std::weak_ptr<WakeTarget> target_;
};

template <typename T>
class Poll {
 public:
  static Poll pending() { return Poll(); }
  static Poll ready(T v) { return Poll(std::move(v)); }
  bool is_ready() const { return v_.has_value(); }
  bool is_pending() const { return !v_.has_value(); }
  T& value() { return *v_; }
  const T& value() const { return *v_; }
  T take() { return std::move(*v_); }

 private:
  Poll() = default;
  explicit Poll(T v) : v_(std::move(v)) {}
  std::optional<T> v_;
};

using Trailers = std::vector<std::pair<std::string, std::string>>;
// nullopt: the data has ended.
using BodyData = std::optional<std::expected<Bytes, BoxError>>;
// nullopt inside: no trailers.
using BodyTrailers = std::expected<std::optional<Trailers>, BoxError>;

struct Frame {
  std::variant<Bytes, Trailers> content;
  bool is_data() const { return content.index() == 0; }
};
// nullopt: the body has ended.
using BodyFrame = std::optional<std::expected<Frame, BoxError>>;

struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;
  static SizeHint exact(std::uint64_t n) { return SizeHint{n, n}; }
  friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

// A streaming body of the data-and-trailers kind.
class StreamingBody {
 public:
  virtual ~StreamingBody() = default;
  virtual Poll<BodyData> poll_data(const Waker& w) = 0;
  virtual Poll<BodyTrailers> poll_trailers(const Waker& w) = 0;
  virtual bool is_end_stream() const { return false; }
  virtual SizeHint size_hint() const { return SizeHint{}; }
};

// A streaming body of the frame kind.
class FrameBody {
 public:
  virtual ~FrameBody() = default;
  virtual Poll<BodyFrame> poll_frame(const Waker& w) = 0;
  virtual bool is_end_stream() const { return false; }
  virtual SizeHint size_hint() const { return SizeHint{}; }
};

class SdkBody {
 public:
  struct Once {
    std::optional<Bytes> bytes;
  };
  struct Taken {};
  using Inner = std::variant<Once, std::unique_ptr<StreamingBody>, Taken>;
  using RebuildFn = std::function<Inner()>;

  static SdkBody empty();
  static SdkBody from_bytes(Bytes b);
  static SdkBody from_string(std::string s);  // no copy of the bytes
  static SdkBody from_str(std::string_view s);
  static SdkBody from_streaming(std::unique_ptr<StreamingBody> body);
  // Data frames become data, an error stays an error, a trailers frame ends
  // the data and is kept for the trailers poll.
  static SdkBody from_frames(std::unique_ptr<FrameBody> body);
  static SdkBody taken();

  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;

  // A fresh body from the rebuild function, or nullopt when there is none.
  std::optional<SdkBody> try_clone() const;
  bool retryable() const { return rebuild_ != nullptr; }
  // Moves the body out, leaving a taken body behind.
  SdkBody take() { return std::exchange(*this, taken()); }
  // The in-memory bytes, when the body is in memory and not yet polled.
  std::optional<std::string_view> bytes() const;

  Poll<BodyData> poll_data(const Waker& w);
  Poll<BodyTrailers> poll_trailers(const Waker& w);
  Poll<BodyFrame> poll_frame(const Waker& w);
  bool is_end_stream() const;
  SizeHint size_hint() const;
  std::optional<std::uint64_t> content_length() const;

  // SdkBody { inner: Once(Some(Bytes { len: 3 })), retryable: true }
  void debug(DebugWriter& w) const;

  // `f` applied to the body such that every rebuilt copy is mapped the same
  // way; the in-memory contents are kept.
  static SdkBody map_preserving_contents(SdkBody body, std::function<SdkBody(SdkBody)> f);

 private:
  SdkBody(Inner inner, std::shared_ptr<const RebuildFn> rebuild, std::optional<Bytes> retained)
      : inner_(std::move(inner)), rebuild_(std::move(rebuild)), retained_(std::move(retained)) {}

  Inner inner_;
  std::shared_ptr<const RebuildFn> rebuild_;
  std::optional<Bytes> retained_;
  // Set once the trailers poll began, so poll_frame does not poll data again.
  bool data_done_ = false;
};

// The error of reading a byte stream: the operating system's, or one the
// stream itself gave. Its Display names only the kind; the cause is its
// source.
class ByteStreamError final : public Error {
 public:
  enum class Kind { Io, Streaming };
  static ByteStreamError io(BoxError cause) { return ByteStreamError(Kind::Io, std::move(cause)); }
  static ByteStreamError streaming(BoxError cause) {
    return ByteStreamError(Kind::Streaming, std::move(cause));
  }

  Kind kind() const { return kind_; }
  // "IO error" or "streaming error"
  void display(std::string& out) const override;
  // Error { kind: IoError(..) } or Error { kind: StreamingError(..) }
  void debug(DebugWriter& w) const override;
  const Error* source() const override { return &cause_; }

 private:
  ByteStreamError(Kind k, BoxError cause) : kind_(k), cause_(std::move(cause)) {}
  Kind kind_;
  BoxError cause_;
};

// A response body read to its end, chunk by chunk. Its memory is the bytes
// that came and at most a block more, however many chunks brought them:
// from the second chunk on, every chunk is copied into blocks of its own
// (wiped when they go), so a chunk's buffer and bookkeeping are not held.
class AggregatedBytes {
 public:
  AggregatedBytes() = default;
  AggregatedBytes(const AggregatedBytes&) = delete;
  AggregatedBytes& operator=(const AggregatedBytes&) = delete;
  ~AggregatedBytes();

  void push(Bytes chunk);
  std::size_t remaining() const { return remaining_; }
  // All remaining bytes in one buffer: a share of the first chunk when it
  // holds them all, the one block when that does, else one copy of exactly
  // the total length.
  Bytes into_bytes() &&;

  // The size of each full block.
  static constexpr std::size_t kBlock = 64 * 1024;

 private:
  void append(std::string_view more);

  // Most bodies come in one chunk: it is kept in place, and only a second
  // one copies.
  std::optional<Bytes> first_;
  std::vector<Bytes> full_;  // blocks of kBlock bytes each
  std::string open_;         // the block being filled
  std::size_t remaining_ = 0;
};

}  // namespace ozm_tolvek_types
