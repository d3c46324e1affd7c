// A streamed request body in pieces of chosen sizes, and what a server
// that reports the chunks it got answers for it.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ozm_tolvek_types/body.h"

namespace pieces {

// A body of the given pieces, one per poll, that knows it has ended once
// the last is taken, unless `says_end` is false.
class Pieces final : public ozm_tolvek_types::StreamingBody {
 public:
  Pieces(std::vector<std::string> pieces, bool says_end)
      : left_(pieces.begin(), pieces.end()), says_end_(says_end) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
      const ozm_tolvek_types::Waker&) override {
    using P = ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>;
    if (left_.empty()) return P::ready(std::nullopt);
    auto piece = ozm_tolvek_types::Bytes::copy_from(left_.front());
    left_.pop_front();
    return P::ready(ozm_tolvek_types::BodyData(std::move(piece)));
  }
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
      const ozm_tolvek_types::Waker&) override {
    return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
  }
  bool is_end_stream() const override { return says_end_ && left_.empty(); }

 private:
  std::deque<std::string> left_;
  bool says_end_;
};

inline std::string joined(const std::vector<std::string>& pieces, std::string sep = "") {
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : sep) + p;
  return out;
}

inline std::vector<std::string> test_pieces() {
  return {"a", "hello", std::string(4096, 'x'), std::string(20000, 'y'), "z"};
}

inline std::string sizes_and_body(const std::vector<std::string>& pieces) {
  std::vector<std::string> sizes;
  for (const auto& p : pieces) sizes.push_back(std::to_string(p.size()));
  return joined(sizes, ",") + " " + joined(pieces);
}

}  // namespace pieces
