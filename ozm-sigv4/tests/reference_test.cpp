// Signs a few hundred generated requests and compares every intermediate text
// with an independent signer run as a child process.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/canonical_request.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "support/filter_child.h"
#include "support/temp_dir.h"

using namespace ozm_sigv4;
using json = nlohmann::json;

namespace {

// All choices draw from this one seeded engine, so a case depends on the exact sequence of draws
// before it. Adding, dropping or reordering a draw changes the cases that follow. The standard
// distributions are implementation-defined, so another standard library may generate a different
// set from the same seed.
struct Gen {
  std::mt19937 rng{20240102};

  // Returns a reference into v. Callers that pass a braced list get a temporary vector, which
  // lives only to the end of the full expression, so they must copy the result in the same
  // statement. v must not be empty, because size() - 1 would wrap around.
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  // n counts bytes, so the text has 2 * n digits: 32 gives the 64 digits of a SHA-256 hash, and 0
  // gives an empty string.
  std::string hex_bytes(int n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 2 * n; ++i) out += d[between(0, 15)];
    return out;
  }

  std::string uri() {
    if (chance(0.02)) return "/no/authority";
    std::string u = pick<std::string>({"https", "http", "HTTPS"}) + "://";
    if (chance(0.05)) u += "user@";
    u += pick<std::string>({"h", "example.com", "Mgmt.Example.NET", "127.0.0.1", "[::1]"});
    if (chance(0.5)) u += ":" + pick<std::string>({"80", "443", "8443", "0443", ""});
    // The segments mix empty and dot segments, escaped slashes and dots, escapes in upper and
    // lower case, and reserved characters. Drawing "a", "..", "" gives the path /a/../ and n == 0
    // leaves the URI with no path at all.
    const std::vector<std::string> segs = {
        "",    ".",   "..",          "a",   "b%20c",     "%2F",     "%2e", "~x",
        "a:b", "a@b", "!$&'()*+,;=", "%7e", "%E2%82%AC", "x-y_z.w", "B"};
    int n = between(0, 5);
    for (int i = 0; i < n; ++i) u += "/" + pick(segs);
    if (chance(0.6)) {
      // Besides plain pairs there are an empty piece, names without a value, extra equals signs,
      // and escapes such as %ff or %e2%82 that don't decode to valid UTF-8. The pieces a=1, a=0
      // and A=B test how equal names and letter case are ordered.
      const std::vector<std::string> pieces = {"",
                                               "a=1",
                                               "b",
                                               "a+b=c%20d",
                                               "k=v/w",
                                               "=",
                                               "y=%ff",
                                               "%C3%A9=%e2%82",
                                               "z==",
                                               "A=B",
                                               "q=a?b",
                                               "s=%2B+",
                                               "e=%F0%90%80",
                                               "a=0",
                                               "t=%ED%A0%80",
                                               "~=-._",
                                               "m=%e0%80x"};
      // The question mark is added before the count is drawn, so m == 0 yields a bare "?" with an
      // empty query, and two empty pieces yield "?&".
      u += "?";
      int m = between(0, 4);
      for (int i = 0; i < m; ++i) u += (i ? "&" : "") + pick(pieces);
    }
    return u;
  }

  json headers() {
    // Starts as an array so that zero headers is written as [] and not null, and so that push_back
    // stores each two-element list as a [name, value] array. On a JSON object the same call would
    // insert a key and a value.
    json out = json::array();
    // X-Foo and x-foo are the same name once lowered, so a case can repeat a header. Other names
    // are ones the signer emits itself or that the exclusion lists hold, and one has bytes outside
    // ASCII.
    const std::vector<std::string> names = {"X-Foo",
                                            "x-foo",
                                            "Host",
                                            "Content-Type",
                                            "X-Ztr-Date",
                                            "Authorization",
                                            "User-Agent",
                                            "X-Ztr-User-Agent",
                                            "x-ztr-checksum-mode",
                                            "X-\xE2\x84\xAA",
                                            "Transfer-Encoding",
                                            "x-ztrn-trace-id",
                                            "X-Ztr-Security-Token",
                                            "x-custom-token"};
    // Blanks and tabs at the ends and in runs inside a value exercise trimming and folding; an
    // empty value and one of blanks only are the limits of that.
    const std::vector<std::string> values = {
        "",   "  a   b  ", "v",      "\tt a  b\t",      "\xC3\xA9 \xC3\xBC",
        "  ", "a,b",       "x    y", "20240102T030405Z"};
    int n = between(0, 4);
    for (int i = 0; i < n; ++i) out.push_back({pick(names), pick(values)});
    // The malformed entries come after the random ones and are drawn independently, so one case
    // can hold both. The two sides must then agree on which error is reported.
    if (chance(0.02)) out.push_back({"bad name", "v"});
    if (chance(0.02)) out.push_back({"x-ok", "a\nb"});
    return out;
  }

