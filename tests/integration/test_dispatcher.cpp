/*
 * Runs the bridge as a child process and checks, through BridgeClient, the JSON it answers to
 * good, wrong and unreadable requests. Each test starts its own bridge with a fresh TempHome. A
 * request goes out with call, or with send and a later answer, and the id ties the two together.
 * Raw lines go through send_raw or send_bytes, and errors that carry no usable id are gathered in
 * unmatched(). That list is read only after a later good request has been answered, so the earlier
 * errors are in by then.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_client.hpp"
#include "test_env.hpp"

using cnui::test::BridgeClient;
using cnui::test::TempHome;
using json = nlohmann::ordered_json;

TEST(Dispatcher, UnknownNamesAreNotFoundWithTheNameAsSent) {
  TempHome home;
  BridgeClient b(home.env());
  // These are near misses of a real name (other case, a trailing space) as well as the empty name,
  // so the lookup has to be exact. The name is neither trimmed nor quoted in the error:
  // "start_node " gives two spaces before "not found", and so does "".
  for (std::string name : {"startNode", "START_NODE", "start_node ", "", "plugin", "nope"}) {
    json a = b.call(name);
    ASSERT_TRUE(a.contains("error")) << name;
    EXPECT_EQ(a["error"], "Command " + name + " not found");
  }
}

// One request with the full error text it must give. The text is compared for equality, so a
// change of wording in the bridge breaks these rows.
struct ArgCase {
  std::string cmd;
  json args;
  std::string expected;
};

TEST(Dispatcher, ArgumentErrorsNameTheFirstFailingKeyInTableOrder) {
  TempHome home;
  BridgeClient b(home.env());
  // Only one failure is reported for each request, and the order of the keys decides which.
  // create_wallet with just nodeName 42 has two faults, yet the error is about the missing
  // password, because password is checked before nodeName. In ["1", 2] the error names the element
  // 2 and not the array. An unknown key such as "pass" is not reported itself; the missing
  // password is.
  const std::vector<ArgCase> cases = {
      {"start_node", json::object(),
       "invalid args `password` for command `start_node`: command start_node missing required key password"},
      {"start_node",
       {{"password", nullptr}},
       "invalid args `password` for command `start_node`: invalid type: null, expected a string"},
      {"run_command",
       {{"command", "stake"}},
       "invalid args `args` for command `run_command`: command run_command missing required key args"},
      {"run_command",
       {{"args", json::array()}},
       "invalid args `command` for command `run_command`: command run_command missing required key command"},
      {"run_command",
       {{"command", "stake"}, {"args", {"1", 2}}},
       "invalid args `args` for command `run_command`: invalid type: integer `2`, expected a string"},
      {"run_command",
       {{"command", "stake"}, {"args", json::array()}, {"password", 5}},
       "invalid args `password` for command `run_command`: invalid type: integer `5`, expected a string or null"},
      {"create_wallet",
       {{"password", "secret-pass"}, {"nodeName", 42}},
       "invalid args `nodeName` for command `create_wallet`: invalid type: integer `42`, expected a string"},
      {"create_wallet",
       {{"nodeName", 42}},
       "invalid args `password` for command `create_wallet`: command create_wallet missing required key password"},
      {"create_wallet",
       {{"password", "p"}, {"nodeName", "n"}, {"llmKey", true}},
       "invalid args `llmKey` for command `create_wallet`: invalid type: boolean `true`, expected a string or null"},
      {"unlock_wallet",
       {{"pass", "x"}},
       "invalid args `password` for command `unlock_wallet`: command unlock_wallet missing required key password"},
      {"set_ui_settings",
       {{"ollamaUrl", nullptr}},
       "invalid args `ollamaUrl` for command `set_ui_settings`: invalid type: null, expected a string"},
      {"set_ui_settings",
       {{"ollamaUrl", "http://x"}, {"llmProvider", json::array()}},
       "invalid args `llmProvider` for command `set_ui_settings`: invalid type: sequence, expected a string or null"},
  };
  for (const auto& c : cases) {
    json a = b.call(c.cmd, c.args);
    ASSERT_TRUE(a.contains("error")) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(a["error"], c.expected) << c.args.dump();
  }
}

TEST(Dispatcher, CoordinatorUrlIsAnsweredFromTheEnvironmentIgnoringExtraKeys) {
  TempHome home;
  auto env = home.env();
  // The address must be in the list before the client is built, since the child gets its
  // environment when it starts.
  env.push_back("COORDINATOR_URL=http://127.0.0.1:4321/base");
  BridgeClient b(env);
  json a = b.call("coordinator_url", {{"extra", 1}, {"more", {1, 2}}});
  EXPECT_EQ(a["ok"], "http://127.0.0.1:4321/base");
}

TEST(Dispatcher, AnswersMayArriveOutOfOrderAndCarryTheirIds) {
  TempHome home;
  BridgeClient b(home.env());
  // Without a password this request ends in an argument error, so no node is started and the test
  // still gets an answer to wait for.
  int slow = b.send("start_node", json::object());
  int fast = b.send("coordinator_url");
  // The answers are fetched in the opposite order to the requests, so whichever arrives first must
  // be matched by its id and not by its position.
  json fa = b.answer(fast);
  json sa = b.answer(slow);
  EXPECT_EQ(fa["id"], fast);
  EXPECT_EQ(sa["id"], slow);
  EXPECT_TRUE(fa.contains("ok"));
  EXPECT_TRUE(sa.contains("error"));
}

TEST(Bridge, MalformedRequestsGetAClearErrorAndTheBridgeGoesOn) {
  TempHome home;
  BridgeClient b(home.env());
  // Three different faults: text that is not JSON, a key given twice, and a request without cmd.
  // Only the last has an id that can be used, so only its error can be fetched by id below.
  b.send_raw("{not json");
  b.send_raw(R"({"id": 7, "cmd": "coordinator_url", "cmd": "x"})");
  b.send_raw(R"({"id": 8})");
  // A good answer here shows that the three bad lines did not end the reading loop.
  json ok = b.call("coordinator_url");
  EXPECT_TRUE(ok.contains("ok"));
  // A request with a key given twice is not trusted at all, its id included.
  ASSERT_EQ(b.unmatched().size(), 2u);
  EXPECT_NE(b.unmatched()[0]["error"].get<std::string>().find("invalid request"), std::string::npos);
  EXPECT_NE(b.unmatched()[1]["error"].get<std::string>().find("duplicate field `cmd`"), std::string::npos);
  json bad8 = b.answer(8);
  EXPECT_NE(bad8["error"].get<std::string>().find("missing field `cmd`"), std::string::npos);
}

// Requests the bridge cannot read safely: an id that cannot be echoed as it came (a deeply nested
// one overflowed the stack when copied), text after a NUL byte, and a malformed line whose error
// must not quote a pass phrase back whole.
TEST(Bridge, UnreadableRequestsAreRefusedWithoutEchoingThem) {
  TempHome home;
  BridgeClient b(home.env());
  // The two depths hit different checks. 200000 brackets exceed the limit of 128 levels, while 100
  // stay below it, so that line parses and is refused for the type of its id.
  for (std::size_t depth : {200000u, 100u})
    b.send_raw(R"({"id":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"cmd":"coordinator_url"})");
  b.send_raw(R"({"id":{"n":1},"cmd":"coordinator_url"})");
  b.send_raw(R"({"id":true,"cmd":"coordinator_url"})");
  // The NUL is added as a single char, because one inside the literal would end the string built
  // from it. The part before it is a valid request, which must not be answered as if the rest were
  // not there.
  b.send_raw(std::string(R"({"id":5,"cmd":"coordinator_url"})") + '\0' + "garbage");
  // The line below stops inside the password string, so parsing fails with the pass phrase as the
  // last text read, just where a parser's error would tend to quote it.
  const std::string secret = "correct horse battery staple " + std::string(100, 'x');
  b.send_raw(R"({"id":6,"cmd":"unlock_wallet","args":{"password":")" + secret);
  // A line longer than the bridge's first read buffer still arrives whole.
  int long_id = b.send("coordinator_url", json{{"padding", std::string(300000, 'p')}});
  json ok = b.answer(long_id);
  EXPECT_TRUE(ok.contains("ok")) << ok.dump().substr(0, 200);

  // The two depths, the map, the boolean, the NUL line and the unfinished line make six, listed in
  // the order sent. Ids 5 and 6 are not echoed, since those lines never parsed as a whole.
  ASSERT_EQ(b.unmatched().size(), 6u);
  EXPECT_EQ(b.unmatched()[0]["error"], "invalid request: nested more than 128 levels deep");
  EXPECT_EQ(b.unmatched()[1]["error"],
            "invalid request: invalid type: sequence, expected a number or a string for `id`");
  EXPECT_EQ(b.unmatched()[2]["error"], "invalid request: invalid type: map, expected a number or a string for `id`");
  EXPECT_EQ(b.unmatched()[3]["error"],
            "invalid request: invalid type: boolean `true`, expected a number or a string for `id`");
  EXPECT_NE(b.unmatched()[4]["error"].get<std::string>().find("unexpected NUL byte"), std::string::npos)
      << b.unmatched()[4].dump();
  std::string e6 = b.unmatched()[5]["error"];
  EXPECT_EQ(e6.find("correct horse"), std::string::npos) << e6;
  EXPECT_LT(e6.size(), 200u) << e6;
}

// The request line that carried a pass phrase is not left readable in the bridge once parsed (a
// stdio buffer kept it).
TEST(Bridge, RequestTextIsWipedOnceParsed) {
  TempHome home;
  BridgeClient b(home.env());
  const std::string marker = "Zq7-pass-phrase-marker-" + std::to_string(::getpid()) + std::string(40, 'k');
  // The key and quotes are part of the searched text, so the scan looks for the request as it was
  // written and not for the bare value.
  const std::string carried = R"("password":")" + marker + "\"";
  // The long nodeName puts the pass phrase over 200 bytes into the line, so a buffer with only its
  // first bytes overwritten would still be found.
  b.send_raw(R"({"id":1,"cmd":"coordinator_url","args":{"nodeName":")" + std::string(200, 'n') + "\"," + carried +
             "}}");
  EXPECT_TRUE(b.answer(1).contains("ok"));
  EXPECT_TRUE(b.call("coordinator_url").contains("ok"));
  // This is the control for the next check: a scan that could not find anything would also report
  // 0 for the bridge.
  ASSERT_GE(cnui::test::occurrences_in_memory(::getpid(), carried), 1) << "the scan finds the test's own copies";
  EXPECT_EQ(cnui::test::occurrences_in_memory(b.pid(), carried), 0);
}

TEST(Bridge, EndOfInputAnswersWhatIsInFlightAndEnds) {
  TempHome home;
  BridgeClient b(home.env());
  int id = b.send("coordinator_url");
  // The input is closed before the answer is read, so the request may still be in progress when
  // the bridge sees the end of input.
  b.close_input();
  json a = b.answer(id);
  EXPECT_TRUE(a.contains("ok"));
  int status = -1;
  ASSERT_TRUE(b.wait_exit(std::chrono::seconds(20), &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A last request without its line feed is answered at the end of input, as a whole line is; a
// termination signal ends the input there and then, and drops it.
TEST(Bridge, ALastRequestWithoutItsLineFeedIsAnsweredAtTheEndOfInputButNotOnASignal) {
  // 0 stands for closing the input; no signal is sent in that round.
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig == 0 ? "end of input" : "SIGTERM");
    TempHome home;
    BridgeClient b(home.env());
    ASSERT_TRUE(b.call("coordinator_url").contains("ok"));  // the reading loop is up
    b.send_bytes(R"({"id":7,"cmd":"coordinator_url","args":{}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read, waiting for its line feed
    if (sig == 0) b.close_input();
    else ASSERT_EQ(::kill(b.pid(), sig), 0);
    int status = -1;
    ASSERT_TRUE(b.wait_exit(std::chrono::seconds(20), &status));
    // Both rounds must end with a normal exit of 0, so SIGTERM has to be handled and must not kill
    // the process.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Whatever the bridge wrote before it ended is read first, so a missing answer to 7 means that
    // none was written.
    b.drain(std::chrono::seconds(5));
    if (sig == 0) EXPECT_TRUE(b.answer(7, std::chrono::seconds(1)).contains("ok"));
    else EXPECT_THROW(b.answer(7, std::chrono::seconds(1)), std::runtime_error);
  }
}
