// The queue between event producers and the page: wake-ups, batches, order and the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "core/event_queue.hpp"

namespace {

using cnui::EventQueue;
using nlohmann::json;

EventQueue log_droppable(EventQueue::Limits limits = {}) {
  return EventQueue([](const std::string& n) { return n == "node-log"; }, limits);
}

std::string line(int i) { return json{{"message", std::to_string(i)}}.dump(); }

// A state event, `lines` log lines numbered from 0, and a closing state event.
void push_burst(EventQueue& q, int lines) {
  q.push("install-progress", R"({"phase":"starting"})");
  for (int i = 0; i < lines; ++i) q.push("node-log", line(i));
  q.push("install-progress", R"({"phase":"complete"})");
}

TEST(EventQueue, WakesOnlyWhenIdleAndBatchesEverythingWaitingInOrder) {
  auto q = log_droppable();
  EXPECT_TRUE(q.push("node-log", line(1)));                             // idle: wake the consumer
  EXPECT_FALSE(q.push("install-progress", R"({"phase":"starting"})"));  // a wake-up is pending
  EXPECT_FALSE(q.push("node-log", line(2)));
  auto b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->events, 3u);
  EXPECT_EQ(b->dropped, 0u);
  EXPECT_EQ(
      json::parse(b->text),
      json::parse(
          R"([["node-log",{"message":"1"}],["install-progress",{"phase":"starting"}],["node-log",{"message":"2"}]])"));
  // While the batch is with the page, pushes do not wake anyone; the next take collects them.
  EXPECT_FALSE(q.push("node-log", line(3)));
  b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(json::parse(b->text), json::parse(R"([["node-log",{"message":"3"}]])"));
  // Nothing left: the queue goes idle and the next push wakes again.
  EXPECT_FALSE(q.take());
  EXPECT_TRUE(q.push("node-log", line(4)));
}

TEST(EventQueue, NamesAreJsonEscaped) {
  auto q = log_droppable();
  q.push("odd\"name\\", "null");
  EXPECT_EQ(json::parse(q.take()->text), json::parse(R"([["odd\"name\\",null]])"));
}

TEST(EventQueue, ABurstKeepsTheNewestLogLinesAndEveryStateEventAndCountsTheDrops) {
  auto q = log_droppable({.max_events = 100, .max_bytes = 1 << 20});
  push_burst(q, 1000);
  EXPECT_LE(q.waiting(), 100u);
  auto b = q.take();
  ASSERT_TRUE(b);
  auto arr = json::parse(b->text);
  ASSERT_EQ(arr.size(), 100u);
  EXPECT_EQ(b->dropped, 902u);  // 1002 pushed, 100 kept
  EXPECT_EQ(arr.front(), json::parse(R"(["install-progress",{"phase":"starting"}])"));
  EXPECT_EQ(arr.back(), json::parse(R"(["install-progress",{"phase":"complete"}])"));
  // The log lines kept are the newest, in order.
  for (std::size_t k = 1; k + 1 < arr.size(); ++k) EXPECT_EQ(arr[k][1]["message"], std::to_string(902 + k - 1));
  // The count is reported once.
  q.push("node-log", line(0));
  EXPECT_EQ(q.take()->dropped, 0u);
}

