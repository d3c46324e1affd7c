// An HTTP client for tests that connects nowhere: it answers from a script,
// one answer per call (the last repeats), and records each request's method,
// target and headers, and the request whole. Status 0 stands for a
// connection reset, after the delay when there is one. It notes the time
// of each call, by the script's own clock when it has one, and a script may
// bring its own sleep for the delays.
//
//   auto script = std::make_shared<scripted_http::Script>();
//   script->answers = {{503, ""}, {200, R"({"ok":true})", {{"x-ztr-requestid", "r-1"}}}};
//   builder.http_client(api::SharedHttpClient::make<scripted_http::ScriptedClient>(script));
//   ...
//   EXPECT_EQ(script->sent.size(), 2u);   // the requests as sent
//   EXPECT_EQ(script->requests[0], "GET http://h/p name=value");
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace scripted_http {

namespace api = ozm_tolvek_runtime_api;

struct Answer {
  std::uint16_t status;
  std::string body;
  std::map<std::string, std::string> headers = {};
  std::chrono::milliseconds delay{0};  // on the script's sleep, else the runtime's timer
};

struct Script {
  std::vector<Answer> answers;
  std::vector<std::string> requests;  // "GET http://h/p name=value ..."
  std::vector<api::Request> sent;
  std::size_t next = 0;
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep;
  std::optional<ozm_tolvek_async::SharedTimeSource> clock;
  // The time of each call: by `clock`, else by the calling runtime's time source.
  std::vector<ozm_tolvek_async::SystemTime> times;
  std::mutex m;
};

class ScriptedConnector final : public api::HttpConnector {
 public:
  explicit ScriptedConnector(std::shared_ptr<Script> s,
                             std::optional<ozm_tolvek_async::SharedTimeSource> runtime_clock = {})
      : s_(std::move(s)), runtime_clock_(std::move(runtime_clock)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ScriptedConnector"); }
  ozm_tolvek_async::NowOrLater<api::ConnectorResult> call(api::Request request) const override {
    std::string line = request.method + " " + request.uri.as_string();
    request.headers.for_each([&](std::string_view k, const api::HeaderValue& v) {
      line += " " + std::string(k) + "=" + std::string(v.as_str());
    });
    std::lock_guard lock(s_->m);
    s_->requests.push_back(line);
    s_->sent.push_back(std::move(request));
    if (auto clock = s_->clock ? s_->clock : runtime_clock_) s_->times.push_back(clock->now());
    const Answer& a = s_->answers.at(std::min(s_->next++, s_->answers.size() - 1));
    using R = ozm_tolvek_async::NowOrLater<api::ConnectorResult>;
    api::ConnectorResult out = std::unexpected(
        api::ConnectorError::io(ozm_tolvek_types::BoxError::text("connection reset")));
    if (a.status != 0) {
      api::Response r;
      r.status = *api::status_code_try_from(a.status);
      for (const auto& [k, v] : a.headers) r.headers.append(k, v);
      r.body = ozm_tolvek_types::SdkBody::from_string(a.body);
      out = std::move(r);
    }
    if (a.delay.count() == 0) return R::ready(std::move(out));
    return R::later(after(s_->sleep.value_or(ozm_tolvek_async::default_async_sleep()), a.delay,
                          std::move(out)));
  }

 private:
  static ozm_tolvek_async::Future<api::ConnectorResult> after(
      ozm_tolvek_async::SharedAsyncSleep sleep, std::chrono::milliseconds d,
      api::ConnectorResult out) {
    auto wait = sleep.sleep(d);
    co_await std::move(wait);
    co_return std::move(out);
  }
  std::shared_ptr<Script> s_;
  std::optional<ozm_tolvek_async::SharedTimeSource> runtime_clock_;
};

class ScriptedClient final : public api::HttpClient {
 public:
  explicit ScriptedClient(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ScriptedClient"); }
  api::SharedHttpConnector http_connector(const api::HttpConnectorSettings&,
                                          const api::RuntimeComponents& rc) const override {
    return api::SharedHttpConnector::make<ScriptedConnector>(s_, rc.time_source());
  }

 private:
  std::shared_ptr<Script> s_;
};

}  // namespace scripted_http
