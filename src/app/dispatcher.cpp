#include "app/dispatcher.hpp"

#include <fmt/format.h>
#include <unordered_map>

#include "core/node_process.hpp"
#include "commands/commands.hpp"

namespace cnui {

namespace {

// Reads a call's arguments by key; a failure carries the full argument-error text.
class Args {
 public:
  Args(std::string_view cmd, const json& obj) : cmd_(cmd), fields_(obj), obj_(obj) {}

  Result<std::string> text(std::string_view key) const { return wrap(key, fields_.string(key)); }
  Result<std::optional<std::string>> text_or_null(std::string_view key) const {
    return wrap(key, fields_.optional_string(key));
  }
  Result<std::vector<std::string>> texts(std::string_view key) const { return wrap(key, fields_.strings(key)); }
  Result<SecretString> secret(std::string_view key) const {
    auto r = text(key);
    if (!r) return std::move(r).take_error();
    SecretString s(*r);
    wipe_string(*r);
    return s;
  }
  Result<std::optional<SecretString>> secret_or_null(std::string_view key) const {
    auto r = text_or_null(key);
    if (!r) return std::move(r).take_error();
    if (!*r) return std::optional<SecretString>{};
    SecretString s(**r);
    wipe_string(**r);
    return std::optional<SecretString>{std::move(s)};
  }

 private:
  template <class T>
  Result<T> wrap(std::string_view key, Result<T> r) const {
    if (r) return r;
    std::string reason = fields_.find(key) ? r.error() : fmt::format("command {} missing required key {}", cmd_, key);
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, reason));
  }
  std::string_view cmd_;
  JsonFields fields_;
  const json& obj_;
};

#define TRY_ARG(var, expr)                            \
  auto var##_r = (expr);                              \
  if (!var##_r) co_return std::move(var##_r).take_error(); \
  auto var = std::move(var##_r).value()

using Body = std::function<Task<Result<json>>(AppHandle, const json&)>;

NodeProcessHandle node_state(const AppHandle& app) { return app.state().try_get<NodeProcessState>(); }

const std::vector<std::pair<std::string_view, Body>>& table() {
  namespace c = commands;
  static const std::vector<std::pair<std::string_view, Body>> t = {
      {"start_node",
       [](AppHandle app, const json& a) -> Task<Result<json>> {
         Args args("start_node", a);
         TRY_ARG(password, args.secret("password"));
         co_return co_await c::start_node(app, node_state(app), std::move(password));
       }},
      {"stop_node", [](AppHandle app, const json&) { return c::stop_node(node_state(app)); }},
      {"node_status", [](AppHandle app, const json&) { return c::node_status(node_state(app)); }},
      {"get_node_logs", nullptr},  // answered as JSON text written from the log buffer
      {"run_command",
       [](AppHandle app, const json& a) -> Task<Result<json>> {
         Args args("run_command", a);
         TRY_ARG(command, args.text("command"));
         TRY_ARG(list, args.texts("args"));
         TRY_ARG(password, args.secret_or_null("password"));
         co_return co_await c::run_command(app, std::move(command), std::move(list), std::move(password));
       }},
      {"create_wallet",
       [](AppHandle app, const json& a) -> Task<Result<json>> {
         Args args("create_wallet", a);
         TRY_ARG(password, args.secret("password"));
         TRY_ARG(node_name, args.text("nodeName"));
         TRY_ARG(model, args.text_or_null("model"));
         TRY_ARG(llm_url, args.text_or_null("llmUrl"));
         TRY_ARG(llm_key, args.secret_or_null("llmKey"));
         co_return co_await c::create_wallet(app, std::move(password), std::move(node_name), std::move(model),
                                             std::move(llm_url), std::move(llm_key));
       }},
      {"unlock_wallet",
       [](AppHandle app, const json& a) -> Task<Result<json>> {
         Args args("unlock_wallet", a);
         TRY_ARG(password, args.secret("password"));
         co_return co_await c::unlock_wallet(app, std::move(password));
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
       [](AppHandle, const json& a) -> Task<Result<json>> {
         Args args("set_ui_settings", a);
         TRY_ARG(ollama_url, args.text("ollamaUrl"));
         TRY_ARG(provider, args.text_or_null("llmProvider"));
         TRY_ARG(slug, args.text_or_null("llmModelSlug"));
         TRY_ARG(key, args.secret_or_null("llmApiKey"));
         co_return co_await c::set_ui_settings(std::move(ollama_url), std::move(provider), std::move(slug),
                                               std::move(key));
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

Reply::Reply(Result<json> r) : v_(std::in_place_index<2>, Error{}) {
  if (r) v_.emplace<0>(std::move(r).value());
  else v_.emplace<2>(r.take_error());
}

void Reply::json_dump_to(std::string& out, const json& v) {
  out += v.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& [name, _] : table()) n.push_back(name);
    return n;
  }();
  return names;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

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
  if (name == "get_node_logs") {
    Runtime::get().spawn(run_logs_call(node_state(app), std::move(respond)));
    return true;
  }
  Runtime::get().spawn(run_call(app, body, std::move(args), std::move(respond)));
  return true;
}

}  // namespace cnui
