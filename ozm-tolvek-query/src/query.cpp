/*
 * Builds the form-encoded body by appending straight to the caller's string: the body writer puts
 * down action and version, and each value write then adds one `&name=value` pair. Until that
 * write, a name exists only as the prefix held by a value writer, grown by nested members and list
 * entries. Values, action and version go through percent encoding, while prefixes are appended as
 * they stand. A list writer does its own numbering, and its finish comes last because it reads the
 * counter to tell whether the list was empty.
 */
#include "ozm_tolvek_query/query.h"

#include <variant>

#include "ozm_tolvek_types/primitive.h"

namespace ozm_tolvek_query {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The byte must be unsigned: 0xC3 gives 0xC3 >> 4 = 12 and 0xC3 & 0xF = 3, hence "%C3". A
  // negative char would index outside kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

ozm_tolvek_types::MaybeOwnedText query_percent_encode(std::string_view text) {
  std::size_t extra = 0;
  // An escaped byte grows from one to three, so each adds two: "a b" needs 3 + 2 = 5. With nothing
  // to escape, the result borrows `text`, which must then outlive it.
  for (unsigned char c : text)
    if (!unreserved(c)) extra += 2;
  if (extra == 0) return text;
  std::string out;
  out.reserve(text.size() + extra);
  append_encoded(out, text);
  return out;
}

QueryWriter query_body_writer_new(std::string& out, std::string_view action,
                                  std::string_view version) {
  out += "Action=";
  append_encoded(out, action);
  out += "&Version=";
  append_encoded(out, version);
  return QueryWriter(out);
}

QueryListWriter QueryValueWriter::start_list(bool flat,
                                             std::optional<std::string_view> member_name) && {
  return QueryListWriter(*out_, std::move(prefix_), flat, member_name);
}

QueryValueWriter query_value_writer_prefix(QueryValueWriter w, std::string_view name) {
  std::string prefix = std::move(w.prefix_);
  prefix += '.';
  prefix += name;
  return QueryValueWriter(*w.out_, std::move(prefix));
}

void query_value_write_string(QueryValueWriter w, std::string_view text) {
  std::string& out = *w.out_;
  out += '&';
  out += w.prefix_;
  out += '=';
  append_encoded(out, text);
}

void query_value_writer_number(QueryValueWriter w, const ozm_tolvek_types::Number& n) {
  using ozm_tolvek_types::Number;
  const auto text = std::visit(
      [](auto v) {
        if constexpr (std::is_same_v<decltype(v), Number::PosInt>) {
          return ozm_tolvek_types::primitive_encode(v.value);
        } else if constexpr (std::is_same_v<decltype(v), Number::NegInt>) {
          return ozm_tolvek_types::primitive_encode(v.value);
        } else {
          return ozm_tolvek_types::primitive_encode(v.value);
        }
      },
      n.value);
  query_value_write_string(std::move(w), text.view());
}

QueryValueWriter query_list_writer_entry(QueryListWriter& list) {
  std::string prefix = list.prefix_;
  if (list.flat_) {
    prefix += '.';
  } else if (list.member_name_) {
    prefix += '.';
    prefix += *list.member_name_;
    prefix += '.';
  } else {
    prefix += ".member.";
  }
  // The first entry gets 1 and leaves the counter at 2, so a counter still at 1 means that no
  // entry was handed out.
  prefix += std::to_string(list.next_index_++);
  return QueryValueWriter(*list.out_, std::move(prefix));
}

void query_list_writer_finish(QueryListWriter list) {
  // An empty list still sends its bare name, as in `&Arns=`; a list with entries needs no closing
  // text.
  if (list.next_index_ != 1) return;
  *list.out_ += '&';
  *list.out_ += list.prefix_;
  *list.out_ += '=';
}

}  // namespace ozm_tolvek_query
