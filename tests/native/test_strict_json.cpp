/*
 * Checks strict JSON parsing, typed field reading and the writing of strings against fixed inputs.
 * The parser and the field readers hand back a result with either a value or an error text, and
 * the tests compare that text, not just the failure. The writer tests need no expected bytes of
 * their own: they take the output of the general JSON writer as the reference for the functions
 * that build the text directly.
 */
#include <gtest/gtest.h>

#include <deque>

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
  };
  for (const auto& c : cases) {
    auto r = cnui::parse_json_strict(c.text);
    // The reason need only occur somewhere in the error, so the parser may add detail around it.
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
  // Null and absent both succeed with no value: the first `->` passes the result, and has_value()
  // asks the optional inside.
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
  // Built byte by byte because the first one is NUL, which would end a string literal.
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
  // `replace` writes U+FFFD for broken UTF-8, where the default handler would throw.
  std::string expected = cnui::json(as_list).dump(-1, ' ', false, cnui::json::error_handler_t::replace);
  EXPECT_EQ(cnui::json_array_text(texts).text, expected);
  for (const auto& t : texts) {
    std::string one;
    cnui::append_json_string(one, t);
    EXPECT_EQ(one, cnui::json(t).dump(-1, ' ', false, cnui::json::error_handler_t::replace)) << t;
  }
  EXPECT_EQ(cnui::json_array_text(std::deque<std::string>{}).text, "[]");
}
