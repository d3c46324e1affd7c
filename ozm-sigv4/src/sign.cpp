/*
 * Computes a request's signature and returns it with the headers or query parameters that carry
 * it. sign() builds the canonical request, hashes it, places the hash in a string to sign together
 * with the time and scope, and runs HMAC over that with a key derived from the secret. The same
 * text formats are also offered as separate functions that return strings. Secrets and keys are
 * wiped as soon as the next step no longer needs them, so the order of steps in sign() matters.
 */
#include "ozm_sigv4/sign.h"

#include <fmt/format.h>
#include <string.h>  // explicit_bzero

#include <array>
#include <cstring>

#include "ozm_credential_types/credentials.h"
#include "ozm_credential_types/secret.h"
#include "ozm_sigv4/canonical_request.h"
#include "ozm_tolvek_runtime_api/digests.h"
#include "texts_internal.h"
#include "trace_internal.h"

namespace ozm_sigv4 {

namespace detail {

namespace {

// Fills exactly n places from the right, padding with zeros: 7 in two places gives "07". Digits
// that do not fit are dropped, so the caller has to check the range.
void put_digits(char* out, unsigned v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
}

}  // namespace

// Writes the UTC date as YYYYMMDD, with THHMMSSZ after it if asked, and returns the length. No
// terminator is added, and `out` must have room for kUtcTextMax characters.
std::size_t put_utc_text(char* out, std::chrono::system_clock::time_point t, bool with_time) {
  using namespace std::chrono;
  // floor rounds towards the past, so one second before the epoch falls on 1969-12-31 at 23:59:59
  // and not on the next day.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const int y = static_cast<int>(ymd.year());
  char* p = out;
  // put_digits would cut a fifth digit or lose the sign, so unusual years take this slower path:
  // -44 becomes "-0044" and 12345 keeps all its digits.
  if (y < 0 || y > 9999) {
    p = fmt::format_to(p, "{}{:04}", y < 0 ? "-" : "", y < 0 ? -y : y);
  } else {
    put_digits(p, static_cast<unsigned>(y), 4);
    p += 4;
  }
  put_digits(p, static_cast<unsigned>(ymd.month()), 2);
  put_digits(p + 2, static_cast<unsigned>(ymd.day()), 2);
  p += 4;
  if (with_time) {
    p[0] = 'T';
    put_digits(p + 1, static_cast<unsigned>(hms.hours().count()), 2);
    put_digits(p + 3, static_cast<unsigned>(hms.minutes().count()), 2);
    put_digits(p + 5, static_cast<unsigned>(hms.seconds().count()), 2);
    p[7] = 'Z';
    p += 8;
  }
  return static_cast<std::size_t>(p - out);
}

// Writes exactly 2 * n characters without a terminator; the caller provides the room.
void put_hex_lower(const std::uint8_t* in, std::size_t n, char* out) {
  // Both digits of a byte in one load and one store.
  static constexpr auto pairs = [] {
    std::array<char, 512> t{};
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t b = 0; b < 256; ++b) {
      // Byte 0xAF is 175, so its digits 'a' and 'f' sit at 350 and 351, where the copy below picks
      // them up together.
      t[2 * b] = hex[b >> 4];
      t[2 * b + 1] = hex[b & 0xF];
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, pairs.data() + 2 * in[i], 2);
}

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "ozm_sigv4::http_request::sign";
constexpr std::string_view kScopeEnd = "/ozm4_request";

std::string utc_text(std::chrono::system_clock::time_point t, bool with_time) {
  char buf[detail::kUtcTextMax];
  return std::string(buf, detail::put_utc_text(buf, t, with_time));
}

// Gives text such as "20240102/region/service/ozm4_request". The date comes from `date`;
// scope.time is not read, so the caller must keep the two in step.
void append_scope(std::string& out, std::string_view date, const SigningScope& scope) {
  out += date;
  out += '/';
  out += scope.region;
  out += '/';
  out += scope.service;
  out += kScopeEnd;
}

// The 64 hex digits of the signature into `out`.
void put_signature(const SigningKey& key, std::string_view string_to_sign, char* out) {
  const auto mac = ozm_tolvek_runtime_api::hmac_sha256(key, string_to_sign);
  detail::put_hex_lower(mac.data(), mac.size(), out);
}

// Works for both header and query values because either alternative has a date_time member.
std::string_view date_time_of(const SignatureValues& v) {
  return std::visit([](const auto& x) -> std::string_view { return x.date_time; }, v);
}

void wipe_secrets(CanonicalRequest& cr) {
  // Header signing only views the credentials' token; query signing holds copies.
  if (auto* q = std::get_if<QueryParamValues>(&cr.values))
    if (q->security_token) ozm_credential_types::wipe(*q->security_token);
  if (cr.query) ozm_credential_types::wipe(*cr.query);
}

}  // namespace

std::string hex_encode_lower(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  detail::put_hex_lower(bytes.data(), bytes.size(), out.data());
  return out;
}

std::string sha256_hex(std::string_view data) {
  return hex_encode_lower(ozm_tolvek_runtime_api::sha256(data));
}

std::string format_date(std::chrono::system_clock::time_point t) {
  return utc_text(t, false);
}

std::string format_date_time(std::chrono::system_clock::time_point t) {
  return utc_text(t, true);
}

std::string write_credential_scope(const SigningScope& scope) {
  char date[detail::kUtcTextMax];
  const std::size_t date_size = detail::put_utc_text(date, scope.time, false);
  std::string out;
  out.reserve(date_size + scope.region.size() + scope.service.size() + 2 + kScopeEnd.size());
  append_scope(out, std::string_view(date, date_size), scope);
  return out;
}

// Four lines joined by newlines, with none at the end: algorithm, date-time, scope and hash.
// sign() assembles the same layout in its own buffer, so a change to the format has to be made in
// both places.
std::string write_string_to_sign(const StringToSign& sts) {
  std::string out(kAlgorithm);
  out += '\n';
  out += format_date_time(sts.time);
  out += '\n';
  out += write_credential_scope(sts.scope);
  out += '\n';
  out += sts.hashed_canonical_request;
  return out;
}

// Chains four HMACs, each keyed by the result before it, over the date, region, service and a
// fixed ending. The key is therefore good for one day, region and service only.
SigningKey derive_signing_key(std::string_view secret_access_key,
                              std::chrono::system_clock::time_point time, std::string_view region,
                              std::string_view service) {
  char date[detail::kUtcTextMax];
  const std::size_t date_size = detail::put_utc_text(date, time, false);
  // The first key stays on the stack unless the secret is unusually long;
  // either way it is wiped once the date key is made.
  char small[128];
  std::string large;
  // Four bytes go to the prefix, so secrets of up to 124 bytes fit in `small`. `large` is sized
  // once, before the secret goes in, so no regrowth can leave a copy behind.
  const std::size_t first_size = 4 + secret_access_key.size();
  char* first = small;
  if (first_size > sizeof small) {
    large.resize(first_size);
    first = large.data();
  }
  std::memcpy(first, "OZM4", 4);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!secret_access_key.empty())
    std::memcpy(first + 4, secret_access_key.data(), secret_access_key.size());
  auto k = ozm_tolvek_runtime_api::hmac_sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(first), first_size),
      std::string_view(date, date_size));
  // explicit_bzero is used because a plain memset on memory that is not read again may be
  // optimized away.
  explicit_bzero(first, first_size);
  k = ozm_tolvek_runtime_api::hmac_sha256(k, region);
  k = ozm_tolvek_runtime_api::hmac_sha256(k, service);
  SigningKey signing_key = ozm_tolvek_runtime_api::hmac_sha256(k, "ozm4_request");
  // Earlier links of the chain were overwritten in place, so this clears the last one still held
  // in k.
  explicit_bzero(k.data(), k.size());
  return signing_key;
}

