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
// wrapper to set up or tear down. The owner outlives the source.
#pragma once

#include <memory>

#include "ozm_config/on_first_use.h"
#include "ozm_credential_types/credentials.h"

namespace ozm_config {

template <typename Owner>
class CredentialsOnFirstUse final : public ozm_credential_types::CredentialsProvider {
 public:
  using Made = std::shared_ptr<const ozm_credential_types::CredentialsProvider>;
  using Make = Made (*)(const Owner&);
  CredentialsOnFirstUse(const Owner* owner, Make make) : made_(Maker{owner, make}) {}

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
  struct Maker {
    const Owner* owner = nullptr;
    Make make = nullptr;
    Made operator()() const { return make(*owner); }
  };
  const ozm_credential_types::CredentialsProvider& made() const { return *made_.get(); }

  mutable OnFirstUse<Made, Maker> made_;
};

}  // namespace ozm_config
