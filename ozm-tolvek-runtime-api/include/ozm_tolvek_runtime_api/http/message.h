// The SDK's HTTP request and response, with their status code and typed
// extensions. The connector turns them into wire messages just before
// sending and back just after receiving.
//
//   Request req = Request::make("POST", *Uri::parse("/token"));
//   req.headers.append("content-type", "application/json");
//   req.body = SdkBody::from_string(std::move(json));
//   req.extensions.insert(capture);                 // one value per type
//   std::optional<Request> retry_copy = request_try_clone(req);   // nullopt: body can't rebuild
//
//   auto status = status_code_try_from(200);        // 100..=999
//
// The Debug forms print body lengths and redact sensitive header values:
// requests carry client secrets and tokens.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_runtime_api/http/http_error.h"
#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/body.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_types::SdkBody;

class StatusCode {
 public:
  std::uint16_t as_u16() const { return code_; }
  bool is_success() const { return code_ >= 200 && code_ <= 299; }
  bool is_server_error() const { return code_ >= 500 && code_ <= 599; }
  friend bool operator==(const StatusCode&, const StatusCode&) = default;
  void debug(DebugWriter& w) const;  // StatusCode(200)

 private:
  friend std::expected<StatusCode, HttpError> status_code_try_from(std::uint16_t n);
  explicit StatusCode(std::uint16_t c) : code_(c) {}
  std::uint16_t code_;
};
std::expected<StatusCode, HttpError> status_code_try_from(std::uint16_t n);

// Typed extras that travel with a message, one value per type.
class Extensions {
 public:
  template <typename T>
  void insert(T value) {
    auto box = ozm_tolvek_types::TypeErasedBox::make(std::move(value));
    if (auto* old = find(box.key()))
      *old = std::move(box);
    else
      items_.push_back(std::move(box));
  }
  template <typename T>
  const T* get() const {
    const auto* box = find(ozm_tolvek_types::type_key<T>());
    return box ? box->template downcast_ref<T>() : nullptr;
  }
  template <typename T>
  T* get_mut() {
    auto* box = find(ozm_tolvek_types::type_key<T>());
    return box ? box->template downcast_mut<T>() : nullptr;
  }
  template <typename T>
  bool remove() {
    auto* box = find(ozm_tolvek_types::type_key<T>());
    if (!box) return false;
    items_.erase(items_.begin() + (box - items_.data()));
    return true;
  }
  std::size_t size() const { return items_.size(); }
  void debug(DebugWriter& w) const;  // Extensions { len: 1 }

 private:
  // A message carries a few extensions at most, and most carry none: a scan
  // of a short list, and an empty one costs nothing to make, move or drop.
  // The values stay where they are when the list grows.
  const ozm_tolvek_types::TypeErasedBox* find(ozm_tolvek_types::TypeKey key) const {
    for (const auto& box : items_)
      if (box.key() == key) return &box;
    return nullptr;
  }
  ozm_tolvek_types::TypeErasedBox* find(ozm_tolvek_types::TypeKey key) {
    return const_cast<ozm_tolvek_types::TypeErasedBox*>(std::as_const(*this).find(key));
  }
  std::vector<ozm_tolvek_types::TypeErasedBox> items_;
};

struct Request {
  SdkBody body = SdkBody::empty();
  Uri uri;
  std::string method = "GET";
  Extensions extensions;
  Headers headers;

  static Request make(std::string method, Uri uri, SdkBody body = SdkBody::empty()) {
    return Request{.body = std::move(body), .uri = std::move(uri), .method = std::move(method)};
  }
  void debug(DebugWriter& w) const;
};

// A copy for a retry: nullopt when the body cannot be rebuilt. Extensions
// are never copied.
std::optional<Request> request_try_clone(const Request& r);

struct Response {
  StatusCode status = *status_code_try_from(200);
  Headers headers;
  SdkBody body = SdkBody::empty();
  Extensions extensions;

  void debug(DebugWriter& w) const;
};

}  // namespace ozm_tolvek_runtime_api
