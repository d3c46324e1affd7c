/*
 * Builds the canonical form of a request from its parts and the signing parameters, then writes it
 * as the text to be hashed for signing. Data runs one way: settings and inputs are checked, path
 * and headers are normalised, signed names are picked from the finished header map, and the query
 * is encoded and sorted last, since presigning adds the signed names to it. Much of the result
 * only borrows: from the request, the parameters, the credentials and one block of computed texts
 * it owns. Those sources must therefore outlive it. Bad input comes back as an error, while wrong
 * settings go to `caller_error`.
 */
#include "ozm_sigv4/canonical_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ozm_tolvek_runtime_api/digests.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/sign.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_tolvek_types/utf8.h"
#include "platform/ascii.h"
#include "platform/utf8.h"
#include "texts_internal.h"

namespace ozm_sigv4 {

using platform::ascii_iequals;

namespace {

using Kind = CanonicalRequestError::Kind;
using ozm_credential_types::Credentials;
using ozm_tolvek_types::MaybeOwnedText;

bool is_unreserved(unsigned char c) {
  return platform::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// A token character, or '"': the signer has always taken it in a header name.
bool is_token_byte(unsigned char c) {
  return platform::is_http_token_char(static_cast<char>(c)) || c == '"';
}

// The digit's value from 0 to 15, or -1 for any other byte, so that callers can test a pair of
// digits before they combine them.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of an application/x-www-form-urlencoded text.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return platform::utf8_replace_invalid(bytes);
}

// Splits on '&' and then on the first '=' only, so "a=1=2" gives the value "1=2". Empty pieces are
// dropped and a name without '=' gets an empty value: "a=1&&b" yields ("a", "1") and ("b", "").
// Decoding here and encoding again in `canonical_query` gives "+" and "%20" the same canonical
// spelling.
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The `<=` lets the last piece be handled: there `amp` becomes the text's size, and `start` then
  // moves one past it, which ends the loop.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(form_decode(piece), std::string());
      else
        out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return out;
}

// The access key id, region and service name end up in a header value unchecked.
std::optional<CanonicalRequestError> check_scope_inputs(std::string_view akid,
                                                        std::string_view region,
                                                        std::string_view service) {
  const std::pair<std::string_view, std::string_view> inputs[] = {
      {"access key id", akid}, {"region", region}, {"service name", service}};
  for (const auto& [what, text] : inputs) {
    if (!is_valid_header_value(text))
      return CanonicalRequestError(
          Kind::InvalidHeaderValue,
          std::string("the ") + std::string(what) + " holds a byte not allowed in a header value");
  }
  return std::nullopt;
}

// The names go into `room` joined with ";"; it holds every name of `map` and a separator each.
SignedHeaders signed_headers_of(const CanonicalHeaderMap& map, const SigningSettings& s,
                                std::string_view token_name, char* room) {
  SignedHeaders out;
  const bool query = s.signature_location == SignatureLocation::QueryParams;
  const auto& entries = map.entries();
  out.headers.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // These views point into the map's entries, so the map must be complete before this runs and
    // must not change while the returned list is in use.
    const std::string_view name = entries[i].name.view();
    // A name's further values follow its first.
    if (i > 0 && entries[i - 1].name.view() == name) continue;
    if (s.excluded_headers && !s.excluded_headers->empty() &&
        std::find(s.excluded_headers->begin(), s.excluded_headers->end(), name) !=
            s.excluded_headers->end())
      continue;
    // The token header stays in the map and only its name is left out here. It therefore appears
    // neither in the signed names nor among the header lines that `write_text` puts out.
    if (s.session_token_mode == SessionTokenMode::Exclude && name == token_name) continue;
    if (query && (name == "x-ztr-user-agent" || name == "x-ztr-checksum-mode")) continue;
    out.headers.push_back(name);
  }
  // A handful of names: an insertion sort needs no buffer, and it is stable.
  for (std::size_t i = 1; i < out.headers.size(); ++i) {
    const std::string_view name = out.headers[i];
    std::size_t k = i;
    for (; k > 0 && name < out.headers[k - 1]; --k) out.headers[k] = out.headers[k - 1];
    out.headers[k] = name;
  }
  char* p = room;
  // The separator goes before every name but the first, so "accept" and "host" become
  // "accept;host". The result is a view of `room`, with no terminating zero, and lives only as
  // long as that buffer.
  for (std::size_t i = 0; i < out.headers.size(); ++i) {
    if (i) *p++ = ';';
    std::memcpy(p, out.headers[i].data(), out.headers[i].size());
    p += out.headers[i].size();
  }
  out.formatted = std::string_view(room, static_cast<std::size_t>(p - room));
  return out;
}

