// `node_status` through the dispatcher in this process: answered on the caller's thread when the
// node state's lock is free, handed to the workers (and still answered rightly) when it is taken.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/node_process.hpp"
#include "supervision_fixture.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using cnui::json;

json status(std::optional<int> pid) {
  json j = json::object();
  j["running"] = pid.has_value();
  for (const char* k : {"peer_id", "tier", "wallet", "balance_sol", "balance_vyr", "staked_vyr"}) j[k] = nullptr;
  j["pid"] = pid ? json(*pid) : json(nullptr);
  return j;
}

// Answers in the order they arrived, with the thread each came on.
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> got;  // (label, answer's JSON text)
  std::vector<std::thread::id> threads;

  cnui::Responder responder(std::string label) {
    return [this, label](cnui::Reply r) {
      std::string text;
      r.write_member([&](std::string_view piece) { text.append(piece); });
      std::lock_guard g(m);
      got.emplace_back(label, text);
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return got.size() >= n; });
  }
  std::size_t size() {
    std::lock_guard g(m);
    return got.size();
  }
};

std::string ok(const json& value) { return "\"ok\":" + value.dump(); }

class StatusOnTheSpot : public ::testing::Test {
 protected:
  StatusOnTheSpot() {
    registry->manage(state);
    registry->manage(std::make_shared<cnui::DispatchCounters>());
  }
  bool call(Answers& answers, const std::string& label) {
    return cnui::dispatch(app, "node_status", json::object(), answers.responder(label));
  }
  cnui::ChildPtr sleeper() {
    cnui::SpawnOptions o;
    o.program = "sleep";
    o.args = {"30"};
    o.out = o.err = cnui::Stdio::Null;
    auto child = cnui::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    return *child;
  }

  cnui::NodeProcessHandle state = std::make_shared<cnui::NodeProcessState>();
  std::shared_ptr<cnui::StateRegistry> registry = std::make_shared<cnui::StateRegistry>();
  cnui::AppHandle app{nullptr, cnui::AppPaths{}, registry};
};

TEST_F(StatusOnTheSpot, AFreeLockIsAnsweredBeforeDispatchReturnsWithoutAHop) {
  Answers answers;
  auto hops = cnui::pool_hops(app);
  ASSERT_TRUE(call(answers, "no child"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.got[0].second, ok(status(std::nullopt)));
  EXPECT_EQ(answers.threads[0], std::this_thread::get_id());

  // A running child: its pid. Once it has ended: not running, and the child is forgotten.
  auto child = sleeper();
  int pid = child->pid();
  state->process.child = child;
  ASSERT_TRUE(call(answers, "running"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.got[1].second, ok(status(pid)));
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(cnui::test::wait_until([&] { return cnui::test::proc_state(pid) == 'Z'; }, 5000ms));
  ASSERT_TRUE(call(answers, "ended"));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.got[2].second, ok(status(std::nullopt)));
  EXPECT_EQ(state->process.child, nullptr);
  EXPECT_EQ(state->process.generation, 0u);  // forgetting a child changes no generation
  EXPECT_EQ(cnui::pool_hops(app), hops);
}

TEST_F(StatusOnTheSpot, AHeldLockGoesToTheWorkersAndIsAnsweredOnceFree) {
  auto child = sleeper();
  int pid = child->pid();
  state->process.child = child;
  Answers answers;
  auto hops = cnui::pool_hops(app);
  cnui::AsyncLock held = state->mutex.try_lock();
  ASSERT_TRUE(held.owns());
  ASSERT_TRUE(call(answers, "first"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_EQ(cnui::pool_hops(app), hops + 1);
  // What the holder does meanwhile (a stop, say) is what the waiting call sees.
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(cnui::test::wait_until([&] { return cnui::test::proc_state(pid) == 'Z'; }, 5000ms));
  held.release();
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(answers.got[0].second, ok(status(std::nullopt)));
  EXPECT_NE(answers.threads[0], std::this_thread::get_id());
  EXPECT_EQ(state->process.child, nullptr);
  EXPECT_EQ(cnui::pool_hops(app), hops + 1);

  // Once it is answered the next is answered on the spot again.
  ASSERT_TRUE(call(answers, "second"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.got[1].second, ok(status(std::nullopt)));
  EXPECT_EQ(cnui::pool_hops(app), hops + 1);
}

TEST_F(StatusOnTheSpot, AStatusAskedWhileAStopIsOutWaitsForIt) {
  auto child = sleeper();
  int pid = child->pid();
  state->process.child = child;
  child.reset();
  Answers answers;
  auto hops = cnui::pool_hops(app);
  // The stop has not taken the lock yet when the status is asked: the lock is free, and still
  // the status goes after it rather than answering "running" on the spot.
  ASSERT_TRUE(cnui::dispatch(app, "stop_node", json::object(), answers.responder("stop")));
  ASSERT_TRUE(call(answers, "status during"));
  EXPECT_EQ(cnui::pool_hops(app), hops + 2);
  ASSERT_TRUE(answers.wait_for(2));
  std::map<std::string, std::string> by_label(answers.got.begin(), answers.got.end());
  EXPECT_EQ(by_label["stop"], "\"ok\":true");
  EXPECT_TRUE(by_label["status during"] == ok(status(std::nullopt)) || by_label["status during"] == ok(status(pid)))
      << by_label["status during"];
  ASSERT_TRUE(call(answers, "status after"));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.got[2].second, ok(status(std::nullopt)));
  EXPECT_EQ(cnui::pool_hops(app), hops + 2);
}

TEST_F(StatusOnTheSpot, OtherCommandsStillGoToTheWorkers) {
  Answers answers;
  auto hops = cnui::pool_hops(app);
  ASSERT_TRUE(cnui::dispatch(app, "get_node_logs", json::object(), answers.responder("logs")));
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(answers.got[0].second, "\"ok\":[]");
  EXPECT_EQ(cnui::pool_hops(app), hops + 1);
}

}  // namespace
