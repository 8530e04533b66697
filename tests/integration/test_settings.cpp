#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <set>

#include "bridge_client.hpp"
#include "commands/settings.hpp"
#include "core_support.hpp"
#include "test_env.hpp"

using cnui::test::BridgeClient;
using cnui::test::TempHome;
using namespace cnui::test;
using json = nlohmann::ordered_json;
namespace c = cnui::commands;

namespace {

fs::path settings_file(const TempHome& h) { return h.corvantis() / "ui-settings.json"; }

std::string log_text(const TempHome& h) {
  return read_file_if_any(h.root() / "state/network.corvantis.node-ui/logs/corvantis-node-ui.log").value_or("");
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

json settings(std::string url, std::string provider, std::string slug, std::string key) {
  return {{"ollamaUrl", url}, {"llmProvider", provider}, {"llmModelSlug", slug}, {"llmApiKey", key}};
}

// The bridge of a test with no usable credential store: its session bus address leads nowhere.
std::vector<std::string> no_store_env(const TempHome& h) {
  auto env = h.env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (h.root() / "no-bus").string());
  return env;
}

std::vector<std::string> keyring_env(const TempHome& h, const TestKeyring& k) {
  auto env = h.env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + k.bus_address());
  return env;
}

}  // namespace

TEST(SettingsCommands, BadFilesReadAsDefaultsAndAreLeftUntouched) {
  TempHome home;
  BridgeClient b(no_store_env(home));
  EXPECT_EQ(b.call("get_ui_settings")["ok"], settings("", "", "", "")) << "no file at all";
  const std::vector<std::pair<std::string, json>> cases = {
      {R"({"ollamaUrl":"http://h:1","llmModelSlug":"m"})", settings("http://h:1", "", "m", "")},
      {R"({"ollamaUrl":"http://a","ollamaUrl":"http://b"})", settings("", "", "", "")},
      {R"({"ollamaUrl":"http://a","llmProvider":null})", settings("", "", "", "")},
      {"not json at all", settings("", "", "", "")},
      {"\xff\xfe{}", settings("", "", "", "")},
      {"", settings("", "", "", "")},
  };
  for (const auto& [text, expected] : cases) {
    write_file(settings_file(home), text, 0640);
    EXPECT_EQ(b.call("get_ui_settings")["ok"], expected) << text;
    EXPECT_EQ(read_file_if_any(settings_file(home)), text);
    EXPECT_EQ(file_mode(settings_file(home)), 0640u);
  }
  // A folder in the file's place reads as defaults too.
  fs::remove(settings_file(home));
  fs::create_directories(settings_file(home));
  EXPECT_EQ(b.call("get_ui_settings")["ok"], settings("", "", "", ""));
  fs::remove(settings_file(home));
  ASSERT_EQ(::mkfifo(settings_file(home).c_str(), 0600), 0);  // a pipe with no writer
  EXPECT_EQ(b.call("get_ui_settings")["ok"], settings("", "", "", ""));
}

TEST(SettingsCommands, OllamaUrlIsTrimmedAndChecked) {
  TempHome home;
  BridgeClient b(no_store_env(home));
  const std::string scheme = "Ollama URL must start with http:// or https://";
  const std::string slash = "Ollama URL must not end with a trailing slash";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://", slash},           {"http://localhost:11434/", slash},
      {"HTTP://localhost", scheme}, {"Https://localhost", scheme},
      {"ftp://x", scheme},          {"localhost:11434", scheme},
      {" \u3000ws://x ", scheme},
  };
  for (const auto& [url, text] : refused) {
    json a = b.call("set_ui_settings", {{"ollamaUrl", url}});
    EXPECT_EQ(a["error"], text) << url;
  }
  EXPECT_FALSE(fs::exists(settings_file(home))) << "a refused call writes nothing";

  json a = b.call("set_ui_settings", {{"ollamaUrl", " \t\u00a0http://localhost:11434\n\u2003"}});
  EXPECT_EQ(a["ok"], settings("http://localhost:11434", "", "", ""));
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["ollamaUrl"], "http://localhost:11434");
  a = b.call("set_ui_settings", {{"ollamaUrl", "https://h"}, {"unknown", 1}});
  EXPECT_EQ(a["ok"]["ollamaUrl"], "https://h");
  for (std::string blank : {"", "   \t"}) {
    a = b.call("set_ui_settings", {{"ollamaUrl", blank}});
    EXPECT_EQ(a["ok"]["ollamaUrl"], "") << "a blank address clears the stored one";
  }
}

TEST(SettingsCommands, WithoutACredentialStoreTheKeyFallsBackToTheFile) {
  TempHome home;
  BridgeClient b(no_store_env(home));
  auto t0 = std::chrono::steady_clock::now();
  json a = b.call("set_ui_settings", {{"ollamaUrl", "http://o:1"},
                                      {"llmProvider", "openai"},
                                      {"llmModelSlug", "openai/gpt"},
                                      {"llmApiKey", "sk-file"}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(a["ok"], settings("http://o:1", "openai", "openai/gpt", "sk-file"));
  EXPECT_EQ(read_file_if_any(settings_file(home)),
            "{\n  \"ollamaUrl\": \"http://o:1\",\n  \"llmProvider\": \"openai\",\n  \"llmModelSlug\": "
            "\"openai/gpt\",\n  \"llmApiKey\": \"sk-file\"\n}");
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "sk-file");

  // Only ollamaUrl given: the rest is kept, the key too.
  a = b.call("set_ui_settings", {{"ollamaUrl", ""}, {"llmProvider", nullptr}});
  EXPECT_EQ(a["ok"], settings("", "openai", "openai/gpt", "sk-file"));

  // An empty key is stored as empty, without a warning.
  a = b.call("set_ui_settings", {{"ollamaUrl", ""}, {"llmApiKey", ""}});
  EXPECT_EQ(a["ok"], settings("", "openai", "openai/gpt", ""));
  b.close_input();
  b.drain();
  b.wait_exit(std::chrono::seconds(20));
  std::string log = log_text(home);
  const std::string warning =
      "OS keyring unavailable; LLM API key falls back to plaintext in " + settings_file(home).string();
  EXPECT_EQ(count(log, warning), 2u) << "one warning per save with a key:\n" << log;
  EXPECT_NE(log.find("corvantis_node_ui_lib::commands"), std::string::npos) << log;
}

TEST(SettingsCommands, FileModeIsTightenedAndWriteFailuresAreReported) {
  TempHome home;
  BridgeClient b(no_store_env(home));
  write_file(settings_file(home), "{}", 0666);
  ASSERT_TRUE(b.call("set_ui_settings", {{"ollamaUrl", "http://x"}}).contains("ok"));
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);

  fs::remove(settings_file(home));
  fs::create_directories(settings_file(home));
  json a = b.call("set_ui_settings", {{"ollamaUrl", "http://x"}});
  EXPECT_EQ(a["error"], "failed to write " + settings_file(home).string() + ": Is a directory (os error 21)");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(home.corvantis())) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"ui-settings.json"}) << "no temporary file left";
}

