/*
 * Carries a message body as bytes in memory, as a polled stream or as a taken placeholder, and
 * joins received chunks into one buffer. An SdkBody keeps its current content apart from a rebuild
 * function and retained bytes, so reading uses up the first while cloning works from the others.
 * Frame sources are adapted to the stream form, and poll_frame turns a body back into frames, data
 * before trailers. AggregatedBytes gathers chunks through push until into_bytes hands them over.
 */
#include "ozm_tolvek_types/body.h"

#include <string.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_types {

namespace {
// Wipes by capacity rather than size, so characters left beyond the current end go too. A plain
// memset just before the memory is freed could be optimised away.
struct WipedText {
  std::string text;
  ~WipedText() { explicit_bzero(text.data(), text.capacity()); }
};
}  // namespace

// Text and share count in one allocation, as from_string has them: every
// response body comes this way.
Bytes Bytes::from_secret_string(std::string s) {
  auto held = std::make_shared<WipedText>(std::move(s));
  // The aliasing pointer shows only the string but shares held's count, so the wipe runs when the
  // last owner of the text goes.
  std::shared_ptr<const std::string> store(held, &held->text);
  std::size_t n = store->size();
  return Bytes(std::move(store), 0, n);
}

void Bytes::debug(DebugWriter& w) const {
  w.record("Bytes").field("len", size_).finish();
}

namespace {

// A frame source mixes data and trailers in one sequence, while a stream has a poll for each. The
// trailers frame therefore ends the data and waits here; poll_trailers reports none until
// poll_data has reached it, and hands it over once.
class FramesAsStream final : public StreamingBody {
 public:
  explicit FramesAsStream(std::unique_ptr<FrameBody> inner) : inner_(std::move(inner)) {}

  Poll<BodyData> poll_data(const Waker& w) override {
    if (data_ended_) return Poll<BodyData>::ready(std::nullopt);
    auto p = inner_->poll_frame(w);
    if (p.is_pending()) return Poll<BodyData>::pending();
    BodyFrame f = p.take();
    if (!f) {
      data_ended_ = true;
      return Poll<BodyData>::ready(std::nullopt);
    }
    // An error leaves data_ended_ unset, so a further poll goes to the inner body again.
    if (!*f) return Poll<BodyData>::ready(BodyData(std::unexpected(std::move(f->error()))));
    Frame& frame = **f;
    if (frame.is_data()) return Poll<BodyData>::ready(BodyData(std::get<Bytes>(frame.content)));
    trailers_ = std::move(std::get<Trailers>(frame.content));
    data_ended_ = true;
    return Poll<BodyData>::ready(std::nullopt);
  }
  Poll<BodyTrailers> poll_trailers(const Waker&) override {
    return Poll<BodyTrailers>::ready(BodyTrailers(std::exchange(trailers_, std::nullopt)));
  }
  bool is_end_stream() const override { return inner_->is_end_stream(); }
  SizeHint size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<FrameBody> inner_;
  std::optional<Trailers> trailers_;
  bool data_ended_ = false;
};

}  // namespace

SdkBody SdkBody::empty() {
  static const auto rebuild =
      std::make_shared<const RebuildFn>([] { return Inner(Once{std::nullopt}); });
  return SdkBody(Once{std::nullopt}, rebuild, Bytes());
}

namespace {
// The rebuild of a body in memory: `try_clone` shares the retained bytes
// instead, so such a body needs no function of its own.
const std::shared_ptr<const SdkBody::RebuildFn>& from_retained() {
  // Serves as a marker that is compared by address; calling it means the check in try_clone was
  // bypassed, so it aborts.
  static const auto rebuild = std::make_shared<const SdkBody::RebuildFn>(
      []() -> SdkBody::Inner { invariant("rebuilt from the retained bytes"); });
  return rebuild;
}
}  // namespace

SdkBody SdkBody::from_bytes(Bytes b) {
  return SdkBody(Once{b}, from_retained(), b);
}

SdkBody SdkBody::from_string(std::string s) {
  return from_bytes(Bytes::from_string(std::move(s)));
}

SdkBody SdkBody::from_str(std::string_view s) {
  return from_bytes(Bytes::copy_from(s));
}

SdkBody SdkBody::from_streaming(std::unique_ptr<StreamingBody> body) {
  return SdkBody(std::move(body), nullptr, std::nullopt);
}

SdkBody SdkBody::from_frames(std::unique_ptr<FrameBody> body) {
  return from_streaming(std::make_unique<FramesAsStream>(std::move(body)));
}

