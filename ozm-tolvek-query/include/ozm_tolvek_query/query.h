// Query-protocol request bodies: form-encoded name=value pairs after the
// action and version, dotted names for nested members, numbered ones for
// list members.
//
//   std::string body;
//   auto w = query_body_writer_new(body, "AssumeRole", "2011-06-15");
//   query_value_write_string(w.prefix("RoleArn"), arn);
//   auto tags = w.prefix("Tags").start_list(false, std::nullopt);
//   auto first = query_list_writer_entry(tags);          // Tags.member.1
//   query_value_write_string(query_value_writer_prefix(std::move(first), "Key"), "k");
//   query_list_writer_finish(std::move(tags));
//   // Action=AssumeRole&Version=2011-06-15&RoleArn=...&Tags.member.1.Key=k
//
// Every writer appends to the caller's `body`, which must outlive them. A
// value writer is used once: each use takes it by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/maybe_owned.h"
#include "ozm_tolvek_types/number.h"

namespace ozm_tolvek_query {

class QueryListWriter;

class QueryValueWriter {
 public:
  QueryValueWriter(std::string& out, std::string prefix) : out_(&out), prefix_(std::move(prefix)) {}
  QueryListWriter start_list(bool flat, std::optional<std::string_view> member_name) &&;
  const std::string& prefix() const { return prefix_; }

 private:
  friend QueryValueWriter query_value_writer_prefix(QueryValueWriter w, std::string_view name);
  friend void query_value_write_string(QueryValueWriter w, std::string_view text);
  std::string* out_;
  std::string prefix_;
};

class QueryListWriter {
 public:
  QueryListWriter(std::string& out, std::string prefix, bool flat,
                  std::optional<std::string_view> member_name)
      : out_(&out), prefix_(std::move(prefix)), flat_(flat), member_name_(member_name) {}

 private:
  friend QueryValueWriter query_list_writer_entry(QueryListWriter& list);
  friend void query_list_writer_finish(QueryListWriter list);
  std::string* out_;
  std::string prefix_;
  std::uint64_t next_index_ = 1;
  bool flat_;
  std::optional<std::string_view> member_name_;
};

class QueryWriter {
 public:
  explicit QueryWriter(std::string& out) : out_(&out) {}
  QueryValueWriter prefix(std::string_view member) const { return {*out_, std::string(member)}; }

 private:
  std::string* out_;
};

// Appends "Action=<action>&Version=<version>" to `out`, which starts empty.
QueryWriter query_body_writer_new(std::string& out, std::string_view action,
                                  std::string_view version);
QueryValueWriter query_value_writer_prefix(QueryValueWriter w, std::string_view name);
void query_value_write_string(QueryValueWriter w, std::string_view text);
void query_value_writer_number(QueryValueWriter w, const ozm_tolvek_types::Number& n);
QueryValueWriter query_list_writer_entry(QueryListWriter& list);
void query_list_writer_finish(QueryListWriter list);

// Unreserved bytes stay; every other byte becomes %XX with upper-case hex.
ozm_tolvek_types::MaybeOwnedText query_percent_encode(std::string_view text);

}  // namespace ozm_tolvek_query
