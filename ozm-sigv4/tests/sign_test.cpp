/*
 * Checks the signer against fixed inputs: the settings and parameter builder, debug forms, dates,
 * key derivation, the headers or query parameters a signing hands back, and the refusals. Tests of
 * successful signings adjust a Signer and go through sign_ok, which builds the parameters and
 * request, signs, and throws on a refusal. Tests of refusals call sign directly so they can
 * inspect the error. Expected keys and signatures are rebuilt step by step, either with OpenSSL or
 * from the library's lower-level functions. Some tests change process-wide state, namely
 * environment variables and the trace sink, so tests here must not run concurrently within one
 * process.
 */
#include "ozm_sigv4/sign.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "fixture.h"
#include "ozm_sigv4/trace.h"
#include "support/temp_dir.h"

using namespace ozm_sigv4;
using namespace std::chrono;
using sigv4_test::Signer;
using namespace std::string_literals;

namespace {

// Gives the key tests a reference that doesn't go through the library under test. SHA-256 yields
// 32 bytes, which is the size of the buffer, and the result can serve directly as the key of the
// next step.
std::vector<std::uint8_t> one_shot_hmac(const std::vector<std::uint8_t>& key,
                                        std::string_view msg) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
  return {out, out + len};
}

// Flattens names, order and the sensitive flag into one string for a single comparison. A star
// marks a sensitive header and each entry ends with a comma, as in
// "x-ztr-date,authorization,x-ztr-security-token*,".
std::string header_names(const SigningInstructions& ins) {
  std::string out;
  for (const auto& h : ins.headers) out += h.name + (h.sensitive ? "*" : "") + ",";
  return out;
}

// Throws on a refusal because ASSERT macros can't be used in a function that returns a value;
// googletest then reports the full message as the test's failure.
SigningOutput sign_ok(const Signer& s, std::string_view uri, std::vector<HeaderPair> headers = {}) {
  auto p = s.params();
  auto out = sign(s.request(uri, std::move(headers)), p);
  if (!out) throw std::runtime_error(out.error().full_message());
  return std::move(*out);
}

}  // namespace

TEST(SigningSettings, Defaults) {
  auto s = signing_settings_default();
  EXPECT_EQ(s.percent_encoding_mode, PercentEncodingMode::Double);
  EXPECT_EQ(s.payload_checksum_kind, PayloadChecksumKind::NoHeader);
  EXPECT_EQ(s.signature_location, SignatureLocation::Headers);
  EXPECT_FALSE(s.expires_in);
  // Has to be an ASSERT, since the next check dereferences the optional.
  ASSERT_TRUE(s.excluded_headers);
  EXPECT_EQ(*s.excluded_headers,
            (std::vector<std::string>{"authorization", "user-agent", "x-ztrn-trace-id",
                                      "transfer-encoding"}));
  EXPECT_EQ(s.uri_path_normalization_mode, UriPathNormalizationMode::Enabled);
  EXPECT_EQ(s.session_token_mode, SessionTokenMode::Include);
  EXPECT_FALSE(s.session_token_name_override);
  // The debug text is compared in full, so adding, renaming or reordering a setting means changing
  // this string too.
  EXPECT_EQ(
      debug_string(s),
      "SigningSettings { percent_encoding_mode: Double, payload_checksum_kind: NoHeader, "
      "signature_location: "
      "Headers, expires_in: None, excluded_headers: Some([\"authorization\", \"user-agent\", "
      "\"x-ztrn-trace-id\", "
      "\"transfer-encoding\"]), uri_path_normalization_mode: Enabled, session_token_mode: Include, "
      "session_token_name_override: None }");
}