SdkBody SdkBody::taken() {
  return SdkBody(Taken{}, nullptr, std::nullopt);
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (!rebuild_) return std::nullopt;
  // Starts from retained_, not inner_, so a body already read still clones in full.
  if (rebuild_ == from_retained()) return SdkBody(Once{retained_}, rebuild_, retained_);
  return SdkBody((*rebuild_)(), rebuild_, retained_);
}

std::optional<std::string_view> SdkBody::bytes() const {
  // Bytes that were polled away give an empty view, not nullopt, just like a body that began
  // empty.
  if (const auto* o = std::get_if<Once>(&inner_)) return o->bytes ? o->bytes->view() : "";
  return std::nullopt;
}

Poll<BodyData> SdkBody::poll_data(const Waker& w) {
  if (auto* o = std::get_if<Once>(&inner_)) {
    std::optional<Bytes> b = std::exchange(o->bytes, std::nullopt);
    // Empty bytes count as the end, so a body in memory yields no zero-length chunk.
    if (!b || b->empty()) return Poll<BodyData>::ready(std::nullopt);
    return Poll<BodyData>::ready(BodyData(std::move(*b)));
  }
  if (auto* s = std::get_if<std::unique_ptr<StreamingBody>>(&inner_)) return (*s)->poll_data(w);
  return Poll<BodyData>::ready(
      BodyData(std::unexpected(BoxError::text("A `Taken` body should never be polled"))));
}

Poll<BodyTrailers> SdkBody::poll_trailers(const Waker& w) {
  if (std::holds_alternative<Once>(inner_)) return Poll<BodyTrailers>::ready(std::nullopt);
  if (auto* s = std::get_if<std::unique_ptr<StreamingBody>>(&inner_)) return (*s)->poll_trailers(w);
  return Poll<BodyTrailers>::ready(
      std::unexpected(BoxError::text("A `Taken` body should never be polled for trailers")));
}

Poll<BodyFrame> SdkBody::poll_frame(const Waker& w) {
  // data_done_ outlasts a pending trailers poll, so the next call resumes at the trailers instead
  // of polling ended data. A data error leaves it unset.
  if (!data_done_) {
    auto d = poll_data(w);
    if (d.is_pending()) return Poll<BodyFrame>::pending();
    BodyData data = d.take();
    if (data) {
      if (!*data)
        return Poll<BodyFrame>::ready(BodyFrame(std::unexpected(std::move(data->error()))));
      return Poll<BodyFrame>::ready(BodyFrame(Frame{std::move(**data)}));
    }
    data_done_ = true;
  }
  auto t = poll_trailers(w);
  if (t.is_pending()) return Poll<BodyFrame>::pending();
  BodyTrailers tr = t.take();
  if (!tr) return Poll<BodyFrame>::ready(BodyFrame(std::unexpected(std::move(tr.error()))));
  if (!*tr) return Poll<BodyFrame>::ready(std::nullopt);
  return Poll<BodyFrame>::ready(BodyFrame(Frame{std::move(**tr)}));
}

bool SdkBody::is_end_stream() const {
  if (const auto* o = std::get_if<Once>(&inner_)) return !o->bytes || o->bytes->empty();
  if (const auto* s = std::get_if<std::unique_ptr<StreamingBody>>(&inner_))
    return (*s)->is_end_stream();
  return true;
}

SizeHint SdkBody::size_hint() const {
  if (const auto* o = std::get_if<Once>(&inner_))
    return SizeHint::exact(o->bytes ? o->bytes->size() : 0);
  if (const auto* s = std::get_if<std::unique_ptr<StreamingBody>>(&inner_)) {
    SizeHint h = (*s)->size_hint();
    invariant_if(h.upper && *h.upper < h.lower,
                 "a body size hint has its upper bound below its lower bound");
    return h;
  }
  return SizeHint::exact(0);
}

std::optional<std::uint64_t> SdkBody::content_length() const {
  if (std::holds_alternative<std::unique_ptr<StreamingBody>>(inner_)) {
    SizeHint h = size_hint();
    // Only bounds that meet are a length: 5 to 5 gives 5, while 5 to 9, or 5 with no upper bound,
    // gives nullopt.
    if (h.upper && *h.upper == h.lower) return h.lower;
    return std::nullopt;
  }
  return size_hint().lower;
}

void SdkBody::debug(DebugWriter& w) const {
  w.raw("SdkBody { inner: ");
  if (const auto* o = std::get_if<Once>(&inner_))
    w.tuple("Once").field(o->bytes).finish();
  else if (std::holds_alternative<Taken>(inner_))
    w.raw("Taken");
  else
    w.raw("BoxBody");
  w.raw(", retryable: ").value(retryable()).raw(" }");
}