TEST(EventQueue, TheByteBoundHoldsToo) {
  auto q = log_droppable({.max_events = 1 << 20, .max_bytes = 10'000});
  std::string big = json{{"message", std::string(900, 'x')}}.dump();
  for (int i = 0; i < 100; ++i) q.push("node-log", big);
  auto b = q.take();
  ASSERT_TRUE(b);
  EXPECT_LE(b->text.size(), 10'000u + 100u * 16);
  EXPECT_EQ(b->events + b->dropped, 100u);
  EXPECT_GT(b->dropped, 0u);
}

TEST(EventQueue, NoMoreLogLinesWaitThanTheConsumerKeeps) {
  auto q = log_droppable({.max_droppable = 5});
  push_burst(q, 20);
  EXPECT_EQ(q.waiting(), 7u);
  auto b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->dropped, 15u);
  EXPECT_EQ(json::parse(b->text),
            json::parse(R"([["install-progress",{"phase":"starting"}],["node-log",{"message":"15"}],)"
                        R"(["node-log",{"message":"16"}],["node-log",{"message":"17"}],["node-log",{"message":"18"}],)"
                        R"(["node-log",{"message":"19"}],["install-progress",{"phase":"complete"}]])"));
  // Lines handed out no longer count: five more may wait again.
  for (int i = 20; i < 25; ++i) q.push("node-log", line(i));
  b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->events, 5u);
  EXPECT_EQ(b->dropped, 0u);
}

TEST(EventQueue, ABatchEndsAtItsSizeAndTheRestFollowsInOrder) {
  // Each entry is 8 bytes of name and 18 of payload: a batch ends with the entry that reaches 60 bytes.
  auto q = log_droppable({.max_batch_bytes = 60});
  for (int i = 0; i < 10; ++i) q.push("node-log", line(1000 + i));
  std::vector<std::size_t> sizes;
  std::vector<std::string> seen;
  while (auto b = q.take()) {
    sizes.push_back(b->events);
    for (auto& pair : json::parse(b->text)) seen.push_back(pair[1]["message"]);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3, 1}));
  ASSERT_EQ(seen.size(), 10u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::to_string(1000 + i));
  // Drained: idle again, the next push wakes the consumer.
  EXPECT_TRUE(q.push("node-log", line(0)));
}

TEST(EventQueue, AnEventLargerThanTheBatchSizeStillGoesAlone) {
  auto q = log_droppable({.max_batch_bytes = 10});
  q.push("install-progress", json{{"message", std::string(100, 'x')}}.dump());
  q.push("node-log", line(1));
  auto b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->events, 1u);
  EXPECT_EQ(json::parse(b->text)[0][0], "install-progress");
  b = q.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(json::parse(b->text), json::parse(R"([["node-log",{"message":"1"}]])"));
  EXPECT_FALSE(q.take());
}

// A batch of log lines laid back to back, as the node's reader hands a chunk over: lines from..to-1,
// every `long_every`-th one padded so the byte bound shows too.
struct LineBatch {
  std::string text;
  std::vector<std::size_t> ends;
};
LineBatch batch_of(int from, int to, int long_every = 0) {
  LineBatch b;
  for (int i = from; i < to; ++i) {
    std::string message = std::to_string(i);
    if (long_every && i % long_every == 0) message += std::string(300, '.');
    b.text += json{{"message", message}}.dump();
    b.ends.push_back(b.text.size());
  }
  return b;
}

// What the consumer would see: every batch taken, as one list of (name, payload), and the drops.
std::pair<json, std::size_t> drain(EventQueue& q) {
  json all = json::array();
  std::size_t dropped = 0;
  while (auto b = q.take()) {
    for (auto& pair : json::parse(b->text)) all.push_back(pair);
    dropped += b->dropped;
  }
  return {all, dropped};
}

// A chunk's lines pushed as one batch end exactly as they would pushed one by one: the newest lines
// the bounds allow, in order, every state event kept, the same drop count; within one batch and
// across batches, with state events between them.
TEST(EventQueue, ABatchEndsAsItsLinesPushedOneByOne) {
  struct Case {
    const char* name;
    EventQueue::Limits limits;
    std::vector<std::pair<int, int>> batches;  // line ranges, a state event after each
    int long_every;
  };
  const std::vector<Case> cases = {
      {"within every bound", {.max_droppable = 2000}, {{0, 40}, {40, 90}}, 0},
      {"the droppable bound across batches", {.max_droppable = 2000}, {{0, 1500}, {1500, 3000}, {3000, 3040}}, 0},
      {"one batch longer than the bound", {.max_droppable = 100}, {{0, 1000}}, 0},
      {"the event bound, state events counted", {.max_events = 50}, {{0, 30}, {30, 100}, {100, 101}}, 0},
      {"the byte bound with lines of mixed size", {.max_bytes = 5000}, {{0, 60}, {60, 200}}, 7},
      {"no room for a line at all", {.max_droppable = 0}, {{0, 10}, {10, 20}}, 0},
  };
  for (const auto& c : cases) {
    auto one_by_one = log_droppable(c.limits);
    auto batched = log_droppable(c.limits);
    for (auto [from, to] : c.batches) {
      LineBatch b = batch_of(from, to, c.long_every);
      for (int i = from; i < to; ++i) {
        std::size_t begin = i == from ? 0 : b.ends[i - from - 1];
        one_by_one.push("node-log", b.text.substr(begin, b.ends[i - from] - begin));
      }
      batched.push_batch("node-log", b.text, b.ends);
      std::string state = json{{"after", to}}.dump();
      one_by_one.push("install-progress", state);
      batched.push("install-progress", state);
    }
    EXPECT_EQ(batched.waiting(), one_by_one.waiting()) << c.name;
    auto [expected, expected_dropped] = drain(one_by_one);
    auto [got, dropped] = drain(batched);
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(dropped, expected_dropped) << c.name;
  }
}

