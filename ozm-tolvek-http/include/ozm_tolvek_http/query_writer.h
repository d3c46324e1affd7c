// Query parameters: the one encode set of the SDK, a writer that adds
// parameters to an existing URI, and one that appends them to a path being
// built.
//
//   auto w = UriQueryWriter::from_uri(req.uri);
//   w.insert("X-Ozm-Date", date);           // both percent-encoded
//   req.uri = std::move(w).build_uri();     // /p?q=1&X-Ozm-Date=...
//
//   std::string path = "/federation/credentials";
//   QueryParamWriter q(path);
//   q.append("role_name", encode_query(role));   // ?role_name=..., then &...
//
// Every byte but A-Z, a-z, 0-9 and "-._~" becomes %XX (upper-case hex),
// each byte of a non-ASCII character by itself.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/uri.h"

namespace ozm_tolvek_http {

using ozm_tolvek_runtime_api::HttpError;
using ozm_tolvek_runtime_api::Uri;

std::string encode_query(std::string_view text);

class UriQueryWriter {
 public:
  static std::expected<UriQueryWriter, HttpError> from_str(std::string_view uri);
  static UriQueryWriter from_uri(const Uri& uri);

  void clear_query();
  // Encodes key and value first.
  void insert(std::string_view key, std::string_view value);
  // Key and value are already encoded.
  void write_percent_encoded_query(std::string_view key, std::string_view value);
  Uri build_uri() &&;
  // What follows the "?", empty when there is none.
  std::string query_text() &&;

 private:
  UriQueryWriter(Uri base, std::string pq, std::optional<char> prefix)
      : base_(std::move(base)), pq_(std::move(pq)), prefix_(prefix) {}
  Uri base_;
  std::string pq_;
  std::optional<char> prefix_;
};

class QueryParamWriter {
 public:
  explicit QueryParamWriter(std::string& out) : out_(out) {}
  // Key and value as the caller encoded them.
  void append(std::string_view key, std::string_view value) {
    out_ += prefix_;
    out_ += key;
    out_ += '=';
    out_ += value;
    prefix_ = '&';
  }

 private:
  std::string& out_;
  char prefix_ = '?';
};

}  // namespace ozm_tolvek_http
