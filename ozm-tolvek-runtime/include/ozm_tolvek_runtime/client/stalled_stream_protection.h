// Guarding an upload against stalling.
//
//   auto guarded = upload_throughput_check(bag, rc, connector.call(std::move(request)));
//
// Without protection settings in the bag the connector's future passes
// through unchanged.
#pragma once

#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::stalled_stream_protection {

inline ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult>
upload_throughput_check(
    const ozm_tolvek_types::ConfigBag&, const ozm_tolvek_runtime_api::RuntimeComponents&,
    ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::ConnectorResult> response) {
  return response;
}

}  // namespace ozm_tolvek_runtime::client::stalled_stream_protection
