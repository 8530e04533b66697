// Version texts: the plain three-number form of the node program and its freshness rule, and the
// full semantic versions of the self-updater.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/freshness.hpp"
#include "samples.hpp"
#include "updater/semver.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::updater;
using cnui::test::describe;

// Literal version texts run through two independent sets of rules. The commands functions judge
// and order raw text leniently and feed a freshness decision, while the updater's functions parse
// strictly into a value and order that by precedence. The two disagree on some inputs: "01.2.3"
// passes is_semver but not parse_semver, and semver_lt puts 0.9.0 below 0.9.0-rc.1 where compare
// puts it above. An expectation from one half must therefore not be copied to the other. The tests
// share no state and can run in any order.
TEST(Semver, IsSemverAcceptsOnlyThreePlainNumbers) {
  // Only the form counts: leading zeros pass, and so does a number beyond the 64-bit limit of
  // 18446744073709551615. A text accepted here may still have a part too large to convert.
  for (const char* yes : {"0.0.0", "1.2.3", "10.20.30", "01.2.3", "99999999999999999999.1.1"})
    EXPECT_TRUE(is_semver(yes)) << yes;
  // Nothing is trimmed, so one space at either end refuses the text. The last entry starts with a
  // full-width digit, which shows that only ASCII digits count.
  for (const char* no : {"", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-beta", "1.2.3+b", "+1.2.3", "1..3", " 1.2.3", "1.2.3 ",
                         "1.2.x", "-1.2.3", "1.2.", ".1.2", "１.2.3"})
    EXPECT_FALSE(is_semver(no)) << no;
}

