#include "app/dispatcher.hpp"

#include <fmt/format.h>
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "commands/commands.hpp"
#include "core/node_process.hpp"

namespace cnui {

namespace {

std::atomic<std::uint64_t> g_pool_hops{0};
// Calls on the node state handed to the workers and not yet answered.
std::atomic<int> g_state_calls{0};

bool uses_node_state(std::string_view name) {
  for (std::string_view n :
       {"start_node", "stop_node", "node_status", "get_node_logs", "check_external_lock", "external_node_info"}) {
    if (n == name) return true;
  }
  return false;
}

// The plain copy is overwritten once the secret holds the text.
SecretString to_secret(std::string plain) {
  SecretString s(plain);
  wipe_string(plain);
  return s;
}

// Reads a call's arguments by key; a failure carries the full argument-error text.
class Args {
 public:
  Args(std::string_view cmd, const json& obj) : cmd_(cmd), fields_(obj) {}

  Result<std::string> text(std::string_view key) const { return wrap(key, fields_.string(key)); }
  Result<std::optional<std::string>> text_or_null(std::string_view key) const {
    return wrap(key, fields_.optional_string(key));
  }
  Result<std::vector<std::string>> texts(std::string_view key) const { return wrap(key, fields_.strings(key)); }
  Result<SecretString> secret(std::string_view key) const { return text(key).transform(to_secret); }
  Result<std::optional<SecretString>> secret_or_null(std::string_view key) const {
    return text_or_null(key).transform([](std::optional<std::string> s) -> std::optional<SecretString> {
      if (!s) return std::nullopt;
      return to_secret(std::move(*s));
    });
  }

 private:
  template <class T>
  Result<T> wrap(std::string_view key, Result<T> r) const {
    if (r) return r;
    std::string reason = fields_.find(key) ? r.error() : fmt::format("command {} missing required key {}", cmd_, key);
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, reason), ErrorKind::Refused);
  }
  std::string_view cmd_;
  JsonFields fields_;
};

// Runs a body with the call's arguments once all are read; otherwise answers with the first
// argument, in table order, that could not be read.
template <class... Ts, class F>
Task<Result<json>> with_args(Result<std::tuple<Ts...>> args, F body) {
  if (!args) co_return args.take_error();
  co_return co_await std::apply(body, std::move(args).value());
}

using Body = std::function<Task<Result<json>>(AppHandle, const json&)>;

NodeProcessHandle node_state(const AppHandle& app) { return app.state().try_get<NodeProcessState>(); }

const std::vector<std::pair<std::string_view, Body>>& table() {
  namespace c = commands;
  static const std::vector<std::pair<std::string_view, Body>> t = {
      {"start_node",
       [](AppHandle app, const json& a) {
         Args args("start_node", a);
         return with_args(all_of(args.secret("password")), [app](SecretString password) {
           return c::start_node(app, node_state(app), std::move(password));
         });
       }},
      {"stop_node", [](AppHandle app, const json&) { return c::stop_node(node_state(app)); }},
      {"node_status", [](AppHandle app, const json&) { return c::node_status(node_state(app)); }},
      {"get_node_logs", nullptr},  // answered as JSON text written from the log buffer
      {"run_command",
       [](AppHandle app, const json& a) {
         Args args("run_command", a);
         return with_args(
             all_of(args.text("command"), args.texts("args"), args.secret_or_null("password")),
             [app](std::string command, std::vector<std::string> list, std::optional<SecretString> password) {
               return c::run_command(app, std::move(command), std::move(list), std::move(password));
             });
       }},
      {"create_wallet",
       [](AppHandle app, const json& a) {
         Args args("create_wallet", a);
         return with_args(all_of(args.secret("password"), args.text("nodeName"), args.text_or_null("model"),
                                 args.text_or_null("llmUrl"), args.secret_or_null("llmKey")),
                          [app](SecretString password, std::string node_name, std::optional<std::string> model,
                                std::optional<std::string> llm_url, std::optional<SecretString> llm_key) {
                            return c::create_wallet(app, std::move(password), std::move(node_name), std::move(model),
                                                    std::move(llm_url), std::move(llm_key));
                          });
       }},
      {"unlock_wallet",
       [](AppHandle app, const json& a) {
         Args args("unlock_wallet", a);
         return with_args(all_of(args.secret("password")),
                          [app](SecretString password) { return c::unlock_wallet(app, std::move(password)); });
       }},
      {"wallet_exists", [](AppHandle, const json&) { return c::wallet_exists(); }},
      {"fetch_chain_info", [](AppHandle app, const json&) { return c::fetch_chain_info(app); }},
      {"check_capacity", [](AppHandle, const json&) { return c::check_capacity(); }},
      {"coordinator_url", nullptr},  // answered on the spot
      {"check_external_lock", [](AppHandle app, const json&) { return c::check_external_lock(node_state(app)); }},
      {"external_node_info", [](AppHandle app, const json&) { return c::external_node_info(node_state(app)); }},
      {"force_release_lock", [](AppHandle, const json&) { return c::force_release_lock(); }},
      {"get_ui_settings", [](AppHandle, const json&) { return c::get_ui_settings(); }},
      {"set_ui_settings",
       [](AppHandle, const json& a) {
         Args args("set_ui_settings", a);
         return with_args(all_of(args.text("ollamaUrl"), args.text_or_null("llmProvider"),
                                 args.text_or_null("llmModelSlug"), args.secret_or_null("llmApiKey")),
                          [](std::string ollama_url, std::optional<std::string> provider,
                             std::optional<std::string> slug, std::optional<SecretString> key) {
                            return c::set_ui_settings(std::move(ollama_url), std::move(provider), std::move(slug),
                                                      std::move(key));
                          });
       }},
      {"install_corvantis_node", [](AppHandle app, const json&) { return c::install_corvantis_node(app); }},
      {"install_python_deps", [](AppHandle app, const json&) { return c::install_python_deps(app); }},
      {"system_info", [](AppHandle, const json&) { return c::system_info(); }},
      {"docking_capabilities", [](AppHandle, const json&) { return c::docking_capabilities(); }},
  };
  return t;
}

