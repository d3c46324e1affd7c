// Any bytes as what a credential helper left behind: the first byte is its
// exit (0 a clean exit, below 0x80 an exit code, else a signal), the next two
// the length of its standard error, which follows; the rest is its standard
// output. The reader never stops, a failed helper's error holds at most the
// first 4 KiB of its standard error and never a part of a character, and an
// accepted record written again reads back to the same credentials.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../ozm-config/src/process_output.h"
#include "check.h"
#include "ozm_config/credential_process.h"
#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/utf8.h"

namespace {

using namespace ozm_config;
using ozm_credential_types::CredentialFeature;

std::string message_of(const ozm_credential_types::CredentialsResult& r) {
  const auto* s = r.error().source();
  return s ? s->to_string() : std::string();
}

void field(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":\"";
  out += ozm_tolvek_json::json_escape(value).view();
  out += '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  detail::ChildExit exit{data[0] >= 0x80, data[0] & 0x7f};
  std::size_t err_len = std::size_t{data[1]} | std::size_t{data[2]} << 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (err_len > rest.size()) err_len = rest.size();
  std::string_view err = rest.substr(0, err_len), out = rest.substr(err_len);

  auto r = detail::credentials_from_process_output(exit, out, err, "000000000000");
  if (exit.signalled || exit.value != 0) {
    check(!r, "a failed helper gives no credentials");
    std::string m = message_of(r);
    std::string head = "Error retrieving credentials: external process exited with code " +
                       exit.text() + ". Stderr: ";
    check(m.starts_with(head), "a failed helper's error names its exit");
    std::string_view shown = std::string_view(m).substr(head.size());
    if (shown == "could not decode stderr as UTF-8") {
      check(shown == err || !ozm_tolvek_types::is_valid_utf8(err),
            "standard error of whole characters is shown");
    } else {
      check(err.starts_with(shown), "the error holds the start of standard error");
      check(shown.size() <= kStderrInErrorCap, "at most 4 KiB of standard error");
      check(ozm_tolvek_types::is_valid_utf8(shown), "no character cut in two");
      check(shown.size() == err.size() ||
                (err.size() > kStderrInErrorCap && kStderrInErrorCap - shown.size() < 4),
            "standard error is cut only at the cap");
    }
    return 0;
  }
  if (!ozm_tolvek_types::is_valid_utf8(out)) {
    check(!r, "output that is not UTF-8 gives no credentials");
    check(message_of(r).starts_with(
              "Error retrieving credentials from external process: could not decode output as "
              "UTF-8: "),
          "the error says the output is not UTF-8");
    return 0;
  }
  if (!r) {
    check(message_of(r).starts_with(
              "Error retrieving credentials from external process, could not parse response: "),
          "the error says the record could not be read");
    return 0;
  }
  check(r->provider_name() == "CredentialProcess", "the provider is named");
  const auto* marks = r->property<ozm_credential_types::CredentialFeatures>();
  check(
      marks &&
          *marks == ozm_credential_types::CredentialFeatures{CredentialFeature::CredentialsProcess},
      "one CredentialsProcess mark");

  std::string again = "{\"Version\":1";
  field(again, "AccessKeyId", r->access_key_id());
  field(again, "SecretAccessKey", r->secret_access_key());
  if (auto t = r->session_token()) field(again, "SessionToken", *t);
  if (auto a = r->account_id()) field(again, "AccountId", *a);
  if (auto e = r->expiry()) {
    auto when = ozm_tolvek_types::format_rfc3339(ozm_tolvek_types::date_time_from_system_time(*e));
    if (!when) return 0;  // a year the written form cannot hold
    field(again, "Expiration", *when);
  }
  again += "}";
  auto back = credential_process_output_to_credentials(again, std::nullopt);
  check(back.has_value(), "a written record reads back");
  check(back->access_key_id() == r->access_key_id(), "access key id survives");
  check(back->secret_access_key() == r->secret_access_key(), "secret survives");
  check(back->session_token() == r->session_token(), "session token survives");
  check(back->account_id() == r->account_id(), "account id survives");
  check(back->expiry() == r->expiry(), "expiry survives");
  return 0;
}
