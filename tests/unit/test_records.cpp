// Readers and writers of the records exchanged with the node program and kept in files: strict
// reading with a reason for each refusal, and keys written in their order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/chain.hpp"
#include "commands/node_lock.hpp"
#include "commands/python_deps.hpp"
#include "commands/settings.hpp"
#include "samples.hpp"
#include "support/utf8.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test::chain_sample;
using cnui::test::keys_of;
namespace c = cnui::commands;

namespace {

// The full key list, in the order the writer must give the keys. It is compared as a whole vector,
// so a missing, extra or swapped key fails the test.
const std::vector<std::string> kKeyOrder = {"wallet",
                                            "sol",
                                            "vyr",
                                            "staked",
                                            "rewardsPending",
                                            "stakeAccountExists",
                                            "stakeLockedUntil",
                                            "tokenAccountExists",
                                            "coordinatorReachable",
                                            "vaultClaimableVyr",
                                            "rewardsByType",
                                            "presencePoints",
                                            "totalWins",
                                            "totalSubmissions",
                                            "unclaimedVyr",
                                            "totalClaimedVyr",
                                            "canaryStrikes",
                                            "anomalyWarnings",
                                            "attestationFailures",
                                            "tier",
                                            "nodeName"};

}  // namespace

// Reads the sample report, spot-checks three fields, then writes the record back, so the reader
// and the writer are held to the same set of keys.
TEST(ChainInfoReader, ReadsAFullReportAndWritesAll21KeysInOrder) {
  auto r = parse_chain_info(full_report().dump());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->wallet, "7Xq2cF1m9k3Wz5TnP8Rb4Yd6Hs2Lj1Va9Ue3Gk5Nw2Q");
  EXPECT_EQ(r->stake_locked_until, 1767225600);
  EXPECT_EQ(r->tier, 2);
  ordered_json out = to_json(*r);
  EXPECT_EQ(keys_of(out), kKeyOrder);
  // Key order is settled by the line above. This one compares content: each value read must come
  // back out unchanged.
  EXPECT_EQ(json::parse(out.dump()), full_report());
}

// Absent and null mean the same for the optional keys tried here: the key is still written, with
// null as its value. `rewardsByType` differs: when absent it becomes an empty object, and when
// given as null it is refused (see the table of bad reports).
TEST(ChainInfoReader, OptionalKeysAbsentOrNullAreWrittenAsNull) {
  json j = full_report();
  j.erase("wallet");
  j.erase("nodeName");
  j.erase("rewardsByType");
  j["tier"] = nullptr;
  auto r = parse_chain_info(j.dump());
  ASSERT_TRUE(r.ok()) << r.error();
  ordered_json out = to_json(*r);
  EXPECT_EQ(keys_of(out), kKeyOrder);
  EXPECT_TRUE(out["wallet"].is_null());
  EXPECT_TRUE(out["tier"].is_null());
  EXPECT_TRUE(out["nodeName"].is_null());
  EXPECT_EQ(out["rewardsByType"], ordered_json::object());
}

TEST(ChainInfoReader, UnknownKeysAreSkippedWhateverTheirValue) {
  std::string text = full_report().dump();
  // The text is inserted at offset 1, just after the opening brace. Editing the text is needed
  // because a parsed object could not hold `extra` twice. Repeats are accepted here, both at the
  // top level and inside the value, because the reader knows none of these keys; a known key given
  // twice is an error.
  text.insert(1, R"("isBetaTester":true,"extra":{"a":1,"a":2},"extra":[1,{"b":null}],)");
  // Blanks around the object are accepted, whereas any other trailing text is a parse error.
  auto r = parse_chain_info("  " + text + " \n\t");
  ASSERT_TRUE(r.ok()) << r.error();
  ordered_json out = to_json(*r);
  EXPECT_FALSE(out.contains("isBetaTester"));
  EXPECT_EQ(out.size(), 21u);
}

// Repeats inside the reward map are treated unlike repeated fields of the report itself: the later
// entry replaces the earlier one and the read succeeds.
TEST(ChainInfoReader, ARewardKindGivenTwiceKeepsItsLastValue) {
  std::string text = full_report().dump();
  // The offset of the quoted key plus the length of the searched text lands just past the inner
  // brace, so the two added entries come before the report's own. `inference` then reads 1, 7, 3.5
  // in turn, and 3.5 stays.
  auto at = text.find("\"rewardsByType\":{") + std::string("\"rewardsByType\":{").size();
  text.insert(at, R"("inference":1,"inference":7,)");
  auto r = parse_chain_info(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rewards_by_type.at("inference"), 3.5);  // the full report's own entry comes last
}