// Both alternatives of the variant have this member. The lambda spells out its reference return
// type because a deduced one would return a copy, and the reference would then dangle.
const SignedHeaders& signed_of(const SignatureValues& v) {
  return std::visit([](const auto& x) -> const SignedHeaders& { return x.signed_headers; }, v);
}
std::string_view content_sha256_of(const SignatureValues& v) {
  return std::visit([](const auto& x) -> std::string_view { return x.content_sha256; }, v);
}

// A slash separates segments in a path and must stay, but inside a query name or value it is data:
// "a/b" remains "a/b" under CanonicalPath and becomes "a%2Fb" under CanonicalQuery.
bool keeps(unsigned char c, EncodeSet set) {
  return is_unreserved(c) || (c == '/' && set == EncodeSet::CanonicalPath);
}

// `text` itself when no byte needs encoding.
MaybeOwnedText encoded(std::string_view text, EncodeSet set) {
  for (unsigned char c : text)
    if (!keeps(c, set)) return MaybeOwnedText(percent_encode(text, set));
  return MaybeOwnedText(text);
}

// `name` itself when it already is a lower-case token.
std::expected<MaybeOwnedText, std::string> lower_case_name(std::string_view name) {
  // This is only a fast check. A name that fails it for any reason, be it empty, too long, upper
  // case or a bad byte, goes on to `canonical_header_name`, which either builds the lower-case
  // copy or words the error.
  bool kept = !name.empty() && name.size() <= 65535;
  for (std::size_t i = 0; kept && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    kept = is_token_byte(c) && !platform::is_ascii_upper(static_cast<char>(c));
  }
  if (kept) return MaybeOwnedText(name);
  auto lower = canonical_header_name(name);
  if (!lower) return std::unexpected(std::move(lower.error()));
  return MaybeOwnedText(std::move(*lower));
}

// For mistakes in the calling program's settings, as opposed to bad request data, which is
// returned as an error. Callers go on as if the condition held, so this must not return.
[[noreturn]] void caller_error(const char* text) {
  ozm_tolvek_types::invariant(text);
}

void write_text(const CanonicalRequest& cr, bool redact, std::string& out);

}  // namespace

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // The bytes are taken as unsigned so that both hex indexes stay within 0 to 15. Each byte is
  // encoded by itself, in upper-case digits: a space is 0x20 and gives "%20", and a two-byte UTF-8
  // letter gives two escapes.
  for (unsigned char c : text) {
    if (keeps(c, set)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The result is never longer than `name`, because each step writes one byte for one or three bytes
// read. `build_canonical_request` depends on this when it sizes the buffer for the signed names
// from the names as given.
std::expected<std::string, std::string> canonical_header_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    if (c >= 0x80) {
      // KELVIN SIGN lower-cases to an ASCII 'k'; every other non-ASCII letter stays non-ASCII.
      if (name.substr(i, 3) == "\xE2\x84\xAA") {
        out += 'k';
        // The character has three bytes; the loop's own increment skips the last of them.
        i += 2;
        continue;
      }
      return std::unexpected(std::string("header name holds a character that is not allowed"));
    }
    c = static_cast<unsigned char>(platform::ascii_lower(static_cast<char>(c)));
    if (!is_token_byte(c))
      return std::unexpected(std::string("header name holds a character that is not allowed"));
    out += static_cast<char>(c);
  }
  if (out.empty()) return std::unexpected(std::string("header name is empty"));
  if (out.size() > 65535) return std::unexpected(std::string("header name is too long"));
  return out;
}

