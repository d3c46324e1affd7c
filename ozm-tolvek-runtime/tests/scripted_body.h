// A streaming body a test feeds by hand: chunks, an error or the end, and
// pending in between, with a record of how often it was polled.
//
//   auto feed = std::make_shared<BodyFeed>();
//   SdkBody body = feed->body();          // shares `feed`
//   feed->push("abc");                    // wakes a pending reader
//   feed->finish();
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ozm_tolvek_types/body.h"

namespace body_kit {

struct BodyFeed : std::enable_shared_from_this<BodyFeed> {
  struct Item {
    enum class Kind { Chunk, Error, End } kind = Kind::Chunk;
    std::string text;
  };
  std::deque<Item> items;
  int polls = 0;
  // Answers its end of stream as soon as the end item is next in line.
  bool reports_end_early = false;
  ozm_tolvek_types::Waker waker;

  void push(std::string chunk) { add({Item::Kind::Chunk, std::move(chunk)}); }
  void fail(std::string text) { add({Item::Kind::Error, std::move(text)}); }
  void finish() { add({Item::Kind::End, {}}); }

  ozm_tolvek_types::SdkBody body();

 private:
  void add(Item i) {
    items.push_back(std::move(i));
    auto w = std::exchange(waker, ozm_tolvek_types::Waker{});
    w.wake();
  }
};

class FedBody final : public ozm_tolvek_types::StreamingBody {
 public:
  explicit FedBody(std::shared_ptr<BodyFeed> f) : f_(std::move(f)) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker& w) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    ++f_->polls;
    if (f_->items.empty()) {
      f_->waker = w;
      return P::pending();
    }
    auto item = f_->items.front();
    if (item.kind == BodyFeed::Item::Kind::End) return P::ready(std::nullopt);
    f_->items.pop_front();
    if (item.kind == BodyFeed::Item::Kind::Error)
      return P::ready(ozm_tolvek_types::BodyData(
          std::unexpected(ozm_tolvek_types::BoxError::text(std::move(item.text)))));
    return P::ready(ozm_tolvek_types::BodyData(ozm_tolvek_types::Bytes::copy_from(item.text)));
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
  bool is_end_stream() const override {
    return f_->reports_end_early && !f_->items.empty() &&
           f_->items.front().kind == BodyFeed::Item::Kind::End;
  }

 private:
  std::shared_ptr<BodyFeed> f_;
};

inline ozm_tolvek_types::SdkBody BodyFeed::body() {
  return ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<FedBody>(shared_from_this()));
}

}  // namespace body_kit
