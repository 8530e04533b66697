// Where the installers fetch from (built-in addresses with run-time overrides) and how an npm failure
// reads.
#include <gtest/gtest.h>

#include <string>

#include "commands/freshness.hpp"
#include "commands/locators.hpp"
#include "commands/provisioning.hpp"
#include "install_fixtures.hpp"
#include "support/build_config.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;
using namespace std::chrono_literals;

// Checks the addresses the installers build and the message made from npm's output. The registry
// and Node hosts come from build constants unless an environment variable replaces them, and the
// value follows the variable within one process. Each guard for the unset case sits in its own
// block, so it ends before the next one sets the same variable.
TEST(Freshness, RegistryAddressIsABuildSettingWithARunTimeOverride) {
  {
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", std::nullopt}};
    EXPECT_EQ(npm_registry_url(), std::string(cnui::build::kDefaultNpmRegistryUrl));
  }
  ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:9/reg/"}};
  // The trailing slash is dropped because the dist-tags path begins with one; joining them would
  // otherwise double it.
  EXPECT_EQ(npm_registry_url(), "http://127.0.0.1:9/reg");
}

// Only a leading @ stays; the one in "@x/@y" after the slash becomes %40. Escaping works on bytes,
// so é gives %C3%A9.
TEST(Freshness, DistTagsPathKeepsTheScopeMarkAndEscapesTheRest) {
  EXPECT_EQ(npm_dist_tags_path(kCliPackage), kDistTags);
  struct Case {
    std::string_view package, path;
  } cases[] = {
      {"left-pad", "/-/package/left-pad/dist-tags"},
      {"@a b/c~d.e_f", "/-/package/@a%20b%2Fc~d.e_f/dist-tags"},
      {"@x/@y", "/-/package/@x%2F%40y/dist-tags"},
      {"caf\xc3\xa9?#", "/-/package/caf%C3%A9%3F%23/dist-tags"},
  };
  for (const auto& c : cases) EXPECT_EQ(npm_dist_tags_path(c.package), c.path) << c.package;
}

TEST(NodeArchive, CompiledInArchiveOfThisPlatformWithARunTimeHostOverride) {
  {
    ScopedEnv env{{"CORVANTIS_NODE_DIST_URL", std::nullopt}};
    NodeArchive a = bundled_node_archive_url();
    EXPECT_EQ(a.url, std::string(cnui::build::kDefaultNodeDistUrl) + "/v22.20.0/node-v22.20.0-linux-x64.tar.gz");
    EXPECT_EQ(a.kind, "tar.gz");
    // The digest belongs to this one archive, so it has to change together with the version in the
    // address.
    EXPECT_EQ(a.sha256, "eeaccb0378b79406f2208e8b37a62479c70595e20be6b659125eb77dd1ab2a29");
  }
  ScopedEnv env{{"CORVANTIS_NODE_DIST_URL", "http://127.0.0.1:9/mirror/dist/"}};
  EXPECT_EQ(bundled_node_archive_url().url, "http://127.0.0.1:9/mirror/dist/v22.20.0/node-v22.20.0-linux-x64.tar.gz");
}

TEST(NodeArchive, TheProductWaitsAMinuteForSilenceAndCapsTheSizeGenerously) {
  NodeArchive a = bundled_node_archive_url();
  EXPECT_EQ(a.stall_limit, 60s);
  // A lower bound of 256 MiB, so the cap can be raised without touching this test, while the stall
  // limit is exact.
  EXPECT_GE(a.max_bytes, std::size_t{256} << 20);
}

TEST(NpmFailure, PermissionTroubleGetsAdviceOtherwiseTheTrimmedTail) {
  const std::string advice =
      "Permission denied installing global npm package. Try one of:\n"
      " 1. Use a Node version manager (nvm/volta/fnm) to avoid sudo.\n"
      " 2. Run 'sudo npm install -g @corvantis-network/node' in a terminal.\n"
      "See: https://docs.npmjs.com/resolving-eacces-permissions-errors-when-installing-packages-globally";
  // Either "EACCES" or "permission denied", in any letter case, replaces npm's text with the
  // advice.
  EXPECT_EQ(npm_install_failure("npm ERR! code EACCES\nnpm ERR! syscall mkdir"), advice);
  EXPECT_EQ(npm_install_failure("npm error code eAcCeS"), advice);
  EXPECT_EQ(npm_install_failure("rename: Permission Denied"), advice);
  EXPECT_EQ(npm_install_failure("  npm error 404 Not Found  \n\n"), "npm install failed: npm error 404 Not Found");

  // 1,000 bytes back from the end falls inside a two-byte character: the cut moves past it.
  std::string tail = "é" + std::string(997, 'x') + "\n\t ";  // 2 + 997 + 3 bytes
  std::string text = std::string(3000, 'a') + "é" + tail;
  std::string got = npm_install_failure(text);
  // This also fixes the order, cut first and trim second. Trimming first would drop three bytes,
  // move the cut back to the earlier é and leave the é of the tail in the message.
  EXPECT_EQ(got, "npm install failed: " + std::string(997, 'x'));

  // Invalid bytes are replaced before the cut; the result is valid UTF-8 and at most 1,000 bytes.
  std::string bad = std::string(500, 'b') + "\xff\xfe" + std::string(700, 'c');
  std::string r = npm_install_failure(bad);
  // Replacement makes text longer: with three bytes for each bad one, 1,202 bytes become 1,206.
  // Cutting first would keep 1,000 raw bytes that then grow to 1,004, over the limit.
  EXPECT_LE(r.size(), std::string("npm install failed: ").size() + 1000);
  EXPECT_EQ(r.substr(r.size() - 700), std::string(700, 'c'));
  EXPECT_NE(r.find("\xef\xbf\xbd"), std::string::npos);
}
