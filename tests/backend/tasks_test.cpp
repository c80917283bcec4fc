/*
 * Tests the task list that gathers the progress stages of one scope and sends snapshots of them
 * over a channel. Most tests use ListFixture, where a hand-moved clock decides when a count may be
 * published and published() drains what was sent. Adding or finishing a stage publishes at once,
 * while plain count changes wait until 33 ms have passed since the last publication. The closing
 * test swaps in the real clock and eight threads to check the same limit under contention.
 */
#include "backend/tasks.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/task_message.hpp"

namespace tarvin::backend {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;
namespace runtime = utils::runtime;

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Starts one hour past the clock's epoch, which leaves room to step backwards without going
  // below zero.
  std::atomic<SteadyTime::rep> now{SteadyTime{1h}.time_since_epoch().count()};
  std::atomic<bool> fail_next{false};

  // Adds nanoseconds straight to the stored ticks, so it relies on steady_clock counting in
  // nanoseconds. A negative step moves the clock back.
  void advance(std::chrono::nanoseconds by) { now += by.count(); }
  // The returned function holds a pointer to this clock, so the clock must outlive the list that
  // calls it and must not move.
  TaskList::Clock function() {
    return [this] {
      // The exchange clears the flag, so one setting makes exactly one reading throw.
      if (fail_next.exchange(false)) throw std::runtime_error("clock failed");
      return SteadyTime(SteadyTime::duration(now.load()));
    };
  }
};

// The clock is declared before the list and is therefore destroyed after it, which keeps the
// list's clock function valid. The list is optional because its sender exists only once the
// constructor has made the channel.
struct ListFixture {
  ManualClock clock;
  runtime::Receiver<BackendTaskMessage> receiver;
  std::optional<TaskList> list;

  ListFixture() {
    auto [sender, rx] = runtime::channel<BackendTaskMessage>();
    receiver = std::move(rx);
    list.emplace("instance-a", std::move(sender), clock.function());
  }

  // Every publication since the last call.
  std::vector<TaskProgress> published() {
    // Takes what is queued without waiting. A message of another kind would make std::get throw
    // and fail the test.
    std::vector<TaskProgress> out;
    while (auto message = receiver.try_recv()) out.push_back(std::get<TaskProgress>(message->kind));
    return out;
  }
};

TEST(TaskList, AddedStagesGetIdsInOrderAndPublishAtOnce) {
  ListFixture f;
  TaskHandle first =
      add_task(*f.list, TaskKind::CheckingFiles, TaskUnit::Items, "Preparing to install");
  auto after_first = f.published();
  ASSERT_EQ(after_first.size(), 1u);
  EXPECT_EQ(after_first[0].scope, "instance-a");
  ASSERT_EQ(after_first[0].stages->size(), 1u);
  const TaskEntry& entry = after_first[0].stages->front();
  EXPECT_EQ(*entry.label, "Preparing to install");
  EXPECT_EQ(entry.id, 0u);
  EXPECT_EQ(entry.current, 0u);
  EXPECT_EQ(entry.total, 0u);
  EXPECT_EQ(entry.kind, TaskKind::CheckingFiles);
  EXPECT_FALSE(entry.done);

  TaskHandle second =
      add_task(*f.list, TaskKind::DownloadingFiles, TaskUnit::Bytes, "Downloading install files");
  // The clock has not moved since the first stage was added, so this publication shows that adding
  // is not held back by the 33 ms limit.
  auto after_second = f.published();
  ASSERT_EQ(after_second.size(), 1u);
  ASSERT_EQ(after_second[0].stages->size(), 2u);
  EXPECT_EQ((*after_second[0].stages)[1].id, 1u);
  EXPECT_EQ((*after_second[0].stages)[1].unit, TaskUnit::Bytes);
  EXPECT_EQ(second.id(), 1u);
  EXPECT_EQ(first.id(), 0u);
  // Copies share the label text instead of copying it.
  EXPECT_EQ((*after_first[0].stages)[0].label, (*after_second[0].stages)[0].label);
}

