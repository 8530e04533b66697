#include <gtest/gtest.h>

#include <glib.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/strict_json.hpp"

namespace record_test {
// Members and keys named apart, one kind of each family, so a slip in the record macros shows.
struct Sample {
  std::string display_name;
  std::optional<double> mean_score;
  std::uint32_t item_count = 0;
  std::map<std::string, double> weights;
  bool operator==(const Sample&) const = default;
};
CNUI_JSON_RECORD(Sample, (display_name, "displayName", string), (mean_score, "meanScore", optional_number),
                 (item_count, "itemCount", unsigned_integer32), (weights, "weights", number_map))

struct Reply {
  bool done = false;
  std::optional<std::string> error_text;
};
CNUI_JSON_WRITER(Reply, (done, "done"), (error_text, "errorText"))
}  // namespace record_test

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

// The reader builds its own value: for documents it accepts, the library's plain reader gives the
// same value (order, kinds and all); for malformed ones, the same reason.
TEST(StrictJson, BuildsWhatThePlainReaderBuilds) {
  const char* accepted[] = {
      "5",
      "-7",
      "18446744073709551615",
      "1.5e3",
      R"("a\u00e9\ud83d\ude00\n")",
      "null",
      "true",
      "[]",
      "{}",
      R"([1,[2,[3,{}]],{"a":[],"b":{"c":null}},"x"])",
      R"({"z":1,"a":{"y":[true,false,{"k":"v"}],"b":2},"m":[[],[{}]],"e":""})",
      R"(  {"id":3,"cmd":"node_status","args":{}}  )",
  };
  for (const char* text : accepted) {
    auto r = cnui::parse_json_strict(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    cnui::json plain = cnui::json::parse(text);
    EXPECT_EQ(*r, plain) << text;
    EXPECT_EQ(r->dump(), plain.dump()) << text;
  }
  const char* malformed[] = {"[1,]", R"({"a" 1})", "[1 2]", "{} x", "tru", R"(["\x"])", "[1e400]"};
  for (const char* text : malformed) {
    auto r = cnui::parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    try {
      cnui::json took = cnui::json::parse(text);
      ADD_FAILURE() << "the plain reader took " << text << " as " << took.dump();
    } catch (const cnui::json::exception& e) {
      EXPECT_EQ(r.error(), cnui::json_exception_text(e)) << text;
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
  // Each escaped byte at every place of runs scanned sixteen and eight bytes at a time and of the
  // bytes left over; bytes at and above 0x80 and just above the controls are never escaped.
  for (char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
    for (std::size_t at = 0; at < 41; ++at) {
      std::string t(41, 'a');
      t[at] = special;
      texts.push_back(t);
    }
  }
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "\xc3\xa9";
  texts.push_back(accents);
  texts.push_back(std::string(33, '\x20') + "!#[]~");
  texts.push_back(std::string(16, 'b') + "\xc3\xa9" + std::string(9, 'c') + "\x1f");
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

TEST(StrictJson, UniqueKeysRefusesOnlyTheNamedTopLevelKeysGivenTwice) {
  static constexpr std::string_view kLatest[] = {"latest"};
  struct Case {
    std::string text;
    const char* reason;  // empty: accepted
    const char* other;   // the value "other" keeps when accepted
  } cases[] = {
      {R"({"latest":"1","other":"a"})", "", "a"},
      {R"({"latest":"1","latest":"2"})", "duplicate field `latest`", ""},
      {R"({"other":"a","latest":"1","other":"b"})", "", "b"},
      {R"({"other":{"latest":1,"latest":2}})", "", ""},
      {R"({"latest":"1"} x)", "parse error", ""},
      {std::string(R"({"latest":"1"})") + '\0' + R"({"latest":"2"})", "unexpected NUL byte", ""},
  };
  for (const auto& c : cases) {
    auto r = cnui::parse_json_unique_keys(c.text, kLatest);
    if (*c.reason) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.text << ": " << r.error();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    if (*c.other) {
      EXPECT_EQ((*r)["other"], c.other) << c.text;
    }
  }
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

TEST(JsonRecord, OneListWritesTheKeysInOrderAndReadsThemBack) {
  using record_test::Sample;
  EXPECT_EQ(to_json(Sample{"a", std::nullopt, 3, {}}).dump(),
            R"({"displayName":"a","meanScore":null,"itemCount":3,"weights":{}})");
  EXPECT_EQ(to_json(record_test::Reply{true, "x"}).dump(), R"({"done":true,"errorText":"x"})");
  EXPECT_EQ(std::vector<std::string_view>(cnui::record_keys<Sample>().begin(), cnui::record_keys<Sample>().end()),
            (std::vector<std::string_view>{"displayName", "meanScore", "itemCount", "weights"}));

  Sample full{"b", 2.5, 4294967295u, {{"x", 1}, {"y", -0.5}}};
  auto back = cnui::read_record<Sample>(to_json(full));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full);
  // Unknown keys are skipped; left-out optionals and maps read as empty.
  auto bare = cnui::parse_record_strict<Sample>(R"({"extra":[1],"itemCount":0,"displayName":"c"})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(*bare, (Sample{"c", std::nullopt, 0, {}}));
}

TEST(JsonRecord, TheFirstBadFieldInDeclaredOrderIsReported) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"[1]", "invalid type: sequence, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      // the name is declared first: its absence wins over the bad score and count
      {R"({"meanScore":"x","itemCount":-1})", "missing field `displayName`"},
      {R"({"displayName":"a","meanScore":"x","itemCount":-1})", "invalid type: string \"x\", expected f64 or null"},
      {R"({"displayName":"a","itemCount":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"displayName":"a","itemCount":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"displayName":"a","itemCount":1,"weights":[]})", "invalid type: sequence, expected a map"},
      {R"({"displayName":"a","itemCount":1,"weights":{"x":"1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"displayName":"a","itemCount":1,"displayName":"b"})", "duplicate field `displayName`"},
  };
  for (const auto& c : cases) {
    auto r = cnui::parse_record_strict<record_test::Sample>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(StrictJson, NarrowAndDefaultingFieldReaders) {
  auto j = *cnui::parse_json_strict(
      R"({"s":"x","z":null,"n":7,"mz":-0,"neg":-1,"i32max":2147483647,"over":2147483648,"under":-2147483649,"f":1.5})");
  cnui::JsonFields f(j);
  EXPECT_EQ(*f.string_or_empty("s"), "x");
  EXPECT_EQ(*f.string_or_empty("missing"), "");
  EXPECT_EQ(f.string_or_empty("z").error(), "invalid type: null, expected a string");
  // "-0" is a zero count where a plain u64 read refuses it.
  EXPECT_EQ(*f.non_negative_integer("mz"), 0u);
  EXPECT_EQ(*f.non_negative_integer("n"), 7u);
  EXPECT_FALSE(f.unsigned_integer("mz").ok());
  EXPECT_EQ(f.non_negative_integer("neg").error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(f.non_negative_integer("missing").error(), "missing field `missing`");
  EXPECT_EQ(**f.optional_integer32("i32max"), 2147483647);
  EXPECT_EQ(**f.optional_integer32("neg"), -1);
  EXPECT_FALSE(f.optional_integer32("z")->has_value());
  EXPECT_EQ(f.optional_integer32("over").error(), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(f.optional_integer32("under").error(), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(f.optional_integer32("f").error(), "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(f.unsigned_integer32("f").error(), "invalid type: floating point `1.5`, expected u64");
}
