// One call of a connector, read to its end: the answer (or the connector's
// error) with its whole body, for tests that look at both.
//
//   auto reply = run(exchange(connector, request));
//   ASSERT_TRUE(reply.response) << chain(reply.response.error());
//   EXPECT_EQ(reply.body, "hello");
#pragma once

#include <expected>
#include <string>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/error.h"

namespace testsupport {

struct Reply {
  std::expected<ozm_tolvek_runtime_api::Response, ozm_tolvek_runtime_api::ConnectorError> response =
      std::unexpected(ozm_tolvek_runtime_api::ConnectorError::other(
          ozm_tolvek_types::BoxError::text("not run"), std::nullopt));
  std::string body;
};

inline ozm_tolvek_async::Future<Reply> exchange(ozm_tolvek_runtime_api::SharedHttpConnector c,
                                                ozm_tolvek_runtime_api::Request req) {
  auto n = c.call(std::move(req));
  auto r = co_await std::move(n).future();
  Reply out;
  if (r) {
    auto reading = ozm_tolvek_async::read_to_end(r->body.take());
    auto all = co_await std::move(reading);
    if (all) out.body = std::string(all->data(), all->size());
  }
  out.response = std::move(r);
  co_return out;
}

// The error with every source behind it, for a test's failure message.
inline std::string chain(const ozm_tolvek_runtime_api::ConnectorError& e) {
  return ozm_tolvek_types::error_with_sources(e);
}

}  // namespace testsupport
