// Reading steps the token service's response and error readers share.
#pragma once

#include <expected>
#include <string>

#include "ozm_tolvek_xml/decode.h"

namespace ozm_sdk_sts {

// The element's first run of character data, references resolved; the
// empty text when it has none. CDATA, comments and instructions are passed
// over; a child element fails ("looking for a data element, found: ..").
std::expected<std::string, ozm_tolvek_xml::XmlDecodeError> try_data(
    ozm_tolvek_xml::ScopedDecoder& element);

// The "Error" child of an "ErrorResponse" root, found at any point of the
// document after the root.
std::expected<ozm_tolvek_xml::ScopedDecoder, ozm_tolvek_xml::XmlDecodeError> sts_error_scope(
    ozm_tolvek_xml::XmlDocument& doc);

}  // namespace ozm_sdk_sts

#include <functional>
#include <optional>
#include <string_view>

#include "ozm_sdk_sts/types.h"
#include "ozm_tolvek_runtime_api/http/headers.h"

namespace ozm_sdk_sts {

std::expected<Credentials, ozm_tolvek_xml::XmlDecodeError> parse_sts_credentials_xml(
    ozm_tolvek_xml::ScopedDecoder& element);
std::expected<AssumedRoleUser, ozm_tolvek_xml::XmlDecodeError> parse_assumed_role_user_xml(
    ozm_tolvek_xml::ScopedDecoder& element);
std::expected<std::int32_t, ozm_tolvek_xml::XmlDecodeError> parse_packed_policy_size(
    ozm_tolvek_xml::ScopedDecoder& element);

// Checks the root and its first child by name, then hands every child of
// that result element to `child`, which answers false for names it skips.
using ResultChild = std::function<std::expected<void, ozm_tolvek_xml::XmlDecodeError>(
    ozm_tolvek_xml::ScopedDecoder&)>;
std::expected<void, ozm_tolvek_xml::XmlDecodeError> read_result_children(
    std::string_view body, std::string_view root_name, std::string_view result_name,
    const ResultChild& child);

std::optional<std::string> request_id_text(const ozm_tolvek_runtime_api::Headers& headers);

}  // namespace ozm_sdk_sts
