#include "ozm_sdk_sso/errors.h"

#include "ozm_sdk_common/operation_error.h"

namespace ozm_sdk_sso {

const ErrorMetadata& GetRoleCredentialsError::meta() const {
  return ozm_sdk_common::error_kind_meta(kind_);
}

std::optional<std::string_view> GetRoleCredentialsError::code() const {
  const auto& m = meta();
  if (!m.code) return std::nullopt;
  return std::string_view(*m.code);
}

void GetRoleCredentialsError::display(std::string& out) const {
  ozm_sdk_common::error_kind_display(kind_, out);
}

void GetRoleCredentialsError::debug(DebugWriter& w) const {
  ozm_sdk_common::error_kind_debug(kind_, w);
}

const ozm_tolvek_types::Error* GetRoleCredentialsError::source() const {
  return ozm_sdk_common::error_kind_source(kind_);
}

GetRoleCredentialsError parse_get_role_credentials_error(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  auto start = ozm_sdk_common::start_error_mapping(body, headers);
  if (!start) return GetRoleCredentialsError(std::move(start.error()));
  return ozm_sdk_common::modeled_error<GetRoleCredentialsError>(
      *start, body, [](std::string_view b, auto& r) {
        return ozm_sdk_common::read_exception_json(b, {{"message", &r.message}});
      });
}

}  // namespace ozm_sdk_sso