// Accepts tabs, printable ASCII and valid UTF-8, and an empty value too. A 40-byte value is tested
// as two blocks of 16 and then 8 single bytes.
bool is_valid_header_value(std::string_view value) {
  // Session tokens run to kilobytes, so 16 bytes are tested at once without a
  // branch; only the end of the value goes byte by byte. As signed bytes the
  // controls are 0 to 31 and every byte from 0x80 is negative.
  using Block = signed char __attribute__((vector_size(16)));
  auto byte_ok = [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); };
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t n = value.size();
  Block bad = {}, seen = {};
  std::size_t i = 0;
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
    Block w;
    std::memcpy(&w, p + i, sizeof w);
    // Each comparison sets a lane to all ones or all zeros, so `bad` remembers a failure in any
    // block. The test `w > -1` is needed because bytes from 0x80 are negative and would otherwise
    // count as below 0x20; those are left to the UTF-8 check.
    bad |= ((w > -1) & (w < 0x20) & (w != '\t')) | (w == 0x7F);
    // Collects the top bits of all bytes. If none was set the value is pure ASCII and the slower
    // UTF-8 check at the end can be skipped.
    seen |= w;
  }
  std::uint64_t lanes[2];
  std::memcpy(lanes, &bad, sizeof lanes);
  if (lanes[0] | lanes[1]) return false;
  std::memcpy(lanes, &seen, sizeof lanes);
  std::uint64_t high = lanes[0] | lanes[1];
  for (; i < n; ++i) {
    if (!byte_ok(p[i])) return false;
    high |= p[i];
  }
  return (high & 0x8080808080808080ull) == 0 || ozm_tolvek_types::is_valid_utf8(value);
}

// Trims spaces at both ends and shrinks inner runs to one, so "  a   b " becomes "a b". Only the
// space counts: tabs are kept. A value of spaces alone becomes empty. Unless an inner run has to
// shrink, the result borrows from `value`.
MaybeOwnedText normalize_header_value(std::string_view value) {
  std::size_t b = value.find_first_not_of(' ');
  if (b == std::string_view::npos) return MaybeOwnedText(value.substr(value.size()));
  std::size_t e = value.find_last_not_of(' ');
  value = value.substr(b, e - b + 1);
  if (value.find("  ") == std::string_view::npos) return MaybeOwnedText(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ' && i > 0 && value[i - 1] == ' ') continue;
    out += value[i];
  }
  return MaybeOwnedText(std::move(out));
}

// Adds a missing leading slash, drops empty and "." segments and lets ".." remove the segment
// before it. For example, "a//b/./c/../d" becomes "/a/b/d". The result always starts with '/', and
// an empty path gives "/".
MaybeOwnedText normalize_uri_path(std::string_view path) {
  if (path.empty()) return MaybeOwnedText(std::string_view("/"));
  std::string prefixed;
  std::string_view text = path;
  if (path.front() != '/') {
    prefixed.reserve(path.size() + 1);
    prefixed += '/';
    prefixed += path;
    text = prefixed;
  }
  // Most paths have no segment to drop ("1.1.7" is not one): they stay as they are.
  auto has_dot_segment = [&] {
    // A dot segment is "/." or "/.." followed by a slash or the end of the text. In "/.well-known"
    // and "/..." another character follows, so neither counts.
    for (std::size_t p = text.find("/."); p != std::string_view::npos; p = text.find("/.", p + 1)) {
      std::size_t end = p + 2;
      if (end < text.size() && text[end] == '.') ++end;
      if (end == text.size() || text[end] == '/') return true;
    }
    return false;
  };
  if (text.find("//") == std::string_view::npos && !has_dot_segment())
    return prefixed.empty() ? MaybeOwnedText(path) : MaybeOwnedText(std::move(prefixed));

  std::vector<std::string_view> kept;
  std::string_view rest = text;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view seg = rest.substr(start, slash - start);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // With nothing left to remove, ".." is ignored, so "/../a" becomes "/a" and the path never
      // climbs above the root.
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  auto ends_with = [&](std::string_view suffix) { return text.ends_with(suffix); };
  // A path that ended in a slash or a dot segment names a directory and keeps a final slash:
  // "/a/b/.." becomes "/a/". The check on `out` stops the root from turning into "//".
  if ((ends_with("/") || ends_with("/.") || ends_with("/..")) && out.back() != '/') out += '/';
  return MaybeOwnedText(std::move(out));
}

