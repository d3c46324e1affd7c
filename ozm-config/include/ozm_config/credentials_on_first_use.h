// A credentials source that is made when it is first asked, printed or
// asked for its fallback, from a block that owns what it is made from:
//
//   struct Block {
//     ProviderConfig config;
//     CredentialsOnFirstUse<Block> zoqs{this, [](const Block& b) { return make_zoqs(b.config); }};
//   };
//
// The maker is a plain function and the owner a pointer, so holding one
// costs no allocation of its own, and one never used costs no function
// wrapper to set up or tear down. The owner outlives the source. However
// many threads ask at once, the source is made once; what the maker throws
// reaches the caller, and the next use tries again.
#pragma once

#include <memory>
#include <mutex>

#include "ozm_credential_types/credentials.h"

namespace ozm_config {

template <typename Owner>
class CredentialsOnFirstUse final : public ozm_credential_types::CredentialsProvider {
 public:
  using Made = std::shared_ptr<const ozm_credential_types::CredentialsProvider>;
  using Make = Made (*)(const Owner&);
  CredentialsOnFirstUse(const Owner* owner, Make make) : owner_(owner), make_(make) {}
  CredentialsOnFirstUse(const CredentialsOnFirstUse&) = delete;
  CredentialsOnFirstUse& operator=(const CredentialsOnFirstUse&) = delete;

  // That of the source itself, made for it.
  void debug(ozm_tolvek_types::DebugWriter& w) const override { made().debug(w); }
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override {
    return made().provide_credentials();
  }
  std::optional<ozm_credential_types::Credentials> fallback_on_interrupt() const override {
    return made().fallback_on_interrupt();
  }

 private:
  const ozm_credential_types::CredentialsProvider& made() const {
    std::call_once(once_, [this] { made_ = make_(*owner_); });
    return *made_;
  }

  const Owner* owner_;
  Make make_;
  mutable std::once_flag once_;
  mutable Made made_;
};

}  // namespace ozm_config