// The fields are checked in the order identity, region, name, time, settings, and only the first
// absent one is named. In the second case both region and name are unset, and region is reported.
TEST(SigningParamsBuilder, ReportsTheFirstMissingField) {
  Signer s;
  auto full = [&] {
    SigningParamsBuilder b;
    b.identity(s.identity)
        .region("r")
        .name("n")
        .time(system_clock::now())
        .settings(signing_settings_default());
    return b;
  };
  EXPECT_TRUE(full().build());
  EXPECT_EQ(SigningParamsBuilder{}.build().error().reason, "identity is required");
  EXPECT_EQ(
      SigningParamsBuilder{}.identity(s.identity).time(system_clock::now()).build().error().reason,
      "region is required");
  EXPECT_EQ(SigningParamsBuilder{}.identity(s.identity).region("r").build().error().reason,
            "name is required");
  // settings({}) and, below, time({}) count as set although they hold default values: the builder
  // tracks whether a setter was called, not what it was given.
  EXPECT_EQ(SigningParamsBuilder{}
                .identity(s.identity)
                .region("r")
                .name("n")
                .settings({})
                .build()
                .error()
                .reason,
            "time is required");
  EXPECT_EQ(SigningParamsBuilder{}
                .identity(s.identity)
                .region("r")
                .name("n")
                .time({})
                .build()
                .error()
                .reason,
            "settings are required");
}

// Raw bytes show up only if the variable spells "true" in some letter case. It is read on each
// call, since the output changes within this one process.
TEST(SignableBody, DebugFormHidesBytesUnlessAsked) {
  const std::string redacted5 =
      "Bytes(\"** REDACTED **. To print 5 bytes of raw data, set environment variable "
      "`LOG_SIGNABLE_BODY=true`\")";
  {
    // Clears the variable for this scope, so a value in the developer's own environment can't
    // change the result.
    testsupport::ScopedEnv env("LOG_SIGNABLE_BODY", std::nullopt);
    EXPECT_EQ(debug_signable_body(SignableBody::bytes("hello")), redacted5);
    EXPECT_NE(debug_signable_body(SignableBody::bytes("")).find("To print 0 bytes"),
              std::string::npos);
  }
  // "truee" rules out a prefix match, and a variable set to the empty string counts as not asking.
  for (const char* v : {"yes", "1", "truee", ""}) {
    testsupport::ScopedEnv env("LOG_SIGNABLE_BODY", v);
    EXPECT_EQ(debug_signable_body(SignableBody::bytes("hello")), redacted5) << v;
  }
  for (const char* v : {"True", "TRUE", "true"}) {
    testsupport::ScopedEnv env("LOG_SIGNABLE_BODY", v);
    // Shown bytes are printed as decimal values, so "hello" starts with 104 for h.
    EXPECT_EQ(debug_signable_body(SignableBody::bytes("hello")), "Bytes([104, 101, 108, 108, 111])")
        << v;
  }
  EXPECT_EQ(debug_signable_body(SignableBody::precomputed("abc")), "Precomputed(\"abc\")");
  EXPECT_EQ(debug_signable_body(SignableBody::unsigned_payload()), "UnsignedPayload");
  EXPECT_EQ(debug_signable_body(SignableBody::streaming_unsigned_payload_trailer()),
            "StreamingUnsignedPayloadTrailer");
}

// A blank makes the URI invalid, and that is found when the request is built, before sign() is
// involved. The outer error has a general message, and the cause has to be read from source().
TEST(SignableRequest, InvalidUriIsASigningError) {
  auto r = signable_request_new("GET", "/a b", {}, SignableBody::bytes(""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SigningError::Kind::FailedToCreateCanonicalRequest);
  EXPECT_EQ(r.error().message(), "failed to create canonical request");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "the uri was invalid");
  EXPECT_EQ(r.error().source()->kind(), CanonicalRequestError::Kind::InvalidUri);
}

