#include "utils/platform/loopback_socket.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

// A blocking client socket connected to 127.0.0.1:port, or -1 with errno set.
int connect_to(std::uint16_t port, int family = AF_INET) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

TEST(LoopbackSocket, AcceptsReadsAndWrites) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener) << listener.error().message();
  auto port = listener->local_port();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);

  int client = connect_to(*port);
  ASSERT_GE(client, 0);
  auto connection = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(connection);

  ASSERT_EQ(::send(client, "ping", 4, 0), 4);
  std::array<char, 16> buffer{};
  auto count = connection->read_some(buffer, {});
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.data(), *count), "ping");

  // More than the socket buffers hold at once: the write waits for the reader.
  const std::string big(4 * 1024 * 1024, 'z');
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, n);
  });
  ASSERT_TRUE(connection->write_all(big, {}));
  {
    LoopbackConnection closing = std::move(*connection);  // closes our end when it goes
  }
  reader.join();
  EXPECT_EQ(received.size(), big.size());

  // A peer that closed reads as 0 bytes.
  int second = connect_to(*port);
  auto other = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(other);
  ::close(second);
  auto end = other->read_some(buffer, {});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  ::close(client);
}

TEST(LoopbackSocket, ListensOnlyOnIpv4AndClosingFreesThePort) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  const std::uint16_t port = *listener->local_port();
  EXPECT_EQ(connect_to(port, AF_INET6), -1);
  { LoopbackListener gone = std::move(*listener); }
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(LoopbackSocket, AnAcceptEndsAtItsDeadline) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  auto connection = listener->accept(LoopbackClock::now() + 20ms, {});
  ASSERT_FALSE(connection);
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
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto connection = listener->accept(LoopbackClock::now() + 60s, stop.get_token());
  stopper.join();
  ASSERT_FALSE(connection);
  EXPECT_EQ(std::get<AcceptEnd>(connection.error()), AcceptEnd::Stopped);

  // The same listener waits again under another token, and a stopped token ends reads at once.
  int client = connect_to(*listener->local_port());
  auto accepted = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(accepted);
  std::array<char, 4> buffer{};
  auto read = accepted->read_some(buffer, stop.get_token());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), IoError::Kind::Interrupted);
  ::close(client);
}

}  // namespace
}  // namespace tarvin::utils::platform
