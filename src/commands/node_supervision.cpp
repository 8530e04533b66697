/*
 * Hands a passphrase to a child over its standard input, and signals a process or a process group
 * by id. System failures come back as error texts; the bool variant of the writer reduces that to
 * success or failure.
 */
#include "commands/node_supervision.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cnui::commands {

// Both parameters are taken by value, so pipe and passphrase live in the coroutine's frame for as
// long as the writes refer to them. An empty passphrase still sends the newline.
Task<Status> write_password_to_stdin_status(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass) {
  if (!stdin_pipe) co_return err("failed to write passphrase to child stdin: no standard input handle");
  boost::system::error_code ec;
  Status result = ok_status();
  if (!pass.empty()) {
    co_await asio::async_write(*stdin_pipe, asio::buffer(pass.view().data(), pass.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) result = err("failed to write passphrase to child stdin: " + ec.message());
  }
  if (result.ok()) {
    static const char nl = '\n';
    co_await asio::async_write(*stdin_pipe, asio::buffer(&nl, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) result = err("failed to write passphrase newline: " + ec.message());
  }
  boost::system::error_code ignored;
  // Closing gives the child end of file after its one line. Pipe and passphrase are disposed of
  // whether the writes succeeded or not.
  stdin_pipe->close(ignored);
  pass.wipe();
  co_return result;
}

Task<bool> write_password_to_stdin(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass) {
  auto r = co_await write_password_to_stdin_status(std::move(stdin_pipe), std::move(pass));
  co_return r.ok();
}

Status kill_process_group(std::int32_t pgid, int sig) {
  if (pgid == 0) return err("refusing to signal process group 0 (our own group)");
  if (pgid < 0) return err("refusing to signal process group " + std::to_string(pgid));
  if (::killpg(pgid, sig) != 0) return err(std::strerror(errno));
  return ok_status();
}

Status send_signal(std::int32_t pid, int sig) {
  // 0 and negative ids would reach our own group or every process we may signal.
  if (pid <= 0) return err("refusing to signal pid " + std::to_string(pid));
  if (::kill(pid, sig) != 0) return err(std::strerror(errno));
  return ok_status();
}

}  // namespace cnui::commands
