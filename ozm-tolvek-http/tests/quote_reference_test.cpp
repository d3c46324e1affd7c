// The query encode set against the standard library's quote of an
// independent language runtime, over generated texts, run as a child process.
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "ozm_tolvek_http/query_writer.h"
#include "support/filter_child.h"
#include "support/temp_dir.h"

using namespace ozm_tolvek_http;

namespace {

// Hex lets any text, even one with newlines, NUL or invalid UTF-8, travel as one line of the input
// file.
std::string to_hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Gives 757 texts: the empty one, 500 random joins of the pieces and every single byte value.
std::vector<std::string> generated_texts() {
  // The seed is fixed and the standard defines the output of mt19937, so a failing text comes up
  // again on the next run.
  std::mt19937 rng(20261216);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           "-",
                                           ".",
                                           "_",
                                           "~",
                                           " ",
                                           "/",
                                           "+",
                                           "=",
                                           "&",
                                           "?",
                                           "%",
                                           "#",
                                           "\"",
                                           "'",
                                           "*",
                                           "!",
                                           "\t",
                                           "\n",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\xE4\xB8\xAD",
                                           std::string(1, '\0'),
                                           "\x7F",
                                           "\xFF"};
  std::vector<std::string> out = {""};
  for (int i = 0; i < 500; ++i) {
    std::string s;
    // From 0 to 11 pieces, so further empty texts can occur.
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    out.push_back(s);
  }
  // Random joins may miss a byte; this loop tests each of the 256 by itself.
  for (int b = 0; b < 256; ++b) out.push_back(std::string(1, static_cast<char>(b)));
  return out;
}

// Writes one hex line per text, runs the script over the file and reads one quoted line back for
// each, in the same order.
std::vector<std::string> reference_quote(const std::vector<std::string>& texts) {
  testsupport::TempDir dir;
  auto in_path = dir / "in.txt";
  auto out_path = dir / "out.txt";
  std::string input;
  for (const auto& t : texts) input += to_hex(t) + "\n";
  testsupport::write_file(in_path, input);
  // An empty PYTHON3_EXECUTABLE falls back to the plain name "python3".
  std::string python = PYTHON3_EXECUTABLE[0] ? PYTHON3_EXECUTABLE : "python3";
  testsupport::run_filter({python, QUOTE_REFERENCE_SCRIPT}, in_path, out_path);
  std::istringstream lines(testsupport::read_file(out_path));
  std::vector<std::string> out;
  // An empty text comes back as an empty line, which getline still delivers, so positions stay
  // aligned.
  for (std::string l; std::getline(lines, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(TolvekQueryReference, EncodeSetMatches) {
  auto texts = generated_texts();
  auto theirs = reference_quote(texts);
  // Must hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(theirs.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The failing text is shown in hex, since it may hold unprintable bytes.
    ASSERT_EQ(encode_query(texts[i]), theirs[i]) << to_hex(texts[i]);
    // The writer uses the same set for keys and values.
    auto w = *UriQueryWriter::from_str("/p");
    w.insert(texts[i], texts[i]);
    // Text that itself holds '=' or '&' cannot blur the comparison, as both are encoded. The empty
    // text gives a lone "=".
    ASSERT_EQ(std::move(w).query_text(), theirs[i] + "=" + theirs[i]) << to_hex(texts[i]);
  }
}
