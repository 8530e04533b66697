#include "app/logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "support/diag.hpp"

namespace cnui {

namespace {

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

void init_logging(const AppPaths& paths, const std::string& file_stem, bool with_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (with_stdout) {
    // The default standard-output target plus one more: every record reaches standard output twice.
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  std::error_code ec;
  std::filesystem::create_directories(paths.log_dir, ec);
  spdlog::sink_ptr file;
  try {
    file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((paths.log_dir / (file_stem + ".log")).string(),
                                                                  kLogFileMaxBytes, kLogFileBackups);
    sinks.push_back(file);
  } catch (const spdlog::spdlog_ex& e) {
    diag::error(diag::kApp, "log file unavailable: {}", e.what());
  }
  auto logger = std::make_shared<spdlog::logger>("corvantis-node-ui", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  if (!file) return diag::set_sink({});
  // Diagnostics already went to standard error: they reach the file only, each flushed at once
  // (they are few, and the last ones come just before the process ends).
  auto diag_logger = std::make_shared<spdlog::logger>("corvantis-node-ui", file);
  diag_logger->set_level(spdlog::level::trace);
  diag_logger->flush_on(spdlog::level::trace);
  diag::set_sink(
      [diag_logger](diag::Level level, std::string_view text) { diag_logger->log(spdlog_level(level), "{}", text); });
}

}  // namespace cnui