// Each case spoils one thing in an otherwise good report, so the reason can only come from that
// change. The exceptions are the texts that are not a whole report at all.
TEST(ChainInfoReader, RejectsBadReportsWithTheReason) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // a part of the reason
  };
  // Starts from a fresh report on each call, so no case sees another's change. The value may be of
  // any JSON type, which lets a case put the wrong one under a known key.
  auto with = [](const char* key, json v) {
    json j = full_report();
    j[key] = std::move(v);
    return j.dump();
  };
  auto without = [](const char* key) {
    json j = full_report();
    j.erase(key);
    return j.dump();
  };
  // Made by replacing the ten digits in the text. `1e3` equals the whole number 1000, yet it is
  // refused: an integer field wants a number written as an integer, without an exponent or a
  // fraction.
  std::string exponent_lock = full_report().dump();
  exponent_lock.replace(exponent_lock.find("1767225600"), 10, "1e3");
  // Puts a second `sol` in front of the report's own, so the repeat shows up when the report's own
  // entry is reached.
  std::string twice = full_report().dump();
  twice.insert(1, R"("sol":2,)");
  // The range cases sit one past the limit: 9223372036854775808 is 2^63 and 2147483648 is 2^31.
  // The overflow case lacks nearly all the keys and still reports the number, so a value that
  // cannot be read is reported ahead of missing fields.
  const std::vector<Case> cases = {
      {"rewardsByType null", with("rewardsByType", nullptr), "invalid type: null"},
      {"reward value null", with("rewardsByType", {{"x", nullptr}}), "invalid type: null, expected f64"},
      {"reward value text", with("rewardsByType", {{"x", "1"}}), "expected f64"},
      {"fractional lock", with("stakeLockedUntil", 1.5), "expected i64"},
      {"exponent lock", exponent_lock, "expected i64"},
      {"lock beyond i64", with("stakeLockedUntil", 9223372036854775808ull), "expected i64"},
      {"tier beyond i32", with("tier", 2147483648ll), "expected i32"},
      {"tier fractional", with("tier", 2.5), "expected i32"},
      {"sol missing", without("sol"), "missing field `sol`"},
      {"attestation missing", without("attestationFailures"), "missing field `attestationFailures`"},
      {"sol null", with("sol", nullptr), "invalid type: null, expected f64"},
      {"sol text", with("sol", "1.0"), "expected f64"},
      {"flag as number", with("stakeAccountExists", 1), "expected a boolean"},
      {"wallet number", with("wallet", 5), "expected a string"},
      {"key twice", twice, "duplicate field `sol`"},
      {"not an object", "[1,2]", "invalid type: sequence"},
      {"trailing text", full_report().dump() + " x", "parse error"},
      {"two objects", full_report().dump() + full_report().dump(), "parse error"},
      {"empty", "", "parse error"},
      {"number overflow", R"({"sol":1e400})", "overflow"},
  };
  for (const auto& c : cases) {
    auto r = parse_chain_info(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
}

// The first argument is the program's standard output, the second its error output. Lines without
// the marker, before or after the marked one, do not disturb the result.
TEST(ChainInfoOutput, TakesTheFirstMarkedLine) {
  std::string report = full_report().dump();
  auto r = chain_info_from_output("Fetching chain state...\n__CHAIN_INFO__ " + report + "\nDone.\n", "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->node_name, "kitchen-node");

  // A log prefix and no space after the marker; carriage returns and broken bytes elsewhere.
  r = chain_info_from_output("\xFF\xFEnoise\r\n[2025-01-01T00:00:00Z] INFO __CHAIN_INFO__" + report + "  \r\n", "");
  ASSERT_TRUE(r.ok()) << r.error();

  // The text after the first marker on the line is the payload.
  r = chain_info_from_output("__CHAIN_INFO____CHAIN_INFO__" + report + "\n", "");
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix and leaves the parser's own wording open.
  EXPECT_EQ(r.error().rfind("failed to parse chain-info payload: ", 0), 0u) << r.error();
}

// The first marked line ends in the middle of its object. The reader must not go on to the second
// line, or a damaged report would be hidden by a later one.
TEST(ChainInfoOutput, AFirstBrokenMarkedLineIsTheAnswerEvenWhenALaterOneIsGood) {
  auto r = chain_info_from_output("__CHAIN_INFO__ {\"sol\": \n__CHAIN_INFO__ " + full_report().dump() + "\n", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to parse chain-info payload: ", 0), 0u) << r.error();
}

// The program prints UTF-8; the reader may stop inside a character, which the quoted excerpt then
// leaves out whole. Only bytes that were broken in the output show as U+FFFD.
TEST(ChainInfoOutput, AParseErrorQuotesWholeCharactersOnly) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  // `last_read` is the tail of the quoted excerpt, in most cases with its closing quote. In the
  // first payload the reader stops inside the two-byte character after the colon, so the excerpt
  // must end right after the colon and the blank.
  struct Case {
    std::string payload, last_read;
  } cases[] = {
      {"{\"sol\": \xC3\xA9t\xC3\xA9}", "\"sol\": '"},
      {"{\"sol\": 1, \"vyr\": \xE2\x9C\x93}", "\"vyr\": '"},
      {"[\xF0\x9F\x98\x80]", "last read: '['"},
      {"{\"sol\": tru\xC3\xA9}", "tru'"},
      {"{\"sol\": \"ab\xFF", "\"ab" + kReplacement + "'"},
  };
  for (const auto& c : cases) {
    auto r = chain_info_from_output("__CHAIN_INFO__ " + c.payload + "\n", "");
    ASSERT_FALSE(r.ok()) << c.payload;
    const std::string& e = r.error();
    // Decoding leaves valid UTF-8 as it is and changes anything else, so equality proves that the
    // message holds no cut character.
    EXPECT_EQ(cnui::decode_utf8_lossy(e), e) << e;
    EXPECT_NE(e.find(c.last_read), std::string::npos) << e;
    // The byte 0xFF cannot occur in valid UTF-8, so it singles out the payload that was broken
    // before it was read.
    bool broken_in_output = c.payload.find('\xFF') != std::string::npos;
    // Compares two flags: the replacement character must be there for broken output and must be
    // absent for the rest, where it would mean that the excerpt had cut a good character.
    EXPECT_EQ(e.find(kReplacement) != std::string::npos, broken_in_output) << e;
  }
}

TEST(ChainInfoOutput, WithoutAMarkerTheLastCleanedErrorLineIsReported) {
  struct Case {
    std::string out, err, expected;
  };
  // The `kBigint` line is dropped from the error output: alone it leaves `<empty>`, and after
  // another line it lets that line be the last. Empty lines are passed over, but a line holding
  // one blank counts and is reported as it is. `__CHAIN_INFO` without its closing underscores is
  // not a marker.
  const std::vector<Case> cases = {
      {"hello\n", std::string(kBigint) + "\n", "chain-info produced no __CHAIN_INFO__ line (stderr: <empty>)"},
      {"", "", "chain-info produced no __CHAIN_INFO__ line (stderr: <empty>)"},
      {"", "first\r\nError: RPC unreachable\r\n" + std::string(kBigint) + "\r\n",
       "chain-info produced no __CHAIN_INFO__ line (stderr: Error: RPC unreachable)"},
      {"__CHAIN_INFO", "x\n\n", "chain-info produced no __CHAIN_INFO__ line (stderr: x)"},
      {"", "x\n \n", "chain-info produced no __CHAIN_INFO__ line (stderr:  )"},
      {"", "bad \xC3\n", "chain-info produced no __CHAIN_INFO__ line (stderr: bad \xEF\xBF\xBD)"},
  };
  for (const auto& c : cases) {
    auto r = chain_info_from_output(c.out, c.err);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

// The input gives `accepting` first and an unknown `region` last. The output has a fixed order of
// its own and leaves the unknown key out.
TEST(CapacityReader, ReadsTheThreeKeysAndRejectsTheRest) {
  auto r = parse_capacity(R"({"accepting":false,"current":100,"limit":100,"region":"eu"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keys_of(to_json(*r)), (std::vector<std::string>{"limit", "current", "accepting"}));
  EXPECT_EQ(to_json(*r).dump(), R"({"limit":100,"current":100,"accepting":false})");
  // 18446744073709551615 is 2^64 - 1, the largest value that fits, and `-0` is taken as zero in an
  // unsigned field.
  EXPECT_TRUE(parse_capacity(R"({"limit":18446744073709551615,"current":-0,"accepting":true})").ok());

  struct Case {
    std::string text, error;
  };
  // 18446744073709551616 is one past the largest u64 and must be refused, not wrapped to 0. Unlike
  // a chain report's reward kinds, a repeated `limit` is an error.
  const std::vector<Case> cases = {
      {R"({"limit":10,"current":-1,"accepting":true})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":10,"current":1})", "missing field `accepting`"},
      {R"({"limit":10.5,"current":1,"accepting":true})", "expected u64"},
      {R"({"limit":18446744073709551616,"current":1,"accepting":true})", "expected u64"},
      {R"({"limit":10,"current":1,"accepting":"yes"})", "expected a boolean"},
      {R"({"limit":10,"limit":11,"current":1,"accepting":true})", "duplicate field `limit`"},
      {R"({"limit":10,"current":1,"accepting":true)", "parse error"},
      {R"(null)", "invalid type: null"},
  };
  for (const auto& c : cases) {
    auto e = parse_capacity(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_NE(e.error().find(c.error), std::string::npos) << c.text << ": " << e.error();
  }
}

// The whole run of slashes at the end goes, not just one, while a path in the base such as `/api`
// is kept. Without this the joined address would contain a double slash.
TEST(CapacityUrl, TrailingSlashesOfTheBaseAreDropped) {
  EXPECT_EQ(capacity_url("http://h:1"), "http://h:1/peer/capacity");
  EXPECT_EQ(capacity_url("http://h:1///"), "http://h:1/peer/capacity");
  EXPECT_EQ(capacity_url("http://h:1/api/"), "http://h:1/api/peer/capacity");
}

// The three keys are required and may come in any order; unknown keys are ignored.
TEST(LockRecord, ParsesStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // `pid` must fit 32 unsigned bits: 4294967295 is read and 4294967296 is refused. Zero passes, so
  // reading does not judge whether a process could have that number. The two texts are not checked
  // for content either: `x` and an empty string are accepted as a start time.
  const std::vector<Case> cases = {
      {R"({"pid":42,"startedAt":"2026-01-01T00:00:00Z","source":"cli"})", true},
      {R"(  {"source":"ui","extra":[1],"startedAt":"x","pid":4294967295}  )"
       "\n",
       true},
      {R"({"pid":0,"startedAt":"","source":""})", true},
      {R"({"pid":4294967296,"startedAt":"x","source":"cli"})", false},
      {R"({"pid":-1,"startedAt":"x","source":"cli"})", false},
      {R"({"pid":1.5,"startedAt":"x","source":"cli"})", false},
      {R"({"pid":"42","startedAt":"x","source":"cli"})", false},
      {R"({"pid":42,"startedAt":"x"})", false},
      {R"({"pid":42,"source":"cli"})", false},
      {R"({"pid":42,"pid":43,"startedAt":"x","source":"cli"})", false},
      {R"({"pid":42,"startedAt":null,"source":"cli"})", false},
      {R"({"pid":42,"startedAt":"x","source":"cli"} {})", false},
      {R"([42])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& cs : cases) {
    auto r = c::parse_lock_file(cs.text);
    EXPECT_EQ(r.ok(), cs.ok) << cs.text << (r.ok() ? "" : " -> " + r.error());
  }
  auto r = c::parse_lock_file(R"({"pid":42,"startedAt":"s","source":"ui"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pid, 42u);
  EXPECT_EQ(r->started_at, "s");
  EXPECT_EQ(r->source, "ui");
  // Compared in full: the message carries no prefix naming the file or the record.
  EXPECT_EQ(c::parse_lock_file(R"({"pid":42,"startedAt":"x"})").error(), "missing field `source`");
}

// The spelling and the order differ between the records and must not be evened out. The two lock
// records write `startedAt`, the node record writes `started_at`, and `source` comes after the
// start time in the lock file but before it in `ExternalLockInfo`.
TEST(LockRecord, RecordsKeepTheirKeyStyleAndOrder) {
  EXPECT_EQ(c::to_json(c::LockFile{7, "t", "cli"}).dump(), R"({"pid":7,"startedAt":"t","source":"cli"})");
  EXPECT_EQ(c::to_json(c::ExternalLockInfo{7, "unknown", "t", 90, true}).dump(),
            R"({"pid":7,"source":"unknown","startedAt":"t","ageSeconds":90,"isAlive":true})");
  EXPECT_EQ(c::to_json(c::ExternalNodeInfo{true, 7, "UI", "t"}).dump(),
            R"({"external":true,"pid":7,"source":"UI","started_at":"t"})");
  // Values that are not set are written as null and not left out, so the object has the same four
  // keys in both states.
  EXPECT_EQ(c::to_json(c::ExternalNodeInfo{}).dump(),
            R"({"external":false,"pid":null,"source":null,"started_at":null})");
}

TEST(SettingsRecord, SerialisesInTheFileFormWithoutATrailingNewline) {
  // The API key holds a quote and a backslash, so the expected text shows that both are escaped on
  // the way to the file.
  c::UiSettings s{"http://localhost:11434", "anthropic", "anthropic/claude", "k\"ey\\"};
  auto text = c::serialize_ui_settings_file(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n  \"ollamaUrl\": \"http://localhost:11434\",\n  \"llmProvider\": \"anthropic\",\n"
            "  \"llmModelSlug\": \"anthropic/claude\",\n  \"llmApiKey\": \"k\\\"ey\\\\\"\n}");
  // The plain record is compact, while the file form is indented by two spaces. Unset fields are
  // empty strings here, not null.
  EXPECT_EQ(c::to_json(c::UiSettings{}).dump(),
            R"({"ollamaUrl":"","llmProvider":"","llmModelSlug":"","llmApiKey":""})");
  // Bytes that are not UTF-8 cannot be written as JSON: a clear error, not a crash.
  auto bad = c::serialize_ui_settings_file(c::UiSettings{"\xff", "", "", ""});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("failed to serialize ui-settings: ", 0), 0u) << bad.error();
}

// Strict about form but not about completeness: a missing key leaves its field empty, so `{}`
// gives the default settings. An empty text is not an object and fails, as do null, a repeated key
// and bytes that are not UTF-8.
TEST(SettingsRecord, ReadsStrictly) {
  struct Case {
    std::string text;
    std::optional<c::UiSettings> expected;  // none: the read fails
  };
  const std::vector<Case> cases = {
      {R"({"ollamaUrl":"http://a","other":1})", c::UiSettings{"http://a", "", "", ""}},
      {R"({})", c::UiSettings{}},
      {R"({"llmApiKey":"k","llmProvider":"openai","llmModelSlug":"openai/x","ollamaUrl":""})",
       c::UiSettings{"", "openai", "openai/x", "k"}},
      {R"({"ollamaUrl":"a","ollamaUrl":"b"})", std::nullopt},
      {R"({"llmProvider":null})", std::nullopt},
      {R"({"llmApiKey":5})", std::nullopt},
      {R"(["x"])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"ollamaUrl":"a"} {})", std::nullopt},
      {"", std::nullopt},
      {"{\"ollamaUrl\":\"\xff\"}", std::nullopt},
  };
  for (const auto& cs : cases) {
    auto r = c::parse_ui_settings(cs.text);
    // A case without expected settings needs only a failed read; the wording of the reason is not
    // checked here.
    if (cs.expected) {
      ASSERT_TRUE(r.ok()) << cs.text << ": " << r.error();
      EXPECT_EQ(*r, *cs.expected) << cs.text;
    } else {
      EXPECT_FALSE(r.ok()) << cs.text;
    }
  }
}

// A progress line needs `phase`, `status` and `message`, each a string. Their content is free, as
// `a` and `b` show, so a new phase name does not make a line unreadable.
TEST(PythonInstallProgressLine, StrictReading) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"phase":"torch","status":"running","message":"Installing torch"})", true},
      {R"({"phase":"torch","status":"running","message":"m","extra":{"x":1}})", true},
      {R"(  {"phase":"a","status":"b","message":"c"}  )", true},
      {R"({"phase":"torch","status":"running"})", false},
      {R"({"phase":"a","phase":"b","status":"b","message":"c"})", false},
      {R"({"phase":1,"status":"b","message":"c"})", false},
      {R"({"phase":"a","status":null,"message":"c"})", false},
      {R"({"phase":"a","status":"b","message":"c"} x)", false},
      {R"(["a","b","c"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse_python_install_progress(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.error());
  }
  // The keys come in reverse order here, which shows that the values are matched by name and not
  // by position.
  auto r = parse_python_install_progress(R"({"message":"m","status":"s","phase":"p"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->phase, "p");
  EXPECT_EQ(r->status, "s");
  EXPECT_EQ(r->message, "m");
  EXPECT_EQ(parse_python_install_progress(R"({"phase":"torch","status":"running"})").error(),
            "missing field `message`");
}
