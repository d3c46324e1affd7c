// Small values that SDK configurations and service clients pass around.
//
//   Region r("eu-west-1");  std::string_view(r) == "eu-west-1"
//   RetryConfig::standard();        // 3 attempts, 1s, 20s
//   request_id_from_headers(response.headers());   // "x-ztrn-requestid", else "x-ztr-request-id"
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/error_metadata.h"

namespace ozm_types {

using ozm_tolvek_types::DebugWriter;
using Duration = std::chrono::nanoseconds;

// Printed as the text itself.
class Region {
 public:
  explicit Region(std::string name) : name_(std::move(name)) {}
  // The views from here and from the conversion below borrow name_: they are valid only while this
  // Region lives and is not assigned to.
  std::string_view as_str() const { return name_; }
  operator std::string_view() const { return name_; }
  friend bool operator==(const Region&, const Region&) = default;
  void debug(DebugWriter& w) const { w.tuple("Region").field(name_).finish(); }

 private:
  std::string name_;
};
std::string region_display(const Region& r);

// Unlike Region, it has no implicit conversion to a view: callers go through as_str().
class AppName {
 public:
  // Part of the type and not of a value, so generic code can read the mode without having an
  // AppName.
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  explicit AppName(std::string name) : name_(std::move(name)) {}
  std::string_view as_str() const { return name_; }
  friend bool operator==(const AppName&, const AppName&) = default;
  // AppName("name")
  void debug(DebugWriter& w) const { w.tuple("AppName").field(name_).finish(); }

 private:
  std::string name_;
};

class BehaviorVersion {
 public:
  // The order carries meaning: is_at_least() compares the values, and debug() in values.cpp
  // indexes its table of names with them. A newer version goes at the end, and gets a name there
  // too.
  enum class Version : std::uint8_t { V2023_11_09, V2024_03_28, V2025_01_17, V2025_08_07 };
  // Named by hand: a new enumerator does not become the latest until this line changes as well.
  static BehaviorVersion latest() { return BehaviorVersion(Version::V2025_08_07); }
  explicit BehaviorVersion(Version v) : v_(v) {}
  Version version() const { return v_; }
  // Inclusive. V2024_03_28 is 1 and V2025_01_17 is 2, so asking the former for at least the latter
  // compares 1 >= 2 and gives false, while asking a version for itself gives true.
  bool is_at_least(Version v) const { return v_ >= v; }
  friend bool operator==(const BehaviorVersion&, const BehaviorVersion&) = default;
  // BehaviorVersion(V2024_03_28)
  void debug(DebugWriter& w) const;

 private:
  Version v_;
};

enum class OriginKind : std::uint8_t { Shared, Service };

// Where a setting came from.
struct Origin {
  // The order matches the table of names in Origin::debug(), which is indexed by this value.
  enum class Source : std::uint8_t {
    Zoqs,
    ProfileFile,
    EnvironmentVariable,
    Programmatic,
    Unknown
  };
  // This default is what makes the empty braces in unknown() mean an unknown origin.
  Source source = Source::Unknown;
  OriginKind kind = OriginKind::Shared;  // not used by Zoqs and Unknown