// A save on a full disk: the home folder is a small tmpfs, filled up, in a private mount namespace
// of a child process. The failed save reports the disk's error and the saved settings stay whole.
TEST(SettingsFile, AFailedSaveOnAFullDiskLeavesTheSavedSettingsWhole) {
  TempHome home;
  fs::path small = home.root() / "small-home";
  fs::create_directories(small);
  const c::UiSettings old{"http://old-host:11434", "openai", "openai/gpt-4o", "sk-old-key"};
  // Larger than the page the old file frees: a save that truncated the old file in place would
  // write part of it and then fail.
  const c::UiSettings bigger{"http://" + std::string(6000, 'h'), "anthropic", "anthropic/claude", "sk-new-key"};
  auto out = answer_from_child([&]() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", small.c_str(), "tmpfs", 0, "size=64k") != 0)
      return std::nullopt;
    // No credential store: the key is kept in the file.
    ::setenv("CORVANTIS_HOME", small.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
    std::string report;
    auto saved = c::write_ui_settings_raw(old);
    report += saved ? "saved" : saved.error();
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    auto failed = c::write_ui_settings_raw(bigger);
    report += "|" + (failed ? std::string("saved") : failed.error());
    report += "|" + std::string(c::read_ui_settings_raw() == old ? "old settings" : "settings changed");
    report += "|" + read_file_if_any(small / "ui-settings.json").value_or("(none)").substr(0, 40);
    report += "|" + std::to_string(file_mode(small / "ui-settings.json"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(small)) names.insert(e.path().filename());
    for (const auto& n : names) report += "|" + n;
    // With room again the save goes through.
    fs::remove(small / "filler");
    auto again = c::write_ui_settings_raw(bigger);
    report += "|" + (again ? std::string("saved") : again.error());
    report += "|" + std::string(c::read_ui_settings_raw() == bigger ? "new settings" : "not saved");
    return report;
  });
  if (!out) GTEST_SKIP() << "no private mount namespace here";
  const fs::path file = small / "ui-settings.json";
  EXPECT_EQ(*out, "saved|failed to write " + file.string() + ": No space left on device (os error 28)" +
                      "|old settings|{\n  \"ollamaUrl\": \"http://old-host:11434\"|" + std::to_string(0600) +
                      "|filler|ui-settings.json|saved|new settings");
}

// A settings file that is a link (kept with the user's other dotfiles) stays a link: the file it
// names takes the new settings.
TEST(SettingsFile, ALinkInTheFilesPlaceKeepsPointingWhereItDid) {
  TempHome home;
  fs::create_directories(home.corvantis());
  fs::path elsewhere = home.root() / "dotfiles" / "ui-settings.json";
  write_file(elsewhere, "{}", 0600);
  fs::create_symlink(elsewhere, settings_file(home));
  BridgeClient b(no_store_env(home));
  ASSERT_TRUE(b.call("set_ui_settings", {{"ollamaUrl", "http://linked:1"}}).contains("ok"));
  EXPECT_TRUE(fs::is_symlink(settings_file(home)));
  EXPECT_NE(read_file_if_any(elsewhere).value_or("").find("http://linked:1"), std::string::npos);
  EXPECT_EQ(file_mode(elsewhere), 0600u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(elsewhere.parent_path())) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"ui-settings.json"}) << "no temporary file left";
}