// Pass phrases and keys in the call's own copy of the arguments are overwritten once read.
void wipe_secrets(json& args) {
  if (!args.is_object()) return;
  for (const char* k : {"password", "llmKey", "llmApiKey"}) {
    auto it = args.find(k);
    if (it != args.end() && it->is_string()) wipe_string(it->get_ref<std::string&>());
  }
}

// Parameters, not lambda captures: a coroutine's captures die with the lambda object.
Task<void> run_call(AppHandle app, const Body* body, json args, Responder respond) {
  Result<json> r = err("command failed");
  try {
    r = co_await (*body)(app, args);
  } catch (const std::exception& e) {
    r = err(e.what());
  }
  wipe_secrets(args);
  respond(std::move(r));
}

Task<void> run_logs_call(NodeProcessHandle state, Responder respond) {
  std::optional<Reply> reply;
  try {
    reply.emplace(co_await commands::get_node_logs(std::move(state)));
  } catch (const std::exception& e) {
    reply.emplace(err(e.what()));
  }
  respond(std::move(*reply));
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& [name, _] : table()) n.push_back(name);
    return n;
  }();
  return names;
}

bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond) {
  const Body* body = nullptr;
  bool found = false;
  for (const auto& [n, b] : table()) {
    if (n == name) {
      body = &b;
      found = true;
      break;
    }
  }
  if (!found) return false;
  if (name == "coordinator_url") {
    respond(json(commands::read_coordinator_url()));
    return true;
  }
  if (name == "node_status" && g_state_calls.load() == 0) {
    // The page polls this: with the state free it is a reap without waiting and a probe, answered
    // here rather than after a hand-off to a worker thread and back. Only when no earlier call on
    // the state is still out on the workers, so it never overtakes one.
    if (auto state = node_state(app)) {
      if (auto status = commands::try_node_status(state)) {
        respond(std::move(*status));
        return true;
      }
    }
  }
  g_pool_hops.fetch_add(1, std::memory_order_relaxed);
  if (uses_node_state(name)) {
    g_state_calls.fetch_add(1);
    // The body has ended and let go of the lock by the time its answer is given.
    respond = [inner = std::move(respond)](Reply r) {
      g_state_calls.fetch_sub(1);
      inner(std::move(r));
    };
  }
  if (name == "get_node_logs") {
    Runtime::get().start_detached(run_logs_call(node_state(app), std::move(respond)));
    return true;
  }
  Runtime::get().start_detached(run_call(app, body, std::move(args), std::move(respond)));
  return true;
}

std::uint64_t pool_hops() { return g_pool_hops.load(std::memory_order_relaxed); }

}  // namespace cnui