// Puts a repeated name directly after its last entry, keeping the values in request order. All
// entries of one name therefore stand side by side, which `insert`, `signed_headers_of` and
// `write_text` rely on. Names are compared byte for byte, so they must be lower-cased first.
void CanonicalHeaderMap::append(MaybeOwnedText name, MaybeOwnedText value) {
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].name.view() == name.view()) {
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      Entry{std::move(name), std::move(value), false});
      return;
    }
  }
  entries_.push_back(Entry{std::move(name), std::move(value), false});
}

// Replaces every value under `name`: the first entry takes the new value in place and the ones
// right after it are erased. A new entry borrows `name`, so its text must outlive the map.
void CanonicalHeaderMap::insert(std::string_view name, MaybeOwnedText value, bool sensitive) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name.view() != name) continue;
    entries_[i].value = std::move(value);
    entries_[i].sensitive = sensitive;
    std::size_t end = i + 1;
    while (end < entries_.size() && entries_[end].name.view() == name) ++end;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   entries_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  entries_.push_back(Entry{MaybeOwnedText(name), std::move(value), sensitive});
}

// Gives the first entry under `name`, or null. The pointer is good only until the map next
// changes.
const CanonicalHeaderMap::Entry* CanonicalHeaderMap::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name.view() == name) return &e;
  return nullptr;
}

std::vector<std::string_view> CanonicalHeaderMap::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_)
    if (e.name.view() == name) out.push_back(e.value.view());
  return out;
}

namespace {

// The settings a caller must get right are checked before any input is read.
std::expected<const Credentials*, CanonicalRequestError> checked_signing_inputs(
    const SignableRequest& request, const SigningParams& params) {
  // A missing identity and one that holds another kind of data both end in the same
  // UnsupportedIdentityType error.
  const Credentials* creds = params.identity ? params.identity->data<Credentials>() : nullptr;
  if (!creds) return std::unexpected(CanonicalRequestError(Kind::UnsupportedIdentityType));
  if (auto bad = check_scope_inputs(creds->access_key_id(), params.region, params.name))
    return std::unexpected(std::move(*bad));
  const SigningSettings& s = params.settings;
  if (s.signature_location == SignatureLocation::QueryParams && !s.expires_in)
    caller_error("presigning requires expires_in");
  if (s.session_token_name_override) {
    auto checked = canonical_header_name(*s.session_token_name_override);
    // Comparing with the lower-cased form rejects names that are valid but not lower case:
    // "X-Token" turns into "x-token" and no longer matches. The name is later put into the header
    // map as it stands, where lookups are byte for byte.
    if (!checked || *checked != *s.session_token_name_override)
      caller_error("session_token_name_override must be a valid lower-case header name");
  }
  // `add_request_headers` reads the authority without testing it, so this check has to come first.
  if (!request.uri.authority)
    return std::unexpected(
        CanonicalRequestError(Kind::InvalidUri, "request uri authority must be set for signing"));
  return creds;
}

MaybeOwnedText canonical_path(const SignableRequest& request, const SigningSettings& s) {
  std::string_view raw_path = request.uri.path;
  // An absolute URI without a path counts as "/". Without a scheme the path stays empty here, and
  // normalisation, when enabled, still makes it "/".
  if (raw_path.empty()) raw_path = request.uri.scheme ? "/" : "";
  MaybeOwnedText path = s.uri_path_normalization_mode == UriPathNormalizationMode::Enabled
                            ? normalize_uri_path(raw_path)
                            : MaybeOwnedText(raw_path);
  if (s.percent_encoding_mode == PercentEncodingMode::Double) {
    MaybeOwnedText twice = encoded(path.view(), EncodeSet::CanonicalPath);
    // When nothing was encoded, `twice` may point into the local `path`, which ends with this
    // function. In that case `path` itself is returned instead. With encoding, "/a%20b" becomes
    // "/a%2520b".
    if (!twice.is_borrowed()) return twice;
  }
  return path;
}

// A digest's hex goes into `room` (64 bytes); the other kinds are fixed or the body's own text.
std::string_view payload_hash_of(const SignableBody& body, char* room) {
  return std::visit(
      [room](const auto& b) -> std::string_view {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, SignableBody::Bytes>) {
          auto d = ozm_tolvek_runtime_api::sha256(b.data);
          detail::put_hex_lower(d.data(), d.size(), room);
          return std::string_view(room, 2 * d.size());
        } else if constexpr (std::is_same_v<T, SignableBody::UnsignedPayload>) {
          return kUnsignedPayload;
        } else if constexpr (std::is_same_v<T, SignableBody::Precomputed>) {
          return b.hash;
        } else {
          return kStreamingUnsignedPayloadTrailer;
        }
      },
      body.value());
}

