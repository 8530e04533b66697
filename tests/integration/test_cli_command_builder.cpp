#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/cli_command_builder.hpp"
#include "commands/locators.hpp"
#include "core_support.hpp"
#include "support/process.hpp"
#include "test_env.hpp"

using namespace cnui::test;
namespace c = cnui::commands;
using json = nlohmann::ordered_json;
using Env = std::map<std::string, std::string>;

namespace {

const std::string kPkg = "@corvantis-network/node";

// The package path is initialized from tmp, so tmp has to be declared before it.
struct NodeCommand : ::testing::Test {
  TempHome tmp;
  EnvGuard env;
  fs::path package = tmp.home() / ".corvantis/npm-global/lib/node_modules" / kPkg;
  std::string node;
  cnui::AppHandle app{nullptr, cnui::AppPaths{}, std::make_shared<cnui::StateRegistry>()};

  void SetUp() override {
    env.set("HOME", tmp.home().string());
    env.set("CORVANTIS_HOME", tmp.corvantis().string());
    env.set("PATH", "/usr/bin:/bin");
    // No credential store: the settings come from the file alone.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.root() / "no-bus").string());
    // PATH has to be set before this lookup, which searches it. The result is then pinned through
    // CORVANTIS_NODE_BIN, so that the expected program is known exactly.
    node = c::which_in_path("node").value_or(fs::path("/usr/bin/node")).string();
    env.set("CORVANTIS_NODE_BIN", node);
    fs::create_directories(package.parent_path());
    fs::create_directory_symlink(fs::path(CNUI_TESTS_DIR) / "fake-cli", package);
  }
  void settings(const std::string& url, const std::string& provider, const std::string& slug, const std::string& key) {
    write_file(tmp.corvantis() / "ui-settings.json",
               json{{"ollamaUrl", url}, {"llmProvider", provider}, {"llmModelSlug", slug}, {"llmApiKey", key}}.dump(),
               0600);
  }
  // The expected PATH puts the directory of the chosen node first: for /usr/bin/node it is
  // "/usr/bin:" followed by the augmented path.
  std::string path_for(const std::string& node_path) {
    return fs::path(node_path).parent_path().string() + ":" + c::augmented_path();
  }
};

}  // namespace

TEST_F(NodeCommand, BuildsTheProgramEntryScriptAndArguments) {
  auto cmd = c::build_node_command(app, {"wallet-create", "--name", "a b"});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  EXPECT_EQ(cmd->program, node);
  EXPECT_EQ(cmd->args,
            (std::vector<std::string>{package.string() + "/dist/index.js", "wallet-create", "--name", "a b"}));
  // Compares the whole map, so with no settings file any LLM variable would make this fail.
  EXPECT_EQ(cmd->env_set, (Env{{"PATH", path_for(node)}}));
  EXPECT_TRUE(cmd->env_remove.empty());
  EXPECT_FALSE(cmd->new_process_group);
  EXPECT_FALSE(cmd->cwd.has_value());
}

TEST_F(NodeCommand, PrefersTheBootstrapEntryScript) {
  fs::remove(package);
  fs::create_directories(package / "dist");
  fs::copy_file(fs::path(CNUI_TESTS_DIR) / "fake-cli/package.json", package / "package.json");
  // Both entry scripts exist, so the choice is a real preference and not a fallback. They can be
  // empty because the command is built but not run.
  write_file(package / "dist/index.js", "");
  write_file(package / "dist/bootstrap.js", "");
  auto cmd = c::build_node_command(app, {"start"});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  EXPECT_EQ(cmd->args, (std::vector<std::string>{package.string() + "/dist/bootstrap.js", "start"}));
}

TEST_F(NodeCommand, SetsTheLlmVariablesFromTheSettings) {
  struct Case {
    std::string url, provider, slug, key;
    Env expected;  // besides PATH
  };
  // The cloud variables need a provider other than ollama, in whatever case it is written, and a
  // slug that isn't blank. An unknown provider such as mistral still gets them, but no key
  // variable, while a known one gets its key variable even when the key is empty. Provider, slug
  // and URL are trimmed, with the no-break space counted as a blank, but the key is passed on
  // unchanged: " key " keeps its blanks.
  const std::vector<Case> cases = {
      {"http://o:1", "Ollama", "ollama/x", "k", {{"OLLAMA_URL", "http://o:1"}}},
      {"", "OLLAMA", "llama", "k", {}},
      {"",
       " Anthropic ",
       "anthropic/claude-sonnet-4-6",
       "",
       {{"LLM_PROVIDER", "cloud"},
        {"LLM_CLOUD_PROVIDER", "Anthropic"},
        {"LLM_CLOUD_MODEL", "anthropic/claude-sonnet-4-6"},
        {"ANTHROPIC_API_KEY", ""}}},
      {"",
       "mistral",
       "mistral/large",
       "k",
       {{"LLM_PROVIDER", "cloud"}, {"LLM_CLOUD_PROVIDER", "mistral"}, {"LLM_CLOUD_MODEL", "mistral/large"}}},
      {"", "openai", "  ", "sk", {}},
      {"", "", "openai/gpt", "sk", {}},
      {" \thttp://o:2\u00a0",
       "google",
       " google/gemini-2.5 ",
       " key ",
       {{"OLLAMA_URL", "http://o:2"},
        {"LLM_PROVIDER", "cloud"},
        {"LLM_CLOUD_PROVIDER", "google"},
        {"LLM_CLOUD_MODEL", "google/gemini-2.5"},
        {"GEMINI_API_KEY", " key "}}},
  };
  for (const auto& cs : cases) {
    settings(cs.url, cs.provider, cs.slug, cs.key);
    auto cmd = c::build_node_command(app, {"start"});
    ASSERT_TRUE(cmd.ok()) << cmd.error();
    Env expected = cs.expected;
    expected["PATH"] = path_for(node);
    EXPECT_EQ(cmd->env_set, expected) << cs.provider << " / " << cs.slug;
  }
}

