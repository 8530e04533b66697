// The checks of a single command's name and arguments before any child starts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/allowlisted_command.hpp"
#include "samples.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test::command_sample;
using namespace std::chrono_literals;

// ASSERT_TRUE comes before the dereference because r is empty when a call is accepted. The first
// sample wrongly accepted therefore ends the test, while a wrong text only marks its own sample as
// failed.
TEST(SingleCommandValidation, EveryRefusalTextIsReached) {
  for (const auto& c : refusals()) {
    auto r = validate_command_args(c.command, c.args);
    ASSERT_TRUE(r) << c.command << " " << json(c.args).dump();
    EXPECT_EQ(*r, c.text);
  }
}

TEST(SingleCommandValidation, AcceptedCalls) {
  const std::vector<std::pair<std::string, Args>> ok = {
      {"stake", {"1.5"}},
      {"stake", {k512}},
      {"unstake", {"100"}},
      {"deposit-sol", {"0.01"}},
      {"deposit-vyr", {}},
      {"deposit-vyr", {"5"}},
      {"withdraw-sol", {"1"}},
      {"withdraw-sol", {"1", "EfropLF9BnipvdSP6TrkcQtz1X9PyFvyTU1vSeRrUyvL"}},
      {"withdraw-vyr", {"all", "https://x.example/a?b=c&d=e%20_+:"}},
      {"claim-rewards", {}},
      {"claim-wo-rewards", {}},
      {"export-key", {}},
      {"config", {"--show"}},
      {"config", {"--set-name", ""}},
      {"config", {"--set-name", "  my node -- \"quoted\" \xC3\xA9"}},
      {"config", {"--set-model", "-starts-with-hyphen"}},
      {"config", {"--set-llm-key", k512}},
      {"config", {"--set-llm-url", "http://127.0.0.1:11434"}},
      {"config",
       {"--set-rpc-url",
        "a\xC2\xA0"
        "b"}},  // U+00A0 is printable
  };
  // An empty result means accepted; a refusal would carry its text. The command and its arguments
  // are printed so that a failing row can be found.
  for (const auto& [cmd, args] : ok) EXPECT_FALSE(validate_command_args(cmd, args)) << cmd << " " << json(args).dump();
}

TEST(SingleCommandValidation, PositionalLimitIsInBytes) {
  EXPECT_FALSE(validate_positional(k512, "stake"));
  // The limit is inclusive: the 512-byte sample passes above and one byte more is refused. The
  // text names the command handed in as second argument.
  EXPECT_EQ(validate_positional(k513, "stake"), "Invalid stake: argument exceeds 512 bytes");
  // 513 bytes outside the safe set report the length first.
  EXPECT_EQ(validate_positional(std::string(513, ' '), "x"), "Invalid x: argument exceeds 512 bytes");
  // Bytes that are not UTF-8 at all never reach a child either.
  EXPECT_EQ(validate_config_flag_value("--set-name", "a\xC3"),
            "Invalid config value for --set-name: contains control characters");
  // Each é takes two bytes, so 256 of them fill the limit exactly, which a count of characters
  // would not show.
  std::string two_byte;
  for (int i = 0; i < 256; ++i) two_byte += "\xC3\xA9";  // 256 characters, 512 bytes
  EXPECT_FALSE(validate_config_flag_value("--set-name", two_byte));
  // One ASCII byte more makes 513 bytes but only 257 characters, so this refusal proves that bytes
  // are counted.
  EXPECT_EQ(validate_config_flag_value("--set-name", two_byte + "a"),
            "Invalid config value for --set-name: exceeds 512 bytes");
}

TEST(SingleCommandValidation, TimeOutsByName) {
  for (std::string c : {"stake", "unstake", "deposit-sol", "deposit-vyr", "withdraw-sol", "withdraw-vyr",
                        "claim-rewards", "claim-wo-rewards"})
    EXPECT_EQ(timeout_for(c), 120s) << c;
  // Names outside the list above get 30 seconds, even the empty one. "Stake" shows that the match
  // is case-sensitive.
  for (std::string c : {"export-key", "config", "Stake", "chain-info", ""}) EXPECT_EQ(timeout_for(c), 30s) << c;
}

TEST(SingleCommandValidation, ResultKeysInPageOrder) {
  // Comparing the dumped text pins the key order as well as the values; sorted keys would put
  // "error" first. An absent error is written as null, so the key stays present.
  EXPECT_EQ(to_json(CommandResult{true, "out", std::nullopt}).dump(),
            R"({"success":true,"output":"out","error":null})");
  EXPECT_EQ(to_json(CommandResult{false, "", "bad"}).dump(), R"({"success":false,"output":"","error":"bad"})");
}
