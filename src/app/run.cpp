#include "app/run.hpp"

#include <malloc.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "support/diag.hpp"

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
    diag::error("unable to create thread with 8MiB stack: {}", std::strerror(rc));
    std::abort();
  }
  pthread_join(th, nullptr);
  if (!job.result) {
    diag::error("failed to create the generated application context: {}", job.failure);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

void tune_allocator() {
  // A fixed threshold: glibc would otherwise raise it to the size of each large block freed, and
  // every worker's arena then keeps its own copy of the last big answer (a full log answer is
  // some 20 MB, and any of the runtime's workers may build it).
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

Core make_core(PluginEnv env) {
  tune_allocator();
  // Pinned before anything can be installed over it.
  (void)updater::running_executable();
  Core core;
  core.state = std::make_shared<NodeProcessState>();
  core.registry = std::make_shared<StateRegistry>();
  core.context = std::make_shared<AppContext>();
  env.context = core.context.get();
  core.plugins = std::make_unique<PluginHost>(core.context.get());
  register_plugins(*core.plugins, env);
  core.registry->manage<NodeProcessState>(core.state);
  core.counters = std::make_shared<DispatchCounters>();
  core.registry->manage<DispatchCounters>(core.counters);
  *core.context = build_context_on_startup_thread();
  return core;
}

void AppCalls::call_plugin(std::string_view name, const json& args, Responder respond) {
  plugins_.handle(name, args, CallOrigin{"main", true}, std::move(respond));
}

bool AppCalls::call_command(std::string_view name, json args, Responder respond) {
  return dispatch(app_, name, std::move(args), std::move(respond));
}

void exit_hook(StateRegistry& registry, RunEvent event) {
  if (event != RunEvent::ExitRequested && event != RunEvent::Exit) return;
  if (auto state = registry.try_get<NodeProcessState>()) commands::reap_on_exit(state);
}

void restart_into(StateRegistry& registry, const std::filesystem::path& target) {
  exit_hook(registry, RunEvent::ExitRequested);
  exit_hook(registry, RunEvent::Exit);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> parts;
  for (std::size_t p = 0; p < all.size();) {
    std::size_t e = all.find('\0', p);
    if (e == std::string::npos) e = all.size();
    parts.push_back(all.substr(p, e - p));
    p = e + 1;
  }
  std::vector<char*> argv;
  for (auto& x : parts) argv.push_back(x.data());
  argv.push_back(nullptr);
  if (auto logger = spdlog::default_logger()) logger->flush();
  // After an update the new program lies at the target; the running image is the replaced file.
  if (!target.empty()) {
    ::execv(target.c_str(), argv.data());
    diag::error(diag::kApp, "restart into {} failed: {}", target.string(), std::strerror(errno));
  }
  ::execv("/proc/self/exe", argv.data());
  diag::error(diag::kApp, "restart failed: {}", std::strerror(errno));
  std::_Exit(1);
}

}  // namespace cnui
