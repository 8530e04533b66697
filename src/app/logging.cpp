#include "app/logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>

namespace cnui {

void init_logging(const AppPaths& paths, const std::string& file_stem, bool with_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (with_stdout) {
    // The default standard-output target plus one more: every record reaches standard output twice.
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  std::error_code ec;
  std::filesystem::create_directories(paths.log_dir, ec);
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (paths.log_dir / (file_stem + ".log")).string(), 40 * 1024, 1));
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "[corvantis-node-ui] log file unavailable: %s\n", e.what());
  }
  auto logger = std::make_shared<spdlog::logger>("corvantis-node-ui", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

}  // namespace cnui