// The request's own headers, normalised, and a host header when it has none;
// the default port of the scheme is left out of it.
std::optional<CanonicalRequestError> add_request_headers(CanonicalHeaderMap& headers,
                                                         const SignableRequest& request) {
  // Room for the four headers that may be added later: host, date, session token and payload hash.
  headers.reserve(request.headers.size() + 4);
  for (const auto& [name, value] : request.headers) {
    auto lower = lower_case_name(name);
    if (!lower) return CanonicalRequestError(Kind::InvalidHeaderName, lower.error());
    MaybeOwnedText v = normalize_header_value(value);
    // Checked after trimming, on exactly the text that will be signed.
    if (!is_valid_header_value(v.view()))
      return CanonicalRequestError(Kind::InvalidHeaderValue,
                                   "the value of `" + std::string(lower->view()) +
                                       "` holds a byte not allowed in a header value");
    // `append` and not `insert`, so that a header sent several times keeps all its values.
    headers.append(std::move(*lower), std::move(v));
  }
  if (!headers.find(kHostHeader)) {
    std::string_view host = *request.uri.authority;
    if (request.uri.scheme && request.uri.port) {
      const bool http80 = ascii_iequals(*request.uri.scheme, "http") && *request.uri.port == "80";
      const bool https443 =
          ascii_iequals(*request.uri.scheme, "https") && *request.uri.port == "443";
      if (http80 || https443) host = request.uri.host;
    }
    headers.insert(kHostHeader, MaybeOwnedText(host));
  }
  return std::nullopt;
}

