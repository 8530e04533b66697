// The self-updater's documents: malformed keys and signatures, and the update manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater_fixtures.hpp"

using namespace cnui;
using namespace cnui::updater;
using namespace cnui::test;

// Literal key, signature and manifest texts go through the updater's parsers, with no download
// involved. Evaluating a manifest has three outcomes that callers must keep apart: an error with a
// reason, success with an empty optional when nothing newer is offered, and success holding an
// update. The last is turned into JSON by to_json, whose keys, order and nulls are checked as
// well. The tests share no state.
TEST(UpdaterMinisign, MalformedKeysAndSignaturesAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The rows fail at successive steps: the comment line with its following line, then the base64
  // decoding, then the byte count. "RWQ=" is well-formed base64 but decodes to just 2 bytes.
  for (const auto& c : std::vector<Case>{
           {"", "expected an untrusted comment line"},
           {"untrusted comment: x\n", "expected an untrusted comment line"},
           {"untrusted comment: x\nnot base64!\n", "not valid base64"},
           {"untrusted comment: x\nRWQ=\n", "holds 2 bytes"},
       }) {
    auto r = parse_public_key(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
  // A 42-byte key line with another algorithm tag.
  std::string raw(42, '\1');
  // Overwriting two bytes keeps the length at 42, so the refusal comes from the tag and not from
  // the byte count.
  raw[0] = 'X';
  raw[1] = 'y';
  auto alg = parse_public_key("untrusted comment: x\n" + base64(raw) + "\n");
  ASSERT_FALSE(alg.ok());
  EXPECT_NE(alg.error().find("unsupported algorithm"), std::string::npos);

  EXPECT_FALSE(parse_signature("untrusted comment: x\n").ok());
  // All four lines are present here, but each "AAAA" decodes to only 3 bytes.
  EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n").ok());
  EXPECT_FALSE(parse_public_key_base64("%%%").ok());
}

TEST(UpdaterManifest, OffersOnlyAStrictlyNewerVersionForThisPlatform) {
  struct Case {
    std::string current, offered;
    bool offers;
  };
  // The comparison follows semantic version precedence. Build metadata does not count, so
  // 0.8.97+build.2 equals 0.8.97 and is not offered. A pre-release sorts below its release:
  // 0.9.0-rc.1 is no update for 0.9.0, but 0.9.0 is one for 0.9.0-rc.1.
  for (const auto& c : std::vector<Case>{{"0.8.97", "0.9.0", true},
                                         {"0.8.97", "0.8.97", false},
                                         {"0.8.97", "0.8.96", false},
                                         {"0.8.97", "0.8.97+build.2", false},
                                         {"0.8.97", "0.8.98-rc.1", true},
                                         {"0.9.0", "0.9.0-rc.1", false},
                                         {"0.9.0-rc.1", "0.9.0", true},
                                         {"0.9.0-rc.1", "0.9.0-rc.2", true}}) {
    auto r = evaluate_manifest(manifest(c.offered), c.current, "linux-x86_64");
    // A version that is not newer is still a success; only the optional inside tells whether there
    // is an offer.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->has_value(), c.offers) << c.current << " -> " << c.offered;
  }
  auto r = evaluate_manifest(manifest("0.9.0"), "0.8.97", "linux-x86_64");
  // The first star opens the result and the second the optional. Both are filled, as the table's
  // first row covers the same pair of versions.
  json j = to_json(**r);
  EXPECT_EQ(j["version"], "0.9.0");
  EXPECT_EQ(j["body"], "Fixes.");
  EXPECT_EQ(j["currentVersion"], "0.8.97");
  // The address is read from the struct because the JSON answer leaves it out.
  EXPECT_EQ((*r)->url, "http://127.0.0.1:1/a.tar.gz");
  // Notes and date may be absent; the answer then carries null.
  auto bare = evaluate_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                                "0.8.97", "linux-x86_64");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_TRUE(to_json(**bare)["body"].is_null());
}

TEST(UpdaterManifest, TheCheckAnswersFourKeysInThePageOrder) {
  auto r = evaluate_manifest(manifest("0.9.0"), "0.8.97", "linux-x86_64");
  ASSERT_TRUE(r.ok() && r->has_value());
  // Comparing the dumped text also fixes the key order, which a comparison of JSON values might
  // not. The archive's address and signature must stay out of it.
  EXPECT_EQ(to_json(**r).dump(),
            R"({"version":"0.9.0","currentVersion":"0.8.97","body":"Fixes.","date":"2026-12-01T12:00:00Z"})");
  // The fields are filled by position, so reordering the members of AvailableUpdate would shift
  // these values.
  AvailableUpdate bare{"1.0.0", "0.8.97", std::nullopt, std::nullopt, "u", "s"};
  EXPECT_EQ(to_json(bare).dump(), R"({"version":"1.0.0","currentVersion":"0.8.97","body":null,"date":null})");
}

TEST(UpdaterManifest, RefusesMalformedDocumentsWithAClearReason) {
  struct Case {
    std::string text, reason;
  };
  // A repeated key counts as invalid JSON instead of the last value winning. The row with numeric
  // notes has an empty platforms object, yet the notes are reported, so they are checked before
  // the platform lookup. A manifest that lists only another platform is an error, not an empty
  // answer.
  for (const auto& c : std::vector<Case>{
           {"", "not valid JSON"},
           {"{\"version\": \"0.9.0\",", "not valid JSON"},
           {"[1,2]", "expected a JSON object"},
           {R"({"version":"0.9.0","version":"0.9.1","platforms":{}})", "not valid JSON"},
           {R"({"platforms":{}})", "missing field `version`"},
           {R"({"version":9,"platforms":{}})", "`version`: invalid type"},
           {R"({"version":"0.9.0"})", "missing field `platforms`"},
           {R"({"version":"0.9.0","platforms":[]})", "`platforms` must be an object"},
           {R"({"version":"0.9.0","notes":5,"platforms":{}})", "`notes`: invalid type"},
           {manifest("v0.9.0"), "not a semantic version"},
           {manifest("0.9"), "not a semantic version"},
           {manifest("0.9.0", R"({"darwin-aarch64":{"url":"u","signature":"s"}})"),
            "no archive for this platform (linux-x86_64)"},
           {manifest("0.9.0", R"({"linux-x86_64":"u"})"), "must be an object"},
           {manifest("0.9.0", R"({"linux-x86_64":{"signature":"s"}})"), "missing field `url`"},
           {manifest("0.9.0", R"({"linux-x86_64":{"url":"u"}})"), "missing field `signature`"},
           {manifest("0.9.0", R"({"linux-x86_64":{"url":"","signature":"s"}})"), "`url` is empty"},
       }) {
    auto r = evaluate_manifest(c.text, "0.8.97", "linux-x86_64");
    ASSERT_FALSE(r.ok()) << c.text;
    // Each reason must carry this prefix, whichever step refused the document.
    EXPECT_NE(r.error().find("update manifest: "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.text << " -> " << r.error();
  }
}