TEST(Sign, DefaultHeaderSigningGivesDateThenAuthorization) {
  Signer s;
  auto out = sign_ok(s, "https://h/");
  EXPECT_EQ(header_names(out.output), "x-ztr-date,authorization,");
  EXPECT_TRUE(out.output.params.empty());
  EXPECT_EQ(out.output.headers[0].value, "20240102T030405Z");
  // Authorization isn't in its own SignedHeaders list, since its value depends on the signature.
  // The date in the credential scope is the day part of the x-ztr-date value.
  EXPECT_EQ(out.output.headers[1].value,
            "OZM4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/eu-west-1/morvane/ozm4_request, "
            "SignedHeaders=host;x-ztr-date, Signature=" +
                out.signature);
  // A signature is 32 bytes of HMAC-SHA-256 written as 64 lower-case hex digits.
  EXPECT_EQ(out.signature.size(), 64u);
  EXPECT_EQ(out.signature.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Two orders are at work. The output lists date, authorization, checksum and token, while
// SignedHeaders is sorted by name, which puts x-ztr-content-sha256 before x-ztr-date.
TEST(Sign, ChecksumAndTokenHeadersInOrder) {
  Signer s("the-token");
  s.settings.payload_checksum_kind = PayloadChecksumKind::XZtrSha256;
  auto out = sign_ok(s, "https://h/");
  EXPECT_EQ(header_names(out.output),
            "x-ztr-date,authorization,x-ztr-content-sha256,x-ztr-security-token*,");
  EXPECT_EQ(out.output.headers[2].value, sigv4_test::kEmptySha256);
  EXPECT_EQ(out.output.headers[3].value, "the-token");
  EXPECT_NE(out.output.headers[1].value.find(
                "SignedHeaders=host;x-ztr-content-sha256;x-ztr-date;x-ztr-security-token,"),
            std::string::npos);
}

// Exclude drops the token from the signature but not from the request: the header is still emitted
// and marked sensitive. The comma after x-ztr-date in the search text proves that the signed list
// ends there.
TEST(Sign, ExcludedTokenTravelsUnsigned) {
  Signer s("the-token");
  s.settings.session_token_mode = SessionTokenMode::Exclude;
  auto out = sign_ok(s, "https://h/");
  EXPECT_EQ(header_names(out.output), "x-ztr-date,authorization,x-ztr-security-token*,");
  EXPECT_NE(out.output.headers[1].value.find("SignedHeaders=host;x-ztr-date,"), std::string::npos);
}

// An overriding name replaces the default one in both modes. In the signed list it sorts by its
// own spelling, so x-custom-token lands before x-ztr-date, where x-ztr-security-token would come
// after it.
TEST(Sign, TokenNameOverride) {
  Signer s("tok");
  s.settings.session_token_name_override = "x-custom-token";
  auto out = sign_ok(s, "https://h/");
  EXPECT_EQ(header_names(out.output), "x-ztr-date,authorization,x-custom-token*,");
  EXPECT_NE(out.output.headers[1].value.find("SignedHeaders=host;x-custom-token;x-ztr-date,"),
            std::string::npos);

  s.settings.signature_location = SignatureLocation::QueryParams;
  s.settings.expires_in = Duration{60, 0};
  out = sign_ok(s, "https://h/");
  EXPECT_EQ(out.output.params.back(),
            (std::pair<std::string, std::string>{"x-custom-token", "tok"}));
}

TEST(Sign, QuerySigningParameters) {
  Signer s;
  s.settings.signature_location = SignatureLocation::QueryParams;
  // 3600.5 seconds must appear as "3600": the fraction is dropped, not rounded.
  s.settings.expires_in = Duration{3600, 500'000'000};
  auto out = sign_ok(s, "https://h/");
  EXPECT_TRUE(out.output.headers.empty());
  std::vector<std::string> names;
  for (const auto& [n, v] : out.output.params) names.push_back(n);
  // The order is fixed but not alphabetical, since X-Ztr-SignedHeaders stands before
  // X-Ztr-Signature. The checks below index into this order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"X-Ztr-Algorithm", "X-Ztr-Credential", "X-Ztr-Date",
                                      "X-Ztr-Expires", "X-Ztr-SignedHeaders", "X-Ztr-Signature"}));
  EXPECT_EQ(out.output.params[1].second, "AKIDEXAMPLE/20240102/eu-west-1/morvane/ozm4_request");
  EXPECT_EQ(out.output.params[3].second, "3600");
  EXPECT_EQ(out.output.params[5].second, out.signature);

  Signer t("tok");
  t.settings = s.settings;
  out = sign_ok(t, "https://h/");
  // The token becomes the seventh parameter, after the signature, so the positions of the first
  // six don't depend on it.
  ASSERT_EQ(out.output.params.size(), 7u);
  EXPECT_EQ(out.output.params[6],
            (std::pair<std::string, std::string>{"X-Ztr-Security-Token", "tok"}));
}

