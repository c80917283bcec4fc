#include "utils/platform/socket_wait.hpp"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_socket.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of loopback TCP sockets, closed on scope exit.
struct Pair {
  Pair() {
    int port = 0;
    const test::RawSocket listener = test::listen_on_loopback(port);
    bool refused = false;
    fds[1] = test::connect_to_loopback(port, refused);
    fds[0] = test::accept_connection(listener);
    test::close_socket(listener);
    EXPECT_NE(fds[0], test::kNoSocket);
    EXPECT_NE(fds[1], test::kNoSocket);
  }
  ~Pair() {
    for (test::RawSocket fd : fds) {
      if (fd != test::kNoSocket) test::close_socket(fd);
    }
  }
  void close_peer() {
    test::close_socket(fds[1]);
    fds[1] = test::kNoSocket;
  }
  std::array<test::RawSocket, 2> fds{test::kNoSocket, test::kNoSocket};
};

TEST(SocketWaiter, ReportsWhatEachSocketIsReadyFor) {
  auto waiter = SocketWaiter::create();
  ASSERT_TRUE(waiter) << waiter.error().message();
  Pair quiet;
  Pair spoken;
  Pair closed;
  ASSERT_EQ(test::send_some(spoken.fds[1], "x"), 1);
  closed.close_peer();

  const std::vector<SocketInterest> interests{
      {quiet.fds[0], true, false},    // nothing to read
      {spoken.fds[0], true, false},   // a byte waits
      {closed.fds[0], true, false},   // the peer is gone: reads as ready, the read says why
      {quiet.fds[0], false, true},    // room to write
      {spoken.fds[0], false, false},  // asked nothing, reported nothing
  };
  std::vector<SocketReadiness> ready(interests.size());
  auto found = waiter->wait(interests, ready, 1s);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 3u);
  const std::array<std::pair<bool, bool>, 5> expected{
      {{false, false}, {true, false}, {true, false}, {false, true}, {false, false}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ready[i].readable, expected[i].first) << i;
    EXPECT_EQ(ready[i].writable, expected[i].second) << i;
  }
}

TEST(SocketWaiter, WaitsUntilTheTimeoutWhenNothingIsReady) {
  auto waiter = SocketWaiter::create();
  ASSERT_TRUE(waiter);
  Pair quiet;
  const std::vector<SocketInterest> interests{{quiet.fds[0], true, false}};
  std::vector<SocketReadiness> ready(1, SocketReadiness{true, true});
  auto started = Clock::now();
  auto found = waiter->wait(interests, ready, 50ms);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_GE(Clock::now() - started, 50ms);
  EXPECT_FALSE(ready[0].readable);  // stale values are overwritten
  EXPECT_FALSE(ready[0].writable);
}

TEST(SocketWaiter, AWakeEndsTheWaitOnceAndIsUsedUp) {
  auto waiter = SocketWaiter::create();
  ASSERT_TRUE(waiter);
  std::vector<SocketReadiness> none;

  // From another thread, during a long wait.
  std::jthread waker([&waiter] {
    std::this_thread::sleep_for(30ms);
    waiter->wake();
  });
  auto started = Clock::now();
  ASSERT_TRUE(waiter->wait({}, none, 20s));
  EXPECT_LT(Clock::now() - started, 10s);
  waker.join();

  // Before the wait: two wakes end one wait, and the next one waits its full time.
  waiter->wake();
  waiter->wake();
  started = Clock::now();
  ASSERT_TRUE(waiter->wait({}, none, 20s));
  EXPECT_LT(Clock::now() - started, 10s);
  started = Clock::now();
  ASSERT_TRUE(waiter->wait({}, none, 40ms));
  EXPECT_GE(Clock::now() - started, 40ms);
}

}  // namespace
}  // namespace tarvin::utils::platform
