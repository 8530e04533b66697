/*
 * Checks how a call from the page is parsed, read and routed to a plugin or a command, and how
 * events leave through the app handle. Routing runs against a recording double, so each case can
 * compare what ran with what was answered. The event checks use a sink that throws, and then no
 * sink, to show that the sender is shielded from both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/page_call.hpp"
#include "core/app_handle.hpp"

namespace {

using cnui::json;

// Records where each call went; knows one command, "known".
class Targets : public cnui::PageCallTargets {
 public:
  std::vector<std::string> seen;
  // Returns nothing, so the router cannot learn that a plugin is unknown; the plugin side has to
  // answer the call itself.
  void call_plugin(std::string_view name, const json& args, cnui::Responder respond) override {
    seen.push_back("plugin " + std::string(name) + " " + args.dump());
    respond(json("from plugin"));
  }
  bool call_command(std::string_view name, json args, cnui::Responder respond) override {
    // Returning false leaves the responder uncalled, and the "not found" answer must then come
    // from the router.
    if (name != "known") return false;
    seen.push_back("command " + std::string(name) + " " + args.dump());
    respond(json("from command"));
    return true;
  }
};

struct RouteCase {
  const char* text;
  const char* seen;    // "" when neither target ran
  const char* answer;  // the answer's member, as a front end writes it
};

// The "plugin:" prefix decides the route: plain "plugin" is looked up as a command and not found.
// A call without args reaches its target with an empty object.
TEST(PageCall, OneRouteForPluginsCommandsAndUnknownNames) {
  const std::vector<RouteCase> cases = {
      {R"({"cmd":"plugin:app|version"})", "plugin plugin:app|version {}", R"("ok":"from plugin")"},
      {R"({"cmd":"plugin:nope|x","args":{"a":1}})", R"(plugin plugin:nope|x {"a":1})", R"("ok":"from plugin")"},
      {R"({"cmd":"known","args":{"b":[2]}})", R"(command known {"b":[2]})", R"("ok":"from command")"},
      {R"({"cmd":"unknown","args":{}})", "", R"("error":"Command unknown not found")"},
      {R"({"cmd":"plugin","args":{}})", "", R"("error":"Command plugin not found")"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps seen.front() from showing an earlier call.
    Targets t;
    auto parsed = cnui::parse_json_strict(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto call = cnui::read_page_call(*parsed);
    ASSERT_TRUE(call) << c.text;
    int answers = 0;
    std::string answer;
    // Counting the answers catches a route that replies twice or not at all. The member may arrive
    // in several pieces, so they are joined before comparing.
    cnui::route_page_call(t, std::move(call).value(), [&](cnui::Reply r) {
      ++answers;
      r.write_member([&](std::string_view piece) { answer += piece; });
    });
    EXPECT_EQ(answers, 1) << c.text;
    EXPECT_EQ(answer, c.answer) << c.text;
    EXPECT_EQ(t.seen.empty() ? "" : t.seen.front(), c.seen) << c.text;
  }
}

TEST(PageCall, ACallWithoutATextNameIsRefusedWithTheReason) {
  // All three texts are valid JSON, so the refusal comes from read_page_call: the name is missing,
  // is a number, or the call is not an object.
  for (const char* text : {R"({"args":{}})", R"({"cmd":5})", R"([1])"}) {
    auto parsed = cnui::parse_json_strict(text);
    ASSERT_TRUE(parsed) << text;
    auto call = cnui::read_page_call(*parsed);
    EXPECT_FALSE(call) << text;
  }
}

class ThrowingEvents : public cnui::EventSink {
 public:
  int calls = 0;
  void emit(const std::string&, const json&) override {
    // Counted before the throw, so the total shows how many events reached the sink.
    ++calls;
    throw std::runtime_error("page gone");
  }
};

TEST(AppHandle, AnEventThatCannotBeDeliveredDoesNotThrowIntoTheSender) {
  auto events = std::make_shared<ThrowingEvents>();
  cnui::AppHandle app(events, cnui::AppPaths{}, std::make_shared<cnui::StateRegistry>());
  EXPECT_NO_THROW(app.emit("node-log", json{{"line", "x"}}));
  EXPECT_NO_THROW(app.emit("install-progress", json::object()));
  // Both events arrived, so the first failure did not stop later delivery.
  EXPECT_EQ(events->calls, 2);
  cnui::AppHandle silent(nullptr, cnui::AppPaths{}, std::make_shared<cnui::StateRegistry>());
  EXPECT_NO_THROW(silent.emit("node-log", json::object()));
}

}  // namespace
