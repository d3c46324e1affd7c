/*
 * Asks the service for a monitor's login information and reduces the answer to yes, no or an error
 * text. The checks run from transport to content: headers, JSON, status, then shape. Details go to
 * the log, while the caller gets one of two fixed texts.
 */
#include "commands/validate.h"

#include "commands/profiles.h"
#include "commands/trusted_url.h"
#include "commands/log_target.h"
#include "config.h"
#include "logging.h"
#include "net/http_client.h"
#include "utils/url.h"
#include "utils/url_utilities.h"
#include "platform/text.h"

namespace vorn::commands {
namespace {

std::unexpected<std::string> connection_error() {
  return std::unexpected(std::string(kConnectionErrorText));
}

}  // namespace

// `input` is taken by value, so the coroutine owns it across the suspension at co_await.
platform::Task<std::expected<bool, std::string>> validate_studio(
    ValidateStudio input, std::chrono::milliseconds timeout) {
  auto url = Url::parse(input.url);
  if (!url) co_return std::unexpected(std::string(kInvalidMonitorUrl));
  if (is_localhost_url(*url)) co_return true;

  auto info = login_info_url(*url);
  if (!info) {
    log::error(kLogTarget, "{}", info.error());
    co_return std::unexpected(std::string(kInvalidMonitorUrl));
  }

  net::HttpRequest req;
  req.method = "GET";
  req.url = info->str();
  req.timeout = timeout;
  req.connect_timeout = timeout;
  net::HttpClient client;
  net::HttpResult response = co_await client.send(std::move(req));
  if (!response) {
    log::error(kLogTarget, "{}", response.error().message());
    co_return std::unexpected(std::string(kInvalidMonitorUrl));
  }

  for (const auto& [name, value] : response->headers)
    if (!platform::is_utf8(value)) {
      log::error(kLogTarget, "the value of the response header {} is not UTF-8 text",
                 platform::to_utf8_lossy(name));
      co_return connection_error();
    }
  // With exceptions turned off, bad JSON comes back as a discarded value, which must be tested
  // before any other use.
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) {
    log::error(kLogTarget, "the response body is not JSON: {}",
               platform::to_utf8_lossy(response->body.substr(0, 200)));
    co_return connection_error();
  }

  // Tested after parsing so that the service's own error body can be logged. A body that is not
  // JSON has therefore already failed above, whatever its status.
  if (response->status != 200) {
    log::error(kLogTarget, "{}",
               body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    co_return connection_error();
  }
  // Only an object of texts is a login answer; anything else is no answer.
  bool all_texts = body.is_object() && std::all_of(body.begin(), body.end(),
                                                   [](const auto& v) { return v.is_string(); });
  if (!all_texts) {
    log::error(kLogTarget, "unexpected login information: {}",
               body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    co_return connection_error();
  }
  // Only the key's presence counts. An empty object passes the check above, since all_of holds for
  // no elements, and gives false.
  co_return body.contains("redirectUrl");
}

}  // namespace vorn::commands
