/*
 * Checks the separators, the encoding and the final URI of both query writers. Most cases go
 * through one helper that parses a URI, edits it and builds it again.
 */
#include <gtest/gtest.h>

#include "ozm_tolvek_http/query_writer.h"

using namespace ozm_tolvek_http;

TEST(TolvekQueryWriter, Cases) {
  // Takes the edit as a callable because build_uri consumes the writer, so each case needs a new
  // one.
  auto build = [](const char* uri, auto&& edit) {
    auto w = *UriQueryWriter::from_str(uri);
    edit(w);
    return std::move(w).build_uri().as_string();
  };
  EXPECT_EQ(build("/p",
                  [](auto& w) {
                    w.insert("a", "1");
                    w.insert("b", "x y");
                  }),
            "/p?a=1&b=x%20y");
  EXPECT_EQ(build("/p?q=1", [](auto& w) { w.insert("a", "1"); }), "/p?q=1&a=1");
  // The '?' is already there, so neither a second '?' nor an '&' may appear.
  EXPECT_EQ(build("/p?", [](auto& w) { w.insert("a", "1"); }), "/p?a=1");
  EXPECT_EQ(build("/p?q=1",
                  [](auto& w) {
                    w.clear_query();
                    w.insert("a", "1");
                  }),
            "/p?a=1");
  EXPECT_EQ(build("https://h", [](auto& w) { w.insert("a", "1"); }), "https://h/?a=1");
  // The value goes in as given; insert would have turned "%2F" into "%252F".
  EXPECT_EQ(build("https://h:8443/x?y", [](auto& w) { w.write_percent_encoded_query("k", "%2F"); }),
            "https://h:8443/x?y&k=%2F");
  EXPECT_EQ(build("/p", [](auto& w) { w.insert("k/+=\xC3\xA9", "/+=\xC3\xA9"); }),
            "/p?k%2F%2B%3D%C3%A9=%2F%2B%3D%C3%A9");

  EXPECT_EQ(std::move(*UriQueryWriter::from_str("/p")).query_text(), "");
  auto w = *UriQueryWriter::from_str("/p");
  w.insert("a", "1");
  EXPECT_EQ(std::move(w).query_text(), "a=1");
  // The bracket of the IPv6 host is never closed, so parsing fails.
  EXPECT_FALSE(UriQueryWriter::from_str("https://[::1"));

  std::string path = "/federation/credentials";
  QueryParamWriter q(path);
  q.append("a", "x");
  q.append("b", "y");
  EXPECT_EQ(path, "/federation/credentials?a=x&b=y");
}
