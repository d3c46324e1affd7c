/*
 * Checks the JSON reader, the escaping functions, the number helper, the value skipper and the
 * writer against fixed expectations. Most tests run a table of inputs through a small helper that
 * flattens the outcome, success or error, into one string, so that token order, byte offsets and
 * error wording are compared together. The reader is pulled one token at a time: a result is
 * either an error or an optional token, and an empty optional means the end of input. That is why
 * checks come in pairs, first for the error and then for the token.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ozm_tolvek_json/json.h"

using namespace ozm_tolvek_json;

namespace {

// The token stream in a compact form: kind letters with payloads, then the
// error's text, or "$" at the end of input.
std::string stream(std::string_view input) {
  auto it = json_token_iter(input);
  std::string out;
  // The cap turns an iterator that never ends into a "TOO MANY" mismatch instead of a hang. An
  // input may therefore give at most 99 tokens, since the end of input takes a round as well.
  for (int guard = 0; guard < 100; ++guard) {
    auto t = json_token_iter_next(it);
    if (!t) {
      out += "!" + t.error().to_string();
      // After an error the next call must report a plain end of input. A second error or a further
      // token adds the marker, which no expected string contains.
      if (auto after = json_token_iter_next(it); !after || *after) out += " NOT EXHAUSTED";
      return out;
    }
    if (!*t) return out + "$";
    const JsonToken& k = **t;
    // The offset comes first, directly followed by the kind: "1ka" is the key a whose opening
    // quote is at byte 1.
    out += std::to_string(k.offset);
    switch (k.kind) {
      case JsonTokenKind::StartArray:
        out += "[ ";
        break;
      case JsonTokenKind::EndArray:
        out += "] ";
        break;
      case JsonTokenKind::StartObject:
        out += "{ ";
        break;
      case JsonTokenKind::EndObject:
        out += "} ";
        break;
      case JsonTokenKind::ObjectKey:
        // The text is printed as it stands in the input, escapes included, so these cases show
        // that the reader itself does not decode them.
        out += "k" + std::string(k.str.text) + " ";
        break;
      case JsonTokenKind::ValueString:
        out += "s" + std::string(k.str.text) + " ";
        break;
      case JsonTokenKind::ValueNull:
        out += "null ";
        break;
      case JsonTokenKind::ValueBool:
        out += k.boolean ? "true " : "false ";
        break;
      case JsonTokenKind::ValueNumber:
        out += ozm_tolvek_types::to_debug(k.number) + " ";
        break;
    }
  }
  return out + "TOO MANY";
}

// The tail of the error message wherever a value may begin, shared by several cases below.
const std::string kValues = "'{', '[', '\"', 'null', 'true', 'false', <number>";

}  // namespace

// The number cases sit on the edges of the integer types: 18446744073709551615 is the largest
// uint64 and stays PosInt, one more is an invalid number, and -9223372036854775809, one below the
// int64 range, becomes a Float. An unknown escape such as \x passes here, because escapes are
// checked on unescaping. In the last case the lone byte 0xC3 is reported as the character U+00C3,
// which is why the message holds the two bytes C3 83.
TEST(TolvekJson, TokenStreams) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"", "$"},
      {" \t\r\n", "$"},
      {"[1", "0[ 1PosInt(1) $"},
      {"[1 ", "0[ 1PosInt(1) !Error at offset 3: unexpected end of stream"},
      {"1 2", "0PosInt(1) 2PosInt(2) $"},
      {"1,2", "0PosInt(1) !Error at offset 1: unexpected token ','. Expected one of " + kValues},
      {"[1,]",
       "0[ 1PosInt(1) !Error at offset 3: unexpected token ']'. Expected one of " + kValues},
      {"{,}", "0{ !Error at offset 1: unexpected token ','. Expected one of '\"'"},
      {"{\"a\" 1}", "0{ 1ka !Error at offset 5: unexpected token '1'. Expected one of ':'"},
      {"{\"a\":1,}",
       "0{ 1ka 5PosInt(1) !Error at offset 7: unexpected token '}'. Expected one of '\"'"},
      {"[1 2]", "0[ 1PosInt(1) !Error at offset 3: unexpected token '2'. Expected one of ']', ','"},
      {"{\"a\":1 2}",
       "0{ 1ka 5PosInt(1) !Error at offset 7: unexpected token '2'. Expected one of '}', ','"},
      {" {\"k\\\"\": [true, false, null, \"v\"], \"n\" : -1.5e2}",
       "1{ 2kk\\\" 9[ 10true 16false 23null 29sv 32] 35kn 41Float(-150.0) 47} $"},
      {"truex",
       "!Error at offset 4: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','"},
      {"tru", "!Error at offset 3: unexpected end of stream"},
      {"trUe", "!Error at offset 0: expected literal: true"},
      {"18446744073709551615", "0PosInt(18446744073709551615) $"},
      {"18446744073709551616", "!Error at offset 0: invalid number"},
      {"-9223372036854775808", "0NegInt(-9223372036854775808) $"},
      {"-9223372036854775809", "0Float(-9223372036854775808.0) $"},
      {"-18446744073709551616", "!Error at offset 0: invalid number"},
      {"-0", "0NegInt(0) $"},
      {"01", "0PosInt(1) $"},
      {"[1e400]", "0[ !Error at offset 1: invalid number"},
      {"1e-400", "0Float(0.0) $"},
      {"1.", "0Float(1.0) $"},
      {"-.5", "0Float(-0.5) $"},
      {"1E+2", "0Float(100.0) $"},
      {"1e", "!Error at offset 0: invalid number"},
      {"1.2.3", "!Error at offset 0: invalid number"},
      {"1e5e5", "!Error at offset 0: invalid number"},
      {"-", "!Error at offset 0: invalid number"},
      {"1x",
       "!Error at offset 1: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','"},
      {"\"a\tb\"", "!Error at offset 2: encountered unescaped control character in string: 0x9"},
      {"\"\x1f\"", "!Error at offset 1: encountered unescaped control character in string: 0x1F"},
      {"\"\x7f\"", "0s\x7f $"},
      {"\"\xff\"", "!Error at offset 2: invalid UTF-8 codepoint in JSON stream"},
      {"\"\\x\"", "0s\\x $"},
      {"\"abc", "!Error at offset 4: unexpected end of stream"},
      {"\"a\\\"", "!Error at offset 4: unexpected end of stream"},
      {"\xc3\xa9", "!Error at offset 0: unexpected token '\xc3\x83'. Expected one of " + kValues},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(c.in), c.want) << c.in;
}

TEST(TolvekJson, DeepNestingCostsNoStack) {
  // One stack frame per level would be likely to overflow at this depth. The loop pulls tokens
  // directly because stream() stops after 100 rounds; 200000 opening and 200000 closing brackets
  // make 400000 tokens.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  auto it = json_token_iter(deep);
  std::size_t tokens = 0;
  while (true) {
    auto t = json_token_iter_next(it);
    ASSERT_TRUE(t);
    if (!*t) break;
    ++tokens;
  }
  EXPECT_EQ(tokens, 400000u);
}

TEST(TolvekJson, Unescape) {
  struct Case {
    std::string_view in;
    std::string_view want;  // the text, or the error's text
    bool ok;
  } cases[] = {
      {"plain é", "plain é", true},
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t", true},
      {"\\u0041\\u00e9\\u20AC", "Aé€", true},
      {"\\u0000", std::string_view("\0", 1), true},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80", true},
      {"\\uD83D", "unexpected end of string", false},
      {"\\uD83Dabcdef", "expected a UTF-16 surrogate pair, but got abcdef as the low word", false},
      {"\\uD83D\\u0041", "invalid surrogate pair: \\uD83D\\u0041", false},
      {"\\uDE00", "invalid JSON Unicode escape: \\uDE00", false},
      {"\\u12G4", "invalid JSON Unicode escape: \\u12G4", false},
      {"\\u+123", "invalid JSON Unicode escape: \\u+123", false},
      {"\\x", "invalid JSON escape: \\x", false},
      {"a\\", "unexpected end of string", false},
      {"\\u12", "unexpected end of string", false},
      {"\\u\xc3\xa9\xc3xyz", "invalid UTF-8 codepoint in JSON string", false},
  };
  for (const auto& c : cases) {
    auto r = json_unescape(c.in);
    if (c.ok) {
      // Must be an ASSERT, since the next line reads the value; the failure branch does the same
      // before it reads the error.
      ASSERT_TRUE(r) << c.in << ": " << r.error().to_string();
      EXPECT_EQ(r->view(), c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().to_string(), c.want) << c.in;
    }
  }
  const std::string_view plain = "no escapes";
  auto same = json_unescape(plain);
  ASSERT_TRUE(same);
  // Equal pointers prove that text without escapes comes back as a view of the input, not a copy,
  // so the input has to outlive the result.
  EXPECT_EQ(same->view().data(), plain.data());
}

TEST(TolvekJson, Escape) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a\tb\"c\\é", "a\\tb\\\"c\\\\é"},
      {"\x01\x1f\x7f/", "\\u0001\\u001f\x7f/"},
      {std::string_view("\0\b\f\n\r", 5), "\\u0000\\b\\f\\n\\r"},
  };
  for (const auto& c : cases) {
    auto e = json_escape(c.in);
    EXPECT_EQ(e.view(), c.want);
    auto back = json_unescape(e.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), c.in);
  }
  const std::string_view plain = "nothing/to é escape";
  // As with unescaping, text that needs no change is returned as a view of the caller's bytes.
  EXPECT_EQ(json_escape(plain).view().data(), plain.data());
}

TEST(TolvekJson, NumberOrNull) {
  // Hands the first token's result to the helper unopened, so reader errors and the end of input
  // reach it too.
  auto first = [](std::string_view in) {
    auto it = json_token_iter(in);
    return json_expect_number_or_null(json_token_iter_next(it));
  };
  auto nan = first("\"NaN\"");
  ASSERT_TRUE(nan && *nan);
  // NaN compares unequal even to itself, so it takes isnan and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(std::get<Number::Float>((*nan)->value).value));
  auto minf = first("\"-Infinity\"");
  ASSERT_TRUE(minf && *minf);
  EXPECT_EQ(std::get<Number::Float>((*minf)->value).value, -INFINITY);
  // A null is a success without a number, distinct from both an error and a value.
  auto null = first("null");
  ASSERT_TRUE(null);
  EXPECT_FALSE(*null);
  auto n = first("-7");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(std::get<Number::NegInt>((*n)->value).value, -7);

  // Offsets appear only where a string token is at fault: in the first case the quote is at byte
  // 1, after the space. An empty input gets the same message as a wrong kind, and the error for
  // "tru" comes through from the reader unchanged.
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {" \"1.5\"",
       "Error at offset 1: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can "
       "represent a float as a string but found `1.5`"},
      {"true", "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull"},
      {"", "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull"},
      {"\"\\x\"",
       "Error at offset 0: failed to parse JSON: expected a valid string, escape was invalid"},
      {"tru", "Error at offset 3: unexpected end of stream"},
  };
  for (const auto& c : cases) {
    auto r = first(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  auto bad_escape = first("\"\\x\"");
  ASSERT_FALSE(bad_escape);
  // The outer message says only that the escape was invalid; the detail is kept in the source
  // error.
  ASSERT_NE(bad_escape.error().source(), nullptr);
  EXPECT_EQ(bad_escape.error().source()->to_string(), "invalid JSON escape: \\x");
}

TEST(TolvekJson, Writer) {
  std::string out;
  auto o = json_value_writer_start_object({&out});
  json_value_writer_string(json_object_writer_key(o, "clientId"), "a\"b");
  auto list = json_value_writer_start_array(json_object_writer_key(o, "scopes"));
  json_value_writer_string(json_array_writer_value(list), "x");
  json_value_writer_string(json_array_writer_value(list), "\n");
  json_array_writer_finish(list);
  auto empty = json_value_writer_start_object(json_object_writer_key(o, "k\\"));
  json_object_writer_finish(empty);
  json_object_writer_finish(o);
  EXPECT_EQ(out, "{\"clientId\":\"a\\\"b\",\"scopes\":[\"x\",\"\\n\"],\"k\\\\\":{}}");
  // Reading the output back confirms that it is well formed and that the keys and strings survive
  // in escaped form.
  EXPECT_EQ(stream(out),
            "0{ 1kclientId 12sa\\\"b 19kscopes 28[ 29sx 33s\\n 37] 39kk\\\\ 45{ 46} 47} $");
}

namespace {

// What the stream gives after one skip: the next token's offset, "$" at the
// end, or "!" and the skip's error.
std::string after_skip(std::string_view input, int takes_first = 0) {
  PeekableJsonTokens tokens(input);
  // Moves into the document first, so that a skip can start at a member's value: taking 2 tokens
  // of {"a":1} consumes the brace and the key.
  for (int i = 0; i < takes_first; ++i) (void)tokens.next();
  if (auto r = json_skip_value(tokens); !r) return "!" + r.error().to_string();
  auto t = tokens.next();
  // The doubled mark tells an error in the token after the skip from an error in the skip itself.
  if (!t) return "!!" + t.error().to_string();
  return *t ? std::to_string((*t)->offset) : "$";
}

}  // namespace

// The expected offset shows where the skip stopped. In [[],[[]],{}] 9 the outer bracket closes at
// byte 11, so the next token is the 9 at byte 13; stopping at the first inner bracket would give
// 4.
TEST(JsonSkipValue, ConsumesExactlyOneValue) {
  struct Case {
    std::string_view input;
    int takes_first;
    std::string want;
  } cases[] = {
      {"1 2", 0, "2"},
      {R"("a" 2)", 0, "4"},
      {"null true", 0, "5"},
      {R"({"a":[1,{"b":2}],"c":3} 9)", 0, "24"},
      {"[[],[[]],{}] 9", 0, "13"},
      // A member's value: after the key the rest of the object stays.
      {R"({"a":{"x":[1,2]},"b":1})", 2, "17"},
      {R"({"a":1})", 2, "6"},
      // A closing bracket where a value would begin ends the skip.
      {"[]", 1, "$"},
      {"", 0, "!failed to parse JSON: expected value"},
      {"[1,", 0, "!Error at offset 3: unexpected end of stream"},
      {"[1}", 0, "!Error at offset 2: unexpected token '}'. Expected one of ']', ','"},
  };
  for (const auto& c : cases) EXPECT_EQ(after_skip(c.input, c.takes_first), c.want) << c.input;
}

TEST(JsonSkipValue, DeepNestingUsesNoStack) {
  constexpr std::size_t kDepth = 200000;
  std::string doc(kDepth, '[');
  doc.append(kDepth, ']');
  doc += " 7";
  // The brackets fill bytes 0 to 399999 and a space follows, so the 7 is at 400001.
  EXPECT_EQ(after_skip(doc), std::to_string(2 * kDepth + 1));
  std::string objects;
  // Objects nest through keys, which the skip must pass over as well; nothing follows the
  // outermost brace, hence "$".
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"k":)";
  objects += "0";
  objects.append(kDepth, '}');
  EXPECT_EQ(after_skip(objects), "$");
}

TEST(JsonSkipValue, PeekKeepsTheTokenForTheSkip) {
  PeekableJsonTokens tokens(R"({"a":[1]})");
  (void)tokens.next();
  (void)tokens.next();
  // Peeking several times must keep returning the same token. The skip then has to start from that
  // held token: if it went past it, it would consume only the 1 and the next token would be
  // EndArray, not EndObject.
  ASSERT_TRUE(tokens.peek() && *tokens.peek());
  EXPECT_EQ((*tokens.peek())->kind, JsonTokenKind::StartArray);
  ASSERT_TRUE(json_skip_value(tokens));
  auto end = tokens.next();
  ASSERT_TRUE(end && *end);
  EXPECT_EQ((*end)->kind, JsonTokenKind::EndObject);
}

TEST(JsonToken, DebugForm) {
  auto it = json_token_iter(R"({"k\n":[true,-2,"v",null]})");
  std::string all;
  // A reader error ends the loop as the end of input does, and then shows as lines lacking from
  // the text. The key prints with two backslashes because the debug form escapes the raw text,
  // which already holds a backslash and an n.
  while (auto t = json_token_iter_next(it)) {
    if (!*t) break;
    all += ozm_tolvek_types::to_debug(**t) + "\n";
  }
  EXPECT_EQ(all,
            "StartObject { offset: Offset(0) }\n"
            "ObjectKey { offset: Offset(1), key: EscapedStr(\"k\\\\n\") }\n"
            "StartArray { offset: Offset(7) }\n"
            "ValueBool { offset: Offset(8), value: true }\n"
            "ValueNumber { offset: Offset(13), value: NegInt(-2) }\n"
            "ValueString { offset: Offset(16), value: EscapedStr(\"v\") }\n"
            "ValueNull { offset: Offset(20) }\n"
            "EndArray { offset: Offset(24) }\n"
            "EndObject { offset: Offset(25) }\n");
}