TEST(Sign, DatesAreUtcAndDropFractions) {
  auto t = system_clock::time_point{} + milliseconds{900};
  EXPECT_EQ(format_date(t), "19700101");
  EXPECT_EQ(format_date_time(t), "19700101T000000Z");
  // One millisecond before the epoch belongs to the last second of 1969. Truncating toward zero
  // instead of rounding down would give 19700101T000000Z.
  auto before_epoch = system_clock::time_point{} - milliseconds{1};
  EXPECT_EQ(format_date_time(before_epoch), "19691231T235959Z");

  // Just before midnight UTC is that UTC day, whatever the local zone says.
  testsupport::ScopedEnv tz("TZ", "Pacific/Kiritimati");
  ::tzset();
  // The zone set above is 14 hours ahead of UTC, so its local date is already 1 March. Code that
  // used local time would produce the wrong day here.
  Signer s;
  s.time =
      sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
  auto out = sign_ok(s, "https://h/");
  // The .999 is cut off; rounding up would move the time to 1 March.
  EXPECT_EQ(out.output.headers[0].value, "20240229T235959Z");
  EXPECT_NE(out.output.headers[1].value.find("Credential=AKIDEXAMPLE/20240229/"),
            std::string::npos);
  // The key depends on the time only through its UTC date, so the last moment of the day and its
  // midnight give the same key.
  auto key = derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", s.time, "eu-west-1",
                                "morvane");
  auto key_same_day = derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                         sys_days{year{2024} / 2 / 29}, "eu-west-1", "morvane");
  EXPECT_EQ(key, key_same_day);
}

struct KeyCase {
  std::string secret;
  std::string region;
  std::string service;
};

// Four HMACs run in a chain, over the date, region, service and the fixed text ozm4_request, and
// each result is the key of the next. The first key is OZM4 followed by the secret, so with an
// empty secret it is just those four bytes.
TEST(Sign, KeyDerivationIsTheHmacChain) {
  const KeyCase cases[] = {
      {"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "eu-west-1", "morvane"},
      {"", "r", "s"},
      // "OZM4" + 70 bytes is longer than the HMAC block and gets hashed first.
      {std::string(70, 'k'), "us-east-2", "sts"},
  };
  auto t = sigv4_test::jan2_2024();
  for (const auto& c : cases) {
    std::string first = "OZM4" + c.secret;
    auto k = one_shot_hmac({first.begin(), first.end()}, "20240102");
    k = one_shot_hmac(k, c.region);
    k = one_shot_hmac(k, c.service);
    k = one_shot_hmac(k, "ozm4_request");
    auto key = derive_signing_key(c.secret, t, c.region, c.service);
    EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), k) << c.secret;
    // The signature is one more HMAC with the derived key, written in lower-case hex.
    auto sig = one_shot_hmac(k, "string to sign");
    EXPECT_EQ(calculate_signature(key, "string to sign"), hex_encode_lower(sig));
  }
}

