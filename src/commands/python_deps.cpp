#include "commands/python_deps.hpp"

#include <exception>

#include "commands/cli_command_builder.hpp"
#include "commands/commands.hpp"
#include "commands/freshness.hpp"
#include "core/events.hpp"
#include "core/log_lines.hpp"
#include "support/diag.hpp"
#include "support/line_reader.hpp"
#include "support/process.hpp"

namespace cnui::commands {

namespace {

AsyncMutex& python_install_lock() {
  static AsyncMutex PYTHON_INSTALL_LOCK;
  return PYTHON_INSTALL_LOCK;
}

void relay_log(const AppHandle& app, std::string_view level, std::string message) {
  app.emit_json(events::kNodeLog, log_line_json(LogLine{log_timestamp(), std::string(level), std::move(message)}));
}

void on_stdout_line(const AppHandle& app, std::string line) {
  if (line.size() >= kInstallProgressMarker.size() && line.starts_with(kInstallProgressMarker)) {
    std::string_view rest = std::string_view(line).substr(kInstallProgressMarker.size());
    auto parsed = parse_python_install_progress(rest);
    if (parsed) {
      app.emit(events::kPythonInstallProgress, to_json(*parsed));
    } else {
      diag::warn("[install_python_deps] failed to parse progress line: {} ({})", parsed.error(), rest);
    }
    return;
  }
  relay_log(app, "info", std::move(line));
}

enum class Stream { Out, Err };

// Reads one stream to its very end: the child blocks once a pipe fills, and nothing else bounds
// its run. A line that is not valid UTF-8 is relayed with the bad bytes replaced; a line is held up
// to the reader's bound, the rest of it dropped.
Task<void> relay_stream(AppHandle app, std::unique_ptr<Child::Pipe> pipe, Stream stream) {
  if (!pipe) co_return;
  LineReader lines(std::move(pipe));
  while (co_await lines.fill()) {
    while (auto line = lines.take_line()) {
      if (stream == Stream::Out) on_stdout_line(app, std::string(line->text));
      else relay_log(app, "warn", std::string(line->text));
    }
  }
}

}  // namespace

Result<PythonInstallProgress> parse_python_install_progress(std::string_view text) {
  return parse_record_strict<PythonInstallProgress>(text);
}

Answer install_python_deps(AppHandle app) {
  AsyncLock held = co_await python_install_lock().lock();

  // The builder may run `npm root -g` while looking for the package.
  auto build = [app] { return build_node_command(app, {"install-deps"}); };
  auto built = co_await run_blocking(build);
  if (!built) co_return built.take_error();
  SpawnOptions opts = std::move(*built);
  opts.env_set["CI"] = "1";
  // Never the application's own input: in the headless bridge that is the request stream, and a
  // terminal must not be read by an installer that runs unattended.
  opts.in = Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  opts.new_process_group = false;

  auto spawned = spawn(opts);
  if (!spawned) co_return err("Failed to spawn install-deps process: " + spawned.error());
  ChildPtr child = std::move(*spawned);
  Runtime::get().start_detached(relay_stream(app, child->take_stdout(), Stream::Out));
  Runtime::get().start_detached(relay_stream(app, child->take_stderr(), Stream::Err));

  ExitStatus status;
  try {
    status = co_await child->wait();
  } catch (const std::exception& e) {
    co_return err(std::string("install-deps process failed: ") + e.what());
  }

  if (status.success()) {
    app.emit(events::kPythonInstallProgress,
             to_json(PythonInstallProgress{"complete", "done", "Python deps install finished"}));
    co_return json("install-deps completed successfully");
  }
  std::string text = "install-deps exited with code " + std::to_string(status.code ? *status.code : -1);
  app.emit(events::kPythonInstallProgress, to_json(PythonInstallProgress{"complete", "error", text}));
  co_return err(std::move(text));
}

}  // namespace cnui::commands
