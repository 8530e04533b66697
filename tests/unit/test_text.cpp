#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

TEST(StripAnsi, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[1;32;40mbold", "bold"},
      {"\x1b\x1b[31m", ""},                      // ESC ESC [ 3 1 m: nothing remains
      {"a\x1b[31", "a"},                         // unterminated: removed to the end
      {"a\x1b]0;title\x07b", "a]0;title\x07b"},  // other escapes lose only the ESC
      {"end\x1b", "end"},
      {"tab\tstays\r", "tab\tstays\r"},
      {"\x1b[2K\x1b[1Gprogress 50%", "progress 50%"},
      {"caf\xc3\xa9 \x1b[0m\xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(cnui::strip_ansi(c.in), c.out) << c.in;
  // One scratch text for every case, longer and shorter ones in turn: nothing of an earlier
  // result shows through.
  std::string scratch(64, '#');
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) EXPECT_EQ(cnui::strip_ansi_into(c.in, scratch), c.out) << c.in;
}

// One pass finds the first line feed and tells what lies before it; what lies after it (or past a
// sixteen-byte block's edge) must not count.
TEST(ScanLine, FindsTheLineFeedAndWhatPrecedesIt) {
  auto pad = [](std::size_t n) { return std::string(n, 'x'); };
  struct Case {
    std::string in;
    std::size_t end;
    bool ascii, escape;
  } cases[] = {
      {"", 0, true, false},
      {"plain", 5, true, false},
      {"line\nnext", 4, true, false},
      {"\n", 0, true, false},
      {"\x1b[31mred\n", 8, true, true},
      {"caf\xc3\xa9\n", 5, false, false},
      {"ok\n\x1b\xc3\xa9", 2, true, false},        // after the line feed: not counted
      {pad(15) + "\n" + "\x1b", 15, true, false},  // the line feed last in a block
      {pad(16) + "\n", 16, true, false},           // first in the second block
      {pad(20) + "\x1b" + pad(3) + "\xe2\x9c\x93\n", 27, false, true},
      {pad(31) + "\x1b", 32, true, true},  // no line feed: to the end
      {pad(40) + "\n" + pad(10) + "\n", 40, true, false},
      {"\x1b" + pad(33) + "\n\xff", 34, true, true},  // ESC in the first block, feed in the third
  };
  for (const auto& c : cases) {
    auto r = cnui::scan_line(c.in);
    EXPECT_EQ(r.end, c.end) << c.in.size();
    EXPECT_EQ(r.ascii, c.ascii) << c.in.size();
    EXPECT_EQ(r.escape, c.escape) << c.in.size();
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, both, start, end;
  } cases[] = {
      {"  a b \t", "a b", "a b \t", "  a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x", "x\xC2\xA0", "\xE3\x80\x80x"},          // ideographic and no-break space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},                                  // a byte that is not UTF-8 stays
      {" \t\n", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cnui::trim_unicode(c.in), c.both) << c.in;
    EXPECT_EQ(cnui::trim_start_unicode(c.in), c.start) << c.in;
    EXPECT_EQ(cnui::trim_end_unicode(c.in), c.end) << c.in;
  }
  EXPECT_EQ(cnui::split_white_space("a\xE2\x80\x83"
                                    "b  c\xC2\x85"),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Utf8, QuoteForDiagnosticKeepsOneLineAndValidText) {
  EXPECT_EQ(cnui::quote_for_diagnostic("a\"b\\c\nd\te\r\x01\x7f"), "\"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}\"");
  EXPECT_EQ(cnui::quote_for_diagnostic(std::string("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(cnui::quote_for_diagnostic("caf\xC3\xA9 \xC2\x85"), "\"caf\xC3\xA9 \\u{85}\"");
  EXPECT_EQ(cnui::quote_for_diagnostic("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

TEST(Utf8, LinesFollowTheLineFeedRules) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(cnui::split_line_views(""), V{});
  EXPECT_EQ(cnui::split_line_views("a"), V{"a"});
  EXPECT_EQ(cnui::split_line_views("a\n"), V{"a"});
  EXPECT_EQ(cnui::split_line_views("a\r\nb"), V({"a", "b"}));
  EXPECT_EQ(cnui::split_line_views("\n\n"), V({"", ""}));
  EXPECT_EQ(cnui::split_line_views("a\r\r\n"), V{"a\r"});
  EXPECT_EQ(cnui::split_lines("x\r\ny"), (std::vector<std::string>{"x", "y"}));
}

TEST(Utf8, CutsNeverSplitACharacter) {
  EXPECT_EQ(cnui::utf8_tail("abc", 10), "abc");
  EXPECT_EQ(cnui::utf8_tail("a€b", 2), "b");  // "€" is three bytes; a cut inside it moves on
  EXPECT_EQ(cnui::utf8_tail("a€b", 4), "€b");
  EXPECT_EQ(cnui::utf8_tail("😀", 1), "");
  EXPECT_EQ(cnui::utf8_head("abc", 10), "abc");
  EXPECT_EQ(cnui::utf8_head("a€b", 2), "a");  // a cut inside "€" moves back before it
  EXPECT_EQ(cnui::utf8_head("a€b", 4), "a€");
  EXPECT_EQ(cnui::utf8_head("😀", 3), "");
  EXPECT_EQ(cnui::first_chars("a€😀b", 3), "a€😀");
  EXPECT_EQ(cnui::first_chars("ab", 5), "ab");
  EXPECT_EQ(cnui::first_chars("ab", 0), "");
}

TEST(Utf8, ValidityCheck) {
  EXPECT_TRUE(cnui::is_valid_utf8(""));
  EXPECT_TRUE(cnui::is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(cnui::is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_FALSE(cnui::is_valid_utf8("\xC3"));          // cut short
  EXPECT_FALSE(cnui::is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(cnui::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(cnui::is_valid_utf8("\xF4\x90\x80\x80"));
  // After and between runs of plain ASCII long enough to be checked eight bytes at a time.
  const std::string ascii(19, 'a');
  EXPECT_TRUE(cnui::is_valid_utf8(ascii + "\xC3\xA9" + ascii));
  EXPECT_FALSE(cnui::is_valid_utf8(ascii + "\xC3"));
  EXPECT_FALSE(cnui::is_valid_utf8(ascii + "\xC0\xAF" + ascii));
  EXPECT_FALSE(cnui::is_valid_utf8(ascii + ascii + "\xFF"));
  EXPECT_FALSE(cnui::is_valid_utf8(std::string(8, 'a') + "\x80" + std::string(8, 'a')));
}

TEST(AsciiCase, LowersLettersOnly) {
  EXPECT_EQ(cnui::ascii_lower("OpenAI Ünï 42"), "openai Ünï 42");
  EXPECT_TRUE(cnui::equal_ignoring_ascii_case("ABCdef", "abcDEF"));
  EXPECT_FALSE(cnui::equal_ignoring_ascii_case("É", "é"));
  EXPECT_FALSE(cnui::equal_ignoring_ascii_case("abc", "abcd"));
}

using namespace cnui;

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},  // truncated sequence: one replacement
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},          // surrogate: E D then A0 breaks the subpart
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\x80\x80", R + R},  // lone continuation bytes: one each
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, LinesSplitAtLineFeedsDroppingTheCarriageReturnBeforeThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\rb\r"), (V{"a\rb\r"}));  // a lone carriage return stays
  EXPECT_EQ(split_white_space("  1536\tMB \xC2\xA0x"), (V{"1536", "MB", "x"}));
  EXPECT_EQ(split_white_space(" \xE3\x80\x80 "), V{});
}

TEST(HttpStatus, EveryCodeGetsItsStandardPhrase) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {301, "301 Moved Permanently"},
      {308, "308 Permanent Redirect"},
      {400, "400 Bad Request"},
      {404, "404 Not Found"},
      {408, "408 Request Timeout"},
      {413, "413 Content Too Large"},
      {414, "414 URI Too Long"},
      {416, "416 Range Not Satisfiable"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Content"},
      {428, "428 Precondition Required"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
      // Codes without a standard phrase stay bare.
      {418, "418"},
      {299, "299"},
      {599, "599"},
      {0, "0"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text) << code;
}