TEST(Semver, LowerComparesTheFirstThreeNumericParts) {
  struct Case {
    const char* a;
    const char* b;
    bool lower;
  };
  // Each text is split at dots, parts that are not whole numbers are dropped, and missing ones
  // count as zero. So "0.9.0-rc.1" gives 0, 9, 1 (the "0-rc" part goes) and 0.9.0 is lower than
  // it, while "1.x.3" reads as 1.3.0 and "banana" as 0.0.0.
  const Case cases[] = {
      {"0.8.5", "0.8.97", true},
      {"0.8.97", "0.8.97", false},
      {"0.9.0", "0.8.97", false},
      {"0.8.96", "0.8.97", true},
      {"1.0.0", "0.99.99", false},
      {"0.9.0", "0.9.0-rc.1", true},
      {"0.9.1", "0.9.0-rc.1", false},
      {"1.2.4", "1.2.3-beta.4", false},
      {"1.2.3", "1.2.3-beta.4", true},
      {"1.3.0", "1.x.3", false},
      {"1.2.9", "1.x.3", true},
      {"1", "1.0.1", true},
      {"+1.2.3", "1.2.3", false},
      {"banana", "0.0.1", true},
      {"18446744073709551615.0.0", "1.0.0", false},
      {"18446744073709551616.0.0", "1.0.0", true},  // too large: dropped, so 0.0.0 against 1.0.0
      {"1.2.3.4", "1.2.3", false},
      {"", "0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(semver_lt(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST(Semver, ExtractTakesTheLastVersionLineAfterStrippingColoursAndSpace) {
  struct Case {
    std::string out;
    std::optional<std::string> found;
  };
  // A version must fill its whole line once colours and outer space are gone, so "version 1.2.3"
  // gives nothing. Later lines that do not qualify are passed over: in the third row 2.0.0 wins
  // over both the earlier 1.0.0 and the text after it.
  const Case cases[] = {
      {"\x1b[32m1.2.3\x1b[0m\nCorvantis banner\n", "1.2.3"},
      {"0.9.0\r\n", "0.9.0"},
      {"1.0.0\n  2.0.0  \nnot a version\n", "2.0.0"},
      {"3.4.5", "3.4.5"},
      {"v1.2.3\n", std::nullopt},
      {"1.2\n", std::nullopt},
      {"version 1.2.3\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_semver_line(c.out), c.found) << c.out;
}

TEST(Freshness, DecisionTable) {
  struct Case {
    std::string installed;
    std::optional<std::string> latest;
    std::optional<std::string> error;
    // Held per row so that the last one can pass a malformed floor.
    std::string floor;
    CliFreshness expected;
  };
  // Several rows spell the floor out as 0.8.97, so a change to the constant needs those expected
  // values changed too.
  const std::string floor(MIN_NODE_CLI_VERSION);
  // An installed version below the floor is upgraded even without a registry answer, and the
  // target is never below the floor: 0.8.96 with latest 0.8.90 goes to 0.8.97. At or above the
  // floor, the registry's answer is needed, and its error text becomes the undecided reason, with
  // a fixed text when there is none. Malformed input is undecided, not an upgrade.
  const Case cases[] = {
      {"0.8.5", "0.9.1", std::nullopt, floor, Upgrade{"0.8.5", "0.9.1"}},
      {"0.8.5", std::nullopt, "npm registry request failed: x", floor, Upgrade{"0.8.5", "0.8.97"}},
      {"0.8.96", "0.8.90", std::nullopt, floor, Upgrade{"0.8.96", "0.8.97"}},
      {"0.9.1", "0.9.1", std::nullopt, floor, UpToDate{"0.9.1"}},
      {"0.9.1", "0.9.0", std::nullopt, floor, UpToDate{"0.9.1"}},
      {"0.9.1", std::nullopt, "npm registry returned status 503 Service Unavailable", floor,
       Undecided{"npm registry returned status 503 Service Unavailable"}},
      {"0.9.1", std::nullopt, std::nullopt, floor, Undecided{"npm registry unreachable"}},
      {"0.9.0", "0.9.0-rc.1", std::nullopt, floor, Upgrade{"0.9.0", "0.9.0-rc.1"}},
      {"0.9.0", "0.9.2", std::nullopt, floor, Upgrade{"0.9.0", "0.9.2"}},
      {"0.8.97", "0.8.97", std::nullopt, floor, UpToDate{"0.8.97"}},
      {"1.2", "0.9.2", std::nullopt, floor, Undecided{"installed CLI reported malformed semver: \"1.2\""}},
      {"say \"hi\"\n", "0.9.2", std::nullopt, floor,
       Undecided{"installed CLI reported malformed semver: \"say \\\"hi\\\"\\n\""}},
      {"0.9.0", "0.9.2", std::nullopt, "0.9", Undecided{"UI floor (MIN_NODE_CLI_VERSION) is malformed: \"0.9\""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(decide_cli_freshness(c.installed, c.latest, c.error, c.floor)), describe(c.expected))
        << c.installed << " / " << c.latest.value_or("-");
}

TEST(UpdaterSemVer, ParsesValidAndRefusesInvalid) {
  for (const char* good : {"0.8.97", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semver(good).ok()) << good;
  // Leading zeros are refused in the three numbers and in numeric pre-release parts, as are empty
  // parts. The large number is one above the biggest accepted in the list before.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(UpdaterSemVer, OrdersByPrecedence) {
  // Ascending, as Semantic Versioning 2.0.0 lists them.
  std::vector<std::string> chain = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                    "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  // Every pair is compared in both directions, and each version with itself. As the chain ascends,
  // the order of the indexes is the expected answer, so a new entry must go in at its place by
  // precedence.
  for (std::size_t i = 0; i < chain.size(); ++i)
    for (std::size_t j = 0; j < chain.size(); ++j) {
      // The parse results are dereferenced unchecked, so each chain entry must be a valid version.
      auto c = compare(*parse_semver(chain[i]), *parse_semver(chain[j]));
      EXPECT_EQ(c, i <=> j) << chain[i] << " vs " << chain[j];
    }
  // Build metadata has no part in precedence.
  EXPECT_EQ(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}
