/*
 * Builds the program, arguments and environment for one run of the node CLI, without starting it.
 * build_node_command finds the package, then a Node.js binary, then adds the model settings saved
 * by the UI; a missing package or binary ends it with an error. build_in_pool does the same work
 * on the blocking pool, for use from coroutines.
 */
#include "commands/cli_command_builder.hpp"

#include <sys/stat.h>

#include "commands/locators.hpp"
#include "commands/settings.hpp"
#include "support/files.hpp"
#include "support/secret.hpp"
#include "support/text.hpp"

namespace cnui::commands {

namespace fs = std::filesystem;

// Matches without regard to case or outer white space: " OpenAI " gives OPENAI_API_KEY. For an
// unknown provider it gives nothing, and then no key is put in the environment.
std::optional<std::string> provider_key_variable(std::string_view provider_id) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"openai", "OPENAI_API_KEY"},     {"anthropic", "ANTHROPIC_API_KEY"}, {"google", "GEMINI_API_KEY"},
      {"moonshot", "MOONSHOT_API_KEY"}, {"minimax", "MINIMAX_API_KEY"},     {"zhipu", "ZHIPU_API_KEY"},
      {"nvidia", "NVIDIA_API_KEY"},
  };
  std::string id = ascii_lower(trim_unicode(provider_id));
  for (const auto& [name, var] : kTable)
    if (id == name) return std::string(var);
  return std::nullopt;
}

Result<SpawnOptions> build_node_command(const AppHandle& /*app*/, const std::vector<std::string>& args) {
  auto root = find_corvantis_node();
  if (!root) return root.take_error();

  std::string entry = *root + "/dist/bootstrap.js";
  if (!exists_entry(entry)) entry = *root + "/dist/index.js";

  std::optional<fs::path> node = locate_node_binary();
  if (!node) {
    fs::path bundled = bundled_node_bin_path();
    if (exists_entry(bundled)) node = bundled;
  }
  if (!node) return err(kMissingNodeText);

  SpawnOptions cmd;
  cmd.program = node->string();
  cmd.args.push_back(entry);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());

  // Node.js's own folder first, so the program and its children find the same Node.js.
  fs::path parent = node->parent_path();
  // A bare program name has no parent; joining it anyway would start PATH with ':', an empty entry
  // that stands for the current directory.
  cmd.env_set["PATH"] = parent.empty() ? augmented_path() : path_text_lossy(parent) + ":" + augmented_path();

  UiSettings settings = read_ui_settings_raw();
  std::string ollama = trim_unicode(settings.ollama_url);
  if (!ollama.empty()) cmd.env_set["OLLAMA_URL"] = ollama;

  std::string provider = trim_unicode(settings.llm_provider);
  std::string slug = trim_unicode(settings.llm_model_slug);
  if (!provider.empty() && !slug.empty() && ascii_lower(provider) != "ollama") {
    cmd.env_set["LLM_PROVIDER"] = "cloud";
    cmd.env_set["LLM_CLOUD_PROVIDER"] = provider;
    cmd.env_set["LLM_CLOUD_MODEL"] = slug;
    if (auto var = provider_key_variable(provider)) cmd.env_set[*var] = settings.llm_api_key;
  }
  // Any copy meant for the child is already in env_set, so this clears only the local one.
  wipe_string(settings.llm_api_key);
  return cmd;
}

// Both parameters are references held across the await, so the caller must keep app and args alive
// until the task finishes.
Task<Result<SpawnOptions>> build_in_pool(const AppHandle& app, const std::vector<std::string>& args) {
  // The builder may run npm; keep it off the workers that serve the other commands.
  auto build = [&app, &args] { return build_node_command(app, args); };
  co_return co_await run_blocking(build);
}

}  // namespace cnui::commands