// Follows the steps of a signing through the lower-level functions and expects sign() to end at
// the same signature. The secret passed to derive_signing_key must be the one Signer uses by
// default.
TEST(Sign, SignatureIsOverTheStringToSign) {
  Signer s("tok");
  auto p = s.params();
  auto cr = build_canonical_request(s.request("https://h/a?b=c"), p);
  ASSERT_TRUE(cr);
  const std::string hashed = sha256_hex(write_canonical_request(*cr));
  const std::string sts =
      write_string_to_sign(StringToSign{SigningScope{s.time, s.region, s.service}, s.time, hashed});
  EXPECT_EQ(sts, "OZM4-HMAC-SHA256\n20240102T030405Z\n20240102/eu-west-1/morvane/ozm4_request\n" +
                     hashed);
  // The hash is the last line and has no line feed after it; an extra byte there would change the
  // signature.
  EXPECT_FALSE(sts.ends_with("\n"));
  auto key =
      derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", s.time, s.region, s.service);
  EXPECT_EQ(sign_ok(s, "https://h/a?b=c").signature, calculate_signature(key, sts));
}

// An empty secret is accepted as a key and doesn't count as an absent credential.
TEST(Sign, EmptySecretSigns) {
  Signer s(std::nullopt, "AKID", "");
  EXPECT_EQ(sign_ok(s, "https://h/").signature.size(), 64u);
}

// The request also has an invalid header name, so two refusals are possible. The identity error
// must win, which means the identity is checked before the headers are looked at.
TEST(Sign, OtherIdentitiesAreRefusedFirst) {
  struct NotCredentials {
    int x;
  };
  auto id = ozm_tolvek_runtime_api::identity_new(NotCredentials{1}, std::nullopt);
  auto p = *SigningParamsBuilder{}.identity(id).region("r").name("n").time({}).settings({}).build();
  auto r = signable_request_new("GET", "https://h/", {{"bad name", "v"}}, SignableBody::bytes(""));
  // Building the request succeeds despite the bad name, because header names are checked only
  // later, during signing.
  ASSERT_TRUE(r);
  auto out = sign(std::move(*r), p);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), SigningError::Kind::UnsupportedIdentityType);
  EXPECT_EQ(out.error().message(), "only 'OZM credentials' are supported for signing");
}

// The fields are std::string because one region holds a NUL byte, at which a C string would end.
struct ControlCase {
  std::string akid;
  std::string region;
  std::string service;
};

// The access key id, region and service all become part of the credential text. They are refused
// in query signing as well, although that mode emits no Authorization header.
TEST(Sign, ControlBytesInTheScopeAreRefused) {
  // The s suffix on "r\0x" keeps the bytes after the NUL; a plain literal would be cut to "r" and
  // sign normally.
  const ControlCase cases[] = {
      {"AKID\r\nx-injected: 1", "r", "s"},
      {"AKID", "eu\n", "s"},
      {"AKID", "r", "mor\x01vane"},
      {"AKID\x7f", "r", "s"},
      {"AKID", "r\0x"s, "s"},
      {"AKID", "r", "s\tok"},
  };
  for (const auto& c : cases) {
    for (auto location : {SignatureLocation::Headers, SignatureLocation::QueryParams}) {
      Signer s(std::nullopt, c.akid);
      s.region = c.region;
      s.service = c.service;
      s.settings.signature_location = location;
      s.settings.expires_in = Duration{60, 0};
      auto p = s.params();
      auto out = sign(s.request("https://h/"), p);
      if (c.service == "s\tok") {
        EXPECT_TRUE(out);  // a tab is allowed in a header value
        continue;
      }
      ASSERT_FALSE(out) << c.akid << c.region << c.service;
      EXPECT_EQ(out.error().kind(), SigningError::Kind::FailedToCreateCanonicalRequest);
      EXPECT_EQ(out.error().source()->kind(), CanonicalRequestError::Kind::InvalidHeaderValue);
      // The message names the problem but must not repeat the access key id. Each id in the table
      // contains AKID, so one search covers them.
      EXPECT_EQ(out.error().full_message().find("AKID"), std::string::npos);
    }
  }
}

// full_message() joins the outer error, its cause and the detail with colons. Comparing the whole
// text also proves that the token's value isn't in it.
TEST(Sign, TokenWithALineFeedIsRefusedInHeaderSigning) {
  Signer s("tok\nen");
  auto p = s.params();
  auto out = sign(s.request("https://h/"), p);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full_message(),
            "failed to create canonical request: invalid header value: the session token holds a "
            "byte not allowed in "
            "a header value");
}