// Signing in headers adds the date, the session token and, when asked, the
// payload hash to the headers that get signed.
std::optional<CanonicalRequestError> add_signing_headers(CanonicalHeaderMap& headers,
                                                         const SigningSettings& s,
                                                         std::string_view date_time,
                                                         std::optional<std::string_view> token,
                                                         std::string_view token_header,
                                                         std::string_view payload_hash) {
  // `insert` replaces a value the request already carried under this name, so only the date used
  // for this signature is signed.
  headers.insert(kDateHeader, MaybeOwnedText(date_time));
  if (token) {
    if (!is_valid_header_value(*token))
      return CanonicalRequestError(Kind::InvalidHeaderValue,
                                   "the session token holds a byte not allowed in a header value");
    // The last argument marks the entry as sensitive, which is what makes the redacted text hide
    // it.
    headers.insert(token_header, MaybeOwnedText(*token), true);
  }
  if (s.payload_checksum_kind == PayloadChecksumKind::XZtrSha256) {
    // A digest or a fixed text would pass in any case, but a precomputed hash is the caller's own
    // text and may hold anything.
    if (!is_valid_header_value(payload_hash))
      return CanonicalRequestError(Kind::InvalidHeaderValue,
                                   "the payload hash holds a byte not allowed in a header value");
    headers.insert(kContentSha256Header, MaybeOwnedText(payload_hash));
  }
  return std::nullopt;
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Presigning carries the signature's inputs as query parameters.
void add_signing_params(QueryPairs& pairs, const QueryParamValues& q, const SigningSettings& s) {
  pairs.emplace_back(std::string(kDateParam), q.date_time);
  pairs.emplace_back(std::string(kExpiresParam), q.expires);
  pairs.emplace_back(std::string(kAlgorithmParam), q.algorithm);
  pairs.emplace_back(std::string(kCredentialParam), q.credential);
  pairs.emplace_back(std::string(kSignedHeadersParam), q.signed_headers.formatted);
  if (q.security_token) {
    std::string name = s.session_token_name_override ? *s.session_token_name_override
                                                     : std::string(kSecurityTokenParam);
    pairs.emplace_back(std::move(name), *q.security_token);
  }
}

// Every name and value encoded, then sorted by name and value.
std::optional<std::string> canonical_query(QueryPairs pairs) {
  if (pairs.empty()) return std::nullopt;
  for (auto& [n, v] : pairs) {
    // Encoding must come before sorting, because it changes the order: '~' sorts before a
    // non-ASCII letter as raw bytes, but after it once that letter starts with '%'.
    n = percent_encode(n, EncodeSet::CanonicalQuery);
    v = percent_encode(v, EncodeSet::CanonicalQuery);
  }
  // Sorting pairs compares whole names first, so "a" comes before "a-b". Sorting the joined
  // "name=value" texts would reverse them, as '-' is lower than '='.
  std::sort(pairs.begin(), pairs.end());
  std::string q;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) q += '&';
    q += pairs[i].first;
    q += '=';
    q += pairs[i].second;
  }
  if (q.empty()) return std::nullopt;
  return q;
}

}  // namespace

std::expected<CanonicalRequest, CanonicalRequestError> build_canonical_request(
    const SignableRequest& request, const SigningParams& params) {
  auto creds = checked_signing_inputs(request, params);
  if (!creds) return std::unexpected(std::move(creds.error()));
  const SigningSettings& s = params.settings;
  const bool query_signing = s.signature_location == SignatureLocation::QueryParams;

  const std::string_view token_header = s.session_token_name_override
                                            ? std::string_view(*s.session_token_name_override)
                                            : kSecurityTokenHeader;
  CanonicalRequest cr;
  cr.method = request.method;
  cr.path = canonical_path(request, s);

  // The computed texts share one block: the date-time, the payload hash's
  // hex, then the signed names, of which there are at most the map's.
  std::size_t names_size = kHostHeader.size() + kDateHeader.size() + token_header.size() +
                           kContentSha256Header.size() + 4;
  // One extra byte per name pays for its separator. The four names added above are counted even
  // when they are not used, so the buffer is large enough in every mode.
  for (const auto& h : request.headers) names_size += h.first.size() + 1;
  // The block lies on the heap and belongs to the result, so the views into it stay valid when the
  // result is moved. Its layout is fixed: the date-time first, the hash from `kUtcTextMax`, and
  // the names 64 bytes after that.
  cr.computed = std::make_unique_for_overwrite<char[]>(detail::kUtcTextMax + 64 + names_size);
  char* const room = cr.computed.get();
  const std::string_view date_time(room, detail::put_utc_text(room, params.time, true));
  const std::string_view payload_hash = payload_hash_of(request.body, room + detail::kUtcTextMax);

  if (auto bad = add_request_headers(cr.headers, request)) return std::unexpected(std::move(*bad));
  const std::optional<std::string_view> token = (*creds)->session_token();
  if (!query_signing)
    if (auto bad = add_signing_headers(cr.headers, s, date_time, token, token_header, payload_hash))
      return std::unexpected(std::move(*bad));

  SignedHeaders signed_headers =
      signed_headers_of(cr.headers, s, token_header, room + detail::kUtcTextMax + 64);
  std::optional<std::string_view> security_token;
  // Set only when the token takes part in the signature. With Exclude, a presigned query is
  // therefore signed without the token parameter.
  if (token && s.session_token_mode == SessionTokenMode::Include) security_token = *token;

  QueryPairs pairs = request.uri.query ? form_parse(*request.uri.query) : QueryPairs{};
  if (query_signing) {
    QueryParamValues q;
    q.algorithm = std::string(kAlgorithm);
    q.content_sha256 = std::string(payload_hash);
    q.credential = std::string((*creds)->access_key_id()) + "/" +
                   write_credential_scope(SigningScope{params.time, params.region, params.name});
    q.date_time = std::string(date_time);
    // Only whole seconds are used; the nanoseconds are dropped. `checked_signing_inputs` has
    // already made sure that an expiry is set.
    q.expires = std::to_string(s.expires_in->secs);
    if (security_token) q.security_token = std::string(*security_token);
    q.signed_headers = std::move(signed_headers);
    // Runs before the query is encoded and sorted, so the signing parameters are signed along with
    // the request's own, and before `q` is moved away.
    add_signing_params(pairs, q, s);
    cr.values = std::move(q);
  } else {
    cr.values = HeaderValues{payload_hash, date_time, security_token, std::move(signed_headers)};
  }
  cr.query = canonical_query(std::move(pairs));
  return cr;
}

