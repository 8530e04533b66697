#include <spdlog/spdlog.h>

#include <mutex>

#include "commands/locators.hpp"
#include "detail/plugin_factories.hpp"
#include "support/diag.hpp"
#include "support/runtime.hpp"

namespace cnui {

// The compiled-in endpoint (overridable at run time by CORVANTIS_UPDATE_ENDPOINT), the compiled-in
// key (never overridable), the running executable and the configured version.
updater::UpdaterSettings updater_product_settings(const AppConfig& config) {
  updater::UpdaterSettings s;
  s.endpoint = config.updater_endpoints.empty() ? std::string() : config.updater_endpoints.front();
  if (auto v = commands::env_text("CORVANTIS_UPDATE_ENDPOINT"); v && !v->empty()) s.endpoint = *v;
  s.pubkey = config.updater_pubkey;
  s.install_target = updater::running_executable();
  s.current_version = config.version;
  s.platform = std::string(updater::current_platform());
  return s;
}

namespace plugins {

namespace {

// Checks the manifest and installs the update the last check found. The work runs on the blocking
// pool; progress goes to the native log.
class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(const PluginEnv& env) : env_(env), shared_(std::make_shared<Shared>()) {
    // An installation killed outright (power loss, SIGKILL) could not remove its scratch, up to
    // two release-sized files beside the program: cleared at start-up, off the main thread.
    Runtime::get().start_detached(
        remove_leftovers(env.updater ? env.updater->install_target : updater::running_executable()));
  }
  std::string_view name() const override { return "updater"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    if (cmd == "check") {
      Runtime::get().start_detached(check(settings(), shared_, respond));
      return true;
    }
    if (cmd == "download_and_install") {
      std::optional<updater::AvailableUpdate> update;
      {
        std::lock_guard g(shared_->m);
        if (shared_->installing) return respond(err("an update is already being installed")), true;
        if (!shared_->pending) return respond(err("no update to install: check for updates first")), true;
        update = shared_->pending;
        shared_->installing = true;
      }
      Runtime::get().start_detached(install(settings(), std::move(*update), shared_, respond));
      return true;
    }
    return false;
  }

 private:
  struct Shared {
    std::mutex m;
    std::optional<updater::AvailableUpdate> pending;  // found by the last check
    bool installing = false;
  };

  static Task<void> remove_leftovers(std::filesystem::path target) {
    auto work = [&target] { return updater::remove_install_leftovers(target); };
    for (const auto& name : co_await run_blocking(work))
      diag::info("[updater] removed {}, left by an earlier installation", name);
  }

  static Task<void> check(updater::UpdaterSettings settings, std::shared_ptr<Shared> shared, Responder respond) {
    auto work = [&settings] { return updater::check_for_update(settings); };
    auto r = co_await run_blocking(work);
    if (!r) {
      spdlog::warn("[updater] check failed: {}", r.error());
      respond(r.take_error());
      co_return;
    }
    std::lock_guard g(shared->m);
    shared->pending = *r;
    respond(*r ? updater::to_json(**r) : json(nullptr));
  }

  static Task<void> install(updater::UpdaterSettings settings, updater::AvailableUpdate update,
                            std::shared_ptr<Shared> shared, Responder respond) {
    auto work = [&settings, &update] {
      auto log = [](const std::string& line) { spdlog::info("{}", line); };
      return updater::download_and_install(settings, update, log);
    };
    auto r = co_await run_blocking(work);
    if (!r) spdlog::error("[updater] installation failed: {}", r.error());
    {
      std::lock_guard g(shared->m);
      shared->installing = false;
      if (r) shared->pending.reset();
    }
    respond(r ? Result<json>(json(nullptr)) : Result<json>(r.take_error()));
  }

  // Read at call time: the configuration is built after the plug-ins are registered.
  updater::UpdaterSettings settings() const {
    return env_.updater ? *env_.updater : updater_product_settings(env_.context->config);
  }
  PluginEnv env_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(const PluginEnv& env) { return std::make_unique<UpdaterPlugin>(env); }

}  // namespace plugins

}  // namespace cnui
