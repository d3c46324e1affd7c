// Reading an `SdkBody` from a coroutine: its polls are driven with a waker
// that resumes the awaiting coroutine.
//
//   BodyData chunk = co_await next_data(body);          // nullopt at the end
//   std::expected<Bytes, BoxError> all = co_await read_to_end(std::move(body));
//   auto capped = co_await read_to_end(std::move(body), 1 << 20, "body over 1 MiB");
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/body.h"

namespace ozm_tolvek_async {

// The next data poll's answer, waiting while the body is pending.
Future<ozm_tolvek_types::BodyData> next_data(ozm_tolvek_types::SdkBody& body);
// Every chunk, in one buffer (a share of the chunk when there is only one).
Future<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> read_to_end(
    ozm_tolvek_types::SdkBody body);
// The same, failing with the text `too_large` (a literal: it must outlive the
// read) as soon as the chunks come to more than `limit` bytes.
Future<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> read_to_end(
    ozm_tolvek_types::SdkBody body, std::size_t limit, std::string_view too_large);

}  // namespace ozm_tolvek_async
