/*
 * Runs LoopbackListener and LoopbackConnection against plain client sockets in the same process:
 * bind, learn the port, connect, accept, then read and write. Accepting, reading and writing take
 * a stop token, and the empty {} stands for a wait that nobody can stop. The tests also end waits
 * by a deadline and by a peer that closes.
 */
#include "utils/platform/loopback_socket.hpp"

#include <array>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "support/raw_socket.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

using test::close_socket;
using test::RawSocket;

// A blocking client socket connected to 127.0.0.1:port, or kNoSocket.
RawSocket connect_to(std::uint16_t port) {
  bool refused = false;
  return test::connect_to_loopback(port, refused);
}

TEST(LoopbackSocket, AcceptsReadsAndWrites) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener) << listener.error().message();
  // bind() is given no port, so the number has to be read back before a client can connect.
  auto port = listener->local_port();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);

  RawSocket client = connect_to(*port);
  ASSERT_NE(client, test::kNoSocket);
  // The client connected before this call: the system queues connections on a listening socket, so
  // one thread can do both in turn.
  auto connection = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(connection);

  ASSERT_EQ(test::send_some(client, "ping"), 4);
  std::array<char, 16> buffer{};
  auto count = connection->read_some(buffer, {});
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.data(), *count), "ping");

  // More than the socket buffers hold at once: the write waits for the reader.
  const std::string big(4 * 1024 * 1024, 'z');
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    // The result is signed, so both the end of the stream (0) and a failure (negative) leave the
    // loop. The 4 MiB take at least 64 passes of 65536 bytes.
    for (std::ptrdiff_t n; (n = test::receive_some(client, chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  ASSERT_TRUE(connection->write_all(big, {}));
  {
    // The reader leaves its loop only when the stream ends, so this close has to come before the
    // join, which would otherwise never return.
    LoopbackConnection closing = std::move(*connection);  // closes our end when it goes
  }
  reader.join();
  EXPECT_EQ(received.size(), big.size());

  // A peer that closed reads as 0 bytes.
  RawSocket second = connect_to(*port);
  auto other = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(other);
  close_socket(second);
  auto end = other->read_some(buffer, {});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  close_socket(client);
}

TEST(LoopbackSocket, ListensOnlyOnIpv4AndClosingFreesThePort) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  const std::uint16_t port = *listener->local_port();
  bool refused = false;
  EXPECT_EQ(test::connect_to_ipv6_loopback(port, refused), test::kNoSocket);
  { LoopbackListener gone = std::move(*listener); }
  EXPECT_EQ(test::connect_to_loopback(port, refused), test::kNoSocket);
  // The flag separates a port where nothing listens from a connection that failed in some other
  // way.
  EXPECT_TRUE(refused);
}

TEST(LoopbackSocket, AnAcceptEndsAtItsDeadline) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  auto connection = listener->accept(LoopbackClock::now() + 20ms, {});
  ASSERT_FALSE(connection);
  // The error is a variant; std::get throws if it holds something other than an AcceptEnd, which
  // fails the test as well.
  EXPECT_EQ(std::get<AcceptEnd>(connection.error()), AcceptEnd::TimedOut);
  auto past = listener->accept(LoopbackClock::now() - 1s, {});
  ASSERT_FALSE(past);
  EXPECT_EQ(std::get<AcceptEnd>(past.error()), AcceptEnd::TimedOut);
}

TEST(LoopbackSocket, AStopEndsEveryWait) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  std::stop_source stop;
  std::thread stopper([&] {
    // The pause makes it likely that accept is already waiting when the stop comes. The deadline
    // of 60 s is far off, so the result has to be Stopped and not TimedOut.
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto connection = listener->accept(LoopbackClock::now() + 60s, stop.get_token());
  stopper.join();
  ASSERT_FALSE(connection);
  EXPECT_EQ(std::get<AcceptEnd>(connection.error()), AcceptEnd::Stopped);

  // The same listener waits again under another token, and a stopped token ends reads at once.
  RawSocket client = connect_to(*listener->local_port());
  auto accepted = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(accepted);
  std::array<char, 4> buffer{};
  // A stop request cannot be withdrawn, so this token is still stopped. The client has sent
  // nothing, so without it the read would have to wait.
  auto read = accepted->read_some(buffer, stop.get_token());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), IoError::Kind::Interrupted);
  close_socket(client);
}

}  // namespace
}  // namespace tarvin::utils::platform
