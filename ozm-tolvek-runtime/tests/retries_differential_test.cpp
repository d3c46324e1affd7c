// The backoff and the adaptive limiter against a reference written apart
// from them (retries_reference.py, run as a child process): every double of
// every step must match bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ozm_tolvek_runtime/client/retries/client_rate_limiter.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"
#include "ozm_tolvek_types/testing/reference_script.h"

using namespace ozm_tolvek_runtime::client::retries;

namespace {

std::string run_reference() {
  std::ifstream in(OZM_RETRIES_REFERENCE);
  std::stringstream script;
  script << in.rdbuf();
  // A file that cannot be opened leaves the text empty. The failure is recorded without stopping,
  // and the caller's own check for empty output ends the test.
  EXPECT_FALSE(script.str().empty()) << "the reference script is missing";
  return ozm_tolvek_types::test_support::run_reference_script(script.str());
}

// Reads a bit pattern, not a number: 3fe0000000000000 becomes 0.5. Copying the bytes avoids any
// rounding through decimal text.
double from_hex(const std::string& h) {
  std::uint64_t b = std::stoull(h, nullptr, 16);
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

std::string hex(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof d);
  // Sixteen digits and the terminating null. Comparing this text also tells 0.0 from -0.0, which
  // `==` on doubles would not.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
  return buf;
}

// The order of the fields and the "-" for a missing timestamp are part of the line format shared
// with the reference script, so both sides have to change together.
std::string state_text(const RateLimiterState& s) {
  std::string out = hex(s.fill_rate) + " " + hex(s.max_capacity) + " " + hex(s.current_capacity) +
                    " " + (s.last_timestamp ? hex(*s.last_timestamp) : "-") + " " +
                    (s.enabled ? "1" : "0") + " " + hex(s.measured_tx_rate) + " " +
                    hex(s.last_tx_rate_bucket) + " " + std::to_string(s.request_count) + " " +
                    hex(s.last_max_rate) + " " + hex(s.time_of_last_throttle);
  return out;
}

}  // namespace

TEST(RetriesDifferential, BackoffAndLimiterMatchTheReference) {
  const std::string out = run_reference();
  ASSERT_FALSE(out.empty()) << "the reference script printed nothing";
  std::istringstream lines(out);
  std::string line;
  std::map<int, ClientRateLimiter> limiters;
  int backoffs = 0, steps = 0, windows = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "B") {
      std::string r;
      long long initial, max, want;
      unsigned k;
      in >> r >> initial >> k >> max >> want;
      auto got = strategy::calculate_exponential_backoff(
          from_hex(r), std::chrono::nanoseconds(initial), k, std::chrono::nanoseconds(max));
      ASSERT_EQ(got.count(), want) << line;
      ++backoffs;
    } else if (tag == "W") {
      std::string window, rate;
      in >> window >> rate;
      EXPECT_EQ(hex(cubic_window(0.5)), window);
      EXPECT_EQ(cubic_window(0.5), 0.7211247851537043);
      EXPECT_EQ(hex(cubic_rate(0.5, 1000.2, 1005.2)), rate);
      ++windows;
    } else if (tag == "S") {
      int id;
      std::string now;
      in >> id >> now;
      // An "S" line must come before the "R" and "A" lines of its id, since `at()` throws for an
      // unknown one. A repeated id would keep the old limiter, as `emplace` does not overwrite.
      limiters.emplace(id, ClientRateLimiter(from_hex(now)));
    } else if (tag == "R" || tag == "A") {
      int id;
      std::string now;
      in >> id >> now;
      auto& lim = limiters.at(id);
      if (tag == "R") {
        int thr;
        in >> thr;
        lim.record_response(from_hex(now), thr == 1);
      } else {
        int kind;
        std::string want;
        in >> kind >> want;
        // The kind is the enumerator's numeric value, so reordering `RequestKind` changes what the
        // script asks for. "-" stands for no delay.
        auto d =
            lim.acquire_permission_to_send_a_request(from_hex(now), static_cast<RequestKind>(kind));
        ASSERT_EQ(d ? std::to_string(d->count()) : "-", want) << line;
      }
      std::string rest;
      std::getline(in, rest);
      // `getline` keeps the space before the first field, hence the added one. A limiter carries
      // its state forward, so the test stops at the first difference rather than report its
      // consequences.
      ASSERT_EQ(" " + state_text(lim.state()), rest) << line;
      ++steps;
    } else {
      FAIL() << "unexpected line " << line;
    }
  }
  // These counts keep a script that stops early from passing with the few lines it printed.
  EXPECT_EQ(backoffs, 2000);
  EXPECT_EQ(windows, 1);
  EXPECT_GT(steps, 10000);
}
