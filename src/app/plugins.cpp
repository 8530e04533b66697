/*
 * Serves the page's plug-in calls and sets up the services around them: update settings, logging
 * and the desktop launcher. `PluginHost::handle` checks a call against the capability, splits its
 * name and hands it to the matching plug-in, whose `invoke` answers through the responder or
 * returns false for an unknown command. Plug-ins are registered before the configuration is filled
 * in, so they keep a pointer to the context and read it during a call. Update work leaves the
 * calling thread and shares its state under a mutex; the other plug-ins answer before `invoke`
 * returns.
 */
#include "app/plugins.hpp"
#include "app/glib_handles.hpp"
#include "support/build_config.hpp"

#include <gio/gio.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/locators.hpp"
#include "support/diag.hpp"
#include "support/runtime.hpp"

namespace cnui {

// The compiled-in endpoint (overridable at run time by CORVANTIS_UPDATE_ENDPOINT), the compiled-in
// key (never overridable), the running executable and the configured version.
updater::UpdaterSettings updater_product_settings(const AppConfig& config) {
  updater::UpdaterSettings s;
  // Only the first configured endpoint is used; with none configured the endpoint stays empty
  // unless the environment supplies one.
  s.endpoint = config.updater_endpoints.empty() ? std::string() : config.updater_endpoints.front();
  // A variable that is set but empty counts as unset, so it cannot blank out the configured
  // endpoint.
  if (auto v = commands::env_text("CORVANTIS_UPDATE_ENDPOINT"); v && !v->empty()) s.endpoint = *v;
  s.pubkey = config.updater_pubkey;
  s.install_target = updater::running_executable();
  s.current_version = config.version;
  s.platform = std::string(updater::current_platform());
  return s;
}

// A call must pass all three tests: local origin if the capability demands it, a listed window and
// a listed command. The lists are compared by exact text against the full name, such as
// "plugin:os|arch", so an empty list permits nothing.
bool capability_permits(const Capability& cap, const CallOrigin& origin, std::string_view command) {
  if (cap.local_only && !origin.local) return false;
  if (std::find(cap.windows.begin(), cap.windows.end(), origin.window_label) == cap.windows.end()) return false;
  return std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end();
}

bool url_matches_patterns(std::string_view url, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    std::string_view prefix(p);
    if (prefix.ends_with('*')) prefix.remove_suffix(1);
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::vector<std::string> PluginHost::names() const {
  std::vector<std::string> n;
  for (const auto& p : plugins_) n.emplace_back(p->name());
  return n;
}

// Joins the scripts in registration order with nothing between them, so each script must end in a
// way that lets another follow it. The opener's ends with a semicolon and a newline.
std::string PluginHost::page_scripts() const {
  std::string s;
  for (const auto& p : plugins_) s += p->page_script();
  return s;
}

namespace {
std::string not_provided(std::string_view full_name) {
  return std::string(full_name) + " is not provided by this application";
}
}  // namespace

// Every path leads to one answer: a refusal, the plug-in's own answer, or the "not provided" text.
// The capability is checked before the name is taken apart, so a refused call never reaches a
// plug-in.
void PluginHost::handle(std::string_view full_name, const json& args, const CallOrigin& origin, Responder respond) {
  if (!capability_permits(ctx_->capability, origin, full_name)) {
    respond(err(std::string(full_name) + " not allowed by the application's capability"));
    return;
  }
  // Relies on the caller passing a name that starts with "plugin:"; a shorter name that got this
  // far would make `substr` throw. "plugin:opener|open_url" becomes "opener|open_url", with the
  // bar at 6, giving "opener" and "open_url".
  std::string_view rest = full_name.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view plugin = rest.substr(0, bar);
  // Without a bar the whole rest names the plug-in and the command is empty, which the plug-ins
  // here reject as unknown.
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  // The capability grants the framework core's whole default set; this application serves only its
  // information, and says so for the rest instead of calling a granted command unknown.
  for (auto& p : plugins_) {
    if (p->name() == plugin) {
      // A plug-in that returns false must not have answered, or the page would get two answers.
      // For the same reason plug-ins return true after answering with an error.
      if (!p->invoke(command, args, respond)) respond(err(not_provided(full_name)));
      return;
    }
  }
  respond(err(not_provided(full_name)));
}

namespace {

// Puts the key into the error, so the page learns which argument was missing or of the wrong type.
Result<std::string> string_arg(const json& args, const char* key) {
  auto r = JsonFields(args).string(key);
  if (!r) return err(std::string("invalid args `") + key + "`: " + r.error());
  return r;
}

// Answers from the configuration through a pointer, not a copy, because the context is still empty
// when the plug-in is made. The context must outlive the plug-in.
class CorePlugin : public Plugin {
 public:
  explicit CorePlugin(const AppContext* ctx) : ctx_(ctx) {}
  std::string_view name() const override { return "app"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    const auto& c = ctx_->config;
    if (cmd == "name") respond(json(c.product_name));
    else if (cmd == "version") respond(json(c.version));
    else if (cmd == "identifier") respond(json(c.identifier));
    else if (cmd == "framework_version") respond(json(std::string("corvantis-shell ") + build::kVersion));
    else if (cmd == "bundle_type") respond(json(nullptr));
    else if (cmd == "supports_multiple_windows") respond(json(false));
    else return false;
    return true;
  }

 private:
  const AppContext* ctx_;
};

// Hands http, https, mailto and tel addresses to the desktop; a link with target "_blank", or any
// link clicked with Ctrl or Shift held, goes there instead of into the web view.
const char* kOpenerScript = R"JS(
(function () {
  if (window.__corvantisOpenerInstalled) return;
  window.__corvantisOpenerInstalled = true;
  var allowed = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (allowed.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.webkit.messageHandlers.corvantis.postMessage(
      JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } }));
  }, true);
})();
)JS";

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return kOpenerScript; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "open_url") {
      auto url = string_arg(args, "url");
      if (!url) return respond(std::move(url).take_error()), true;
      // Read at call time: the configuration is built after the plug-ins are registered.
      if (!url_matches_patterns(*url, env_.context->capability.opener_url_patterns))
        return respond(err("Not allowed to open url " + *url)), true;
      auto st = env_.launch_uri(*url);
      respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
      return true;
    }
    if (cmd == "reveal_item_in_dir") {
      auto path = string_arg(args, "path");
      if (!path) return respond(std::move(path).take_error()), true;
      std::filesystem::path p(*path);
      // A relative path would depend on the process's working directory, and a missing item has
      // nothing to show, so both are refused with the same text.
      if (!p.is_absolute() || !std::filesystem::exists(p)) return respond(err("Not a path to reveal: " + *path)), true;
      GObjectPtr<GFile> f(g_file_new_for_path(p.parent_path().c_str()));
      GCharPtr uri(g_file_get_uri(f.get()));
      auto st = env_.launch_uri(uri.get());
      respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
      return true;
    }
    return false;
  }

 private:
  PluginEnv env_;
};

