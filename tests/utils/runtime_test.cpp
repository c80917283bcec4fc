/*
 * Exercises channels, wakers, signals, one-shot answers and tasks with real threads. A receiver
 * gets what is queued first and sees Closed once the last sender is gone, so tests that wait for
 * the end give up their own sender early. A Waker lets one thread sleep on several sources and
 * poll them again when it wakes, and a stop token can end the blocking waits. Short sleeps make a
 * certain order of threads likely, while generous time limits tell a wait that ended from one that
 * got stuck.
 */
#include "utils/runtime.hpp"

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace tarvin::utils::runtime {
namespace {

using namespace std::chrono_literals;

// Counts how many of its kind are alive, to see exactly when a channel drops values.
struct Tracked {
  explicit Tracked(std::atomic<int>* alive, int value = 0) : alive(alive), value(value) {
    ++*alive;
  }
  // Copying and moving both add one, since a moved-from object still lives until its own
  // destructor takes one away. The count is therefore zero exactly when no object is left.
  Tracked(const Tracked& other) : alive(other.alive), value(other.value) { ++*alive; }
  Tracked(Tracked&& other) noexcept : alive(other.alive), value(other.value) { ++*alive; }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { --*alive; }
  // Points at a counter owned by the test, which must outlive every Tracked. It is atomic because
  // values may be made and destroyed on different threads.
  std::atomic<int>* alive;
  int value;
};

TEST(Channel, FifoThenEndOnceEverySenderIsGone) {
  auto [tx, rx] = channel<int>();
  // Empty and not Closed, because a sender is still alive and a value may yet come.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  Sender<int> copy = tx;
  tx.send(1);
  copy.send(2);
  tx.send(3);
  { Sender<int> gone = std::move(copy); }
  // The copy has been moved away and destroyed, but tx still holds the channel open. Values from
  // both senders come out in the order they were sent.
  EXPECT_EQ(rx.try_recv().value(), 1);
  tx = Sender<int>();  // the last sender goes; queued values are still delivered
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv_until(Clock::now() + 1s).value(), 3);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
  EXPECT_EQ(rx.recv_until(Clock::now() + 1s).error(), RecvError::Closed);
}

TEST(Channel, SendToAGoneReceiverDropsAtOnce) {
  std::atomic<int> alive = 0;
  auto [tx, rx] = channel<Tracked>();
  tx.send(Tracked(&alive, 1));
  tx.send(Tracked(&alive, 2));
  // The temporaries passed to send() are gone by now, so the two counted are the ones in the
  // queue.
  EXPECT_EQ(alive, 2);
  EXPECT_FALSE(tx.is_closed());
  rx = Receiver<Tracked>();  // releasing the receiver drops what is queued
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(tx.is_closed());
  // With no receiver left, nothing could ever take the value, so it must not stay in the queue.
  tx.send(Tracked(&alive, 3));
  EXPECT_EQ(alive, 0);
  // A default-made sender belongs to no channel and acts like one whose receiver is gone.
  Sender<Tracked> none;
  none.send(Tracked(&alive, 4));
  EXPECT_TRUE(none.is_closed());
  EXPECT_EQ(alive, 0);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 20000;
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns a copy of the sender, which goes when the thread is done with its function.
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < kEach; ++i) tx.send({p, i});
    });
  }
  // Without this the test's own sender would keep the channel open, and the loop below would wait
  // forever after the last message.
  tx = {};
  std::map<int, int> next;
  int received = 0;
  while (auto message = rx.recv()) {
    auto [producer, index] = *message;
    // A new map entry starts at 0, so each producer must begin with 0 and go up by one. Nothing is
    // said about how different producers mix.
    ASSERT_EQ(index, next[producer]) << "producer " << producer;
    next[producer] = index + 1;
    ++received;
  }
  EXPECT_EQ(received, kProducers * kEach);
}

TEST(Channel, StopAndDeadlineEndAWait) {
  auto [tx, rx] = channel<int>();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  // The queue is empty and tx is still alive, so the stop is the one thing that can end this wait.
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Stopped);
  EXPECT_LT(Clock::now() - start, 5s);
  // Stop wins over queued values: a stopped task does not go on handling messages.
  tx.send(7);
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Stopped);
  // No token is passed this time, so the 7 that the stopped recv left in the queue is delivered.
  EXPECT_EQ(rx.recv_until(Clock::now() + 10ms).value(), 7);
  EXPECT_EQ(rx.recv_until(Clock::now() + 10ms).error(), RecvError::TimedOut);
}

