// One request in flight on one reused connection to nginx on 127.0.0.1: a
// no-auth operation with the default runtime plugins and a small JSON body,
// over h2 beside `h2load -c1 -m1`, and over HTTP/1.1 beside `h2load --h1`
// and curl. Time per request and, for the SDK, heap allocations per
// request; the median of interleaved runs.
//
//   sdk_http_bench [requests per run, 2000] [runs, 5]
//   sdk_http_bench 500 1 sdk-h1     # one loop alone, for a profiler: sdk-h1,
//                                   # sdk-h2, connector-h1 or connector-h2
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ozm_tolvek_async/body.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"
#include "sdk_request.h"
#include "support/counting_new.h"
#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
namespace op = ozm_tolvek_runtime::client::orchestrator::operation;
using ozm_tolvek_types::DebugWriter;
using Clock = std::chrono::steady_clock;

const std::string kBody = sdk_bench::token_body();
// Both request paths compare the body with this byte for byte, without parsing it, so the server's
// answer to /json has to match it exactly, spacing included.
constexpr std::string_view kAnswer = R"({"ok":true})";

struct Ask {
  void debug(DebugWriter& w) const { w.raw("Ask"); }
};
struct Answer {
  bool ok = false;
  void debug(DebugWriter& w) const { w.record("Answer").field("ok", ok).finish(); }
};
// The deserializer's answer to anything but a 200 whose body is kAnswer; it makes the whole run
// count as failed.
struct Refused final : ozm_tolvek_types::Error {
  void display(std::string& out) const override { out += "refused"; }
  void debug(DebugWriter& w) const override { w.raw("Refused"); }
};

using Operation = op::Operation<Ask, Answer, Refused>;

// The pooled client over the test seam, offering h2 or only HTTP/1.1.
api::SharedRuntimePlugin client_plugin(int port, bool http1_only) {
  // Port and http1_only are captured by value, since the factory is kept by the pooled client and
  // runs after this function's parameters are gone.
  auto factory = [port, http1_only](hc::ClientSettings s,
                                    std::optional<api::HttpConnectorSettings> settings,
                                    const api::RuntimeComponents* components) {
    hc::ConnectorBuilder b;
    // The filter sends api.example.test to the local port while the URL keeps the name, which is
    // also the name the test certificate is made for.
    b.client_settings(s)
        .http1_only(http1_only)
        .connect_filter(
            api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(port)}}));
    // Settings and components may be absent. When they are given they have to be passed on, or the
    // connector would run without the timeouts and sleep that the runtime chose.
    if (settings) b.connector_settings(*settings);
    if (components) b.sleep_impl(components->sleep_impl());
    return hc::build_connector_with_timeouts(std::move(b));
  };
  api::RuntimeComponentsBuilder b("bench_http_client");
  b.set_http_client(hc::new_pooled_http_client_with_factory(hc::ClientSettings{}, factory));
  return api::SharedRuntimePlugin(api::StaticRuntimePlugin{}.with_runtime_components(std::move(b)));
}

// The same connector set-up as in client_plugin, with the same filter and protocol choice but no
// pooled client around it, so the two sets of figures differ by what the orchestrator and that
// client add.
api::SharedHttpConnector connector(int port, bool http1_only) {
  hc::ConnectorBuilder b;
  b.http1_only(http1_only)
      .connect_filter(
          api::ConnectFilter({{"api.example.test", "127.0.0.1:" + std::to_string(port)}}));
  return hc::build_connector_with_timeouts(std::move(b));
}

// The serializer gives only the path /json; scheme and host come from the endpoint URL set here.
// No authentication is used, so no signing is part of the timing.
Operation operation(int port, bool http1_only) {
  return op::OperationRecipe<Ask, Answer, Refused>()
      .set_service_name("bench")
      .set_operation_name("post-json")
      .set_endpoint_url("https://api.example.test")
      .use_no_auth()
      .add_runtime_plugin(client_plugin(port, http1_only))
      .set_serializer([](Ask) -> api::Result<api::Request> {
        return sdk_bench::token_request("/json", ozm_tolvek_types::SdkBody::from_str(kBody));
      })
      .set_deserializer([](const api::Response& r) -> std::expected<Answer, Refused> {
        if (r.status.as_u16() != 200 || r.body.bytes() != kAnswer)
          return std::unexpected(Refused{});
        return Answer{true};
      })
      .build();
}