namespace {

// Writes the method, path and query on a line each, then one line per signed header, an empty
// line, the signed names and the payload hash. A request without a query still gets its empty
// line. With `redact` set, the text is for reading only: its hash would not match the signature.
void write_text(const CanonicalRequest& cr, bool redact, std::string& out) {
  const SignedHeaders& signed_headers = signed_of(cr.values);
  const std::string_view payload_hash = content_sha256_of(cr.values);
  std::size_t size = 8 + cr.method.size() + cr.path.view().size() +
                     (cr.query ? cr.query->size() : 0) + signed_headers.formatted.size() +
                     payload_hash.size();
  for (const auto& e : cr.headers.entries())
    size += e.name.view().size() + e.value.view().size() + 2;
  // Clearing first lets a caller pass the same string again and again and reuse its memory.
  out.clear();
  out.reserve(size);
  out += cr.method;
  out += '\n';
  out += cr.path.view();
  out += '\n';
  if (cr.query) {
    std::string_view q = *cr.query;
    const QueryParamValues* qv = std::get_if<QueryParamValues>(&cr.values);
    if (redact && qv && qv->security_token) {
      // Hide the token's encoded value wherever it stands in the query.
      std::string enc = percent_encode(*qv->security_token, EncodeSet::CanonicalQuery);
      std::string hidden(q);
      // An empty token would make the search text just "=", and the marker would be put after
      // every equals sign in the query.
      if (!enc.empty()) {
        for (std::size_t pos = hidden.find("=" + enc); pos != std::string::npos;
             pos = hidden.find("=" + enc, pos + 1))
          hidden.replace(pos + 1, enc.size(), "** redacted **");
      }
      out += hidden;
    } else {
      out += q;
    }
  }
  out += '\n';
  const auto& entries = cr.headers.entries();
  for (const auto& name : signed_headers.headers) {
    out += name;
    out += ':';
    if (const auto* e = cr.headers.find(name)) {
      if (redact && e->sensitive) {
        out += "** redacted **";
      } else {
        // A name's values are the entries that follow its first.
        for (const auto* v = e; v != entries.data() + entries.size() && v->name.view() == name;
             ++v) {
          // Repeated headers share one line, their values joined by commas without a space:
          // "accept" with "a" and "b" gives "accept:a,b".
          if (v != e) out += ',';
          out += v->value.view();
        }
      }
    }
    out += '\n';
  }
  out += '\n';
  out += signed_headers.formatted;
  out += '\n';
  out += payload_hash;
}

}  // namespace

std::string write_canonical_request(const CanonicalRequest& cr) {
  std::string out;
  write_text(cr, false, out);
  return out;
}
void write_canonical_request_into(const CanonicalRequest& cr, std::string& out) {
  write_text(cr, false, out);
}
std::string write_canonical_request_redacted(const CanonicalRequest& cr) {
  std::string out;
  write_text(cr, true, out);
  return out;
}

}  // namespace ozm_sigv4