  json body() {
    // The draws 3, 4 and 5 fall to the default, so about half the cases carry real bytes and the
    // other three kinds share the rest equally.
    switch (between(0, 5)) {
      case 0:
        return {{"kind", "unsigned"}};
      case 1:
        return {{"kind", "precomputed"},
                {"hash", chance(0.1) ? std::string("bad\nhash") : hex_bytes(32)}};
      case 2:
        return {{"kind", "streaming"}};
      default:
        return {{"kind", "bytes"}, {"hex", hex_bytes(between(0, 40))}};
    }
  }

  json settings() {
    json s;
    s["percent_encoding"] = chance(0.5) ? "double" : "single";
    s["checksum"] = chance(0.3);
    s["location"] = chance(0.35) ? "query" : "headers";
    // One second up to seven days, drawn for header signing as well, although the value matters to
    // the signature only when it goes into the query.
    s["expires_in"] = between(1, 604800);
    // Null stands for no list at all. The second choice spells Host with a capital, and the
    // default, taken for draws 2 and 3, holds the same names as the library's default list.
    switch (between(0, 3)) {
      case 0:
        s["excluded"] = nullptr;
        break;
      case 1:
        s["excluded"] = {"x-foo", "Host", "content-type"};
        break;
      default:
        s["excluded"] = {"authorization", "user-agent", "x-ztrn-trace-id", "transfer-encoding"};
    }
    s["normalize"] = chance(0.7);
    s["token_mode"] = chance(0.75) ? "include" : "exclude";
    // The override has to be a valid lower-case header name, because a bad one ends the process
    // instead of returning an error. headers() can draw the same name, so a request may already
    // carry it.
    s["token_name"] = chance(0.15) ? json("x-custom-token") : json(nullptr);
    return s;
  }

  json make_case() {
    json c;
    c["method"] = pick<std::string>({"GET", "POST", "PUT", "delete", "PaTcH"});
    c["uri"] = uri();
    c["headers"] = headers();
    c["body"] = body();
    c["access_key_id"] = chance(0.02) ? std::string("AK\r\nID")
                                      : pick<std::string>({"AKIDEXAMPLE", "ZKIA/with+chars"});
    // The empty secret and the 90-character one are the length extremes. With the four-byte OZM4
    // prefix the latter makes 94 bytes, more than the 64-byte HMAC-SHA-256 block, so the key is
    // hashed first.
    c["secret_access_key"] =
        pick<std::string>({"", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::string(90, 's')});
    c["session_token"] =
        chance(0.5) ? json(pick<std::string>({"tok", "a+b/c==", "FQoG ZXIvYXdz", "t\xC3\xA9"}))
                    : json(nullptr);
    c["region"] =
        chance(0.02) ? std::string("eu\n") : pick<std::string>({"eu-west-1", "us-east-2", ""});
    c["service"] = pick<std::string>({"morvane", "sts", "sso"});
    // About a tenth of the times lie before 1970, where dropping the fraction has to round down.
    // The range runs from roughly 1963 to 2033.
    c["time"] = chance(0.1) ? between(-200000000, -1) : between(0, 2000000000);
    c["nanos"] = between(0, 999999999);
    c["settings"] = settings();
    return c;
  }
};