SdkBody SdkBody::map_preserving_contents(SdkBody body, std::function<SdkBody(SdkBody)> f) {
  std::optional<Bytes> retained = body.retained_;
  if (!body.rebuild_) {
    // With no way to rebuild the input, f runs once. If it turns a stream into the text abc,
    // retained_ is then overwritten with the stream's nullopt, and under the shared marker a clone
    // would come out empty; a function owning abc replaces the marker.
    SdkBody out = f(std::move(body));
    // The retained bytes change below: a body rebuilt from them keeps its own.
    if (out.rebuild_ == from_retained() && out.retained_)
      out.rebuild_ =
          std::make_shared<const RebuildFn>([b = *out.retained_] { return Inner(Once{b}); });
    out.retained_ = std::move(retained);
    return out;
  }
  // The input is kept as a template, and f is applied to a fresh clone of it now and at each
  // rebuild, so f must bear repeated calls. try_clone has a value here because rebuild_ was
  // checked above.
  auto original = std::make_shared<const SdkBody>(std::move(body));
  auto mapper = std::make_shared<const std::function<SdkBody(SdkBody)>>(std::move(f));
  SdkBody out = (*mapper)(*original->try_clone());
  // A marker left from f's result would make try_clone return the unmapped retained bytes and skip
  // f.
  out.rebuild_ = std::make_shared<const RebuildFn>(
      [original, mapper] { return std::move((*mapper)(*original->try_clone()).inner_); });
  out.retained_ = std::move(retained);
  return out;
}

AggregatedBytes::~AggregatedBytes() {
  // The blocks in full_ came from from_secret_string and wipe themselves; open_ is a plain string
  // and does not.
  explicit_bzero(open_.data(), open_.capacity());
}

void AggregatedBytes::push(Bytes chunk) {
  if (chunk.empty()) return;
  remaining_ += chunk.size();
  if (!first_ && full_.empty() && open_.empty()) {
    first_.emplace(std::move(chunk));
    return;
  }
  if (first_) {
    // The held chunk goes in ahead of the new one to keep the byte order.
    append(first_->view());
    first_.reset();
  }
  append(chunk.view());
}

void AggregatedBytes::append(std::string_view more) {
  while (!more.empty()) {
    // A full block is sealed only when more text is waiting, so open_ is not left empty behind it.
    if (open_.size() == kBlock) {
      full_.push_back(Bytes::from_secret_string(std::move(open_)));
      open_ = std::string();
    }
    const std::size_t n = std::min(more.size(), kBlock - open_.size());
    // Grown by hand because std::string would free its old buffer unwiped. With 100 bytes in a
    // capacity of 100 and n of 20, the reservation is 200, or kBlock if that is smaller; n already
    // fits the block, so the append below does not reallocate.
    if (n > open_.capacity() - open_.size()) {
      // Doubling up to a block; the block it outgrows is wiped first.
      std::string larger;
      larger.reserve(std::min(kBlock, std::max(open_.size() + n, 2 * open_.capacity())));
      larger.append(open_);
      explicit_bzero(open_.data(), open_.capacity());
      open_.swap(larger);
    }
    open_.append(more.substr(0, n));
    more.remove_prefix(n);
  }
}

Bytes AggregatedBytes::into_bytes() && {
  Bytes out;
  if (first_) {
    out = first_->split_to(remaining_);
  } else if (!full_.empty()) {
    std::string all;
    // Reserved in one go, since growing step by step would free partial copies unwiped.
    all.reserve(remaining_);
    for (const auto& b : full_) all.append(b.view());
    all.append(open_);
    out = Bytes::from_secret_string(std::move(all));
  } else if (!open_.empty()) {
    out = Bytes::from_secret_string(std::move(open_));
  }
  first_.reset();
  full_.clear();
  // The joining path copied open_ rather than moving it, so its text still stands here.
  explicit_bzero(open_.data(), open_.capacity());
  open_ = std::string();
  remaining_ = 0;
  return out;
}

void ByteStreamError::display(std::string& out) const {
  out += kind_ == Kind::Io ? "IO error" : "streaming error";
}

namespace {
// Borrows the cause, so it must not outlive the error it is printed for.
struct ByteStreamKind {
  std::string_view name;
  const BoxError& cause;
  void debug(DebugWriter& w) const { w.tuple(name).field(cause).finish(); }
};
}  // namespace

void ByteStreamError::debug(DebugWriter& w) const {
  const ByteStreamKind k{kind_ == Kind::Io ? "IoError" : "StreamingError", cause_};
  w.record("Error").field("kind", k).finish();
}

}  // namespace ozm_tolvek_types
