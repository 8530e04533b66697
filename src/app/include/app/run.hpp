#pragma once
// Start-up: the one place that wires the application, the same for the window and the headless bridge.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_config.hpp"
#include "app/dispatcher.hpp"
#include "app/page_call.hpp"
#include "app/plugins.hpp"
#include "core/app_handle.hpp"
#include "core/node_process.hpp"

namespace cnui {

enum class RunEvent { Ready, ExitRequested, Exit };

struct Core {
  NodeProcessHandle state;
  std::shared_ptr<StateRegistry> registry;
  std::shared_ptr<AppContext> context;  // filled by the start-up thread
  std::shared_ptr<DispatchCounters> counters;
  std::unique_ptr<PluginHost> plugins;
};

// Where both front ends send the page's calls (through `route_page_call`): the plug-ins behind the
// capability check, as called by the one window's embedded page, and the dispatcher's commands.
class AppCalls final : public PageCallTargets {
 public:
  AppCalls(PluginHost& plugins, AppHandle app) : plugins_(plugins), app_(std::move(app)) {}
  void call_plugin(std::string_view name, const json& args, Responder respond) override;
  bool call_command(std::string_view name, json args, Responder respond) override;

 private:
  PluginHost& plugins_;
  AppHandle app_;
};

// Large blocks are mapped on their own and handed back to the system when freed, whichever
// thread's malloc arena they came from (called by `make_core`).
void tune_allocator();

// Creates the state and the dispatcher's counts, registers the plug-ins (in their fixed order) and
// both, and builds the configuration on the start-up thread.
Core make_core(PluginEnv env);

// The only run-event callback: reaps the node on exit-requested and on exit; never vetoes.
void exit_hook(StateRegistry& registry, RunEvent event);

// The process plug-in's restart: runs the exit hook as a quit does (exit requested, then exit), then
// executes `target` in place of this process with the same arguments. Should that fail, the running
// image is executed again, so the application comes back either way.
[[noreturn]] void restart_into(StateRegistry& registry, const std::filesystem::path& target);

// Builds the configuration on a thread with an 8 MiB stack and waits for it. A thread that cannot
// be created is fatal; one that fails ends the process with status 101.
AppContext build_context_on_startup_thread(std::function<AppContext()> build = build_application_context);

}  // namespace cnui
