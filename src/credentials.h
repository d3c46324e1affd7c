// The stored sign-in credentials of a profile, in the exact form a
// `credential_process` program prints.
//
//   auto dir = vorn::local_data_dir();                         // $XDG_DATA_HOME/<id>
//   auto rec = vorn::read_credentials_record(text);            // strict reader
//   std::puts(vorn::credential_process_json(*rec).c_str());    // {"Version":1,...}
//   vorn::write_credentials_file(*dir, "alpha", *rec);         // 0600, atomic
//
// The record keeps its key, secret and token as secrets: wiped when it goes,
// never printed by a debug form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <ozm_credential_types/secret.h>

namespace vorn {

// An instant in UTC to the nanosecond, for years 0000 to 9999 (beyond the
// range of a 64-bit nanosecond count).
struct UtcTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  bool operator==(const UtcTime&) const = default;
  // By the count: the fuzzers' libc++ 16 has no <=> of time points.
  std::strong_ordering operator<=>(const UtcTime& o) const {
    if (auto c = seconds.time_since_epoch().count() <=> o.seconds.time_since_epoch().count();
        c != 0)
      return c;
    return nanos <=> o.nanos;
  }
  static UtcTime from(std::chrono::system_clock::time_point t);
  static UtcTime now() { return from(std::chrono::system_clock::now()); }
};

struct CredentialProcessOutput {
  std::uint8_t Version = 1;
  ozm_credential_types::Secret AccessKeyId;
  ozm_credential_types::Secret SecretAccessKey;
  ozm_credential_types::Secret SessionToken;
  UtcTime Expiration{};
};

// RFC 3339 in UTC: "2030-01-02T03:04:05Z", with ".120", ".123456" or
// ".000000005" only when the sub-second part is not zero.
std::string format_rfc3339(UtcTime t);
// Accepts "Z" or a numeric offset (converted to UTC) and up to nine
// fraction digits; years 0000 to 9999.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// One compact object: {"Version":1,"AccessKeyId":"...","SecretAccessKey":"...",
// "SessionToken":"...","Expiration":"..."}, no line end.
std::string credential_process_json(const CredentialProcessOutput& record);
// Exactly one object (blanks around it allowed); the five keys required,
// none repeated, others ignored; Version 0 to 255.
std::expected<CredentialProcessOutput, std::string> read_credentials_record(std::string_view text);

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier;
// CONFIG_DIR_OVERRIDE does not move it.
std::optional<std::filesystem::path> local_data_dir();
// Creates the local data folder and makes it private to the user (0700).
std::expected<std::filesystem::path, std::error_code> ensure_local_data_dir();
std::filesystem::path credentials_file_path(const std::filesystem::path& dir,
                                            std::string_view profile);

// Writes the record atomically with mode 0600; refuses a name that fails the
// profile-name rule (errc::invalid_argument).
std::expected<void, std::error_code> write_credentials_file(const std::filesystem::path& dir,
                                                            std::string_view profile,
                                                            const CredentialProcessOutput& record);
// Deletes one profile's file; failures are ignored. Invalid names are passed over.
void remove_credentials_file(const std::filesystem::path& dir, std::string_view profile);
void remove_credentials_files(const std::filesystem::path& dir,
                              const std::set<std::string>& profiles);

}  // namespace vorn
