// The node log's text rules: level prefixes, the cut of long messages, the self-update cue, the
// time stamp and the nonce.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "commands/node_output.hpp"
#include "core/log_lines.hpp"

using namespace cnui;
using namespace cnui::commands;

struct SanitiseCase {
  std::string name, raw, stream, level, message;
};

TEST(SanitiseLogLine, LevelPrefixGrammar) {
  const std::vector<SanitiseCase> cases = {
      {"millis and two spaces", "12:34:56.789 INFO  Node ready", "stdout", "info", "Node ready"},
      {"colon after the word", "12:34:56 WARN: disk low", "stdout", "warn", ": disk low"},
      {"leading spaces", "   12:34:56 ERROR boom", "stdout", "error", "boom"},
      {"point without digits", "12:34:56. DEBUG word", "stdout", "debug", "word"},
      {"tab separators", "12:34:56\tTRACE\tdeep", "stderr", "trace", "deep"},
      {"fatal", "00:00:00.1 FATAL x", "stdout", "fatal", "x"},
      {"no range check", "99:99:99 INFO y", "stdout", "info", "y"},
      {"lower-case word", "12:34:56 info hello", "stdout", "stdout", "12:34:56 info hello"},
      {"mixed-case word", "12:34:56 Info hello", "stderr", "stderr", "12:34:56 Info hello"},
      {"glued to the time", "12:34:56INFO hello", "stdout", "stdout", "12:34:56INFO hello"},
      {"one-digit hour", "2:34:56 INFO hello", "stdout", "stdout", "2:34:56 INFO hello"},
      {"longer word", "12:34:56 INFOS hello", "stdout", "stdout", "12:34:56 INFOS hello"},
      {"digits to the end", "12:34:56.123", "stdout", "stdout", "12:34:56.123"},
      {"only blanks after time", "12:34:56   ", "stdout", "stdout", "12:34:56   "},
      {"no word", "12:34:56 42 x", "stdout", "stdout", "12:34:56 42 x"},
      {"level and nothing", "12:34:56 INFO", "stdout", "info", ""},
      {"level then spaces", "12:34:56 WARN   ", "stdout", "warn", ""},
      {"coloured", "\x1b[32m12:34:56.789 INFO\x1b[0m ready", "stdout", "info", "ready"},
      {"no prefix keeps trailing space", "  plain text  ", "stderr", "stderr", "plain text  "},
      {"empty", "", "stdout", "stdout", ""},
      {"escapes and spaces only", "\x1b[0m   \x1b[1m ", "stdout", "stdout", ""},
      {"unicode space before prefix", "\u00a0\u300012:00:00 INFO u", "stdout", "info", "u"},
      {"unicode space after word", "12:00:00 INFO\u2003msg", "stdout", "info", "msg"},
      {"other control chars stay",
       "a\x07"
       "b",
       "stdout", "stdout",
       "a\x07"
       "b"},
  };
  for (const auto& c : cases) {
    auto [level, message] = sanitise_log_line(c.raw, c.stream);
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST(SanitiseLogLine, CutsLongMessagesOnCharacterBoundaries) {
  auto [l1, m1] = sanitise_log_line(std::string(3000, 'a'), "stdout");
  EXPECT_EQ(m1, std::string(2048, 'a') + " [truncated]");
  EXPECT_EQ(m1.size(), 2060u);

  auto [l2, m2] = sanitise_log_line(std::string(2048, 'b'), "stdout");
  EXPECT_EQ(m2, std::string(2048, 'b'));

  // Bytes 2,047 to 2,049 (1-based) form one three-byte character: cut after 2,046 bytes.
  std::string line = std::string(2046, 'c') + "\u20ac" + std::string(10, 'd');
  auto [l3, m3] = sanitise_log_line(line, "stdout");
  EXPECT_EQ(m3, std::string(2046, 'c') + " [truncated]");

  // The cut applies to the message after the prefix.
  auto [l4, m4] = sanitise_log_line("12:00:00 INFO " + std::string(2100, 'e'), "stdout");
  EXPECT_EQ(l4, "info");
  EXPECT_EQ(m4, std::string(2048, 'e') + " [truncated]");
}

TEST(SelfUpdateCue, Grammar) {
  const std::string n = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string line;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3 pid=42", true},
      {"12:00:00 INFO updater: [SELF_UPDATE_RESTART]\tnonce=" + n + "\tv10.20.30\t pid=42  ", true},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3 pid=42\r", true},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3 pid=42 extra", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2 pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3-beta pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1..3 pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " 1.2.3 pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3 pid=", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + " v1.2.3 pid=4x", false},
      {"[SELF_UPDATE_RESTART] nonce=ffffffffffffffffffffffffffffffff v1.2.3 pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + "0 v1.2.3 pid=42", false},
      {"[SELF_UPDATE_RESTART] v1.2.3 nonce=" + n + " pid=42", false},
      {"[SELF_UPDATE_RESTART] nonce=" + n + "\vv1.2.3 pid=42", false},  // a vertical tab does not split
      {"SELF_UPDATE_RESTART nonce=" + n + " v1.2.3 pid=42", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_self_update_cue_with_nonce(c.line, n), c.ok) << c.line;
  EXPECT_FALSE(parse_self_update_cue_with_nonce("[SELF_UPDATE_RESTART] nonce= v1.2.3 pid=1", ""));
}

TEST(LogTimestamp, TimeOfDayWithMilliseconds) {
  using namespace std::chrono;
  system_clock::time_point t{seconds(86400 * 3 + 3600 * 7 + 60 * 5 + 9) + milliseconds(42) + microseconds(999)};
  EXPECT_EQ(format_time_of_day(t), "07:05:09.042");
  EXPECT_EQ(format_time_of_day(system_clock::time_point{} - seconds(5)), "00:00:00.000");
  EXPECT_EQ(format_time_of_day(system_clock::time_point{seconds(86399) + milliseconds(999)}), "23:59:59.999");
  EXPECT_EQ(log_timestamp().size(), 12u);
}

TEST(SelfUpdateNonce, ThirtyTwoLowerHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = make_self_update_nonce();
    ASSERT_EQ(n.size(), 32u);
    for (char c : n) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << n;
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LogEvents, LogLineKeysInContractOrder) {
  EXPECT_EQ(log_line_json(LogLine{"01:02:03.004", "info", "m"}),
            R"({"timestamp":"01:02:03.004","level":"info","message":"m"})");
}

// The payload written straight as text is what the JSON writer gives for the same record.
TEST(LogEvents, PayloadTextMatchesTheJsonWriter) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::string> messages = {
      "",
      "Node ready",
      "quote \" and back\\slash in {\"json\": [1]}",
      controls + "\x7f",
      "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xef\xbf\xbd",
      std::string(2048, 'x') + " [truncated]",
      std::string(13, ' ') + "\t tab after a long run \"",
      std::string(31, 'a') + "\"" + std::string(16, 'b') + "\n",
  };
  // The time stamp and the level are written apart from the message: odd ones must still come out
  // as the writer gives them.
  const std::vector<std::pair<std::string, std::string>> heads = {
      {"23:59:59.999", "stderr"}, {"00:00:00.000", "info"},       {"", ""}, {"12\"34", "le\\vel"}, {"\x01", "warn"},
      {"x", "caf\xc3\xa9"},       {std::string(80, '9'), "info"},
  };
  for (const auto& [timestamp, level] : heads) {
    for (const auto& m : messages) {
      json j = json::object();
      j["timestamp"] = timestamp;
      j["level"] = level;
      j["message"] = m;
      EXPECT_EQ(log_line_json(LogLine{timestamp, level, m}), j.dump()) << timestamp << " " << level << " " << m;
    }
  }
}

static void push_copy(LogEntries& ring, std::string_view entry) {
  char* to = ring.push(entry.size());
  if (!entry.empty()) std::memcpy(to, entry.data(), entry.size());
}

// The node log buffer keeps the newest entries, oldest first, across many turns of its arena:
// checked against a plain list of copies. First many turns of log-sized entries (empty ones among
// them), so the arena's end is left unused again and again; then much longer ones, which make it grow
// while its entries wrap around its end.
TEST(LogEntriesRing, KeepsTheNewestInOrderAcrossTurns) {
  LogEntries ring;
  std::deque<std::string> model;
  EXPECT_TRUE(ring.empty());
  std::uint64_t x = 12345;
  auto rnd = [&x] { return (x = x * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  const std::size_t short_ones = LogEntries::kMax * 20, total = short_ones + LogEntries::kMax * 2;
  std::size_t held = 0, peak = 0;  // bytes of the entries kept, now and at most
  for (std::size_t n = 0; n < total; ++n) {
    std::size_t r = rnd();
    std::size_t len = r % 97 == 0 ? 0 : n < short_ones ? r % 300 : 1000 + r % 3000;
    std::string entry = std::to_string(n) + ':';
    entry.resize(std::max(len, entry.size()), static_cast<char>('a' + n % 26));
    if (len == 0) entry.clear();
    push_copy(ring, entry);
    model.push_back(entry);
    held += entry.size();
    if (model.size() > LogEntries::kMax) {
      held -= model.front().size();
      model.pop_front();
    }
    peak = std::max(peak, held);
    // The oldest entry goes with the next push, so a write over it shows only now.
    ASSERT_EQ(ring[0], model.front()) << n;
    ASSERT_EQ(ring[ring.size() - 1], model.back()) << n;
    if (n % 997 != 0 && n + 1 != total) continue;
    ASSERT_EQ(ring.size(), model.size()) << n;
    std::size_t i = 0;
    for (std::string_view e : ring) {
      ASSERT_EQ(e, model[i]) << "entry " << i << " after " << n << " pushes";
      ASSERT_EQ(e.data(), ring[i].data());
      ++i;
    }
    ASSERT_EQ(i, model.size());
  }
  EXPECT_EQ(ring.size(), LogEntries::kMax);
  // The arena never held much more than the most the kept entries needed at once.
  EXPECT_LE(ring.capacity(), std::max<std::size_t>(64 * 1024, peak * 3 / 2));
}

// An entry written in place through push is what the buffer then holds.
TEST(LogEntriesRing, PushHandsOutRoomForTheWholeEntry) {
  LogEntries ring;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n = 0; n < LogEntries::kMax; ++n) {
      std::string text = "[12:00:00.000] line " + std::to_string(round) + "/" + std::to_string(n);
      std::memcpy(ring.push(text.size()), text.data(), text.size());
    }
  }
  ASSERT_EQ(ring.size(), LogEntries::kMax);
  EXPECT_EQ(ring[0], "[12:00:00.000] line 2/0");
  EXPECT_EQ(ring[LogEntries::kMax - 1], "[12:00:00.000] line 2/" + std::to_string(LogEntries::kMax - 1));
}