TEST(SettingsCommands, AHomeFolderThatCannotBeCreatedIsAnError) {
  TempHome home;
  write_file(home.root() / "plain-file", "x");
  auto env = no_store_env(home);
  env.push_back("CORVANTIS_HOME=" + (home.root() / "plain-file/sub").string());
  BridgeClient b(env);
  json a = b.call("set_ui_settings", {{"ollamaUrl", "http://x"}});
  ASSERT_TRUE(a.contains("error"));
  EXPECT_EQ(
      a["error"].get<std::string>().rfind("failed to create " + (home.root() / "plain-file/sub").string() + ": ", 0),
      0u)
      << a;
  // A missing home folder is created with its parents.
  auto env2 = no_store_env(home);
  env2.push_back("CORVANTIS_HOME=" + (home.root() / "new/deeper").string());
  BridgeClient b2(env2);
  EXPECT_TRUE(b2.call("set_ui_settings", {{"ollamaUrl", ""}}).contains("ok"));
  EXPECT_TRUE(fs::exists(home.root() / "new/deeper/ui-settings.json"));
}

TEST(SettingsCommands, ABusThatStartsNothingCountsAsNoStoreWithoutHanging) {
  TempHome home;
  PrivateBus bus(home.root() / "bus");
  // The Secret Service is "activatable" but its program never takes the name.
  write_file(bus.services() / "org.freedesktop.secrets.service",
             "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 20\n");
  auto env = home.env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  BridgeClient b(env);
  auto t0 = std::chrono::steady_clock::now();
  json a = b.answer(b.send("set_ui_settings", {{"ollamaUrl", ""}, {"llmApiKey", "sk-hang"}}), std::chrono::seconds(30));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(a["ok"]["llmApiKey"], "sk-hang");
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_NE(read_file_if_any(settings_file(home)).value_or("").find("sk-hang"), std::string::npos);
}

