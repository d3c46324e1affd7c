#include "ozm_sdk_sts/errors.h"

#include "ozm_sdk_common/operation_error.h"
#include "ozm_types/values.h"
#include "xml_read.h"

namespace ozm_sdk_sts {

using ozm_tolvek_xml::ScopedDecoder;
using ozm_tolvek_xml::xml_next_tag;
using ozm_tolvek_xml::xml_start_el_matches;

template <typename Self, typename... E>
const ErrorMetadata& StsOperationError<Self, E...>::meta() const {
  return ozm_sdk_common::error_kind_meta(kind_);
}

template <typename Self, typename... E>
void StsOperationError<Self, E...>::display(std::string& out) const {
  ozm_sdk_common::error_kind_display(kind_, out);
}

template <typename Self, typename... E>
void StsOperationError<Self, E...>::debug(DebugWriter& w) const {
  ozm_sdk_common::error_kind_debug(kind_, w);
}

template <typename Self, typename... E>
const ozm_tolvek_types::Error* StsOperationError<Self, E...>::source() const {
  return ozm_sdk_common::error_kind_source(kind_);
}

template class StsOperationError<AssumeRoleError, ExpiredTokenException,
                                 MalformedPolicyDocumentException, PackedPolicyTooLargeException,
                                 RegionDisabledException>;
template class StsOperationError<AssumeRoleWithWebIdentityError, ExpiredTokenException,
                                 IdpCommunicationErrorException, IdpRejectedClaimException,
                                 InvalidIdentityTokenException, MalformedPolicyDocumentException,
                                 PackedPolicyTooLargeException, RegionDisabledException>;

std::expected<ozm_tolvek_types::ErrorMetadataBuilder, XmlDecodeError> parse_sts_error_metadata(
    std::string_view body) {
  auto doc = ozm_tolvek_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = ozm_tolvek_xml::xml_root_element(*doc);
  if (!root) return std::unexpected(std::move(root.error()));
  std::optional<std::string> code, message;
  while (auto child = xml_next_tag(*root)) {
    if (!xml_start_el_matches(child->start_el(), "Error")) continue;
    while (auto field = xml_next_tag(*child)) {
      std::optional<std::string>* slot = xml_start_el_matches(field->start_el(), "Code") ? &code
                                         : xml_start_el_matches(field->start_el(), "Message")
                                             ? &message
                                             : nullptr;
      if (!slot) continue;
      auto text = try_data(*field);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
    }
  }
  ozm_tolvek_types::ErrorMetadataBuilder b;
  if (code) b.code(std::move(*code));
  if (message) b.message(std::move(*message));
  return b;
}

std::expected<void, XmlDecodeError> parse_sts_exception_xml(std::string_view body,
                                                            std::optional<std::string>& message) {
  if (body.empty()) return {};
  auto doc = ozm_tolvek_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto scope = sts_error_scope(*doc);
  if (!scope) return std::unexpected(std::move(scope.error()));
  while (auto field = xml_next_tag(*scope)) {
    if (!xml_start_el_matches(field->start_el(), "message")) continue;
    auto text = try_data(*field);
    if (!text) return std::unexpected(std::move(text.error()));
    message = std::move(*text);
  }
  return {};
}

namespace {

struct Start {
  std::optional<std::string> message;
  ErrorMetadata meta;
};

// Steps 1 to 4: the metadata with the request id, or the catch-all.
template <typename E>
std::expected<Start, E> start_mapping(const ozm_tolvek_runtime_api::Headers& headers,
                                      std::string_view body) {
  auto b = parse_sts_error_metadata(body);
  if (!b) return std::unexpected(E::unhandled_from_error(std::move(b.error())));
  ozm_types::add_request_id_to_error_metadata(*b, headers);
  ErrorMetadata meta = b->build();
  if (!meta.code) {
    ozm_tolvek_types::BoxError src = ozm_sdk_common::MetadataError(std::move(meta));
    return std::unexpected(E::unhandled_from_error(std::move(src)));
  }
  std::optional<std::string> message = meta.message;
  return Start{std::move(message), std::move(meta)};
}

template <typename E, std::size_t I = 0>
E map_code(Start& s, std::string_view body) {
  using Kind = typename E::Kind;
  if constexpr (I + 1 == std::variant_size_v<Kind>) {
    return E::unhandled_from_metadata(std::move(s.meta));
  } else {
    using R = std::variant_alternative_t<I, Kind>;
    if (*s.meta.code != R::kCode) return map_code<E, I + 1>(s, body);
    R r;
    if (auto ok = parse_sts_exception_xml(body, r.message); !ok)
      return E::unhandled_from_error(std::move(ok.error()));
    r.meta = std::move(s.meta);
    if (!r.message) r.message = std::move(s.message);
    return E(std::move(r));
  }
}

template <typename E>
E parse_error(const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  auto s = start_mapping<E>(headers, body);
  if (!s) return std::move(s.error());
  return map_code<E>(*s, body);
}

}  // namespace

AssumeRoleError parse_assume_role_error(std::uint16_t,
                                        const ozm_tolvek_runtime_api::Headers& headers,
                                        std::string_view body) {
  return parse_error<AssumeRoleError>(headers, body);
}

AssumeRoleWithWebIdentityError parse_assume_role_with_web_identity_error(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return parse_error<AssumeRoleWithWebIdentityError>(headers, body);
}

}  // namespace ozm_sdk_sts
