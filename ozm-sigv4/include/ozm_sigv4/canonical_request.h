// The canonical request: the normalised text form of one request that the
// signer hashes, plus the header map and the values that go with the signature.
//
//   auto cr = ozm_sigv4::build_canonical_request(request, params);
//   if (!cr) return cr.error();
//   std::string text = ozm_sigv4::write_canonical_request(*cr);
//
// Also here: the path normalisation, the two percent-encoding sets and the
// header-name and header-value rules that every signing header obeys.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozm_sigv4/error.h"
#include "ozm_sigv4/signable_request.h"
#include "ozm_tolvek_types/maybe_owned.h"

namespace ozm_sigv4 {

inline constexpr std::string_view kAlgorithm = "OZM4-HMAC-SHA256";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kStreamingUnsignedPayloadTrailer =
    "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

inline constexpr std::string_view kHostHeader = "host";
inline constexpr std::string_view kDateHeader = "x-ztr-date";
inline constexpr std::string_view kSecurityTokenHeader = "x-ztr-security-token";
inline constexpr std::string_view kContentSha256Header = "x-ztr-content-sha256";
inline constexpr std::string_view kAuthorizationHeader = "authorization";

inline constexpr std::string_view kDateParam = "X-Ztr-Date";
inline constexpr std::string_view kExpiresParam = "X-Ztr-Expires";
inline constexpr std::string_view kAlgorithmParam = "X-Ztr-Algorithm";
inline constexpr std::string_view kCredentialParam = "X-Ztr-Credential";
inline constexpr std::string_view kSignedHeadersParam = "X-Ztr-SignedHeaders";
inline constexpr std::string_view kSignatureParam = "X-Ztr-Signature";
inline constexpr std::string_view kSecurityTokenParam = "X-Ztr-Security-Token";

// CanonicalPath keeps A-Z a-z 0-9 - . _ ~ and '/'; CanonicalQuery the same without '/'.
// Everything else becomes "%" and two upper-case hex digits.
enum class EncodeSet { CanonicalPath, CanonicalQuery };
std::string percent_encode(std::string_view text, EncodeSet set);

// Lower-cased name of 1 to 65,535 token bytes (letters, digits, ! # $ % & ' * + - . ^ _ ` | ~ and
// '"'). Lower-casing is full Unicode lower-casing, so only ASCII results can pass.
std::expected<std::string, std::string> canonical_header_name(std::string_view name);
// Tab, 0x20-0x7E and 0x80-0xFF; empty allowed. Values must also be UTF-8.
bool is_valid_header_value(std::string_view value);
// Spaces trimmed at both ends, inner runs of spaces collapsed to one; a
// view of `value` unless a run had to be collapsed.
ozm_tolvek_types::MaybeOwnedText normalize_header_value(std::string_view value);

// Dot segments and repeated slashes resolved; always starts with '/'. A view
// of `path` when it already was so.
ozm_tolvek_types::MaybeOwnedText normalize_uri_path(std::string_view path);

// A multi-map from lower-case header name to values: one (name, value) entry
// per value, the entries of one name kept together and the names in
// first-appearance order. Names and values are views of the request, the
// parameters or the credentials wherever they needed no change.
class CanonicalHeaderMap {
 public:
  struct Entry {
    ozm_tolvek_types::MaybeOwnedText name;
    ozm_tolvek_types::MaybeOwnedText value;
    bool sensitive = false;
  };
  void reserve(std::size_t n) { entries_.reserve(n); }
  // After the values `name` already has.
  void append(ozm_tolvek_types::MaybeOwnedText name, ozm_tolvek_types::MaybeOwnedText value);
  // Replaces every value of `name`; a new `name` is borrowed.
  void insert(std::string_view name, ozm_tolvek_types::MaybeOwnedText value,
              bool sensitive = false);
  // The first entry of `name`; its other values follow it.
  const Entry* find(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The texts below are views of the request, the parameters, the
// credentials or the canonical request's own `computed` texts.
struct SignedHeaders {
  std::vector<std::string_view> headers;  // sorted by byte order
  std::string_view formatted;             // joined with ";"
};

struct HeaderValues {
  std::string_view content_sha256;
  std::string_view date_time;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
};

struct QueryParamValues {
  std::string algorithm;
  std::string content_sha256;
  std::string credential;
  std::string date_time;
  std::string expires;
  std::optional<std::string> security_token;
  SignedHeaders signed_headers;
};

using SignatureValues = std::variant<HeaderValues, QueryParamValues>;

// Borrows from the request and the parameters it was built from: keep them
// alive while it is used.
struct CanonicalRequest {
  std::string_view method;
  ozm_tolvek_types::MaybeOwnedText path{std::string_view()};
  std::optional<std::string> query;
  CanonicalHeaderMap headers;
  SignatureValues values;
  // The date-time, payload hash and signed-header texts the builder made, in
  // one block that stays in place when the request moves.
  std::unique_ptr<char[]> computed;
};

// Pure: reads the request and the parameters, keeps nothing. Refuses an access
// key id, region or service name that could not go into a header value.
std::expected<CanonicalRequest, CanonicalRequestError> build_canonical_request(
    const SignableRequest& request, const SigningParams& params);

// Method, path, query, one line per signed header, an empty line, the signed
// header names and the payload hash (no newline at the end).
std::string write_canonical_request(const CanonicalRequest& cr);
// The same text into `out`, which keeps its buffer for another use.
void write_canonical_request_into(const CanonicalRequest& cr, std::string& out);
// The same text with the session token's value hidden, for trace output.
std::string write_canonical_request_redacted(const CanonicalRequest& cr);

}  // namespace ozm_sigv4
