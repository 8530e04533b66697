// Headless bridge for tests: the application's dispatcher, state, plug-ins and events without a
// window. One JSON request per line on standard input, {"id": N, "cmd": NAME, "args": {...}};
// one JSON line per answer, {"id": N, "ok": RESULT} or {"id": N, "error": TEXT}, and one per
// event, {"event": NAME, "payload": PAYLOAD}. Requests are dispatched as they arrive. At the end
// of input it waits for the calls in flight, runs the exit hook and ends.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/run.hpp"

namespace {

std::mutex g_out;

void write_line(const cnui::json& j) {
  std::string line = j.dump(-1, ' ', false, cnui::json::error_handler_t::replace);
  std::lock_guard g(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// {"id": ID, "ok": ...} or {"id": ID, "error": ...}, the answer written in pieces as it comes.
void write_answer(const cnui::json& id, const cnui::Reply& reply) {
  std::string head = "{\"id\":" + id.dump(-1, ' ', false, cnui::json::error_handler_t::replace) + ",";
  std::lock_guard g(g_out);
  std::fwrite(head.data(), 1, head.size(), stdout);
  reply.write_member([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

class LineEvents : public cnui::EventSink {
 public:
  void emit(const std::string& event, const cnui::json& payload) override {
    write_line({{"event", event}, {"payload", payload}});
  }
};

struct InFlight {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void add() { std::lock_guard g(m); ++count; }
  void done() {
    std::lock_guard g(m);
    if (--count == 0) cv.notify_all();
  }
  void wait_idle() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return count == 0; });
  }
};

}  // namespace

int main() {
  using namespace cnui;
  PluginEnv env;
  env.launch_uri = [](const std::string& uri) -> Status {
    std::fprintf(stderr, "[corvantis_bridge] open %s\n", uri.c_str());
    return ok_status();
  };
  Core core = make_core(env);
  const AppContext& ctx = *core.context;
  AppPaths paths = AppPaths::for_identifier(ctx.config.identifier);
  // Standard output carries protocol lines only: no standard-output log targets here.
  init_logging(paths, ctx.config.package_name, /*with_stdout=*/false);
  AppHandle app(std::make_shared<LineEvents>(), paths, core.registry);
  InFlight inflight;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_json_strict(line);
    wipe_string(line);
    if (!parsed) {
      write_line({{"id", nullptr}, {"error", "invalid request: " + parsed.error()}});
      continue;
    }
    json req = std::move(parsed).value();
    json id = req.is_object() && req.contains("id") ? req["id"] : json(nullptr);
    auto cmd = JsonFields(req).string("cmd");
    if (!cmd) {
      write_line({{"id", id}, {"error", "invalid request: " + cmd.error()}});
      continue;
    }
    json args = req.contains("args") ? std::move(req["args"]) : json::object();
    inflight.add();
    Responder respond = [id, &inflight](Reply r) {
      write_answer(id, r);
      inflight.done();
    };
    if (PluginHost::is_plugin_command(*cmd)) {
      core.plugins->handle(*cmd, args, CallOrigin{"main", true}, std::move(respond));
    } else if (!dispatch(app, *cmd, std::move(args), respond)) {
      respond(err(command_not_found(*cmd)));
    }
  }
  inflight.wait_idle();
  exit_hook(*core.registry, RunEvent::ExitRequested);
  exit_hook(*core.registry, RunEvent::Exit);
  std::fflush(stdout);
  std::_Exit(0);  // worker threads may still be parked in the runtime
}
