#include "credentials.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_info.h"
#include "framework/json_wipe.h"
#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "utils/strict_json.h"
#include "utils/validation.h"

namespace vorn {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

UtcTime UtcTime::from(system_clock::time_point t) {
  auto whole = floor<std::chrono::seconds>(t);
  return UtcTime{time_point_cast<std::chrono::seconds>(whole),
                 static_cast<std::uint32_t>(duration_cast<nanoseconds>(t - whole).count())};
}

std::string format_rfc3339(UtcTime t) {
  auto day = floor<days>(t.seconds);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{t.seconds - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  long long ns = t.nanos;
  if (ns != 0) {
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += 'Z';
  return out;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
  auto bad = [&] { return std::unexpected(fmt::format("invalid RFC 3339 date-time: \"{}\"", s)); };
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    int count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (count < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++count;
      }
      ++i;
    }
    if (i == start) return bad();
    for (; count < 9; ++count) ns *= 10;
  }
  minutes offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = hours{oh} + minutes{om};
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - offset;
  int utc_year = static_cast<int>(year_month_day{floor<days>(whole)}.year());
  if (utc_year < 0 || utc_year > 9999) return bad();
  return UtcTime{whole, static_cast<std::uint32_t>(ns)};
}

namespace {

// The JSON form of a UTF-8 string as the JSON library writes it: quotes,
// backslashes and control bytes escaped, everything else as it is.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 2;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      n += 2;
    else if (c < 0x20)
      n += 6;
    else
      n += 1;
  }
  return n;
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(u, sizeof u);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string credential_process_json(const CredentialProcessOutput& r) {
  const std::string_view akid = r.AccessKeyId.expose_secret();
  const std::string_view secret = r.SecretAccessKey.expose_secret();
  const std::string_view token = r.SessionToken.expose_secret();
  if (platform::is_utf8(akid) && platform::is_utf8(secret) && platform::is_utf8(token)) {
    // Written in place, into one buffer sized first, so no copy of a
    // secret is left behind in memory that was let go.
    const std::string expiration = format_rfc3339(r.Expiration);
    const std::string version = std::to_string(r.Version);
    std::string out;
    out.reserve(96 + version.size() + escaped_size(akid) + escaped_size(secret) +
                escaped_size(token) + escaped_size(expiration));
    out += "{\"Version\":";
    out += version;
    out += ",\"AccessKeyId\":";
    append_escaped(out, akid);
    out += ",\"SecretAccessKey\":";
    append_escaped(out, secret);
    out += ",\"SessionToken\":";
    append_escaped(out, token);
    out += ",\"Expiration\":";
    append_escaped(out, expiration);
    out += '}';
    return out;
  }
  // Bytes that are not UTF-8 are replaced as the JSON library does it.
  nlohmann::ordered_json j;
  j["Version"] = r.Version;
  j["AccessKeyId"] = r.AccessKeyId.expose_secret();
  j["SecretAccessKey"] = r.SecretAccessKey.expose_secret();
  j["SessionToken"] = r.SessionToken.expose_secret();
  j["Expiration"] = format_rfc3339(r.Expiration);
  std::string out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The JSON value holds copies of the secrets.
  framework::wipe_strings(j);
  return out;
}

std::expected<CredentialProcessOutput, std::string> read_credentials_record(std::string_view text) {
  auto parsed = parse_strict_json(text, [](const JsonKeyPath& path) { return path.empty(); });
  if (!parsed) return std::unexpected(parsed.error());
  nlohmann::json& j = *parsed;
  if (!j.is_object()) {
    std::string error =
        fmt::format("invalid type: {}, expected struct CredentialProcessOutput", json_type_text(j));
    framework::wipe_strings(j);
    return std::unexpected(std::move(error));
  }
  CredentialProcessOutput r;
  auto finish = [&](std::string e) -> std::expected<CredentialProcessOutput, std::string> {
    framework::wipe_strings(j);
    return std::unexpected(std::move(e));
  };
  auto version = j.find("Version");
  if (version == j.end()) return finish("missing field `Version`");
  if (!version->is_number_integer() || version->get<long long>() < 0 ||
      version->get<long long>() > 255)
    return finish(
        fmt::format("invalid value: {}, expected u8 at `Version`", json_type_text(*version)));
  r.Version = static_cast<std::uint8_t>(version->get<long long>());
  for (auto [key, field] :
       {std::pair{"AccessKeyId", &r.AccessKeyId}, std::pair{"SecretAccessKey", &r.SecretAccessKey},
        std::pair{"SessionToken", &r.SessionToken}}) {
    auto it = j.find(key);
    if (it == j.end()) return finish(fmt::format("missing field `{}`", key));
    if (!it->is_string())
      return finish(
          fmt::format("invalid type: {}, expected a string at `{}`", json_type_text(*it), key));
    *field = ozm_credential_types::Secret(it->get_ref<const std::string&>());
  }
  auto exp = j.find("Expiration");
  if (exp == j.end()) return finish("missing field `Expiration`");
  if (!exp->is_string())
    return finish(
        fmt::format("invalid type: {}, expected a string at `Expiration`", json_type_text(*exp)));
  auto t = parse_rfc3339(exp->get<std::string>());
  if (!t) return finish(t.error());
  r.Expiration = *t;
  framework::wipe_strings(j);
  return r;
}

std::optional<fs::path> local_data_dir() {
  auto local = platform::local_app_data();
  if (!local) return std::nullopt;
  return *local / std::string(kAppIdentifier);
}

std::expected<fs::path, std::error_code> ensure_local_data_dir() {
  auto dir = local_data_dir();
  if (!dir) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec);
  // Only when it differs: a credential_process call would otherwise dirty
  // the folder's inode on every request of the cloud's tools.
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || (st.st_mode & 07777) != 0700)
    if (::chmod(dir->c_str(), 0700) != 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  return *dir;
}

fs::path credentials_file_path(const fs::path& dir, std::string_view profile) {
  return dir / fmt::format("credentials_{}.json", profile);
}

std::expected<void, std::error_code> write_credentials_file(const fs::path& dir,
                                                            std::string_view profile,
                                                            const CredentialProcessOutput& record) {
  if (!is_valid_profile_name(profile))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  fs::path path = credentials_file_path(dir, profile);
  // An older file with looser bits would hand them on to the new contents.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
    if (::chmod(path.c_str(), 0600) != 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string text = credential_process_json(record);
  // Locked so that two writers of one profile end with one whole record.
  auto r = platform::write_file_locked(path, text, fs::perms(0600));
  platform::wipe(text);
  return r;
}

void remove_credentials_file(const fs::path& dir, std::string_view profile) {
  if (!is_valid_profile_name(profile)) return;
  fs::path path = credentials_file_path(dir, profile);
  std::error_code ec;
  fs::remove(path, ec);
  // A writer killed halfway leaves a whole record in its temporary file.
  platform::remove_temporary_files(path);
}

void remove_credentials_files(const fs::path& dir, const std::set<std::string>& profiles) {
  for (const auto& p : profiles) remove_credentials_file(dir, p);
}

}  // namespace vorn