TEST(EventQueue, ABatchKeepsTheNewestLinesInOrderWithinTheCap) {
  auto q = log_droppable({.max_droppable = 2000});
  LineBatch first = batch_of(0, 1500), second = batch_of(1500, 3000);
  EXPECT_TRUE(q.push_batch("node-log", first.text, first.ends));  // idle: wake the consumer
  EXPECT_FALSE(q.push_batch("node-log", second.text, second.ends));
  EXPECT_EQ(q.waiting(), 2000u);
  auto [lines, dropped] = drain(q);
  EXPECT_EQ(dropped, 1000u);
  ASSERT_EQ(lines.size(), 2000u);
  for (std::size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k][1]["message"], std::to_string(1000 + k)) << k;
  // An empty batch queues nothing and wakes nobody.
  EXPECT_FALSE(q.push_batch("node-log", "", {}));
  EXPECT_FALSE(q.take());
}

// The queue's rule written the plain way: one entry per event, each push shedding at once, a batch
// of lines pushed one by one. The queue keeps its events in blocks; what comes out must match.
class PlainQueue {
 public:
  explicit PlainQueue(EventQueue::Limits limits) : limits_(limits) {}

  bool push(const std::string& name, std::string payload) {
    bool droppable = name == "node-log";
    bytes_ += name.size() + payload.size();
    droppable_waiting_ += droppable;
    q_.push_back({name, std::move(payload), droppable});
    // Oldest droppable first.
    for (auto it = q_.begin(); it != q_.end() && over();) {
      if (!it->droppable) {
        ++it;
        continue;
      }
      bytes_ -= it->name.size() + it->payload.size();
      --droppable_waiting_;
      ++dropped_;
      it = q_.erase(it);
    }
    bool wake = !busy_;
    busy_ = true;
    return wake;
  }
  bool push_batch(const std::string& name, std::string_view text, const std::vector<std::size_t>& ends) {
    bool wake = false;
    for (std::size_t i = 0, begin = 0; i < ends.size(); begin = ends[i++])
      wake |= push(name, std::string(text.substr(begin, ends[i] - begin)));
    return wake;
  }
  std::optional<EventQueue::Batch> take() {
    if (q_.empty()) {
      busy_ = false;
      return std::nullopt;
    }
    EventQueue::Batch b;
    std::size_t size = 0;
    b.text = "[";
    for (; !q_.empty() && (b.events == 0 || size < limits_.max_batch_bytes); ++b.events) {
      Entry e = std::move(q_.front());
      q_.pop_front();
      size += e.name.size() + e.payload.size();
      if (b.events) b.text += ',';
      b.text += "[" + json(e.name).dump() + "," + e.payload + "]";
      bytes_ -= e.name.size() + e.payload.size();
      droppable_waiting_ -= e.droppable;
    }
    b.text += ']';
    b.dropped = std::exchange(dropped_, 0);
    return b;
  }
  std::size_t waiting() const { return q_.size(); }

 private:
  struct Entry {
    std::string name, payload;
    bool droppable;
  };
  bool over() const {
    return q_.size() > limits_.max_events || bytes_ > limits_.max_bytes || droppable_waiting_ > limits_.max_droppable;
  }
  EventQueue::Limits limits_;
  std::deque<Entry> q_;
  std::size_t bytes_ = 0, droppable_waiting_ = 0, dropped_ = 0;
  bool busy_ = false;
};

