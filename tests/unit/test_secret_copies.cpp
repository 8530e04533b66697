// What the window does with a secret natively, short of WebKit: an exported key written into the
// answer's text, a page call carrying the pass phrase read and parsed. Each case runs in a child
// process that makes its own key and pass phrase, hands them over and does the work; its memory is
// then searched for them, so a copy freed unwiped is found as surely as a live one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "app/page_call.hpp"
#include "commands/allowlisted_command.hpp"
#include "memory_scan.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace {

using namespace cnui;

// Random text in the alphabet of a base58 key, written without ever growing a buffer.
SecretBuffer random_text(std::size_t n) {
  static constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  SecretBuffer out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(kBase58[randombytes_uniform(kBase58.size())]);
  return out;
}

std::string_view view(const SecretBuffer& b) { return {b.data(), b.size()}; }

// A base58 secret key's usual length, and a long pass phrase.
constexpr std::size_t kKeyChars = 88;
constexpr std::size_t kPassChars = 64;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

using Work = std::function<void(std::string_view, std::string_view)>;

// Runs `work(key, pass)` in a child and counts what is left of the key and the pass phrase in the
// child's memory once it is done, its stack included; -1 when the child failed. `as_handler` runs
// it as the window runs a page call's handlers, with the dead stack wiped after it.
std::pair<int, int> copies_left_by(const Work& work, bool as_handler) {
  int secrets[2], done[2];
  if (::pipe(secrets) != 0 || ::pipe(done) != 0) return {-1, -1};
  pid_t pid = ::fork();
  if (pid < 0) return {-1, -1};
  if (pid == 0) {
    ::close(secrets[0]);
    ::close(done[0]);
    {
      SecretBuffer key = random_text(kKeyChars), pass = random_text(kPassChars);
      if (!write_all(secrets[1], view(key)) || !write_all(secrets[1], view(pass))) ::_exit(1);
      ::close(secrets[1]);
      if (as_handler) {
        WipeDeadStackAfter wipe;
        work(view(key), view(pass));
      } else {
        work(view(key), view(pass));
      }
    }
    if (!write_all(done[1], "d")) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(secrets[1]);
  ::close(done[1]);
  char buf[kKeyChars + kPassChars];
  std::size_t got = 0;
  for (ssize_t n; got < sizeof buf && (n = ::read(secrets[0], buf + got, sizeof buf - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(secrets[0]);
  char d = 0;
  bool finished = got == sizeof buf && ::read(done[0], &d, 1) == 1;
  ::close(done[0]);
  std::pair<int, int> left{-1, -1};
  if (finished) {
    left = {test::copies_in_memory(pid, std::string(buf, kKeyChars)),
            test::copies_in_memory(pid, std::string(buf + kKeyChars, kPassChars))};
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return left;
}

// A text assembled the plain way, as a library does: it grows and frees what it outgrew unwiped.
void grown_plain_copy(std::string_view key, std::string_view) {
  std::string text = "__PRIVATE_KEY__ ";
  text += key;
  text += std::string(200, ' ');
  wipe_string(text);
}

// A copy in a frame of its own, as a formatting buffer or a short string keeps one: dead, not
// wiped, once the frame returns. It marks its thread as code that handles a secret does.
[[gnu::noinline]] void stack_copy(std::string_view key, std::string_view) {
  // At the far end of a large frame: the calls its caller makes next do not reach so deep.
  char line[4096];
  std::memcpy(line, key.data(), std::min(key.size(), sizeof line));
  asm volatile("" : : "r"(line) : "memory");  // the copy is made though nothing reads it
  mark_stack_secret();
}

// An export's answer as the window writes it: the command's record, its JSON value, the answer.
void exported_key_answer(std::string_view key, bool failed) {
  commands::CommandResult r;
  r.success = !failed;
  r.output.reserve(200);
  r.output.append("__PRIVATE_KEY__ ").append(key).append("  (keep it secret)\n");
  if (failed) {
    r.error.emplace();
    r.error->reserve(200);
    r.error->append("stderr names ").append(key);
  }
  Reply reply(to_json(r));
  wipe_string(r.output);
  wipe_string(r.error);
  SecretBuffer text = answer_text(reply);
}

// A page call as the window reads it: the message's text, parsed, its arguments taken out and,
// once the command has read them, wiped.
void page_call_with_pass(std::string_view pass, bool well_formed) {
  SecretBuffer text;
  append(text, R"({"cmd":"run_command","args":{"command":"export-key","args":[],"password":")");
  append(text, pass);
  append(text, well_formed ? R"(","nodeName":"after the pass phrase"}})" : R"(, "cut short)");
  auto parsed = parse_json_strict(view(text));
  if (!parsed) return;
  auto call = read_page_call(*parsed);
  if (call) wipe_json_strings(call->args);
}

TEST(AnswerText, IsTheAnswerObjectOfEachKindOfReply) {
  struct Case {
    Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {Reply(json{{"success", true}, {"output", "line \"one\"\n"}, {"error", nullptr}}),
       R"({"ok":{"success":true,"output":"line \"one\"\n","error":null}})"},
      {Reply(json(nullptr)), R"({"ok":null})"},
      {Reply(err("Command `x` timed out after 30s.")), R"({"error":"Command `x` timed out after 30s."})"},
      {Reply(JsonText{R"(["a","b"])"}), R"({"ok":["a","b"]})"},
      {Reply(json(std::string("\xff bad"))), "{\"ok\":\"\xef\xbf\xbd bad\"}"},
  };
  for (const auto& c : cases) {
    SecretBuffer text = answer_text(c.reply);
    EXPECT_EQ(std::string_view(text.data(), text.size()), c.text);
  }
}

TEST(SecretCopies, NoneIsLeftInMemoryByWhatTheWindowDoesWithThem) {
  struct Case {
    const char* name;
    Work work;
    bool as_handler;
    bool key_left;
  };
  const Case cases[] = {
      {"a plainly grown text (the scan finds a freed copy)", grown_plain_copy, false, true},
      {"a copy in a dead frame (the scan finds it on the stack)", stack_copy, false, true},
      {"a copy in a dead frame of a handler", stack_copy, true, false},
      {"the answer to an export", [](auto key, auto) { exported_key_answer(key, false); }, true, false},
      {"the answer to a failed export", [](auto key, auto) { exported_key_answer(key, true); }, true, false},
      {"a failed export's answer left as it is (its pieces reach the stack)",
       [](auto key, auto) { exported_key_answer(key, true); }, false, true},
      {"a page call carrying the pass phrase", [](auto, auto pass) { page_call_with_pass(pass, true); }, true, false},
      {"an unreadable page call carrying it", [](auto, auto pass) { page_call_with_pass(pass, false); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [key, pass] = copies_left_by(c.work, c.as_handler);
    ASSERT_GE(key, 0) << "the child failed";
    if (c.key_left) EXPECT_GE(key, 1);
    else EXPECT_EQ(key, 0);
    EXPECT_EQ(pass, 0);
  }
}

}  // namespace
