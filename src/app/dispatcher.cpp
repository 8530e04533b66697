#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <type_traits>

#include "commands/commands.hpp"
#include "core/node_process.hpp"

namespace cnui {

namespace {

// The plain copy is overwritten once the secret holds the text.
SecretString to_secret(std::string plain) {
  SecretString s(plain);
  wipe_string(plain);
  return s;
}

// An argument of a command's table row: its spec, and in its type the value a body receives.
template <class T>
struct Arg {
  ArgSpec spec;
};
constexpr Arg<std::string> text(std::string_view key) { return {{key, ArgType::Text, false}}; }
constexpr Arg<std::optional<std::string>> text_or_null(std::string_view key) {
  return {{key, ArgType::TextOrNull, false}};
}
constexpr Arg<std::vector<std::string>> texts(std::string_view key) { return {{key, ArgType::Texts, false}}; }
constexpr Arg<SecretString> secret(std::string_view key) { return {{key, ArgType::Text, true}}; }
constexpr Arg<std::optional<SecretString>> secret_or_null(std::string_view key) {
  return {{key, ArgType::TextOrNull, true}};
}

// Reads a call's arguments by key; a failure carries the full argument-error text.
class ArgReader {
 public:
  ArgReader(std::string_view cmd, const json& obj) : cmd_(cmd), fields_(obj) {}

  template <class T>
  Result<T> read(const Arg<T>& arg) const {
    std::string_view key = arg.spec.key;
    if constexpr (std::is_same_v<T, std::string>) {
      return wrap(key, fields_.string(key));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return wrap(key, fields_.optional_string(key));
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return wrap(key, fields_.strings(key));
    } else if constexpr (std::is_same_v<T, SecretString>) {
      return read(text(key)).transform(to_secret);
    } else {
      static_assert(std::is_same_v<T, std::optional<SecretString>>);
      return read(text_or_null(key)).transform([](std::optional<std::string> s) -> std::optional<SecretString> {
        if (!s) return std::nullopt;
        return to_secret(std::move(*s));
      });
    }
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
Task<Reply> with_args(Result<std::tuple<Ts...>> args, F body) {
  if (!args) co_return Reply(args.take_error());
  co_return Reply(co_await std::apply(body, std::move(args).value()));
}

NodeProcessHandle node_state(const AppHandle& app) { return app.state().try_get<NodeProcessState>(); }

enum class Uses { Nothing, NodeState };

// One table row. `body` takes the application handle, then the arguments' values in `args` order.
template <class F, class... Ts>
Command command(std::string_view name, Uses uses, F body, Arg<Ts>... args) {
  Command c{name, {args.spec...}, uses == Uses::NodeState, nullptr, nullptr};
  c.body = [name, body, args...](AppHandle app, const json& a) {
    ArgReader reader(name, a);
    return with_args(all_of(reader.read(args)...),
                     [app = std::move(app), body](Ts... values) { return body(app, std::move(values)...); });
  };
  return c;
}

// A command always answered on the spot; its body, never reached by `dispatch`, answers the same.
Task<Reply> answer_later(std::function<std::optional<Reply>(const AppHandle&)> on_spot, AppHandle app) {
  co_return *on_spot(app);
}
Command on_the_spot(std::string_view name, Reply (*answer)(const AppHandle&)) {
  Command c{name, {}, false, [answer](const AppHandle& app) { return std::optional<Reply>(answer(app)); }, nullptr};
  c.body = [spot = c.on_spot](AppHandle app, const json&) { return answer_later(spot, std::move(app)); };
  return c;
}

std::vector<Command> make_table() {
  namespace c = commands;
  using enum Uses;
  std::vector<Command> t;
  t.push_back(command(
      "start_node", NodeState,
      [](const AppHandle& app, SecretString password) {
        return c::start_node(app, node_state(app), std::move(password));
      },
      secret("password")));
  t.push_back(command("stop_node", NodeState, [](const AppHandle& app) { return c::stop_node(node_state(app)); }));
  t.push_back(command("node_status", NodeState, [](const AppHandle& app) { return c::node_status(node_state(app)); }));
  // The page polls this: with the state free it is a reap without waiting and a probe, answered on
  // the spot rather than after a hand-off to a worker thread and back.
  t.back().on_spot = [](const AppHandle& app) -> std::optional<Reply> {
    if (auto state = node_state(app)) {
      if (auto status = c::try_node_status(state)) return Reply(std::move(*status));
    }
    return std::nullopt;
  };
  // Answered as JSON text written from the log buffer.
  t.push_back(
      command("get_node_logs", NodeState, [](const AppHandle& app) { return c::get_node_logs(node_state(app)); }));
  t.push_back(command(
      "run_command", Nothing,
      [](const AppHandle& app, std::string command, std::vector<std::string> list,
         std::optional<SecretString> password) {
        return c::run_command(app, std::move(command), std::move(list), std::move(password));
      },
      text("command"), texts("args"), secret_or_null("password")));
  t.push_back(command(
      "create_wallet", Nothing,
      [](const AppHandle& app, SecretString password, std::string node_name, std::optional<std::string> model,
         std::optional<std::string> llm_url, std::optional<SecretString> llm_key) {
        return c::create_wallet(app, std::move(password), std::move(node_name), std::move(model), std::move(llm_url),
                                std::move(llm_key));
      },
      secret("password"), text("nodeName"), text_or_null("model"), text_or_null("llmUrl"), secret_or_null("llmKey")));
  t.push_back(command(
      "unlock_wallet", Nothing,
      [](const AppHandle& app, SecretString password) { return c::unlock_wallet(app, std::move(password)); },
      secret("password")));
  t.push_back(command("wallet_exists", Nothing, [](const AppHandle&) { return c::wallet_exists(); }));
  t.push_back(command("fetch_chain_info", Nothing, [](const AppHandle& app) { return c::fetch_chain_info(app); }));
  t.push_back(command("check_capacity", Nothing, [](const AppHandle&) { return c::check_capacity(); }));
  t.push_back(on_the_spot("coordinator_url", [](const AppHandle&) { return Reply(json(c::read_coordinator_url())); }));
  t.push_back(command("check_external_lock", NodeState,
                      [](const AppHandle& app) { return c::check_external_lock(node_state(app)); }));
  t.push_back(command("external_node_info", NodeState,
                      [](const AppHandle& app) { return c::external_node_info(node_state(app)); }));
  t.push_back(command("force_release_lock", Nothing, [](const AppHandle&) { return c::force_release_lock(); }));
  t.push_back(command("get_ui_settings", Nothing, [](const AppHandle&) { return c::get_ui_settings(); }));
  t.push_back(command(
      "set_ui_settings", Nothing,
      [](const AppHandle&, std::string ollama_url, std::optional<std::string> provider, std::optional<std::string> slug,
         std::optional<SecretString> key) {
        return c::set_ui_settings(std::move(ollama_url), std::move(provider), std::move(slug), std::move(key));
      },
      text("ollamaUrl"), text_or_null("llmProvider"), text_or_null("llmModelSlug"), secret_or_null("llmApiKey")));
  t.push_back(
      command("install_corvantis_node", Nothing, [](const AppHandle& app) { return c::install_corvantis_node(app); }));
  t.push_back(
      command("install_python_deps", Nothing, [](const AppHandle& app) { return c::install_python_deps(app); }));
  t.push_back(command("system_info", Nothing, [](const AppHandle&) { return c::system_info(); }));
  t.push_back(command("docking_capabilities", Nothing, [](const AppHandle&) { return c::docking_capabilities(); }));
  return t;
}

// Every key some command reads as a secret.
const std::vector<std::string_view>& secret_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (const Command& cmd : command_table()) {
      for (const ArgSpec& a : cmd.args) {
        if (a.secret && std::find(k.begin(), k.end(), a.key) == k.end()) k.push_back(a.key);
      }
    }
    return k;
  }();
  return keys;
}

// Pass phrases and keys in the call's own copy of the arguments are overwritten once read.
void wipe_secrets(json& args) {
  if (!args.is_object()) return;
  for (std::string_view k : secret_keys()) {
    auto it = args.find(k);
    if (it != args.end() && it->is_string()) wipe_string(it->get_ref<std::string&>());
  }
}

// Parameters, not lambda captures: a coroutine's captures die with the lambda object.
Task<void> run_call(AppHandle app, const Command* cmd, json args, Responder respond) {
  std::optional<Reply> reply;
  try {
    reply.emplace(co_await cmd->body(app, args));
  } catch (const std::exception& e) {
    reply.emplace(err(e.what()));
  }
  wipe_secrets(args);
  respond(std::move(*reply));
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = make_table();
  return table;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Command& cmd : command_table()) n.push_back(cmd.name);
    return n;
  }();
  return names;
}

bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond) {
  const Command* cmd = nullptr;
  for (const Command& c : command_table()) {
    if (c.name == name) {
      cmd = &c;
      break;
    }
  }
  if (!cmd) return false;
  auto counters = app.state().try_get<DispatchCounters>();
  // A call on the node state is answered on the spot only when no earlier one is still out on the
  // workers, so it never overtakes one; without the counts, never.
  bool may_answer_here = !cmd->uses_node_state || (counters && counters->state_calls.load() == 0);
  if (cmd->on_spot && may_answer_here) {
    if (auto reply = cmd->on_spot(app)) {
      respond(std::move(*reply));
      return true;
    }
  }
  if (counters) {
    counters->pool_hops.fetch_add(1, std::memory_order_relaxed);
    if (cmd->uses_node_state) {
      counters->state_calls.fetch_add(1);
      // The body has ended and let go of the lock by the time its answer is given.
      respond = [counters, inner = std::move(respond)](Reply r) {
        counters->state_calls.fetch_sub(1);
        inner(std::move(r));
      };
    }
  }
  Runtime::get().start_detached(run_call(app, cmd, std::move(args), std::move(respond)));
  return true;
}

std::uint64_t pool_hops(const AppHandle& app) {
  auto counters = app.state().try_get<DispatchCounters>();
  return counters ? counters->pool_hops.load(std::memory_order_relaxed) : 0;
}

}  // namespace cnui