TEST(TaskList, CountsArePublishedAtMostEvery33Milliseconds) {
  ListFixture f;
  TaskHandle task = add_task(*f.list, TaskKind::DownloadingFiles, TaskUnit::Bytes, "Downloading");
  f.published();

  advance_task(task, 10);
  EXPECT_TRUE(f.published().empty());
  f.clock.advance(32'999'999ns);
  // Advancing by 0 leaves the count alone but gives the list a chance to publish. Here 32,999,999
  // ns have passed, one short of the limit; the next nanosecond makes it 33 ms and releases the
  // held count of 10.
  advance_task(task, 0);
  EXPECT_TRUE(f.published().empty());
  f.clock.advance(1ns);
  advance_task(task, 0);
  auto at_33 = f.published();
  ASSERT_EQ(at_33.size(), 1u);
  EXPECT_EQ(at_33[0].stages->front().current, 10u);

  // A clock reading earlier than the last publication publishes nothing.
  f.clock.advance(-1ms);
  retreat_task(task, 3);
  EXPECT_TRUE(f.published().empty());
  f.clock.advance(2s);
  // Both retreats count, although the first was not published: 10 - 3 - 3 = 4.
  retreat_task(task, 3);
  auto later = f.published();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].stages->front().current, 4u);

  // A held-back change leaves with the next immediate publication.
  advance_task(task, 6);
  EXPECT_TRUE(f.published().empty());
  finish_task(task);
  auto finished = f.published();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].stages->front().current, 10u);
  EXPECT_TRUE(finished[0].stages->front().done);
}

TEST(TaskList, CountsSaturateAndTotalsFollowTheRules) {
  ListFixture f;
  TaskHandle task = add_task(*f.list, TaskKind::DownloadingFiles, TaskUnit::Items, "Downloading");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

  advance_task(task, 5);
  // 5 plus the maximum would wrap round to 4; the count has to stop at the maximum instead.
  advance_task(task, kMax);
  EXPECT_EQ(snapshot_tasks(*f.list)->front().current, kMax);

  // Setting a total also puts the count back to 0. Then 4 - 10 stops at 0 instead of wrapping.
  set_task_total(task, 100);
  advance_task(task, 4);
  retreat_task(task, 10);
  EXPECT_EQ(snapshot_tasks(*f.list)->front().current, 0u);

  struct Case {
    std::uint64_t total, current, total_after;
  };
  // Finishing leaves a total of 0 alone, raises a total that the count has passed (100 becomes
  // 120), and does not fill up a count that fell short (50 of 100 stays). Setting the total first
  // clears the count of the case before.
  for (Case c : {Case{0, 7, 0}, Case{100, 120, 120}, Case{100, 50, 100}}) {
    set_task_total(task, c.total);
    advance_task(task, c.current);
    finish_task(task);
    const TaskEntry entry = snapshot_tasks(*f.list)->front();
    EXPECT_EQ(entry.total, c.total_after) << c.total << " " << c.current;
    EXPECT_EQ(entry.current, c.current);
    EXPECT_TRUE(entry.done);
  }

  // A new total opens a finished stage again; a new label does not.
  set_task_label(task, "Relabelled");
  EXPECT_TRUE(snapshot_tasks(*f.list)->front().done);
  EXPECT_EQ(*snapshot_tasks(*f.list)->front().label, "Relabelled");
  set_task_total(task, 9);
  const TaskEntry reopened = snapshot_tasks(*f.list)->front();
  EXPECT_FALSE(reopened.done);
  EXPECT_EQ(reopened.current, 0u);
  EXPECT_EQ(reopened.total, 9u);

  // Finishing again publishes again and changes nothing else.
  finish_task(task);
  // Drains earlier publications so that the one counted below can come only from the second
  // finish.
  f.published();
  finish_task(task);
  auto again = f.published();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].stages->front().done);
  EXPECT_EQ(again[0].stages->front().total, 9u);
}

TEST(TaskList, HandleIsTheProgressReporterOfItsStage) {
  ListFixture f;
  TaskHandle task = add_task(*f.list, TaskKind::DownloadingFiles, TaskUnit::Bytes, "Downloading");
  utils::ProgressReporter& reporter = task;
  // The total goes first because setting it resets the count; 30 - 10 then leaves 20, and
  // finishing does not raise that to 50.
  reporter.set_total(50);
  reporter.advance(30);
  reporter.rewind(10);
  reporter.set_label("Downloading files");
  reporter.finish();
  const TaskEntry entry = snapshot_tasks(*f.list)->front();
  EXPECT_EQ(entry.total, 50u);
  EXPECT_EQ(entry.current, 20u);
  EXPECT_EQ(*entry.label, "Downloading files");
  EXPECT_TRUE(entry.done);
}

