/*
 * Runs one of a fixed set of node CLI commands and hands its result back as JSON. run_command
 * first has validate_command_args match the command name and its arguments, so nothing is built or
 * started for a refused call. The command line then comes from build_in_pool, and run_single_child
 * starts it under the time limit picked by timeout_for. Arguments and output can hold secrets, so
 * those strings are wiped after their last use, which makes the order of these steps matter.
 */
#include "commands/allowlisted_command.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "commands/cli_command_builder.hpp"
#include "commands/cli_output.hpp"
#include "commands/commands.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

constexpr std::array<std::string_view, 6> kConfigFlags = {"--show",        "--set-name",    "--set-model",
                                                          "--set-llm-key", "--set-llm-url", "--set-rpc-url"};
// Commands that get the longer limit in timeout_for. This list grants no permission; the branches
// of validate_command_args decide that.
constexpr std::array<std::string_view, 8> kOnChain = {"stake",         "unstake",         "deposit-sol",
                                                      "deposit-vyr",   "withdraw-sol",    "withdraw-vyr",
                                                      "claim-rewards", "claim-wo-rewards"};

// ASCII only: spaces, quotes, '$', ';' and bytes from 0x80 up all fail, so "1.5" passes and "1,5"
// does not.
bool is_safe_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("%&+-./:=?_").find(c) != std::string_view::npos;
}