// Asks uname on every call. The structure is zeroed first, so its text fields are empty strings
// should the call fail. "version" is the kernel release, while platform and family are constants.
class OsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    struct utsname u {};
    ::uname(&u);
    if (cmd == "platform") respond(json("linux"));
    else if (cmd == "arch") respond(json(u.machine));
    else if (cmd == "version") respond(json(u.release));
    else if (cmd == "family") respond(json("unix"));
    else if (cmd == "hostname") respond(json(u.nodename));
    else return false;
    return true;
  }
};

// Checks the manifest and installs the update the last check found. The work runs on the blocking
// pool; progress goes to the native log.
class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(const PluginEnv& env) : env_(env), shared_(std::make_shared<Shared>()) {}
  std::string_view name() const override { return "updater"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    if (cmd == "check") {
      Runtime::get().spawn(check(settings(), shared_, respond));
      return true;
    }
    if (cmd == "download_and_install") {
      std::optional<updater::AvailableUpdate> update;
      {
        // The test and the setting of `installing` happen under one lock, so two quick calls
        // cannot both start an installation. The update is copied out, which lets a later check
        // replace `pending` while this one is being installed.
        std::lock_guard g(shared_->m);
        if (shared_->installing) return respond(err("an update is already being installed")), true;
        if (!shared_->pending) return respond(err("no update to install: check for updates first")), true;
        update = shared_->pending;
        shared_->installing = true;
      }
      Runtime::get().spawn(install(settings(), std::move(*update), shared_, respond));
      return true;
    }
    return false;
  }

 private:
  // Held by shared pointer by the plug-in and by each running task, so a task that outlives the
  // plug-in still has a valid mutex. The mutex guards both other fields.
  struct Shared {
    std::mutex m;
    std::optional<updater::AvailableUpdate> pending;  // found by the last check
    bool installing = false;
  };

  // Static, with parameters taken by value: the coroutine frame owns everything it needs after
  // `invoke` has returned. The lambda may therefore refer to `settings`, which lives in that frame
  // while the blocking work is awaited.
  static Task<void> check(updater::UpdaterSettings settings, std::shared_ptr<Shared> shared, Responder respond) {
    auto work = [&settings] { return updater::check_for_update(settings); };
    auto r = co_await run_blocking(work);
    // A failed check returns before touching `pending`, so an update found earlier can still be
    // installed.
    if (!r) {
      spdlog::warn("[updater] check failed: {}", r.error());
      respond(r.take_error());
      co_return;
    }
    std::lock_guard g(shared->m);
    // A check that finds nothing stores an empty value, which also drops an earlier find; the page
    // then gets null.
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
    // The error is only read here, not taken, because the answer at the end still needs it.
    if (!r) spdlog::error("[updater] installation failed: {}", r.error());
    {
      // The flag is cleared on failure as well, or no later installation could start. Only success
      // forgets the update, so after a failure the page can try again without a new check.
      std::lock_guard g(shared->m);
      shared->installing = false;
      if (r) shared->pending.reset();
    }
    respond(r ? Result<json>(json(nullptr)) : Result<json>(r.take_error()));
  }

  // Read at call time: the configuration is built after the plug-ins are registered.
  updater::UpdaterSettings settings() const {
    // Settings given in the environment replace the product's own as a whole; the two are not
    // merged.
    return env_.updater ? *env_.updater : updater_product_settings(env_.context->config);
  }
  PluginEnv env_;
  std::shared_ptr<Shared> shared_;
};