// Turns the JSON form back into a body. The decoded bytes go into storage, which belongs to the
// caller and has to outlive the returned body and stay unchanged while that body is in use.
SignableBody body_of(const json& b, std::string& storage) {
  const std::string kind = b["kind"];
  if (kind == "unsigned") return SignableBody::unsigned_payload();
  if (kind == "streaming") return SignableBody::streaming_unsigned_payload_trailer();
  if (kind == "precomputed") return SignableBody::precomputed(b["hash"]);
  const std::string hex = b["hex"];
  storage.clear();
  // Takes two digits per byte, so "0aff" becomes the bytes 10 and 255. The length must be even,
  // which hex_bytes guarantees.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    storage += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return SignableBody::bytes(storage);
}

// The strings must match the script's spelling exactly, since errors are compared as text.
// source() is dereferenced only after the identity error, which needs no source here, has been
// ruled out.
std::string error_kind(const SigningError& e) {
  if (e.kind() == SigningError::Kind::UnsupportedIdentityType) return "UnsupportedIdentityType";
  switch (e.source()->kind()) {
    case CanonicalRequestError::Kind::InvalidHeaderName:
      return "FailedToCreateCanonicalRequest/InvalidHeaderName";
    case CanonicalRequestError::Kind::InvalidHeaderValue:
      return "FailedToCreateCanonicalRequest/InvalidHeaderValue";
    case CanonicalRequestError::Kind::InvalidUri:
      return "FailedToCreateCanonicalRequest/InvalidUri";
    default:
      return "FailedToCreateCanonicalRequest/UnsupportedIdentityType";
  }
}

// Runs one case through the library and returns its results in the script's shape. The canonical
// request and string to sign are built through the lower-level calls, because sign() is used here
// only for the signature and instructions. A refusal at any step returns an object that holds
// nothing but "error".
json ours(const json& c) {
  using namespace std::chrono;
  auto creds = ozm_credential_types::credentials_from_keys(
      c["access_key_id"].get<std::string>(), c["secret_access_key"].get<std::string>(),
      c["session_token"].is_null()
          ? std::nullopt
          : std::optional<std::string>(c["session_token"].get<std::string>()));
  auto identity = ozm_credential_types::identity_from_credentials(creds);

  const json& js = c["settings"];
  SigningSettings s = signing_settings_default();
  s.percent_encoding_mode = js["percent_encoding"] == "double" ? PercentEncodingMode::Double
                                                               : PercentEncodingMode::Single;
  s.payload_checksum_kind =
      js["checksum"].get<bool>() ? PayloadChecksumKind::XZtrSha256 : PayloadChecksumKind::NoHeader;
  s.signature_location =
      js["location"] == "query" ? SignatureLocation::QueryParams : SignatureLocation::Headers;
  // The five extra nanoseconds check that a fraction of a second never reaches the signed text;
  // the script is given whole seconds only.
  s.expires_in = Duration{js["expires_in"].get<std::uint64_t>(), 5};
  s.excluded_headers = js["excluded"].is_null()
                           ? std::nullopt
                           : std::optional(js["excluded"].get<std::vector<std::string>>());
  s.uri_path_normalization_mode = js["normalize"].get<bool>() ? UriPathNormalizationMode::Enabled
                                                              : UriPathNormalizationMode::Disabled;
  s.session_token_mode =
      js["token_mode"] == "include" ? SessionTokenMode::Include : SessionTokenMode::Exclude;
  if (!js["token_name"].is_null())
    s.session_token_name_override = js["token_name"].get<std::string>();

  const std::string region = c["region"], service = c["service"], method = c["method"],
                    uri = c["uri"];
  // nanos is added, never subtracted, so it moves forward from a negative second too: -1 with
  // 999999999 is one nanosecond before the epoch and still belongs to second -1.
  const auto time = system_clock::time_point{} + seconds{c["time"].get<long>()} +
                    nanoseconds{c["nanos"].get<long>()};
  // Dereferenced unchecked because build() refuses only when a field is unset, and all five are
  // set here.
  auto params = *SigningParamsBuilder{}
                     .identity(identity)
                     .region(region)
                     .name(service)
                     .time(time)
                     .settings(s)
                     .build();

  // The store is filled completely before the pairs are made from it, and it outlives them, so its
  // strings can't move while a pair might refer to them.
  std::vector<std::pair<std::string, std::string>> header_store;
  for (const auto& h : c["headers"]) header_store.emplace_back(h[0], h[1]);
  std::vector<HeaderPair> headers(header_store.begin(), header_store.end());
  std::string body_bytes;

  // sign() consumes its request, so two equal ones are needed. Each call refills body_bytes, so
  // the first request must be finished with before the second is made.
  auto make = [&] {
    return signable_request_new(method, uri, headers, body_of(c["body"], body_bytes));
  };
  auto req = make();
  if (!req) return {{"error", error_kind(req.error())}};
  auto cr = build_canonical_request(*req, params);
  // Wrapped in a SigningError so that a failure here gets the same text as one returned by sign().
  if (!cr) return {{"error", error_kind(SigningError(cr.error()))}};
  const std::string canonical = write_canonical_request(*cr);
  const std::string sts = write_string_to_sign(
      StringToSign{SigningScope{time, region, service}, time, sha256_hex(canonical)});
  // The result of make() needs no check: the first call succeeded with the same inputs.
  auto out = sign(std::move(*make()), params);
  if (!out) return {{"error", error_kind(out.error())}};

  json r = {{"canonical_request", canonical},
            {"string_to_sign", sts},
            {"signature", out->signature},
            {"headers", json::array()},
            {"params", json::array()}};
  for (const auto& h : out->output.headers) r["headers"].push_back({h.name, h.value, h.sensitive});
  for (const auto& [n, v] : out->output.params) r["params"].push_back({n, v});
  // applied_uri exists only for query signing, and the test counts those cases by it. Applying
  // moves the output away, so this must stay after the loops that copy the headers and params.
  if (s.signature_location == SignatureLocation::QueryParams) {
    PlainRequest plain(method, uri);
    EXPECT_TRUE(apply_signing_instructions(std::move(out->output), plain));
    r["applied_uri"] = std::string(plain.uri());
  }
  return r;
}

