#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "commands/commands.hpp"

namespace cnui {

namespace {
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
  std::function<AppContext()> build;
  std::optional<AppContext> result;
  std::string failure;
};

void* startup_main(void* p) {
  auto* job = static_cast<StartupJob*>(p);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}
}  // namespace

AppContext build_context_on_startup_thread(std::function<AppContext()> build) {
  StartupJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t th;
  int rc = pthread_create(&th, &attr, startup_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::abort();
  }
  pthread_join(th, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

Core make_core(PluginEnv env) {
  Core core;
  core.state = std::make_shared<NodeProcessState>();
  core.registry = std::make_shared<StateRegistry>();
  core.context = std::make_shared<AppContext>();
  env.context = core.context.get();
  core.plugins = std::make_unique<PluginHost>(core.context.get());
  register_plugins(*core.plugins, env);
  core.registry->manage<NodeProcessState>(core.state);
  *core.context = build_context_on_startup_thread();
  return core;
}

void exit_hook(StateRegistry& registry, RunEvent event) {
  if (event != RunEvent::ExitRequested && event != RunEvent::Exit) return;
  if (auto state = registry.try_get<NodeProcessState>()) commands::reap_on_exit(state);
}

}  // namespace cnui