TEST(TaskList, KeepsWorkingAfterTheRunLoopIsGone) {
  ListFixture f;
  TaskHandle task = add_task(*f.list, TaskKind::CopyingFiles, TaskUnit::Items, "Copying files");
  // With the receiver closed nobody reads the publications, yet counts, finishing and new ids must
  // go on as before.
  f.receiver.close();
  set_task_total(task, 3);
  advance_task(task, 2);
  finish_task(task);
  TaskHandle next = add_task(*f.list, TaskKind::ExtractingNatives, TaskUnit::Items, "Extracting");
  auto stages = snapshot_tasks(*f.list);
  ASSERT_EQ(stages->size(), 2u);
  EXPECT_EQ((*stages)[0].current, 2u);
  EXPECT_TRUE((*stages)[0].done);
  EXPECT_EQ(next.id(), 1u);
}

TEST(TaskList, FailureUnderTheLockPoisonsTheList) {
  ListFixture f;
  TaskHandle task = add_task(*f.list, TaskKind::DownloadingFiles, TaskUnit::Items, "Downloading");
  f.clock.advance(1s);
  // The clock throws once, in the middle of the update. The failures after that come from the list
  // itself, which refuses changes, new stages and snapshots alike.
  f.clock.fail_next = true;
  EXPECT_THROW(advance_task(task, 1), std::runtime_error);

  try {
    advance_task(task, 1);
    FAIL() << "a poisoned list went on";
  } catch (const TaskListPoisoned& poisoned) {
    EXPECT_STREQ(poisoned.what(), "task list poisoned");
  }
  EXPECT_THROW(finish_task(task), TaskListPoisoned);
  EXPECT_THROW(add_task(*f.list, TaskKind::SigningIn, TaskUnit::Items, "x"), TaskListPoisoned);
  EXPECT_THROW(snapshot_tasks(*f.list), TaskListPoisoned);
}

// The time each publication read, recorded on the publishing thread.
thread_local SteadyTime last_clock_reading;

TEST(TaskList, EightThreadsCountExactlyAndPublishAtMostEvery33Milliseconds) {
  auto [sender, receiver] = runtime::channel<BackendTaskMessage>();
  std::mutex mutex;
  std::vector<SteadyTime> publications;
  // The waker's callback runs inside the send, still under the list's lock, right after the
  // publication read the clock.
  receiver.set_waker(std::make_shared<runtime::Waker>([&] {
    // The callback runs on whichever thread publishes, so the shared vector needs its own lock.
    std::lock_guard lock(mutex);
    publications.push_back(last_clock_reading);
  }));
  TaskList list("instance-b", std::move(sender), [] {
    // Kept per thread, so the waker callback on the same thread sees the very reading that its
    // publication used.
    last_clock_reading = std::chrono::steady_clock::now();
    return last_clock_reading;
  });
  TaskHandle task = add_task(list, TaskKind::DownloadingFiles, TaskUnit::Bytes, "Downloading");

  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    // Each worker gets its own copy of the handle, and the copies count on the same stage: 8 ×
    // 10,000 = 80,000.
    workers.emplace_back([task] {
      for (int i = 0; i < 10'000; ++i) {
        advance_task(task, 1);
        // 100 pauses of 2 ms stretch each worker to at least 200 ms, long enough for several 33 ms
        // intervals.
        if (i % 100 == 0) std::this_thread::sleep_for(2ms);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  finish_task(task);

  EXPECT_EQ(snapshot_tasks(list)->front().current, 80'000u);
  std::optional<TaskProgress> last;
  while (auto message = receiver.try_recv()) last = std::get<TaskProgress>(message->kind);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->stages->front().current, 80'000u);

  std::lock_guard lock(mutex);
  // The first is the added stage and the last the finish; every one between was throttled.
  ASSERT_GE(publications.size(), 4u);
  // Starts with the gap between the second and third publication and stops before the last,
  // because the finish may follow its predecessor at once.
  for (std::size_t i = 2; i + 1 < publications.size(); ++i) {
    EXPECT_GE(publications[i] - publications[i - 1], 33ms) << "publication " << i;
  }
}

}  // namespace
}  // namespace tarvin::backend