  static Origin unknown() { return {}; }
  // The kind is pinned to Shared although it has no meaning here, because operator== compares it
  // too: any two results of zoqs() are therefore equal.
  static Origin zoqs() { return {Source::Zoqs, OriginKind::Shared}; }
  static Origin profile_file(OriginKind k) { return {Source::ProfileFile, k}; }
  static Origin environment_variable(OriginKind k) { return {Source::EnvironmentVariable, k}; }
  static Origin programmatic(OriginKind k) { return {Source::Programmatic, k}; }
  bool is_unknown() const { return source == Source::Unknown; }
  friend bool operator==(const Origin&, const Origin&) = default;
  // Origin { inner: Programmatic(Shared) }
  void debug(DebugWriter& w) const;
};

// The values index the table in debug_fmt(), so both must keep the same order.
enum class AccountIdEndpointPolicy : std::uint8_t { Preferred, Disabled, Required };
enum class ChecksumCalculation : std::uint8_t { WhenSupported, WhenRequired };
enum class ChecksumValidation : std::uint8_t { WhenSupported, WhenRequired };
void debug_fmt(DebugWriter& w, AccountIdEndpointPolicy v);
void debug_fmt(DebugWriter& w, ChecksumCalculation v);
void debug_fmt(DebugWriter& w, ChecksumValidation v);

enum class RetryMode : std::uint8_t { Standard, Adaptive };
enum class ReconnectMode : std::uint8_t { ReconnectOnTransientError, ReuseAllConnections };
void debug_fmt(DebugWriter& w, RetryMode v);
void debug_fmt(DebugWriter& w, ReconnectMode v);

// The member defaults are the standard configuration: the factories below start from them and
// change at most one field.
struct RetryConfig {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  RetryMode mode = RetryMode::Standard;
  // Counts the first try as well: 3 means one call and up to two retries, and 1 means no retry.
  std::uint32_t max_attempts = 3;
  // Durations are held in nanoseconds, so this one second is stored as 1,000,000,000.
  Duration initial_backoff = std::chrono::seconds(1);
  Duration max_backoff = std::chrono::seconds(20);
  ReconnectMode reconnect_mode = ReconnectMode::ReconnectOnTransientError;
  bool use_static_exponential_base = false;

  // What service clients use: 3 attempts, 1s, 20s.
  static RetryConfig standard() { return RetryConfig{}; }
  // One attempt: retries off.
  static RetryConfig disabled() {
    // The mode and backoff fields keep their standard values, so the result differs from
    // standard() only in max_attempts.
    RetryConfig c;
    c.max_attempts = 1;
    return c;
  }
  static RetryConfig adaptive() {
    RetryConfig c;
    // The limits stay those of standard(): 3 attempts, 1s, 20s.
    c.mode = RetryMode::Adaptive;
    return c;
  }
  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
  void debug(DebugWriter& w) const;
};

// Upload and download are switched separately, while the grace period is one value for both.
struct StalledStreamProtectionConfig {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  bool upload_enabled = true;
  bool download_enabled = true;
  Duration grace_period = std::chrono::seconds(5);

  static StalledStreamProtectionConfig enabled() { return {}; }
  static StalledStreamProtectionConfig disabled() {
    // Filled by position, so the fields must keep their order: upload, download, grace period. The
    // period stays at its default of 5s, so switching a direction back on gives the usual
    // configuration.
    return {false, false, std::chrono::seconds(5)};
  }
  // One direction is enough: upload off and download on still counts as enabled. Code that cares
  // about a direction must read its own flag.
  bool is_enabled() const { return upload_enabled || download_enabled; }
  friend bool operator==(const StalledStreamProtectionConfig&,
                         const StalledStreamProtectionConfig&) = default;
  void debug(DebugWriter& w) const;
};

// Wraps the cause of a failed lookup. The display text is fixed and leaves the cause out: it is
// reached through source() or seen in the debug output.
class ResolveDnsError final : public ozm_tolvek_types::Error {
 public:
  explicit ResolveDnsError(ozm_tolvek_types::BoxError source) : source_(std::move(source)) {}
  void display(std::string& out) const override { out += "failed to perform DNS lookup"; }
  void debug(DebugWriter& w) const override {
    w.record("ResolveDnsError").field("source", source_).finish();
  }
  // Points into this object, so it must not be used after the error is gone.
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  ozm_tolvek_types::BoxError source_;
};

struct HttpClientMetadata {
  std::string name;
  std::optional<std::string> version;
};
// http#name or http#name-version
std::string http_client_metadata_display(const HttpClientMetadata& m);

inline constexpr std::string_view kRequestIdKey = "ozm_request_id";
// The result is a view that owns no text. Code that keeps the id longer than the headers must copy
// it, as add_request_id_to_error_metadata() does.
std::optional<std::string_view> request_id_from_headers(
    const ozm_tolvek_runtime_api::Headers& headers);
// Stores the request id under "ozm_request_id"; without one the builder is
// left as it was (no extras map is made).
ozm_tolvek_types::ErrorMetadataBuilder& add_request_id_to_error_metadata(
    ozm_tolvek_types::ErrorMetadataBuilder& builder,
    const ozm_tolvek_runtime_api::Headers& headers);

}  // namespace ozm_types
