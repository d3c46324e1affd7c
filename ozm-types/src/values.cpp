/*
 * Turns the small configuration values into text and finds the request id of a response. Enum
 * names come from tables indexed by the enum's value or from a two-way choice, so these functions
 * must change together with the enums in the header. The request id is looked up in the headers in
 * one function, and another copies it into error metadata.
 */
#include "ozm_types/values.h"

namespace ozm_types {

std::string region_display(const Region& r) {
  return std::string(r.as_str());
}

void BehaviorVersion::debug(DebugWriter& w) const {
  static constexpr std::string_view names[] = {"V2023_11_09", "V2024_03_28", "V2025_01_17",
                                               "V2025_08_07"};
  // The value is used as an index: V2025_01_17 is 2 and picks the third name.
  w.raw("BehaviorVersion(").raw(names[static_cast<int>(v_)]).raw(")");
}

void Origin::debug(DebugWriter& w) const {
  static constexpr std::string_view sources[] = {"Zoqs", "ProfileFile", "EnvironmentVariable",
                                                 "Programmatic", "Unknown"};
  w.raw("Origin { inner: ").raw(sources[static_cast<int>(source)]);
  // The kind is printed only where it means something: profile_file(OriginKind::Service) gives
  // "Origin { inner: ProfileFile(Service) }", and zoqs() gives "Origin { inner: Zoqs }".
  if (source != Source::Zoqs && source != Source::Unknown)
    w.raw(kind == OriginKind::Shared ? "(Shared)" : "(Service)");
  w.raw(" }");
}

void debug_fmt(DebugWriter& w, AccountIdEndpointPolicy v) {
  static constexpr std::string_view names[] = {"Preferred", "Disabled", "Required"};
  w.raw(names[static_cast<int>(v)]);
}
// Whatever is not WhenSupported prints as WhenRequired, so a third enumerator would need its own
// case. The other two-way overloads below work the same way.
void debug_fmt(DebugWriter& w, ChecksumCalculation v) {
  w.raw(v == ChecksumCalculation::WhenSupported ? "WhenSupported" : "WhenRequired");
}
void debug_fmt(DebugWriter& w, ChecksumValidation v) {
  w.raw(v == ChecksumValidation::WhenSupported ? "WhenSupported" : "WhenRequired");
}
void debug_fmt(DebugWriter& w, RetryMode v) {
  w.raw(v == RetryMode::Standard ? "Standard" : "Adaptive");
}
void debug_fmt(DebugWriter& w, ReconnectMode v) {
  w.raw(v == ReconnectMode::ReconnectOnTransientError ? "ReconnectOnTransientError"
                                                      : "ReuseAllConnections");
}

void RetryConfig::debug(DebugWriter& w) const {
  w.record("RetryConfig")
      .field("mode", mode)
      .field("max_attempts", max_attempts)
      .field("initial_backoff", initial_backoff)
      .field("max_backoff", max_backoff)
      .field("reconnect_mode", reconnect_mode)
      .field("use_static_exponential_base", use_static_exponential_base)
      .finish();
}

void StalledStreamProtectionConfig::debug(DebugWriter& w) const {
  w.record("StalledStreamProtectionConfig")
      .field("upload_enabled", upload_enabled)
      .field("download_enabled", download_enabled)
      .field("grace_period", grace_period)
      .finish();
}

std::string http_client_metadata_display(const HttpClientMetadata& m) {
  std::string out = "http#" + m.name;
  // Tests whether a version is set, not whether it has text: "foo" with "1.2" gives
  // "http#foo-1.2", and with an empty version "http#foo-".
  if (m.version) out += "-" + *m.version;
  return out;
}

std::optional<std::string_view> request_id_from_headers(
    const ozm_tolvek_runtime_api::Headers& headers) {
  // The order decides: when both headers are present, this one wins and the second is not looked
  // at.
  if (auto v = headers.get("x-ztrn-requestid")) return v;
  return headers.get("x-ztr-request-id");
}

ozm_tolvek_types::ErrorMetadataBuilder& add_request_id_to_error_metadata(
    ozm_tolvek_types::ErrorMetadataBuilder& builder,
    const ozm_tolvek_runtime_api::Headers& headers) {
  // The id is copied into a string of its own, so the metadata does not depend on the headers
  // staying alive.
  if (auto id = request_id_from_headers(headers)) builder.custom(kRequestIdKey, std::string(*id));
  return builder;
}

}  // namespace ozm_types
