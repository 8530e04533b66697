#pragma once
// The page's LLM settings: "ui-settings.json" in the home folder, with the API key kept in the
// Secret Service when it is usable.
#include <string>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

struct UiSettings {
  std::string ollama_url;
  std::string llm_provider;
  std::string llm_model_slug;
  std::string llm_api_key;
  bool operator==(const UiSettings&) const = default;
};

// Strict reading: an object; each key optional ("" when missing) but a string when given.
CNUI_JSON_RECORD(UiSettings, (ollama_url, "ollamaUrl", string_or_empty), (llm_provider, "llmProvider", string_or_empty),
                 (llm_model_slug, "llmModelSlug", string_or_empty), (llm_api_key, "llmApiKey", string_or_empty))
Result<UiSettings> parse_ui_settings(std::string_view text);
// The file's exact form: two-space pretty print, no newline at the end.
Result<std::string> serialize_ui_settings_file(const UiSettings&);

// Never fails: the file (defaults when missing or bad), then a non-empty key from the credential
// store replaces the file's key.
UiSettings read_ui_settings_raw();
// Saves the key to the credential store (or, when it is unusable, to the file) and writes the file.
Status write_ui_settings_raw(const UiSettings& settings);

}  // namespace cnui::commands