// Opens an address through the desktop if the configuration allows it at all. The argument is
// called "path" but must be a mailto, tel, http or https address, so plain file paths are refused.
// A disabled setting and an unsuitable address give the same error text.
class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "shell"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd != "open") return false;
    auto target = string_arg(args, "path");
    if (!target) return respond(std::move(target).take_error()), true;
    if (!env_.context->config.shell_open ||
        !url_matches_patterns(*target, {"mailto:*", "tel:*", "http://*", "https://*"}))
      return respond(err("Scoped command argument at position 0 was found, but failed regex validation")), true;
    auto st = env_.launch_uri(*target);
    respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
    return true;
  }

 private:
  PluginEnv env_;
};

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "process"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "restart") {
      // Answered before the restart, since a successful restart need not return here.
      respond(json(nullptr));
      if (env_.restart) env_.restart();
      return true;
    }
    if (cmd == "exit") {
      auto code = JsonFields(args).integer("code");
      respond(json(nullptr));
      // Does not return, so the answer has to be given first. A missing or non-integer code ends
      // the process with 0.
      std::exit(code ? static_cast<int>(*code) : 0);
    }
    return false;
  }

 private:
  PluginEnv env_;
};

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "exists") {
      auto p = string_arg(args, "path");
      if (!p) return respond(std::move(p).take_error()), true;
      // With an error code the query does not throw; a path that cannot be examined is reported as
      // not existing.
      std::error_code ec;
      respond(json(std::filesystem::exists(*p, ec)));
      return true;
    }
    if (cmd == "read_text_file") {
      auto p = string_arg(args, "path");
      if (!p) return respond(std::move(p).take_error()), true;
      std::ifstream in(*p, std::ios::binary);
      if (!in) return respond(err("failed to open file " + *p)), true;
      // Reads the whole file into memory, and binary mode keeps its bytes and line ends unchanged.
      respond(json(std::string((std::istreambuf_iterator<char>(in)), {})));
      return true;
    }
    return false;
  }
};

class LogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd != "log") return false;
    auto msg = string_arg(args, "message");
    if (!msg) return respond(std::move(msg).take_error()), true;
    // The message is passed as an argument, not as the format, so braces in it are logged
    // literally.
    spdlog::info("{}", *msg);
    respond(json(nullptr));
    return true;
  }
};

// The switch has no default, so a compiler can warn when a level is added; a value outside the
// enumeration is logged as an error.
spdlog::level::level_enum spdlog_level(diag::Level level) {
  switch (level) {
    case diag::Level::debug:
      return spdlog::level::debug;
    case diag::Level::info:
      return spdlog::level::info;
    case diag::Level::warn:
      return spdlog::level::warn;
    case diag::Level::error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

}  // namespace

// Gives the order for page scripts and for the search by name, where the first match wins.
// `env.context` may still be unfilled here but must already point to its final object.
void register_plugins(PluginHost& host, const PluginEnv& env) {
  host.add(std::make_unique<CorePlugin>(env.context));
  host.add(std::make_unique<OpenerPlugin>(env));
  host.add(std::make_unique<OsPlugin>());
  host.add(std::make_unique<UpdaterPlugin>(env));
  host.add(std::make_unique<ShellPlugin>(env));
  host.add(std::make_unique<ProcessPlugin>(env));
  host.add(std::make_unique<FsPlugin>());
  host.add(std::make_unique<LogPlugin>());
}

void init_logging(const AppPaths& paths, const std::string& file_stem, bool with_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (with_stdout) {
    // The default standard-output target plus one more: every record reaches standard output twice.
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  std::error_code ec;
  // A failure is not reported here, because opening the file below then fails too and is reported
  // there.
  std::filesystem::create_directories(paths.log_dir, ec);
  spdlog::sink_ptr file;
  try {
    file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((paths.log_dir / (file_stem + ".log")).string(),
                                                                  kLogFileMaxBytes, kLogFileBackups);
    sinks.push_back(file);
  } catch (const spdlog::spdlog_ex& e) {
    // `file` stays null and logging goes on with the sinks already in the list, if there are any.
    diag::error("[corvantis-node-ui] log file unavailable: {}", e.what());
  }
  auto logger = std::make_shared<spdlog::logger>("corvantis-node-ui", sinks.begin(), sinks.end());
  // Lets every level through, as spdlog would otherwise start at info and drop debug and trace
  // records.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  // Without a file there is nowhere further to copy diagnostics, so an empty sink is set.
  if (!file) return diag::set_sink({});
  // Diagnostics already went to standard error: they reach the file only, each flushed at once
  // (they are few, and the last ones come just before the process ends).
  auto diag_logger = std::make_shared<spdlog::logger>("corvantis-node-ui", file);
  diag_logger->set_level(spdlog::level::trace);
  diag_logger->flush_on(spdlog::level::trace);
  // The lambda holds the logger by shared pointer, which keeps it and the file sink alive after
  // this function returns. Both loggers write through the same sink, whose own lock keeps their
  // records apart.
  diag::set_sink(
      [diag_logger](diag::Level level, std::string_view text) { diag_logger->log(spdlog_level(level), "{}", text); });
}

// Returns the desktop's error text on failure. GIO allocates the error and the handle frees it, so
// the message is copied into a string before the handle goes.
Status launch_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    GErrorPtr e(raw);
    std::string msg = e ? e->message : "no handler";
    return err("failed to open " + uri + ": " + msg);
  }
  return ok_status();
}

}  // namespace cnui
