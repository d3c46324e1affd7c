// Putting a signature onto a request, and turning a request into what the
// signer signs. Any request type can take part by offering a `RequestView`;
// `PlainRequest` is a ready one.
//
//   ozm_sigv4::PlainRequest req{"GET", url};
//   auto signable = ozm_sigv4::signable_request_from(req, ozm_sigv4::SignableBody::bytes(""));
//   auto out = ozm_sigv4::sign(std::move(*signable), params);
//   ozm_sigv4::apply_signing_instructions(std::move(out->output), req);
//   req.header("authorization");   // the signed value
//
// Applying only appends to the URI text, so the request sends exactly the URI
// that was signed plus the signing parameters.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/sign.h"
#include "ozm_sigv4/signable_request.h"

namespace ozm_sigv4 {

class RequestView {
 public:
  virtual ~RequestView() = default;
  virtual std::string_view method() const = 0;
  // The exact URI text the request will be sent to.
  virtual std::string_view uri() const = 0;
  virtual std::vector<HeaderPair> headers() const = 0;
  virtual void set_uri(std::string uri) = 0;
  // Removes every value under `name` (compared without regard to ASCII case) and adds this one.
  virtual void insert_header(std::string_view name, std::string value, bool sensitive) = 0;
};

class PlainRequest final : public RequestView {
 public:
  struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;
  };

  PlainRequest(std::string method, std::string uri)
      : method_(std::move(method)), uri_(std::move(uri)) {}

  std::string_view method() const override { return method_; }
  std::string_view uri() const override { return uri_; }
  std::vector<HeaderPair> headers() const override;
  void set_uri(std::string uri) override { uri_ = std::move(uri); }
  void insert_header(std::string_view name, std::string value, bool sensitive) override;

  void append_header(std::string name, std::string value) {
    headers_.push_back({std::move(name), std::move(value)});
  }
  // The first value under `name` (any ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  const std::vector<Header>& header_list() const { return headers_; }

 private:
  std::string method_;
  std::string uri_;
  std::vector<Header> headers_;
};

// A signable view of the request; it borrows the request's texts.
std::expected<SignableRequest, SigningError> signable_request_from(const RequestView& request,
                                                                   SignableBody body);

struct ApplyError {
  std::string header;  // the name of the refused header
  std::string message() const;
};

// Inserts the headers (replacing earlier values) and appends the parameters to
// the URI, encoded so that only A-Z a-z 0-9 - . _ ~ stay as they are. A header
// value that breaks the header-value rule is refused before anything changes.
std::expected<void, ApplyError> apply_signing_instructions(SigningInstructions instructions,
                                                           RequestView& request);

// Stored keys as never-expiring "Static" credentials; the strings are wiped.
inline ozm_credential_types::Credentials credentials_from_keys(
    std::string&& access_key_id, std::string&& secret_access_key,
    std::optional<std::string>&& session_token) {
  return ozm_credential_types::credentials_from_keys(
      std::move(access_key_id), std::move(secret_access_key), std::move(session_token));
}

}  // namespace ozm_sigv4