// A stop that races the receiver's block must still end the wait: each round stops a receiver that
// is about to block, is blocking or has just blocked.
TEST(Channel, AStopRacingTheBlockEndsTheRecv) {
  constexpr int kRounds = 200;
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = channel<int>();
    std::stop_source stop;
    // Carries the outcome out of the thread, so that the test can wait for it with a time limit,
    // which a plain join does not offer.
    std::promise<RecvError> result;
    std::future<RecvError> received = result.get_future();
    // Half of the rounds wait with a deadline too, far beyond the test.
    std::jthread receiver([&rx, &stop, &result, round] {
      auto value = round % 2 == 0 ? rx.recv(stop.get_token())
                                  : rx.recv_until(Clock::now() + 1h, stop.get_token());
      // A value is not expected here, so it is turned into Closed, which fails the comparison with
      // Stopped below.
      result.set_value(value ? RecvError::Closed : value.error());
    });
    // Rounds 0 and 1 of every four stop at once; the other two first pause between 50 and 975
    // microseconds. Round 42 gives 42 % 40 * 25 = 50, round 39 gives 975.
    if (round % 4 >= 2) std::this_thread::sleep_for(std::chrono::microseconds(round % 40 * 25));
    stop.request_stop();
    if (received.wait_for(test::kEventually) != std::future_status::ready) {
      // Let the stuck receiver go so that the test reports instead of hanging.
      tx.send(0);
      ADD_FAILURE() << "round " << round << ": a stopped recv kept waiting";
      // Leaving the loop body joins the receiver first, since it was declared last, and the stop
      // source, promise and channel it refers to go after it.
      break;
    }
    EXPECT_EQ(received.get(), RecvError::Stopped);
    ++ended;
  }
  EXPECT_EQ(ended, kRounds);
}

TEST(Channel, RecvWakesForASendFromAnotherThread) {
  auto [tx, rx] = channel<std::string>();
  // The pause makes it likely that recv() is already blocked when the value is sent. The outer tx
  // stays alive, so it is the value and not a closed channel that wakes it.
  std::jthread sender([tx = tx] {
    std::this_thread::sleep_for(10ms);
    tx.send("hello");
  });
  EXPECT_EQ(rx.recv().value(), "hello");
}