// The result has 64 characters, two for each of the 32 bytes of the HMAC.
std::string calculate_signature(const SigningKey& key, std::string_view string_to_sign) {
  std::string out(64, '\0');
  put_signature(key, string_to_sign, out.data());
  return out;
}

std::expected<SigningOutput, SigningError> sign(SignableRequest request,
                                                const SigningParams& params) {
  const TraceSink trace = detail::trace_sink();
  if (trace)
    trace(TraceEvent{kTarget,
                     "signing request",
                     {{"request", debug_string(request)}, {"params", debug_string(params)}}});

  using ozm_credential_types::Credentials;
  // No identity at all and an identity of another type both end as null here, and so give the same
  // error.
  const Credentials* creds = params.identity ? params.identity->data<Credentials>() : nullptr;
  if (!creds) return std::unexpected(SigningError::unsupported_identity_type());

  auto cr = build_canonical_request(request, params);
  if (!cr) return std::unexpected(SigningError(std::move(cr.error())));

  // One buffer takes the canonical text, then the string to sign.
  std::string text;
  write_canonical_request_into(*cr, text);
  // The hash must be taken before `text` is wiped and reused below.
  char hashed[64];
  {
    const auto digest = ozm_tolvek_runtime_api::sha256(text);
    detail::put_hex_lower(digest.data(), digest.size(), hashed);
  }
  const bool query_signing = params.settings.signature_location == SignatureLocation::QueryParams;
  // Header signing traces the canonical request here; query signing waits until the string to sign
  // exists and reports both in one event.
  if (trace && !query_signing)
    trace(TraceEvent{kTarget, "", {{"canonical_request", write_canonical_request_redacted(*cr)}}});
  const std::optional<std::string_view> token = creds->session_token();
  // With a session token the canonical text may contain it, so it is cleared before the reserve
  // below can release the old memory.
  if (token) explicit_bzero(text.data(), text.size());

  // The string to sign and the authorization header share one scope text;
  // the date is the date-time's part before "T".
  const SigningScope scope{params.time, params.region, params.name};
  const std::string_view date_time = date_time_of(cr->values);
  // Searching for 'T' also copes with years longer than four digits. derive_signing_key() formats
  // params.time by itself, so this date must name the same day or scope and key would disagree.
  const std::string_view date = date_time.substr(0, date_time.find('T'));
  text.clear();
  // The 5 covers three newlines and the two slashes that append_scope writes itself.
  text.reserve(kAlgorithm.size() + date_time.size() + date.size() + scope.region.size() +
               scope.service.size() + kScopeEnd.size() + sizeof hashed + 5);
  text += kAlgorithm;
  text += '\n';
  text += date_time;
  text += '\n';
  const std::size_t scope_at = text.size();
  append_scope(text, date, scope);
  const std::size_t scope_size = text.size() - scope_at;
  text += '\n';
  text.append(hashed, sizeof hashed);
  // Both views point into `text`, which must not change from here until the authorization header
  // is built.
  const std::string_view string_to_sign = text;
  const std::string_view scope_text = string_to_sign.substr(scope_at, scope_size);

  SigningKey key =
      derive_signing_key(creds->secret_access_key(), params.time, params.region, params.name);
  char signature[64];
  put_signature(key, string_to_sign, signature);
  // The key has done its work once the signature exists, so it is cleared before any output is put
  // together.
  explicit_bzero(key.data(), key.size());
  if (trace && query_signing)
    trace(TraceEvent{kTarget,
                     "calculated signing parameters",
                     {{"canonical_request", write_canonical_request_redacted(*cr)},
                      {"string_to_sign", std::string(string_to_sign)}}});

  SigningOutput out;
  const auto& s = params.settings;
  const std::string_view signature_text(signature, sizeof signature);
  if (!query_signing) {
    // std::get throws if the canonical request holds the other alternative, so its values must
    // match the configured signature location.
    const auto& v = std::get<HeaderValues>(cr->values);
    out.output.headers.reserve(4);
    out.output.headers.push_back({std::string(kDateHeader), std::string(v.date_time), false});
    constexpr std::string_view kCredential = " Credential=";
    constexpr std::string_view kSignedHeaders = ", SignedHeaders=";
    constexpr std::string_view kSignature = ", Signature=";
    const std::string_view akid = creds->access_key_id();
    std::string auth;
    auth.reserve(kAlgorithm.size() + kCredential.size() + akid.size() + 1 + scope_text.size() +
                 kSignedHeaders.size() + v.signed_headers.formatted.size() + kSignature.size() +
                 signature_text.size());
    auth += kAlgorithm;
    auth += kCredential;
    auth += akid;
    auth += '/';
    auth += scope_text;
    auth += kSignedHeaders;
    auth += v.signed_headers.formatted;
    auth += kSignature;
    auth += signature_text;
    out.output.headers.push_back({std::string(kAuthorizationHeader), std::move(auth), false});
    if (s.payload_checksum_kind == PayloadChecksumKind::XZtrSha256)
      out.output.headers.push_back(
          {std::string(kContentSha256Header), std::string(v.content_sha256), false});
    // This is the one header marked sensitive, and the flag travels with it to insert_header().
    // The name may be overridden by the settings.
    if (token)
      out.output.headers.push_back({s.session_token_name_override
                                        ? *s.session_token_name_override
                                        : std::string(kSecurityTokenHeader),
                                    std::string(*token), true});
  } else {
    const auto& v = std::get<QueryParamValues>(cr->values);
    auto& p = out.output.params;
    // Values are stored unescaped, since apply_signing_instructions() percent-encodes them when it
    // extends the URI.
    p.emplace_back(std::string(kAlgorithmParam), v.algorithm);
    p.emplace_back(std::string(kCredentialParam), v.credential);
    p.emplace_back(std::string(kDateParam), v.date_time);
    p.emplace_back(std::string(kExpiresParam), v.expires);
    p.emplace_back(std::string(kSignedHeadersParam), v.signed_headers.formatted);
    p.emplace_back(std::string(kSignatureParam), signature_text);
    if (token)
      p.emplace_back(s.session_token_name_override ? *s.session_token_name_override
                                                   : std::string(kSecurityTokenParam),
                     std::string(*token));
  }
  out.signature = std::string(signature_text);
  // The token's copies in the canonical request go with it.
  if (token) wipe_secrets(*cr);
  return out;
}

}  // namespace ozm_sigv4