// Each call is awaited before the next begins, which keeps one request in flight, as -m1 does for
// h2load. The first failure ends the loop, so a run never averages over failed requests.
ozm_tolvek_async::Future<bool> requests(const Operation& o, int n) {
  for (int i = 0; i < n; ++i) {
    auto call = o.invoke(Ask{});
    auto r = co_await std::move(call);
    if (!r || !r->ok) co_return false;
  }
  co_return true;
}

// The connector alone, without the orchestrator: the same request and body.
ozm_tolvek_async::Future<bool> requests(const api::SharedHttpConnector& c, int n) {
  for (int i = 0; i < n; ++i) {
    // No endpoint is resolved on this path, so the request has to carry the absolute URL.
    auto call = c.call(sdk_bench::token_request("https://api.example.test/json",
                                                ozm_tolvek_types::SdkBody::from_str(kBody)));
    auto got = co_await std::move(call).future();
    if (!got || got->status.as_u16() != 200) co_return false;
    // The connector hands back a body still to be read. Reading it to the end puts the whole
    // response inside the measured time, and an HTTP/1.1 connection can only take its next request
    // once the last response has been consumed.
    auto reading = ozm_tolvek_async::read_to_end(got->body.take());
    auto all = co_await std::move(reading);
    if (!all || std::string_view(all->data(), all->size()) != kAnswer) co_return false;
  }
  co_return true;
}

// On this thread alone, so no handoff between threads is timed. One run()
// for the whole loop, as the program's runtime threads run: each run_one()
// starts with an empty cache of freed handlers and coroutine frames, so
// such a loop would count allocations the program does not make.
template <class Target>
bool run(boost::asio::io_context& io, const Target& o, int n) {
  // Stays false unless the coroutine finishes with true, so an early return of io.run() also
  // counts as failure.
  bool ok = false;
  // The stop() at the end of the previous run leaves the context stopped, and run() would return
  // at once without this.
  io.restart();
  boost::asio::co_spawn(io, requests(o, n), [&](std::exception_ptr e, bool good) {
    ok = !e && good;
    // Open connections may leave work pending on the context, and run() would then not return by
    // itself when the loop is done.
    io.stop();
  });
  io.run();
  return ok;
}

struct Sample {
  double ns_per_request = 0;
  double allocations_per_request = 0;
};

// Reads the allocation counter and the clock on both sides of one run and divides by n. The cost
// of spawning the loop is inside, spread over all n requests. A failed run gives no sample.
template <class Target>
std::optional<Sample> sdk(boost::asio::io_context& io, const Target& o, int n) {
  const long before = testsupport::allocations();
  const auto start = Clock::now();
  if (!run(io, o, n)) return std::nullopt;
  const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return Sample{took / n, static_cast<double>(testsupport::allocations() - before) / n};
}

// What the anchor tool printed, its errors after its output.
std::string output_of(std::vector<std::string> argv) {
  auto r = testsupport::run({.argv = std::move(argv), .timeout = std::chrono::minutes(10)});
  return r.out + r.err;
}

// h2load's own figure: "finished in 1.2s, 1666.67 req/s, ...".
std::optional<Sample> h2load(const std::string& flags, const std::string& body_file, int port,
                             int n) {
  // An empty flags string means h2. It is left out of the argument list, because h2load would take
  // an empty argument as one more URL.
  std::vector<std::string> argv = {"h2load"};
  if (!flags.empty()) argv.push_back(flags);
  argv.insert(argv.end(), {"-c1", "-m1", "-n" + std::to_string(n), "-d", body_file, "-H",
                           "content-type: application/json",
                           "https://127.0.0.1:" + std::to_string(port) + "/json"});
  const auto out = output_of(std::move(argv));
  if (out.find("succeeded, 0 failed") == std::string::npos &&
      out.find(" " + std::to_string(n) + " succeeded") == std::string::npos)
    return std::nullopt;
  auto at = out.find("req/s");
  if (at == std::string::npos) return std::nullopt;
  // Steps back from "req/s" to the comma before it and reads the number there: in "finished in
  // 1.2s, 1666.67 req/s" that is 1666.67, which becomes 1e9 / 1666.67, about 600000 ns. With one
  // connection and one stream, the inverse of the rate is the time per request.
  auto from = out.rfind(", ", at);
  const double per_second = std::atof(out.c_str() + from + 2);
  // atof gives 0 for text that is not a number, so this also keeps the division below from
  // dividing by zero.
  if (per_second <= 0) return std::nullopt;
  return Sample{1e9 / per_second, 0};
}

