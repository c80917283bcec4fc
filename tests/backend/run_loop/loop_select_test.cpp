/*
 * Checks the select step of the run loop, which merges a command channel, a message channel and a
 * periodic tick into one item per next() call. Time comes from a manual clock, so an hour passes
 * at once when a test advances it. next() waits when nothing is due, so the tests queue their
 * items or move the clock before they call it. Instead of an item it can return the reason why the
 * loop is over.
 */
#include "backend/loop_select.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/run_loop/manual_loop_clock.hpp"

namespace tarvin::backend {
namespace {

namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using Select = LoopSelect<std::string, int>;

// The index names the source: 0 is the tick, 1 a command, 2 a message. The random-source test
// compares the same numbers.
std::string describe(const Select::Item& item) {
  switch (item.index()) {
    case 0: return "tick";
    case 1: return "command " + std::get<1>(item);
    default: return "message " + std::to_string(std::get<2>(item));
  }
}

TEST(LoopSelect, TakesOneItemPerLookAndLosesNone) {
  auto clock = std::make_shared<test::ManualLoopClock>();
  auto [commands_tx, commands] = runtime::channel<std::string>();
  auto [messages_tx, messages] = runtime::channel<int>();
  for (int seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    // Must be built before the clock moves, as the first tick is due one period after this moment.
    // The channels are shared by all seeds, so each round has to empty them.
    Select select(commands, messages, clock, 1h, seed);
    for (int i = 0; i < 3; ++i) commands_tx.send("c" + std::to_string(i));
    for (int i = 0; i < 3; ++i) messages_tx.send(i);
    clock->advance(1h);
    std::vector<std::string> taken;
    // Three commands, three messages and one tick make seven; an eighth call would find nothing
    // and wait.
    for (int i = 0; i < 7; ++i) taken.push_back(describe(*select.next({})));
    // Each source keeps its own order; the tick is taken once.
    std::vector<std::string> commands_seen, messages_seen;
    int ticks = 0;
    for (const auto& t : taken) {
      if (t == "tick") ++ticks;
      if (t.starts_with("command")) commands_seen.push_back(t);
      if (t.starts_with("message")) messages_seen.push_back(t);
    }
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(commands_seen, (std::vector<std::string>{"command c0", "command c1", "command c2"}));
    EXPECT_EQ(messages_seen, (std::vector<std::string>{"message 0", "message 1", "message 2"}));
  }
}

TEST(LoopSelect, StartsEachLookAtARandomSource) {
  auto clock = std::make_shared<test::ManualLoopClock>();
  auto [commands_tx, commands] = runtime::channel<std::string>();
  auto [messages_tx, messages] = runtime::channel<int>();
  Select select(commands, messages, clock, 1h, 7);
  // With both queues always full, a fixed order would only ever take one of them.
  std::set<std::size_t> first_sources;
  for (int i = 0; i < 40; ++i) {
    commands_tx.send("c");
    messages_tx.send(1);
    first_sources.insert(select.next({})->index());
  }
  // The clock never moves here, so source 0, the tick, cannot turn up.
  EXPECT_EQ(first_sources, (std::set<std::size_t>{1, 2}));
}

TEST(LoopSelect, TicksOnScheduleAndNeverInABurst) {
  auto clock = std::make_shared<test::ManualLoopClock>();
  auto [commands_tx, commands] = runtime::channel<std::string>();
  auto [messages_tx, messages] = runtime::channel<int>();
  Select select(commands, messages, clock, 1h, 1);
  const auto start = clock->now();

  // Nothing in the first hour: the command sent after 59 minutes comes first.
  clock->advance(59min);
  commands_tx.send("x");
  EXPECT_EQ(describe(*select.next({})), "command x");
  clock->advance(1min);
  EXPECT_EQ(describe(*select.next({})), "tick");
  EXPECT_EQ(select.next_tick(), start + 2h);  // on time: one period after the deadline

  // Taken within the slack: still on the old schedule.
  clock->advance(1h + 5ms);
  EXPECT_EQ(describe(*select.next({})), "tick");
  // The tick was due at 2h and taken at 2h 5ms, yet the next stays at 3h: a small delay does not
  // shift the schedule.
  EXPECT_EQ(select.next_tick(), start + 3h);

  // Two hours late: one tick, and the next a full period after it was taken.
  clock->advance(1h + 2h);
  EXPECT_EQ(describe(*select.next({})), "tick");
  // The clock went from 2h 5ms to 5h 5ms with a tick due at 3h. Those for 4h and 5h are dropped,
  // and the next is 5h 5ms plus one hour.
  EXPECT_EQ(select.next_tick(), start + 6h + 5ms);
  commands_tx.send("y");
  EXPECT_EQ(describe(*select.next({})), "command y");
}

TEST(LoopSelect, WaitsForASendAndEndsWithItsSources) {
  auto clock = std::make_shared<test::ManualLoopClock>();
  auto [commands_tx, commands] = runtime::channel<std::string>();
  auto [messages_tx, messages] = runtime::channel<int>();
  Select select(commands, messages, clock, 1h, 3);
  runtime::Runtime tasks;
  // The clock stands still, so only the send can wake the waiting next().
  tasks.spawn("sender", [tx = messages_tx](std::stop_token stop) {
    if (runtime::sleep_for(20ms, stop)) tx.send(42);
  });
  EXPECT_EQ(describe(*select.next({})), "message 42");

  commands_tx.send("last");
  commands_tx = {};
  EXPECT_EQ(describe(*select.next({})), "command last");  // queued items come before the end
  EXPECT_EQ(select.next({}).error(), LoopEnd::CommandsClosed);

  std::stop_source stop;
  stop.request_stop();
  // The first command channel is closed and would end the loop for that reason. This one keeps its
  // sender, which leaves the stop request as the only cause.
  auto [tx2, commands2] = runtime::channel<std::string>();
  Select stopped(commands2, messages, clock, 1h, 3);
  EXPECT_EQ(stopped.next(stop.get_token()).error(), LoopEnd::Stopped);
}

}  // namespace
}  // namespace tarvin::backend