TEST_F(NodeCommand, ProviderTable) {
  // Lookup ignores case and surrounding blanks, as " NVIDIA " shows. The id is google although its
  // variable is named after Gemini, so "gemini" finds nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"openai", "OPENAI_API_KEY"},
      {"anthropic", "ANTHROPIC_API_KEY"},
      {"google", "GEMINI_API_KEY"},
      {"moonshot", "MOONSHOT_API_KEY"},
      {"minimax", "MINIMAX_API_KEY"},
      {"zhipu", "ZHIPU_API_KEY"},
      {"nvidia", "NVIDIA_API_KEY"},
      {" NVIDIA ", "NVIDIA_API_KEY"},
      {"gemini", std::nullopt},
      {"ollama", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, var] : table) EXPECT_EQ(c::provider_key_variable(id), var) << id;
}

TEST_F(NodeCommand, TheChildSeesTheVariablesAndKeepsInheritedOnes) {
  settings("", "openai", "openai/gpt-5", "sk-openai");
  env.set("MOONSHOT_API_KEY", "inherited");
  // The two inherited values meet different fates: the variable of the chosen provider is
  // overwritten from the settings, and that of another provider passes through untouched.
  env.set("OPENAI_API_KEY", "replaced");
  auto cmd = c::build_node_command(app, {"--version"});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  fs::path log = tmp.root() / "fake.log";
  cmd->env_set["CORVANTIS_FAKE_LOG"] = log.string();
  auto out = cnui::run_blocking_sync(*cmd);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->status.success()) << out->err;
  // A log that was not written becomes an empty object, so the expectations below fail one by one
  // instead of the parse throwing.
  json run = json::parse(read_file_if_any(log).value_or("{}"));
  EXPECT_EQ(run["argv"], json::array({"--version"}));
  EXPECT_EQ(run["env"]["OPENAI_API_KEY"], "sk-openai");
  EXPECT_EQ(run["env"]["MOONSHOT_API_KEY"], "inherited");
  EXPECT_EQ(run["env"]["LLM_CLOUD_MODEL"], "openai/gpt-5");
  EXPECT_EQ(run["env"]["PATH"], path_for(node));
}

TEST_F(NodeCommand, AMissingPackageIsReportedBeforeAMissingNode) {
  fs::remove(package);
  auto cmd = c::build_node_command(app, {"start"});
  ASSERT_FALSE(cmd.ok());
  EXPECT_EQ(cmd.error().rfind("ERR_CLI_MISSING: ", 0), 0u) << cmd.error();
  // Now node can't be found either. Getting the same error as before shows that the package is
  // looked for first.
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "no-node").string());
  auto got = without_system_programs([&] {
    auto r = c::build_node_command(app, {"start"});
    return r.ok() ? std::string("ok") : r.error();
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here to hide the system's Node.js";
  EXPECT_EQ(got->rfind("ERR_CLI_MISSING: ", 0), 0u) << *got;
}

TEST_F(NodeCommand, WithoutNodeThePrivateRuntimeOrTheMissingNodeText) {
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "no-node").string());
  env.set("PATH", "");
  fs::path bundled = tmp.corvantis() / "node/bin/node";
  // Packs the outcome into one string, program and PATH on success or the error text on failure,
  // because the attempt runs in a forked child and its result has to be carried back.
  auto attempt = [&] {
    auto r = c::build_node_command(app, {"start"});
    return r.ok() ? "ok:" + r->program + "|" + r->env_set["PATH"] : r.error();
  };
  auto missing = without_system_programs(attempt);
  if (!missing) GTEST_SKIP() << "no private mount namespace here to hide the system's Node.js";
  EXPECT_EQ(*missing,
            "Could not find the `node` binary. Install Node.js (>=18) \u2014 e.g. `brew install node` \u2014 then "
            "relaunch Corvantis Node.");
  // An empty file is enough, since the attempt builds the command without running it.
  write_file(bundled, "");
  // (In a process that has talked to a bus before, the forked child's settings read runs into the
  // credential store's time bound: a few seconds, then the file's settings.)
  auto found = without_system_programs(attempt);
  // Hiding the system programs already worked for the first attempt, so an empty result here is a
  // failure and not a reason to skip.
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "ok:" + bundled.string() + "|" + bundled.parent_path().string() + ":" + c::augmented_path());
}
