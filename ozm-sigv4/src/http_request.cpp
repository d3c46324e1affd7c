/*
 * Carries a request into signing and the result back onto it. signable_request_from() gathers what
 * gets signed, and apply_signing_instructions() later writes the resulting headers and query
 * parameters to the same request. PlainRequest is a simple in-memory holder whose header names
 * match without regard to ASCII case.
 */
#include "ozm_sigv4/http_request.h"

#include <algorithm>

#include "platform/ascii.h"
#include "ozm_sigv4/canonical_request.h"

namespace ozm_sigv4 {

using platform::ascii_iequals;

std::vector<HeaderPair> PlainRequest::headers() const {
  std::vector<HeaderPair> out;
  out.reserve(headers_.size());
  for (const auto& h : headers_) out.emplace_back(h.name, h.value);
  return out;
}

void PlainRequest::insert_header(std::string_view name, std::string value, bool sensitive) {
  // Removing all matches first keeps one value per name when a request is signed again; the new
  // header goes to the end.
  std::erase_if(headers_, [&](const Header& h) { return ascii_iequals(h.name, name); });
  // A signature brings three or four at once.
  if (headers_.capacity() == 0) headers_.reserve(4);
  headers_.push_back({std::string(name), std::move(value), sensitive});
}

std::optional<std::string_view> PlainRequest::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::expected<SignableRequest, SigningError> signable_request_from(const RequestView& request,
                                                                   SignableBody body) {
  return signable_request_new(request.method(), request.uri(), request.headers(), std::move(body));
}

std::string ApplyError::message() const {
  return "the signing header `" + header + "` holds a byte not allowed in a header value";
}

std::expected<void, ApplyError> apply_signing_instructions(SigningInstructions instructions,
                                                           RequestView& request) {
  // Checked first, so a refused value leaves the request as it was.
  for (const auto& h : instructions.headers)
    if (!is_valid_header_value(h.value)) return std::unexpected(ApplyError{h.name});

  for (auto& h : instructions.headers)
    request.insert_header(h.name, std::move(h.value), h.sensitive);

  if (instructions.params.empty()) return {};
  std::string uri(request.uri());
  // The fragment is cut off before looking for '?', since a '?' after '#' does not start a query,
  // and added parameters must land in front of the fragment.
  const std::size_t hash = uri.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = uri.substr(hash);
    uri.resize(hash);
  }
  const std::size_t q = uri.find('?');
  std::string added;
  for (const auto& [name, value] : instructions.params) {
    if (!added.empty()) added += '&';
    // Instructions carry raw text, so names and values are escaped here, once.
    added += percent_encode(name, EncodeSet::CanonicalQuery);
    added += '=';
    added += percent_encode(value, EncodeSet::CanonicalQuery);
  }
  // Adding b=2 turns "/a#f" into "/a?b=2#f" and "/a?x=1" into "/a?x=1&b=2"; a bare trailing '?'
  // needs no separator, so "/a?" becomes "/a?b=2".
  if (q == std::string::npos)
    uri += '?';
  else if (q + 1 != uri.size())
    uri += '&';
  uri += added;
  uri += fragment;
  request.set_uri(std::move(uri));
  return {};
}

}  // namespace ozm_sigv4
