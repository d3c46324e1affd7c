/*
 * Describes a connection and lets its holder mark it as unfit for reuse. The builder joins the
 * addresses and proxy flag with a poison callback, which `poison` runs after logging. A capture
 * slot holds a loader that yields such metadata on demand; its mutex guards both replacing and
 * running the loader.
 */
#include "ozm_tolvek_runtime_api/client/connection.h"

#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

namespace {
constexpr std::string_view kTarget = "ozm_tolvek_runtime_api::client::connection";
}

void SocketAddr::debug(DebugWriter& w) const {
  // A colon marks IPv6, bracketed to set the port apart: "::1" with port 80 prints as [::1]:80.
  if (ip.find(':') != std::string::npos)
    w.raw("[").raw(ip).raw("]");
  else
    w.raw(ip);
  w.raw(":").raw(std::to_string(port));
}

void ConnectionMetadata::poison() const {
  ozm_tolvek_types::event(
      ozm_tolvek_types::Level::Info, kTarget,
      "Connection encountered an issue and should not be re-used. Marking it for closure",
      ozm_tolvek_types::field(
          "see_for_more_info",
          ozm_tolvek_types::Verbatim{"https://docs.morvane.cloud/sdk/connection-poisoning"}));
  (*poison_)();
}

void ConnectionMetadata::debug(DebugWriter& w) const {
  w.record("TolvekConnection")
      .field("is_proxied", is_proxied_)
      .field("remote_addr", remote_)
      .field("local_addr", local_)
      .finish();
}

// Proxy flag and callback must be set, since `poison` calls the callback unchecked. Fields are
// copied, so the builder keeps its values.
ConnectionMetadata ConnectionMetadataBuilder::build() {
  ozm_tolvek_types::invariant_if(!proxied_, "is_proxied should be set for ConnectionMetadata");
  ozm_tolvek_types::invariant_if(!poison_, "poison_fn should be set for ConnectionMetadata");
  ConnectionMetadata m;
  m.is_proxied_ = *proxied_;
  m.remote_ = remote_;
  m.local_ = local_;
  m.poison_ = poison_;
  return m;
}

void CaptureTolvekConnection::set_loader(Loader loader) {
  // Declared before the lock so that it is destroyed after the unlock: the old loader's captures
  // are then released without the mutex held.
  std::optional<Loader> old;
  std::lock_guard lock(slot_->mutex);
  old = std::exchange(slot_->loader, std::move(loader));
}

std::optional<ConnectionMetadata> CaptureTolvekConnection::get() const {
  std::lock_guard lock(slot_->mutex);
  // Runs under the mutex, so a loader must not call back into this slot.
  if (slot_->loader) return (*slot_->loader)();
  ozm_tolvek_types::event(ozm_tolvek_types::Level::Debug, kTarget,
                          "no loader was set on the CaptureTolvekConnection");
  return std::nullopt;
}

std::function<void()> connection_poisoning_poison_fn(
    std::shared_ptr<const PooledConnectionCapture> capture) {
  return [capture = std::move(capture)] {
    if (capture->poison()) return;
    // Logged under the connector's own target: the pool is the connector's.
    ozm_tolvek_types::event(ozm_tolvek_types::Level::Trace, "ozm_tolvek_http_client::client",
                            "no connection existed to poison");
  };
}

}  // namespace ozm_tolvek_runtime_api