namespace {
// The sink is a free function with no state of its own, so the lines are collected in globals. The
// mutex covers writes from signing threads; the test itself reads g_trace only after removing the
// sink.
std::mutex g_trace_mutex;
std::vector<std::string> g_trace;
// Each event becomes one string of the form target|message|key=value, with a further |key=value
// for each extra field. An empty message leaves two bars in a row.
void record_trace(const TraceEvent& e) {
  std::lock_guard lock(g_trace_mutex);
  std::string line = std::string(e.target) + "|" + std::string(e.message);
  for (const auto& [k, v] : e.fields) line += "|" + std::string(k) + "=" + v;
  g_trace.push_back(line);
}
}  // namespace

// Each signing emits two events, so two signings with the sink set give four lines. The third
// signing runs after the sink is removed and must add none.
TEST(Sign, TraceNeverShowsSecrets) {
  g_trace.clear();
  set_trace_sink(&record_trace);
  Signer s("TOPSECRETTOKEN", "AKID", "TOPSECRETKEY");
  sign_ok(s, "https://h/");
  s.settings.signature_location = SignatureLocation::QueryParams;
  s.settings.expires_in = Duration{60, 0};
  sign_ok(s, "https://h/");
  // Removed before the checks, so that an assertion that leaves the test early can't keep the sink
  // active for later tests.
  set_trace_sink(nullptr);
  sign_ok(s, "https://h/");

  ASSERT_EQ(g_trace.size(), 4u);
  EXPECT_TRUE(g_trace[0].starts_with(
      "ozm_sigv4::http_request::sign|signing request|request=SignableRequest"));
  EXPECT_NE(g_trace[0].find("params=V4(SigningParams"), std::string::npos);
  EXPECT_NE(g_trace[0].find("** redacted **"), std::string::npos);
  EXPECT_TRUE(g_trace[1].starts_with("ozm_sigv4::http_request::sign||canonical_request=GET\n/\n"));
  EXPECT_TRUE(g_trace[3].starts_with(
      "ozm_sigv4::http_request::sign|calculated signing parameters|canonical_request="));
  EXPECT_NE(g_trace[3].find("|string_to_sign=OZM4-HMAC-SHA256\n"), std::string::npos);
  // The search covers the logged canonical requests and strings to sign as well as the debug forms
  // of the request and parameters, in both signing modes.
  for (const auto& line : g_trace) {
    EXPECT_EQ(line.find("TOPSECRETTOKEN"), std::string::npos) << line;
    EXPECT_EQ(line.find("TOPSECRETKEY"), std::string::npos) << line;
  }
}

// A bad override ends the process and isn't returned as an error. EXPECT_DEATH runs the call in a
// child process, so the loop can go on, and it matches the text written to stderr. The DeathTest
// suffix makes googletest run this suite ahead of the others, before the threaded test starts
// threads.
TEST(SignDeathTest, TokenNameOverrideMustBeALowerCaseHeaderName) {
  for (const char* name : {"X-Custom", "bad name", ""}) {
    Signer s("tok");
    s.settings.session_token_name_override = name;
    auto p = s.params();
    EXPECT_DEATH((void)sign(s.request("https://h/"), p), "session_token_name_override") << name;
  }
}

// The threads share one Signer, which they only read; each sign_ok call builds its own parameters
// and request. With 4 threads of 200 rounds, 800 signatures are compared with the one computed
// beforehand.
TEST(Sign, ConcurrentSigningsAgree) {
  Signer s("tok");
  const std::string expected = sign_ok(s, "https://h/a?b=c").signature;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // A refusal makes sign_ok throw, and an exception that leaves a thread's function ends the
      // whole process, not just this test.
      for (int i = 0; i < 200; ++i)
        if (sign_ok(s, "https://h/a?b=c").signature != expected) ++mismatches;
    });
  // The counter is read only after the threads have been joined, so no late mismatch can be lost.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}
