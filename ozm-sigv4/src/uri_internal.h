// The two ways a request URI is parsed: a quick scan for the usual shape,
// and the general parser for everything else.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ozm_sigv4/signable_request.h"

namespace ozm_sigv4::detail {

// An absolute URI whose authority is a plain registered name with an
// optional port (no user info, no IP literal, no escapes) and whose path,
// query and fragment hold only valid characters and escapes. Fills `out` and
// gives true for such a URI; gives false for any other text, which may still
// be a valid URI.
bool parse_plain_uri(std::string_view uri, ParsedUri& out);

// Any URI reference; the parser's error message otherwise.
std::expected<ParsedUri, std::string> parse_uri(std::string_view uri);

}  // namespace ozm_sigv4::detail
