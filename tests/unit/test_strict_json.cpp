#include <gtest/gtest.h>

#include <glib.h>

#include <deque>
#include <string>
#include <string_view>

#include "support/strict_json.hpp"

TEST(StrictJson, RejectsRepeatedKeysAtAnyDepthAndBadInputWithAReason) {
  struct Case {
    const char* text;
    const char* reason;  // empty: accepted
  } cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"o":{"x":1,"x":1}})", "duplicate field `x`"},
      {R"([{"x":1},{"x":2}])", ""},  // the same key in two objects is fine
      {R"({"a":{"b":1},"b":1})", ""},
      {R"({"n":1e400})", "number overflow"},
      {R"({"a":)", "parse error"},
      {"", "parse error"},
      // Deep nesting is refused before it can overflow the stack (a copy recurses per level).
      {"[[[[1]]]]", ""},
  };
  for (const auto& c : cases) {
    auto r = cnui::parse_json_strict(c.text);
    if (!*c.reason) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.text << ": " << r.error();
    }
  }
}

TEST(StrictJson, FieldReadersGiveReadableReasons) {
  auto j = *cnui::parse_json_strict(R"({"s":"x","n":5,"l":["a",1],"z":null,"b":true})");
  cnui::JsonFields f(j);
  EXPECT_EQ(*f.string("s"), "x");
  EXPECT_EQ(f.string("missing").error(), "missing field `missing`");
  EXPECT_EQ(f.string("n").error(), "invalid type: integer `5`, expected a string");
  EXPECT_FALSE(f.optional_string("z")->has_value());
  EXPECT_FALSE(f.optional_string("missing")->has_value());
  EXPECT_EQ(f.strings("l").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(*f.boolean("b"), true);
  EXPECT_EQ(f.unsigned_integer("s").error(), "invalid type: string \"x\", expected u64");
}

// Texts written straight into a JSON array give the writer's bytes: its escapes, its replacement of
// broken UTF-8, nothing more.
TEST(JsonText, ArraysOfTextsMatchTheWriterByteForByte) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  std::deque<std::string> texts = {
      "",
      "plain [12:00:00.001] line",
      "quote \" back\\slash / slash",
      controls,
      "del \x7f stays",
      "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
      "lone \xff byte",
      "cut \xc3",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
      "past the end \xf4\x90\x80\x80",
      "short four \xf0\x9f\x98",
      std::string(5000, '"'),
  };
  std::vector<std::string> as_list(texts.begin(), texts.end());
  std::string expected = cnui::json(as_list).dump(-1, ' ', false, cnui::json::error_handler_t::replace);
  EXPECT_EQ(cnui::json_array_text(texts).text, expected);
  for (const auto& t : texts) {
    std::string one;
    cnui::append_json_string(one, t);
    EXPECT_EQ(one, cnui::json(t).dump(-1, ' ', false, cnui::json::error_handler_t::replace)) << t;
  }
  EXPECT_EQ(cnui::json_array_text(std::deque<std::string>{}).text, "[]");
}

// The reader would stop at a NUL byte and take the text before it for the whole.
TEST(StrictJson, ANulByteAnywhereIsAnError) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {R"({"id":1,"cmd":"coordinator_url"})"s + '\0' + "garbage",
       "line 1, column 33: syntax error - unexpected NUL byte"},
      {"\0"s, "line 1, column 1"},
      {"[1,\n 2\0]"s, "line 2, column 3"},
      {"\"a\0b\""s, "line 1, column 3"},  // inside a string it must be escaped
      {"{}\n\0"s, "line 2, column 1"},
  };
  for (const auto& c : cases) {
    auto r = cnui::parse_json_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
  EXPECT_EQ(cnui::parse_json_strict(R"(["\u0000"])")->at(0).get<std::string>(), "\0"s) << "an escaped NUL is text";
}

// A parse error quotes what the reader was reading; that may be a whole pass phrase, and the reader
// may have stopped inside a multi-byte character.
TEST(StrictJson, ParseErrorsQuoteAShortWholeExcerpt) {
  auto error_of = [](std::string_view text) {
    auto r = cnui::parse_json_strict(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : r.error();
  };
  auto valid = [](const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); };
  const std::string secret = "correct horse battery staple " + std::string(200, 'x') + " the end";

  // An unterminated pass phrase: only its last 16 characters, after "...".
  std::string e = error_of(R"({"id":1,"cmd":"unlock_wallet","args":{"password":")" + secret);
  EXPECT_EQ(e.find("correct horse"), std::string::npos) << e;
  EXPECT_NE(e.find("last read: '...xxxxxxxx the end'"), std::string::npos) << e;
  EXPECT_LT(e.size(), 160u) << e;

  // Stopped inside a two-byte character: the excerpt ends before it; and a character is never split
  // when the excerpt is shortened.
  struct Case {
    std::string text;
    std::string last_read;
  } cases[] = {
      {"tru\xc3\xa9", "last read: 'tru'"},
      {"[1, fals\xe2\x82\xac]", "fals'"},
      {"\"" + std::string(20, 'a') + "\xc3\xa9\xc3\xa9\\q\"", "last read: '...aaaaaaaaaaaa\xc3\xa9\xc3\xa9\\q'"},
      {"\"ab\xff\"", "last read: '\"ab\xef\xbf\xbd'"},  // a broken byte becomes U+FFFD
      {"{\"a\":1, tru}", "tru}'; expected string literal"},
  };
  for (const auto& c : cases) {
    std::string err = error_of(c.text);
    EXPECT_TRUE(valid(err)) << err;
    EXPECT_NE(err.find(c.last_read), std::string::npos) << err;
  }
}

TEST(StrictJson, NestingIsBoundedSoNoCopyCanOverflowTheStack) {
  auto nested = [](std::size_t depth, std::string_view tail) {
    return R"({"id":)" + std::string(depth, '[') + std::string(depth, ']') + std::string(tail) + "}";
  };
  EXPECT_TRUE(cnui::parse_json_strict(nested(127, R"(,"cmd":"x")")).ok());
  for (std::size_t depth : {128u, 200000u}) {
    // A deep value followed by another key made the ordered object copy the deep value on growth.
    auto r = cnui::parse_json_strict(nested(depth, R"(,"cmd":"x")"));
    ASSERT_FALSE(r.ok()) << depth;
    EXPECT_EQ(r.error(), "nested more than 128 levels deep");
  }
  EXPECT_FALSE(cnui::parse_json_strict(std::string(200000, '{')).ok());
}
