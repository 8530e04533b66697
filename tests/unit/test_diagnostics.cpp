/*
 * Checks where diagnostics go: to standard error as plain text, and to the log file with a level
 * once logging is set up. The sink and the default logger are shared by the whole process, so each
 * test first creates a guard that puts them back on leaving, even after a failed assertion.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "app/logging.hpp"
#include "support/diag.hpp"
#include "test_env.hpp"

namespace {

// Puts the process's logging back as it was, whatever a test plugged in.
class LoggingRestore {
 public:
  // Must be built before init_logging, or the logger saved would be the test's own.
  LoggingRestore() : saved_(spdlog::default_logger()) {}
  ~LoggingRestore() {
    cnui::diag::set_sink({});
    spdlog::set_default_logger(saved_);
  }
  // A copy would run the restoring destructor a second time.
  LoggingRestore(const LoggingRestore&) = delete;
  LoggingRestore& operator=(const LoggingRestore&) = delete;

 private:
  std::shared_ptr<spdlog::logger> saved_;
};

std::string log_text(const cnui::test::TempHome& t) {
  // The directory and file name must match the paths and the name given to init_logging.
  return cnui::test::read_file(t.root() / "state" / "logs" / "corvantis-node-ui.log");
}

}  // namespace

TEST(Diagnostics, ReachStandardErrorAndTheLogFileWithTheirLevel) {
  LoggingRestore restore;
  cnui::test::TempHome t;
  cnui::AppPaths paths{t.root() / "data", t.root() / "state" / "logs"};
  cnui::init_logging(paths, "corvantis-node-ui", /*with_stdout=*/false);

  // The braces in the debug text must come through unchanged, which shows that write does not
  // treat its text as a format string.
  struct Case {
    cnui::diag::Level level;
    std::string text, tag;
  } cases[] = {
      {cnui::diag::Level::error, "[corvantis-node-ui] restart failed: No such file or directory", "[error]"},
      {cnui::diag::Level::warn, "[install] freshness check failed: offline; keeping existing CLI", "[warning]"},
      {cnui::diag::Level::info, "[corvantis-node-ui] released lock at /tmp/x/node.lock", "[info]"},
      {cnui::diag::Level::debug, "[corvantis-node-ui] debug detail {not a format}", "[debug]"},
  };
  for (const auto& c : cases) {
    // Capturing anew for each case allows an exact comparison, which also shows that standard
    // error gets no level tag.
    testing::internal::CaptureStderr();
    cnui::diag::write(c.level, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text + "\n");
    // Read at once: a diagnostic may be the last thing the process does.
    std::string log = log_text(t);
    auto at = log.find(c.text);
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out what stands before the text on its own line, so a tag from an earlier case cannot
    // match. With a newline at 9 and the text at 50, head is the 40 characters from 10; without a
    // newline it starts at 0.
    auto line_start = log.rfind('\n', at);
    std::string head = log.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                  at - (line_start == std::string::npos ? 0 : line_start + 1));
    EXPECT_NE(head.find(c.tag), std::string::npos) << head;
  }
}

TEST(Diagnostics, FormatArgumentsAndGoToStandardErrorOnlyWithoutASink) {
  LoggingRestore restore;
  cnui::diag::set_sink({});
  testing::internal::CaptureStderr();
  cnui::diag::warn("[corvantis-node-ui] reap_on_exit: pid={} exited {}", 42u, "cleanly");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[corvantis-node-ui] reap_on_exit: pid=42 exited cleanly\n");

  std::string seen;
  // The sink writes to a local string through a reference, so it must not be called after this
  // test; the guard removes it.
  cnui::diag::set_sink([&seen](cnui::diag::Level level, std::string_view text) {
    seen = (level == cnui::diag::Level::error ? "E " : "? ") + std::string(text);
  });
  // Captured only to keep the message out of the test output; the check is on what the sink
  // received.
  testing::internal::CaptureStderr();
  cnui::diag::error("[install] libsodium failed to initialise");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, "E [install] libsodium failed to initialise");
}
