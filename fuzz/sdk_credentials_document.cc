// Any bytes as the credentials document of the metadata service and the
// container endpoint: the reader never stops, every text it hands back lies
// in the body or in memory of its own, and an accepted document written again
// in the service's form reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "ozm_config/json_credentials.h"
#include "ozm_tolvek_types/date_time.h"

namespace {

using namespace ozm_config;

// The volatile sink keeps the compiler from dropping the reads, so a memory checker sees a view
// that dangles or runs past its end.
void touch(std::string_view s) {
  volatile char sink = 0;
  for (char c : s) sink = sink ^ c;
  (void)sink;
}

// Appends one string member to an object under construction. `out` must already hold the opening
// brace: at size 1 no comma is written, and any longer text gets one first. Only the value is
// escaped, so keys must need no escaping.
void field(std::string& out, std::string_view key, std::string_view value) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":\"";
  out += ozm_tolvek_json::json_escape(value).view();
  out += '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto doc = parse_json_credentials(body);
  if (!doc) {
    std::string text;
    doc.error().display(text);
    check(!text.empty(), "an error has a text");
    return 0;
  }
  // A service error is a successful parse holding the other alternative, so it has to be returned
  // on here, or the `std::get` below would throw.
  if (const auto* reply = std::get_if<ErrorReply>(&*doc)) {
    touch(reply->code.view());
    touch(reply->message.view());
    check(reply->code.view() != "Success", "an error reply is never Success");
    return 0;
  }
  const Issued& issued = std::get<Issued>(*doc);
  touch(issued.access_key_id.view());
  touch(issued.secret_access_key.view());
  touch(issued.session_token.view());
  if (issued.account_id) touch(issued.account_id->view());

  auto when = ozm_tolvek_types::format_rfc3339(
      ozm_tolvek_types::date_time_from_system_time(issued.expiration));
  check(when.has_value(), "an accepted expiration can be written");
  std::string again = "{";
  field(again, "Code", "Success");
  field(again, "AccessKeyId", issued.access_key_id.view());
  field(again, "SecretAccessKey", issued.secret_access_key.view());
  field(again, "Token", issued.session_token.view());
  // Left out when absent, not written as an empty string, because the presence of the id is
  // compared after the second read.
  if (issued.account_id) field(again, "AccountId", issued.account_id->view());
  field(again, "Expiration", *when);
  again += "}";
  // Texts read back may lie inside `again`, so that string must stay alive and unchanged through
  // the comparisons below.
  auto back = parse_json_credentials(again);
  check(back.has_value(), "a written document reads back");
  const auto* b = std::get_if<Issued>(&*back);
  check(b != nullptr, "a written document is issued credentials");
  check(b->access_key_id.view() == issued.access_key_id.view(), "access key id survives");
  check(b->secret_access_key.view() == issued.secret_access_key.view(), "secret survives");
  check(b->session_token.view() == issued.session_token.view(), "token survives");
  check(b->account_id.has_value() == issued.account_id.has_value(), "account id kept or not");
  if (b->account_id)
    check(b->account_id->view() == issued.account_id->view(), "account id survives");
  // The writer cuts a fraction to microseconds, so exact equality also requires that an accepted
  // expiration carry nothing finer.
  check(b->expiration == issued.expiration, "expiration survives");
  return 0;
}