// curl's time of each transfer after the first, on the connection the
// first opened.
std::optional<Sample> curl(const std::string& config, int n) {
  // -q keeps a user's own curl settings out of the run, and -k skips the certificate check. The
  // config file names one URL per request, so a single process makes all n transfers.
  const auto out = output_of({"curl", "-q", "-s", "-k", "--http1.1", "--config", config});
  std::vector<double> each;
  for (std::size_t at = 0; at < out.size();) {
    auto end = out.find('\n', at);
    if (end == std::string::npos) break;
    each.push_back(std::atof(out.c_str() + at));
    at = end + 1;
  }
  // Each transfer prints one line with its time in seconds. Any other number of lines means that a
  // transfer is missing or that error text was mixed in, so the run is rejected.
  if (static_cast<int>(each.size()) != n) return std::nullopt;
  double total = 0;
  // Starts at 1 to leave out the transfer that paid for the handshake; 2000 transfers are averaged
  // over 1999.
  for (std::size_t i = 1; i < each.size(); ++i) total += each[i];
  return Sample{total * 1e9 / (n - 1), 0};
}

// Takes a copy because it sorts. An even count yields the upper of the two middle values: four
// values give index 2, the third smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // With a filter the positional arguments are ignored, so n is 2000 and the output is JSON. If
  // the flag is repeated, the last one counts.
  std::optional<std::string> filter;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--benchmark_filter="))
      filter = std::string(argv[i] + std::strlen("--benchmark_filter="));
  const int n = !filter && argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = !filter && argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = !filter && argc > 3 ? argv[3] : "";
  // Declared before the certificates and the server, so it is destroyed after them and the files
  // they use outlive them.
  testsupport::TempDir dir;
  // The certificates and SSL_CERT_FILE have to be in place before any client is built, since
  // OpenSSL takes its default trusted roots from that variable when they are loaded.
  testsupport::TestCa ca(dir.path(), {"api.example.test"});
  if (!ca.ok()) {
    std::fprintf(stderr, "the test certificates could not be made\n");
    return 1;
  }
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  testsupport::ServerProcess nginx({"/usr/bin/python3", NGINX_SERVER, ca.cert_file().string(),
                                    ca.key_file().string(), "--quiet"});
  if (nginx.port() == 0) return 1;
  const int port = nginx.port();
  const auto body_file = (dir.path() / "body.json").string();
  std::ofstream(body_file) << kBody;
  const auto curl_config = (dir.path() / "curl.cfg").string();
  {
    // The inner scope closes the stream, so the whole config is on disk before curl reads it.
    std::ofstream cfg(curl_config);
    cfg << "data-binary = \"@" << body_file << "\"\n"
        << "header = \"content-type: application/json\"\n"
        << "write-out = \"%{time_total}\\n\"\n";
    // Each URL gets its own output line, as one output applies to one URL; otherwise response
    // bodies would land on stdout among the times that curl() parses.
    for (int i = 0; i < n; ++i)
      cfg << "url = \"https://127.0.0.1:" << port << "/json\"\noutput = \"/dev/null\"\n";
  }

  boost::asio::io_context io;
  const Operation over_h2 = operation(port, false);
  const Operation over_h1 = operation(port, true);
  // The connections open here and are reused by every run.
  const auto connector_h2 = connector(port, false);
  const auto connector_h1 = connector(port, true);
  // Ten untimed requests on each path open the connections and show that the path works, so the
  // measured runs contain no handshakes.
  if (!run(io, over_h2, 10) || !run(io, over_h1, 10) || !run(io, connector_h2, 10) ||
      !run(io, connector_h1, 10)) {
    std::fprintf(stderr, "the operation failed against nginx\n");
    return 1;
  }

  // Measures a single loop and exits. Any name other than the first three selects connector-h2.
  if (!only.empty()) {
    auto s = only == "sdk-h1"         ? sdk(io, over_h1, n)
             : only == "sdk-h2"       ? sdk(io, over_h2, n)
             : only == "connector-h1" ? sdk(io, connector_h1, n)
                                      : sdk(io, connector_h2, n);
    if (!s) return 1;
    std::printf("%s: %.0f ns and %.0f allocations per request\n", only.c_str(), s->ns_per_request,
                s->allocations_per_request);
    return 0;
  }
  if (filter) {
    const std::regex pick(*filter);
    struct Row {
      const char* name;
      std::function<std::optional<Sample>()> measure;
    };
    // The measurements are wrapped in lambdas so that only the rows picked by the filter run.
    const Row rows[] = {
        {"sdk_h2", [&] { return sdk(io, over_h2, n); }},
        {"h2load_h2", [&] { return h2load("", body_file, port, n); }},
        {"sdk_h1", [&] { return sdk(io, over_h1, n); }},
        {"h2load_h1", [&] { return h2load("--h1", body_file, port, n); }},
        {"curl_h1", [&] { return curl(curl_config, n); }},
        {"connector_h2", [&] { return sdk(io, connector_h2, n); }},
        {"connector_h1", [&] { return sdk(io, connector_h1, n); }},
    };
    std::string out = "{\"benchmarks\": [";
    bool first = true;
    for (const auto& row : rows) {
      // The pattern may match anywhere in the name: "h1" picks all four HTTP/1.1 rows, while "h2"
      // also picks h2load_h1 because of the tool's name.
      if (!std::regex_search(row.name, pick)) continue;
      auto s = row.measure();
      if (!s) {
        std::fprintf(stderr, "%s failed\n", row.name);
        return 1;
      }
      char line[256];
      std::snprintf(line, sizeof line,
                    "%s{\"name\": \"%s\", \"run_type\": \"iteration\", \"iterations\": %d, "
                    "\"real_time\": %.1f, \"time_unit\": \"ns\", \"allocations\": %.1f}",
                    first ? "" : ", ", row.name, n, s->ns_per_request, s->allocations_per_request);
      out += line;
      first = false;
    }
    // Printed only after every picked row has succeeded, so a failure leaves no half-written JSON
    // on stdout.
    std::printf("%s]}\n", out.c_str());
    return 0;
  }
  // The order must match the array of samples in the loop below, where the same index is used for
  // both.
  const char* names[] = {"sdk h2",  "h2load -c1 -m1", "sdk h1",      "h2load --h1 -c1 -m1",
                         "curl h1", "connector h2",   "connector h1"};
  std::map<std::string, std::vector<double>> ns, allocs;
  for (int r = 0; r < runs; ++r) {
    // A braced list is evaluated from left to right, so each round runs all seven in this order. A
    // slow spell of the machine then falls on neighbours rather than on all the runs of one
    // contender.
    std::optional<Sample> s[] = {sdk(io, over_h2, n),     h2load("", body_file, port, n),
                                 sdk(io, over_h1, n),     h2load("--h1", body_file, port, n),
                                 curl(curl_config, n),    sdk(io, connector_h2, n),
                                 sdk(io, connector_h1, n)};
    for (int i = 0; i < 7; ++i) {
      if (!s[i]) {
        std::fprintf(stderr, "%s failed\n", names[i]);
        return 1;
      }
      ns[names[i]].push_back(s[i]->ns_per_request);
      allocs[names[i]].push_back(s[i]->allocations_per_request);
    }
  }
  for (const char* name : names) {
    std::printf("%-22s %9.0f ns per request", name, median(ns[name]));
    // The tools run in their own processes and their samples carry 0 for allocations, so that
    // column is left out for them.
    if (!std::string_view(name).starts_with("h2load") &&
        !std::string_view(name).starts_with("curl"))
      std::printf(", %.0f allocations per request", median(allocs[name]));
    std::printf("\n");
  }
  // Above 1 the SDK takes longer: 90000 ns against 60000 prints 1.50x.
  std::printf("sdk h2 / h2load:       %.2fx\n",
              median(ns["sdk h2"]) / median(ns["h2load -c1 -m1"]));
  std::printf("sdk h1 / h2load --h1:  %.2fx\n",
              median(ns["sdk h1"]) / median(ns["h2load --h1 -c1 -m1"]));
  std::printf("sdk h1 / curl:         %.2fx\n", median(ns["sdk h1"]) / median(ns["curl h1"]));
  std::printf("connector h2 / h2load:       %.2fx\n",
              median(ns["connector h2"]) / median(ns["h2load -c1 -m1"]));
  std::printf("connector h1 / h2load --h1:  %.2fx\n",
              median(ns["connector h1"]) / median(ns["h2load --h1 -c1 -m1"]));
  std::printf("medians of %d interleaved runs of %d requests each\n", runs, n);
  return 0;
}
