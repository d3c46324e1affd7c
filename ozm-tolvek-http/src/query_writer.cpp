/*
 * Percent-encodes text and adds parameters to the query of an existing URI. The writer holds the
 * path and query as one string, plus the separator due before the next parameter. Each write
 * appends to the string and leaves '&' as the separator; the build then joins the string with the
 * original scheme and authority.
 */
#include "ozm_tolvek_http/query_writer.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_http {

std::string encode_query(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be negative, and c >> 4 would then index outside the table for bytes from
    // 0x80 up.
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::expected<UriQueryWriter, HttpError> UriQueryWriter::from_str(std::string_view uri) {
  auto u = Uri::parse(uri);
  if (!u) return std::unexpected(std::move(u.error()));
  return from_uri(*u);
}

UriQueryWriter UriQueryWriter::from_uri(const Uri& uri) {
  std::string pq;
  if (auto p = uri.path_and_query()) {
    // An empty path becomes "/", so that the string can be parsed as a URI by itself in build_uri.
    if (p->empty() || (p->front() != '/' && p->front() != '*')) pq = "/";
    pq.append(*p);
  }
  // Stays empty for "/p?", whose text already ends in the '?' that the first parameter needs.
  std::optional<char> prefix;
  auto q = uri.query();
  if (!q)
    prefix = '?';
  else if (!q->empty())
    prefix = '&';
  return UriQueryWriter(uri, std::move(pq), prefix);
}

void UriQueryWriter::clear_query() {
  if (auto at = pq_.find('?'); at != std::string::npos) {
    pq_.resize(at);
    prefix_ = '?';
  }
}

void UriQueryWriter::insert(std::string_view key, std::string_view value) {
  write_percent_encoded_query(encode_query(key), encode_query(value));
}

void UriQueryWriter::write_percent_encoded_query(std::string_view key, std::string_view value) {
  if (prefix_) pq_ += *prefix_;
  pq_ += key;
  pq_ += '=';
  pq_ += value;
  prefix_ = '&';
}

// Text given to write_percent_encoded_query is not checked until here.
Uri UriQueryWriter::build_uri() && {
  if (!pq_.empty())
    ozm_tolvek_types::invariant_if(!Uri::parse(pq_), "adding query should not invalidate URI");
  auto u = Uri::from_parts(base_.scheme(), base_.authority(), pq_);
  ozm_tolvek_types::invariant_if(!u, "a valid URL in should always produce a valid URL out");
  return std::move(*u);
}

std::string UriQueryWriter::query_text() && {
  Uri u = std::move(*this).build_uri();
  return std::string(u.query().value_or(""));
}

}  // namespace ozm_tolvek_http