// True when the text holds a C0 or C1 control character, or is not valid UTF-8 at all.
bool has_control_or_bad_utf8(std::string_view v) {
  if (!is_valid_utf8(v)) return true;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto b = static_cast<unsigned char>(v[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are encoded C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < v.size()) {
      // Both bytes are needed: C2 85 is a control character but C2 A9 is a printable sign, so
      // testing for C2 alone would refuse ordinary text.
      auto n = static_cast<unsigned char>(v[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

std::string failed_to_run(std::string_view command, std::string_view reason) {
  return fmt::format("Failed to run node CLI ({}): {}. Is Node.js installed?", command, reason);
}

}  // namespace

// Returns the refusal text, or nothing when the argument may pass. The empty check comes first
// because front() on an empty view is undefined.
std::optional<std::string> validate_positional(std::string_view arg, std::string_view command) {
  if (arg.empty()) return fmt::format("Invalid {}: empty argument", command);
  if (arg.size() > kMaxArgBytes) return fmt::format("Invalid {}: argument exceeds {} bytes", command, kMaxArgBytes);
  if (arg.front() == '-')
    return fmt::format("Invalid {}: positional arguments must not start with '-' (would be parsed as a flag)", command);
  if (!std::all_of(arg.begin(), arg.end(), is_safe_char))
    return fmt::format("Invalid {}: argument contains characters outside the safe set", command);
  return std::nullopt;
}

// Looser than the positional rule: spaces, a leading '-' and non-ASCII text may pass. The messages
// name the flag but not the value, which may be a key.
std::optional<std::string> validate_config_flag_value(std::string_view flag, std::string_view value) {
  if (std::find(kConfigFlags.begin(), kConfigFlags.end(), flag) == kConfigFlags.end())
    return fmt::format("Invalid config flag: {}", flag);
  if (value.size() > kMaxArgBytes)
    return fmt::format("Invalid config value for {}: exceeds {} bytes", flag, kMaxArgBytes);
  if (has_control_or_bad_utf8(value))
    return fmt::format("Invalid config value for {}: contains control characters", flag);
  return std::nullopt;
}

std::optional<std::string> validate_command_args(std::string_view command, const std::vector<std::string>& args) {
  const std::size_t n = args.size();
  auto each_positional = [&]() -> std::optional<std::string> {
    for (const auto& a : args)
      if (auto r = validate_positional(a, command)) return r;
    return std::nullopt;
  };
  if (command == "stake" || command == "unstake" || command == "deposit-sol") {
    if (n != 1) return fmt::format("`{}` expects exactly 1 argument (amount); got {}", command, n);
    return each_positional();
  }
  if (command == "deposit-vyr") {
    if (n >= 2) return fmt::format("`{}` expects 0 or 1 argument; got {}", command, n);
    return each_positional();
  }
  if (command == "withdraw-sol" || command == "withdraw-vyr") {
    if (n != 1 && n != 2) return fmt::format("`{}` expects 1 or 2 arguments; got {}", command, n);
    return each_positional();
  }
  if (command == "export-key" || command == "claim-rewards" || command == "claim-wo-rewards") {
    if (n != 0) return fmt::format("`{}` expects no arguments; got {}", command, n);
    return std::nullopt;
  }
  if (command == "config") {
    if (n == 1) {
      if (args[0] == "--show") return std::nullopt;
      return fmt::format("`config` with a single arg only accepts `--show`; got `{}`", args[0]);
    }
    if (n == 2) {
      // The flag is looked up before the --show test, so an unknown flag is reported as such, and
      // a --show given an acceptable value gets its own message from the next line.
      if (auto r = validate_config_flag_value(args[0], args[1])) return r;
      if (args[0] == "--show") return std::string("`config --show` does not take a value");
      return std::nullopt;
    }
    return fmt::format("`config` expects 1 or 2 arguments; got {}", n);
  }
  // Refusal is the default: a new command needs its own branch above before run_command will start
  // it.
  return fmt::format("Command `{}` is not in the allowlist. Refusing to invoke.", command);
}

std::chrono::seconds timeout_for(std::string_view command) {
  bool on_chain = std::find(kOnChain.begin(), kOnChain.end(), command) != kOnChain.end();
  return std::chrono::seconds(on_chain ? 120 : 30);
}

// A non-zero exit of the child is not an error here: it gives a CommandResult with success false
// and the filtered stderr. An error comes back only when run itself fails, for example on a
// time-out.
Task<Result<CommandResult>> run_single_child(SpawnOptions opts, std::string command, std::optional<SecretString> pass,
                                             std::chrono::steady_clock::duration limit) {
  opts.env_set["NODE_ENV"] = "production";
  if (pass) {
    opts.env_set["CORVANTIS_PASSPHRASE_FROM_STDIN"] = "true";
  } else {
    // Nothing comes on its input, so it must not wait for a pass phrase there.
    opts.env_set.erase("CORVANTIS_PASSPHRASE_FROM_STDIN");
    opts.env_remove.push_back("CORVANTIS_PASSPHRASE_FROM_STDIN");
  }
  RunLimits limits;
  // One deadline for the write and the wait, so a child that never reads cannot stall the call.
  limits.deadline = limit;
  if (pass) limits.secret = std::move(*pass);
  // Moving out of an optional leaves it engaged, so this destroys the emptied SecretString instead
  // of keeping it in the coroutine frame during the wait.
  pass.reset();
  limits.kill_group = true;  // pgid == pid: the time-out reaches its children too
  limits.kill_on_deadline = true;
  auto done = co_await run(opts, std::move(limits));
  for (auto& a : opts.args) wipe_string(a);  // may hold an LLM key
  if (!done) {
    switch (done.kind()) {
      case ErrorKind::TimedOut:
        co_return cnui::err(fmt::format("Command `{}` timed out after {}s.", command, whole_seconds(limit)),
                            ErrorKind::TimedOut);
      case ErrorKind::Io:
        co_return done.take_error();
      default:
        co_return cnui::err(failed_to_run(command, done.error()));
    }
  }
  Output& got = *done;
  CommandResult result;
  result.success = got.status.success();
  result.output = decode_utf8_lossy(got.out);
  if (!result.success) {
    std::string err_text = decode_utf8_lossy(got.err);
    result.error = strip_known_noise(err_text);
    wipe_string(err_text);
  }
  // The output may be an exported key.
  wipe_string(got.out);
  wipe_string(got.err);
  co_return result;
}

Answer run_command(AppHandle app, std::string command, std::vector<std::string> args,
                   std::optional<SecretString> password) {
  if (auto refusal = validate_command_args(command, args)) co_return cnui::err(std::move(*refusal));
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(command);
  argv.insert(argv.end(), args.begin(), args.end());
  auto cmd = co_await build_in_pool(app, argv);
  // The builder has copied the arguments into the SpawnOptions by now. Both local lists are wiped
  // before the error check, so a failed build clears them too.
  for (auto& a : argv) wipe_string(a);
  for (auto& a : args) wipe_string(a);
  if (!cmd) co_return std::move(cmd).take_error();
  auto r = co_await run_single_child(std::move(cmd).value(), command, std::move(password), timeout_for(command));
  if (!r) co_return std::move(r).take_error();
  // The JSON takes its text from r, so it must be made before the two wipes.
  json answer = to_json(*r);
  wipe_string(r->output);
  wipe_string(r->error);
  co_return answer;
}

}  // namespace cnui::commands