TEST(Waker, OneThreadWaitsOnTwoChannelsAndADeadline) {
  auto [commands_tx, commands] = channel<int>();
  auto [messages_tx, messages] = channel<std::string>();
  auto waker = std::make_shared<Waker>();
  // Both channels share one waker, so a send on either one wakes the same wait.
  commands.set_waker(waker);
  messages.set_waker(waker);

  std::jthread producer([c = commands_tx, m = messages_tx] {
    for (int i = 0; i < 100; ++i) {
      if (i % 2 == 0)
        c.send(i);
      else
        m.send(std::to_string(i));
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  // The producer's copies are now the last senders, so both channels close when its thread is
  // done.
  commands_tx = {};
  messages_tx = {};
  std::vector<int> got_commands;
  std::vector<std::string> got_messages;
  bool commands_open = true, messages_open = true;
  std::stop_source stop;
  while (commands_open || messages_open) {
    bool progressed = false;
    // A closed channel is not polled again: it would answer Closed each time, count as progress
    // and keep the loop spinning while the other is still open.
    if (commands_open) {
      auto c = commands.try_recv();
      if (c) {
        got_commands.push_back(*c);
        progressed = true;
      } else if (c.error() == TryRecvError::Closed) {
        commands_open = false;
        // Counts as progress so that the loop checks its condition again. Going to wait after the
        // last close would mean waiting for a wake that no longer comes.
        progressed = true;
      }
    }
    if (messages_open) {
      auto m = messages.try_recv();
      if (m) {
        got_messages.push_back(*m);
        progressed = true;
      } else if (m.error() == TryRecvError::Closed) {
        messages_open = false;
        progressed = true;
      }
    }
    // Waits just when both channels had nothing. A send that falls between the polling and the
    // wait is not lost, because the waker remembers it.
    if (!progressed) {
      ASSERT_NE(waker->wait_until(Clock::now() + 10s, stop.get_token()),
                Waker::WaitResult::Stopped);
    }
  }
  ASSERT_EQ(got_commands.size(), 50u);
  ASSERT_EQ(got_messages.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // Even numbers went one way and odd ones the other, so entry 3 must be the command 6 and the
    // message "7".
    EXPECT_EQ(got_commands[i], 2 * i);
    EXPECT_EQ(got_messages[i], std::to_string(2 * i + 1));
  }
}

TEST(Waker, WakeBeforeWaitIsKeptAndStopOrDeadlineEndIt) {
  Waker waker;
  std::stop_source stop;
  waker.wake();
  EXPECT_EQ(waker.wait(stop.get_token()), Waker::WaitResult::Woken);
  // The first wait used up the wake, so this one runs into its deadline.
  EXPECT_EQ(waker.wait_until(Clock::now() + 5ms, stop.get_token()), Waker::WaitResult::TimedOut);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_EQ(waker.wait_until(Clock::now() + 60s, stop.get_token()), Waker::WaitResult::Stopped);
}

TEST(Waker, CallbackRunsOnEverySendAndWhenTheLastSenderGoes) {
  std::atomic<int> wakes = 0;
  auto [tx, rx] = channel<int>();
  rx.set_waker(std::make_shared<Waker>([&] { ++wakes; }));
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(wakes, 2);
  Sender<int> copy = tx;
  tx = {};
  // One of two senders going is no news to the receiver, so the callback does not run.
  EXPECT_EQ(wakes, 2);
  copy = {};
  // The last sender going has to wake as a send does, or a thread asleep on the waker would not
  // learn that the channel closed.
  EXPECT_EQ(wakes, 3);
  rx.set_waker(nullptr);
}

TEST(SignalAndOneShot, SetOnceWakesWaitersAndWakers) {
  Signal signal;
  std::stop_source stop;
  EXPECT_FALSE(signal.wait_until(Clock::now() + 5ms, stop.get_token()));
  auto waker = std::make_shared<Waker>();
  signal.set_waker(waker);
  // Copies of a Signal share one state, so setting the copy releases those who wait on the
  // original.
  std::jthread setter([copy = signal] {
    std::this_thread::sleep_for(10ms);
    copy.set();
    // Setting it again changes nothing.
    copy.set();
  });
  EXPECT_TRUE(signal.wait(stop.get_token()));
  EXPECT_TRUE(signal.is_set());
  EXPECT_EQ(waker->wait_until(Clock::now() + 5s, stop.get_token()), Waker::WaitResult::Woken);
  auto late = std::make_shared<Waker>();
  signal.set_waker(late);  // already set: woken at once
  EXPECT_EQ(late->wait_until(Clock::now() + 5s, stop.get_token()), Waker::WaitResult::Woken);

  Signal never;
  // The stop comes before the wait, which must return false at once for a signal that is never
  // set.
  stop.request_stop();
  EXPECT_FALSE(never.wait(stop.get_token()));

  auto [answer_tx, answer] = oneshot<std::string>();
  answer_tx.send("code");
  // A one-shot carries one value: the second send is dropped, and after the answer the receiver
  // reads Closed although answer_tx is still alive.
  answer_tx.send("ignored");
  EXPECT_EQ(answer.recv().value(), "code");
  EXPECT_EQ(answer.recv().error(), RecvError::Closed);
  auto [unused_tx, unanswered] = oneshot<int>();
  { auto dropped = std::move(unused_tx); }
  // A sender that goes without answering closes the channel, so whoever asks is not left waiting.
  EXPECT_EQ(unanswered.try_recv().error(), TryRecvError::Closed);
}

TEST(Tasks, SpawnRunsAndJoins) {
  Runtime runtime;
  std::atomic<bool> ran = false;
  JoinHandle handle = runtime.spawn("worker", [&](std::stop_token) { ran = true; });
  handle.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(handle.is_finished());
  // The deadline has already passed, but a finished task counts as joined whatever the time.
  EXPECT_TRUE(handle.join_until(Clock::now()));
}

TEST(Tasks, AbortStopsTheTaskAndMutesItsSends) {
  Runtime runtime;
  auto [tx, rx] = channel<int>();
  Signal started;
  std::atomic<bool> saw_stop = false;
  // These flags start with the opposite of what is expected at the end, so a task that never ran
  // would fail the checks.
  std::atomic<bool> muted_before = true;
  std::atomic<bool> muted_after = false;
  JoinHandle handle = runtime.spawn(
      "aborted", [tx = tx, started, &saw_stop, &muted_before, &muted_after](std::stop_token stop) {
        tx.send(1);
        muted_before = current_task_muted();
        started.set();
        // sleep_for() returns false when the stop cut it short.
        saw_stop = !sleep_for(60s, stop);
        muted_after = current_task_muted();
        tx.send(2);  // after abort: dropped
      });
  tx = {};
  // Makes sure the 1 was sent before the abort, which would otherwise mute that send too.
  ASSERT_TRUE(started.wait({}));
  handle.abort();
  handle.join();
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(muted_before);
  EXPECT_TRUE(muted_after);
  EXPECT_FALSE(current_task_muted());  // outside any task
  EXPECT_EQ(rx.recv().value(), 1);
  // The 2 never arrives: the next thing after the 1 is the end of the channel.
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
}

TEST(Tasks, ReleasedHandleDetachesAndShutdownStopsAndWaitsForEveryTask) {
  auto runtime = std::make_unique<Runtime>();
  std::atomic<int> stopped = 0;
  std::atomic<int> muted = 0;
  std::atomic<int> nested_stopped = 0;
  Signal nested_started;
  for (int i = 0; i < 4; ++i) {
    // The returned handle is dropped right here, which neither stops the task nor waits for it.
    runtime->spawn("sleeper", [&](std::stop_token stop) {
      if (!sleep_for(60s, stop)) ++stopped;
      if (current_task_muted()) ++muted;  // a shutdown stops without muting
    });
  }
  // A task spawned from a task belongs to the same runtime.
  runtime->spawn("parent", [&, nested_started](std::stop_token) {
    // The free spawn() takes no runtime and uses the one that the calling task belongs to.
    spawn("child", [&, nested_started](std::stop_token stop) {
      nested_started.set();
      if (!sleep_for(60s, stop)) ++nested_stopped;
    });
  });
  // A shutdown that came before the child was spawned would refuse it, and nested_stopped would
  // stay 0.
  ASSERT_TRUE(nested_started.wait({}));
  auto start = Clock::now();
  runtime->shutdown();
  EXPECT_LT(Clock::now() - start, 10s);
  // The tasks write to locals of this test. They can be read now because shutdown() returned after
  // every task had ended.
  EXPECT_EQ(stopped, 4);
  EXPECT_EQ(muted, 0);
  EXPECT_EQ(nested_stopped, 1);
  EXPECT_EQ(runtime->live_tasks(), 0u);

  // Nothing starts after shutdown; the task and what it holds are released unrun.
  std::atomic<int> alive = 0;
  std::atomic<bool> ran = false;
  JoinHandle refused =
      runtime->spawn("late", [t = Tracked(&alive), &ran](std::stop_token) { ran = true; });
  EXPECT_TRUE(refused.is_finished());
  EXPECT_FALSE(ran);
  EXPECT_EQ(alive, 0);
  runtime.reset();
}

TEST(Tasks, ManyShortTasksAreReaped) {
  Runtime runtime;
  std::atomic<int> done = 0;
  std::vector<JoinHandle> handles;
  for (int i = 0; i < 200; ++i) {
    handles.push_back(runtime.spawn("short", [&](std::stop_token) { ++done; }));
  }
  // Joining all of them first makes the count final before it is compared.
  for (auto& handle : handles) handle.join();
  EXPECT_EQ(done, 200);
  runtime.shutdown();
  EXPECT_EQ(runtime.live_tasks(), 0u);
}

TEST(Tasks, AnExceptionEndsOnlyItsTaskAndIsLogged) {
  test::LogCapture logs;
  Runtime runtime;
  // join() returns normally: the exception stays in the task and is not passed on to whoever
  // joins.
  runtime.spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); }).join();
  EXPECT_TRUE(logs.contains(log::Level::Error, "utils::runtime",
                            "Task thrower ended with an exception: boom"));
}

TEST(Tasks, SleepEndsEarlyOnStop) {
  std::stop_source stop;
  // True means the full time was slept, false that a stop ended it.
  EXPECT_TRUE(sleep_for(1ms, stop.get_token()));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  EXPECT_FALSE(sleep_for(60s, stop.get_token()));
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
}  // namespace tarvin::utils::runtime
