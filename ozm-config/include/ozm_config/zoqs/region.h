// The region of this virtual machine, asked of the instance-metadata
// service. Every problem ends as no region and a log line, so a region
// chain can go on.
//
//   ZoqsRegionProvider p = zoqs_region_provider(provider_config);
//   std::optional<Region> r = co_await std::move(p.region()).future();
#pragma once

#include <memory>
#include <optional>

#include "ozm_config/provider_config.h"
#include "ozm_config/region.h"
#include "ozm_config/zoqs/client.h"

namespace ozm_config::zoqs {

inline constexpr std::string_view kRegionPath = "/latest/meta-data/placement/region";

// The lookup behind the provider: the disabled switch, then one GET whose
// whole body is the region name, untrimmed.
class ZoqsClientRegionLookup final : public ZoqsRegionLookup {
 public:
  ZoqsClientRegionLookup(ZoqsClient client, ozm_types::Env env)
      : client_(std::move(client)), env_(std::move(env)) {}
  ozm_tolvek_async::Future<std::optional<ozm_types::Region>> load_region() const override;

 private:
  ZoqsClient client_;
  ozm_types::Env env_;
};

// With the given client, or one built from `config` (the default one when
// there is none); the switch is read from the configuration's environment.
ZoqsRegionProvider zoqs_region_provider(std::optional<ProviderConfig> config,
                                        std::optional<ZoqsClient> client = std::nullopt);

}  // namespace ozm_config::zoqs