// Seeded runs of pushes, batches of lines and takes, each step checked against the plain queue:
// the wake-ups, what waits, and every batch byte for byte with its drop count. The limits make
// lines shed from the middle of a block, blocks of lines between state events, batches that end
// inside a block and blocks that fill up and give way to new ones.
TEST(EventQueue, KeepsTheRuleOfOneEntryPerEvent) {
  struct Case {
    const char* name;
    EventQueue::Limits limits;
    int take_every;    // a take after about this many steps
    int long_percent;  // lines with a message of 300 to 3,000 bytes
  };
  const std::vector<Case> cases = {
      {"a flood at the page's bound, batches of a frame",
       {.max_droppable = 2000, .max_batch_bytes = 128 * 1024},
       40,
       5},
      {"a small bound, lines shed inside blocks", {.max_droppable = 37, .max_batch_bytes = 700}, 6, 10},
      {"the event bound with state events between", {.max_events = 50, .max_batch_bytes = 2000}, 8, 0},
      {"the byte bound with long lines", {.max_bytes = 20'000, .max_batch_bytes = 5000}, 10, 30},
      {"nothing taken for long", {.max_droppable = 500}, 400, 5},
      {"one event a batch", {.max_droppable = 300, .max_batch_bytes = 1}, 3, 5},
      {"no room for a line", {.max_droppable = 0}, 5, 0},
  };
  for (const auto& c : cases) {
    auto q = log_droppable(c.limits);
    PlainQueue plain(c.limits);
    std::uint64_t x = 12345;
    auto rnd = [&x](std::uint64_t n) { return ((x = x * 6364136223846793005ULL + 1442695040888963407ULL) >> 33) % n; };
    int next_line = 0;
    auto message = [&] {
      std::string m = std::to_string(next_line++);
      if (static_cast<int>(rnd(100)) < c.long_percent) m.append(300 + rnd(2700), 'y');
      return json{{"message", m + std::string(rnd(250), 'x')}}.dump();
    };
    for (int step = 0; step < 3000; ++step) {
      std::string at = std::string(c.name) + ", step " + std::to_string(step);
      std::uint64_t what = rnd(static_cast<std::uint64_t>(c.take_every) + 3);
      if (what == 0) {
        auto got = q.take();
        auto expected = plain.take();
        ASSERT_EQ(got.has_value(), expected.has_value()) << at;
        if (got) {
          ASSERT_EQ(got->text, expected->text) << at;
          ASSERT_EQ(got->events, expected->events) << at;
          ASSERT_EQ(got->dropped, expected->dropped) << at;
        }
      } else if (what == 1) {
        std::string name = rnd(2) ? "install-progress" : "odd\"name";
        std::string payload = json{{"step", step}}.dump();
        ASSERT_EQ(q.push(name, payload), plain.push(name, payload)) << at;
      } else if (what == 2) {
        std::string payload = message();
        ASSERT_EQ(q.push("node-log", payload), plain.push("node-log", payload)) << at;
      } else {
        std::string text;
        std::vector<std::size_t> ends;
        for (std::uint64_t n = rnd(120); n > 0; --n) {
          text += message();
          ends.push_back(text.size());
        }
        ASSERT_EQ(q.push_batch("node-log", text, ends), plain.push_batch("node-log", text, ends)) << at;
      }
      ASSERT_EQ(q.waiting(), plain.waiting()) << at;
    }
    // What is left comes out the same too.
    for (;;) {
      auto got = q.take();
      auto expected = plain.take();
      ASSERT_EQ(got.has_value(), expected.has_value()) << c.name;
      if (!got) break;
      ASSERT_EQ(got->text, expected->text) << c.name;
      ASSERT_EQ(got->dropped, expected->dropped) << c.name;
    }
  }
}

TEST(EventQueue, ManyProducersLoseNothingWithinTheBoundAndKeepEachProducersOrder) {
  auto q = log_droppable({.max_events = 1 << 20, .max_bytes = 1 << 28});
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.push("node-log", json{{"t", t}, {"i", i}}.dump());
    });
  std::vector<int> next(kThreads, 0);
  int total = 0;
  auto drain = [&] {
    while (auto b = q.take())
      for (auto& pair : json::parse(b->text)) {
        int t = pair[1]["t"], i = pair[1]["i"];
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
        ++total;
      }
  };
  for (auto& th : ts) th.join();
  drain();
  EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
