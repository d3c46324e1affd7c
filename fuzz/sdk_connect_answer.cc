// A proxy's answer to CONNECT, fed in pieces as reads would bring it: the
// judgement never stops, an open tunnel's head ends with an empty line
// inside the data, and once judged, more data changes nothing.
//
// Input: the answer's bytes; the first byte picks the size of each read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ozm_tolvek_http_client/client/tunnel.h"

namespace tunnel = ozm_tolvek_http_client::client::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string buffered;
  using S = tunnel::ConnectAnswer::State;
  for (std::size_t at = 0; at < in.size(); at += step) {
    buffered.append(in.substr(at, step));
    auto a = tunnel::judge_connect_answer(buffered);
    if (a.state == S::NeedMore) {
      if (buffered.size() >= tunnel::kMaxConnectAnswer) std::abort();
      continue;
    }
    if (a.state == S::Open &&
        (a.head_size > buffered.size() || buffered.substr(a.head_size - 4, 4) != "\r\n\r\n"))
      std::abort();
    auto later = tunnel::judge_connect_answer(buffered + "more");
    if (later.state != a.state || later.head_size != a.head_size) std::abort();
    break;
  }
  return 0;
}
