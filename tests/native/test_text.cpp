#include <gtest/gtest.h>

#include "support/text.hpp"

TEST(StripAnsi, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[1;32;40mbold", "bold"},
      {"\x1b\x1b[31m", ""},            // ESC ESC [ 3 1 m: nothing remains
      {"a\x1b[31", "a"},              // unterminated: removed to the end
      {"a\x1b]0;title\x07b", "a]0;title\x07b"},  // other escapes lose only the ESC
      {"end\x1b", "end"},
      {"tab\tstays\r", "tab\tstays\r"},
      {"\x1b[2K\x1b[1Gprogress 50%", "progress 50%"},
      {"caf\xc3\xa9 \x1b[0m\xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(cnui::strip_ansi(c.in), c.out) << c.in;
}
