/*
 * Asks ZOQS for the region and hands it on as an optional value. A disabled service and a failed
 * request both end in nullopt, so callers learn the reason from the log alone: Debug for the
 * first, Warn for the second.
 */
#include "ozm_config/zoqs/region.h"

#include "ozm_config/zoqs/credentials.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::zoqs {

namespace ev = ozm_tolvek_types;

namespace {

// Client and environment are taken by value, so the running coroutine does not refer back to the
// lookup object that started it.
ozm_tolvek_async::Future<std::optional<ozm_types::Region>> lookup(ZoqsClient client,
                                                                  ozm_types::Env env) {
  if (zoqs_disabled(env)) {
    ev::event(ev::Level::Debug, kZoqsRegionTarget,
              "not using ZOQS to load region, ZOQS is disabled");
    co_return std::nullopt;
  }
  auto asking = client.get(std::string(kRegionPath));
  auto r = co_await std::move(asking);
  if (!r) {
    ev::event(ev::Level::Warn, kZoqsRegionTarget, "failed to load region from ZOQS",
              ev::field("err", ev::ErrorContext{r.error()}));
    co_return std::nullopt;
  }
  ev::event(ev::Level::Debug, kZoqsRegionTarget, "loaded region from ZOQS",
            ev::field("region", ev::Verbatim{r->as_str()}));
  co_return ozm_types::Region(std::move(*r).into_string());
}

}  // namespace

ozm_tolvek_async::Future<std::optional<ozm_types::Region>> ZoqsClientRegionLookup::load_region()
    const {
  return lookup(client_, env_);
}

ZoqsRegionProvider zoqs_region_provider(std::optional<ProviderConfig> config,
                                        std::optional<ZoqsClient> client) {
  ProviderConfig c = config ? std::move(*config) : new_default_provider_config();
  // The config is passed without a move because its environment is still needed twice below, for
  // the lookup and for the provider.
  ZoqsClient used = client ? std::move(*client) : ZoqsClientBuilder{}.configure(c).build();
  return ZoqsRegionProvider(std::make_shared<const ZoqsClientRegionLookup>(std::move(used), c.env),
                            c.env);
}

}  // namespace ozm_config::zoqs