TEST(SettingsCommands, ABusWithoutASecretServiceCountsAsNoStore) {
  TempHome home;
  PrivateBus bus(home.root() / "bus");
  auto env = home.env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  BridgeClient b(env);
  json a = b.call("set_ui_settings", {{"ollamaUrl", ""}, {"llmApiKey", "sk-nobody"}});
  EXPECT_EQ(a["ok"]["llmApiKey"], "sk-nobody");
  EXPECT_NE(read_file_if_any(settings_file(home)).value_or("").find("sk-nobody"), std::string::npos);
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "sk-nobody");
}

TEST(SettingsKeyring, TheKeyLivesInTheSecretServiceNotInTheFile) {
  TempHome home;
  TestKeyring keyring(home.root() / "keyring");
  BridgeClient b(keyring_env(home, keyring));
  EXPECT_EQ(b.call("get_ui_settings")["ok"], settings("", "", "", ""));

  json a = b.call("set_ui_settings", {{"ollamaUrl", "http://127.0.0.1:11434"},
                                      {"llmProvider", "anthropic"},
                                      {"llmModelSlug", "anthropic/claude-sonnet-4-6"},
                                      {"llmApiKey", "sk-ant-secret"}});
  EXPECT_EQ(a["ok"], settings("http://127.0.0.1:11434", "anthropic", "anthropic/claude-sonnet-4-6", "sk-ant-secret"));
  EXPECT_EQ(keyring.lookup(), "sk-ant-secret");
  auto text = read_file_if_any(settings_file(home)).value_or("");
  EXPECT_NE(text.find("\"llmApiKey\": \"\"\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-ant-secret"), std::string::npos);
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "sk-ant-secret");

  // Only the address given: the stored key is written back and still answered.
  a = b.call("set_ui_settings", {{"ollamaUrl", ""}});
  EXPECT_EQ(a["ok"], settings("", "anthropic", "anthropic/claude-sonnet-4-6", "sk-ant-secret"));
  EXPECT_EQ(keyring.lookup(), "sk-ant-secret");

  // The store's key wins over a key left in the file by an earlier fallback save.
  write_file(settings_file(home), R"({"llmApiKey":"old-plaintext"})", 0600);
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "sk-ant-secret");

  // "" deletes the entry; deleting again still succeeds.
  for (int i = 0; i < 2; ++i) {
    a = b.call("set_ui_settings", {{"ollamaUrl", ""}, {"llmApiKey", ""}});
    EXPECT_EQ(a["ok"]["llmApiKey"], "") << i;
    EXPECT_EQ(keyring.lookup(), std::nullopt) << i;
  }
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "");
  b.close_input();
  b.drain();
  b.wait_exit(std::chrono::seconds(20));
  EXPECT_EQ(log_text(home).find("OS keyring unavailable"), std::string::npos);
}

TEST(SettingsKeyring, AnEmptySecretInTheStoreLeavesTheFilesKey) {
  TempHome home;
  TestKeyring keyring(home.root() / "keyring");
  keyring.store("");
  write_file(settings_file(home), R"({"llmApiKey":"from-file"})", 0600);
  BridgeClient b(keyring_env(home, keyring));
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "from-file");
  keyring.store("from-store");
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "from-store");
}

TEST(SettingsKeyring, ALockedKeyringCountsAsNoStore) {
  TempHome home;
  TestKeyring keyring(home.root() / "keyring");
  keyring.store("stored-before-lock");
  keyring.restart_locked();
  BridgeClient b(keyring_env(home, keyring));
  auto t0 = std::chrono::steady_clock::now();
  json a = b.call("set_ui_settings", {{"ollamaUrl", ""}, {"llmApiKey", "sk-locked"}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(a["ok"]["llmApiKey"], "sk-locked");
  EXPECT_NE(read_file_if_any(settings_file(home)).value_or("").find("\"llmApiKey\": \"sk-locked\""), std::string::npos);
  EXPECT_EQ(b.call("get_ui_settings")["ok"]["llmApiKey"], "sk-locked");
  b.close_input();
  b.drain();
  b.wait_exit(std::chrono::seconds(20));
  EXPECT_NE(log_text(home).find("OS keyring unavailable; LLM API key falls back to plaintext in "), std::string::npos);
}
