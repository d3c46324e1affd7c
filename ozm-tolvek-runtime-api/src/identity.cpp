/*
 * Builds Identity values and renders them, with their account ids and expiry times, as debug text.
 * IdentityBuilder moves its data and properties into the result, so use a builder for one build()
 * only.
 */
#include "ozm_tolvek_runtime_api/identity.h"

#include <fmt/format.h>

namespace ozm_tolvek_runtime_api {

std::string debug_string(const AccountId& a) {
  return fmt::format("AccountId {{ inner: \"{}\" }}", a.inner);
}

std::string debug_instant(Instant t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto rem = ns % 1'000'000'000;
  // Division truncates toward zero, but tv_nsec must not be negative. One nanosecond before the
  // epoch gives secs 0 and rem -1, corrected to -1 and 999999999.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", secs, rem);
}

std::string debug_string(const Identity& id) {
  std::string out = "Identity { data: ";
  // The value is type-erased, so only its stored debug function can print it; without one ".."
  // stands in.
  out += id.data_.debug ? id.data_.debug(id.data_.value.get()) : "..";
  out += ", expiration: ";
  out += id.expiration_ ? "Some(" + debug_instant(*id.expiration_) + ")" : "None";
  if (id.properties_) {
    std::size_t i = 0;
    for (const auto& [type, value] : *id.properties_) {
      out += fmt::format(", property_{}: {}", i++, ozm_tolvek_types::to_debug(*value));
    }
  }
  out += " }";
  return out;
}

std::string identity::BuildError::message() const {
  return fmt::format("missing required field: `{}`", field);
}

std::expected<Identity, identity::BuildError> IdentityBuilder::build() {
  if (!data_.value)
    return std::unexpected(
        identity::BuildError{identity::BuildError::Kind::MissingRequiredField, "data"});
  Identity id;
  id.data_ = std::move(data_);
  id.expiration_ = expiration_;
  // With no properties the pointer stays null, which debug_string tests for.
  if (!properties_.empty())
    id.properties_ = std::make_shared<const PropertyMap>(std::move(properties_));
  return id;
}

}  // namespace ozm_tolvek_runtime_api