// Sends the whole batch through a single child process, so the interpreter starts once and not
// once per case. The results are parsed before dir goes out of scope.
json run_reference(const json& input) {
  testsupport::TempDir dir;
  const auto in_path = dir / "cases.json";
  const auto out_path = dir / "results.json";
  // dump() throws on strings that aren't valid UTF-8. The generator therefore keeps broken
  // sequences percent-encoded in URIs and passes bodies as hex.
  testsupport::write_file(in_path, input.dump());

  std::string python = PYTHON3_EXECUTABLE[0] ? PYTHON3_EXECUTABLE : "python3";
  testsupport::run_filter({python, SIGV4_REFERENCE_SCRIPT}, in_path, out_path);
  return json::parse(testsupport::read_file(out_path));
}

}  // namespace

TEST(ReferenceSigner, AgreesOnGeneratedRequests) {
  Gen gen;
  json cases = json::array();
  for (int i = 0; i < 400; ++i) cases.push_back(gen.make_case());
  json results = run_reference({{"cases", cases}})["results"];
  // Results are matched to cases by position, so a differing count has to stop the test before
  // results[i] is read.
  ASSERT_EQ(results.size(), cases.size());

  int errors = 0, query = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json mine = ours(cases[i]);
    const json& theirs = results[i];
    if (mine.contains("error")) ++errors;
    if (mine.contains("applied_uri")) ++query;
    for (const char* key : {"error", "canonical_request", "string_to_sign", "signature", "headers",
                            "params", "applied_uri"}) {
      // A key absent on both sides compares as null with null and passes. If only one side refuses
      // a case, "error" and the text fields all differ, and the printed case can be used to
      // reproduce it.
      EXPECT_EQ(mine.value(key, json()), theirs.value(key, json()))
          << "case " << i << " field " << key << "\n"
          << cases[i].dump(1);
    }
  }
  // The mix covers both signing modes and the refusals.
  EXPECT_GT(errors, 5);
  // The upper bound guards against a mix in which so many cases are refused that few signatures
  // get compared.
  EXPECT_LT(errors, 120);
  // About 35 percent of 400 cases, some 140, ask for query signing; refused ones have no
  // applied_uri and drop out of the count.
  EXPECT_GT(query, 60);
}
