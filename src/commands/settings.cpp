#include "commands/settings.hpp"

#include <libsecret/secret.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/secret.hpp"
#include "support/text.hpp"

namespace cnui::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "corvantis-node-ui";
constexpr const char* kAccount = "llm_api_key";
constexpr const char* kLogTarget = "corvantis_node_ui_lib::commands";

// How long one credential-store call may take before the store counts as unusable: a desktop
// without a session bus, with a locked keyring or with a bus that starts nothing must not hang.
constexpr auto kStoreDeadline = std::chrono::seconds(3);
constexpr auto kCancelGrace = std::chrono::seconds(1);

// The application's log targets, under this module's name.
std::shared_ptr<spdlog::logger> commands_logger() { return spdlog::default_logger()->clone(kLogTarget); }

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Runs one credential-store call on a thread of its own and waits for it at most the deadline;
// past it the call is cancelled and, if it still does not return, abandoned (it owns its state).
template <class R>
std::optional<R> bounded_store_call(std::function<R(GCancellable*)> fn) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<R> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread worker([shared, fn = std::move(fn)]() {
      R r = fn(shared->cancellable);
      std::lock_guard g(shared->m);
      shared->result.emplace(std::move(r));
      shared->done = true;
      shared->cv.notify_all();
    });
    std::unique_lock lk(shared->m);
    if (!shared->cv.wait_for(lk, kStoreDeadline, [&] { return shared->done; })) {
      g_cancellable_cancel(shared->cancellable);
      if (!shared->cv.wait_for(lk, kCancelGrace, [&] { return shared->done; })) {
        lk.unlock();
        worker.detach();
        diag::warn(diag::kApp, "credential store did not answer in time");
        return std::nullopt;
      }
    }
    lk.unlock();
    worker.join();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread: the store cannot be reached safely
  }
  std::lock_guard g(shared->m);
  return std::move(shared->result);
}

// The stored key; none when there is none or the store cannot be read.
std::optional<SecretString> store_lookup() {
  struct Found {
    std::optional<SecretString> secret;
  };
  auto r = bounded_store_call<Found>([](GCancellable* c) {
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(key_schema(), c, &error, "service", kService, "account", kAccount, nullptr);
    Found f;
    if (error) g_error_free(error);
    if (pw) {
      f.secret.emplace(std::string_view(pw));
      secret_password_free(pw);
    }
    return f;
  });
  if (!r) return std::nullopt;
  return std::move(r->secret);
}

// Stores (non-empty) or deletes (empty) the key; true when the store took the change.
bool store_save(const std::string& key) {
  auto secret = std::make_shared<SecretString>(key);
  auto r = bounded_store_call<bool>([secret](GCancellable* c) {
    GError* error = nullptr;
    if (secret->empty()) {
      secret_password_clear_sync(key_schema(), c, &error, "service", kService, "account", kAccount, nullptr);
    } else {
      std::string text(secret->view());
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "corvantis-node-ui llm_api_key", text.c_str(),
                                 c, &error, "service", kService, "account", kAccount, nullptr);
      wipe_string(text);
    }
    if (error) {
      g_error_free(error);
      return false;
    }
    return true;
  });
  return r.value_or(false);
}

}  // namespace

Result<UiSettings> parse_ui_settings(std::string_view text) { return parse_record_strict<UiSettings>(text); }

Result<std::string> serialize_ui_settings_file(const UiSettings& s) {
  try {
    return to_json(s).dump(2);
  } catch (const json::exception& e) {
    return err("failed to serialize ui-settings: " + json_exception_text(e));
  }
}

UiSettings read_ui_settings_raw() {
  fs::path path = corvantis_home() / "ui-settings.json";
  UiSettings s;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (auto text = read_file_bytes(path).bytes) {
      if (auto parsed = parse_ui_settings(*text)) s = std::move(*parsed);
      wipe_string(*text);
    }
  }
  if (auto key = store_lookup(); key && !key->empty()) s.llm_api_key = std::string(key->view());
  return s;
}

Status write_ui_settings_raw(const UiSettings& settings) {
  fs::path home = corvantis_home();
  struct stat st;
  if (::stat(home.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec) return err("failed to create " + home.string() + ": " + os_error_text(ec));
  }
  fs::path path = home / "ui-settings.json";

  bool usable = store_save(settings.llm_api_key);
  UiSettings record = settings;
  if (usable) {
    record.llm_api_key.clear();
  } else if (!settings.llm_api_key.empty()) {
    commands_logger()->warn("OS keyring unavailable; LLM API key falls back to plaintext in {}", path.string());
  }

  auto text = serialize_ui_settings_file(record);
  wipe_string(record.llm_api_key);
  if (!text) return text.take_error();

  // A new file takes the old one's place only once it is whole on the disk: a save that fails (a
  // full disk) leaves the saved settings as they were. Created 0600, so the key never sits
  // readable by others, even for a moment.
  std::error_code written = replace_file(path, *text);
  wipe_string(*text);
  if (written) return err("failed to write " + path.string() + ": " + os_error_text(written));

  if (::chmod(path.c_str(), 0600) != 0)
    commands_logger()->warn("failed to chmod 600 on {}: {}", path.string(), os_error_text(errno));
  return ok_status();
}

Answer get_ui_settings() {
  UiSettings s = co_await run_blocking([] { return read_ui_settings_raw(); });
  json j = to_json(s);
  wipe_string(s.llm_api_key);
  co_return j;
}

namespace {
Result<UiSettings> apply_settings(std::string ollama_url, std::optional<std::string> provider,
                                  std::optional<std::string> slug, std::optional<SecretString> key) {
  std::string url = trim_unicode(ollama_url);
  if (!url.empty()) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
      return err("Ollama URL must start with http:// or https://");
    if (url.back() == '/') return err("Ollama URL must not end with a trailing slash");
  }
  UiSettings merged = read_ui_settings_raw();
  merged.ollama_url = url;
  if (provider) merged.llm_provider = *provider;
  if (slug) merged.llm_model_slug = *slug;
  if (key) merged.llm_api_key = std::string(key->view());
  auto saved = write_ui_settings_raw(merged);
  if (!saved) {
    wipe_string(merged.llm_api_key);
    return saved.take_error();
  }
  return merged;
}

}  // namespace

Answer set_ui_settings(std::string ollama_url, std::optional<std::string> llm_provider,
                       std::optional<std::string> llm_model_slug, std::optional<SecretString> llm_api_key) {
  auto apply = [&] {
    return apply_settings(std::move(ollama_url), std::move(llm_provider), std::move(llm_model_slug),
                          std::move(llm_api_key));
  };
  Result<UiSettings> r = co_await run_blocking(apply);
  if (!r) co_return r.take_error();
  json j = to_json(*r);
  wipe_string(r->llm_api_key);
  co_return j;
}

}  // namespace cnui::commands
